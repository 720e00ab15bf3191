/* The simulated LAN's resolver: frames from the device, answered from the
 * hosts table when they are DNS queries. A reply must be a well-formed
 * frame that fits and echoes the query's question. The LAN's time server
 * takes the same frames: an answer is a well-formed frame with a server's
 * reply that carries the request's transmit time back. */
#include <sim_slirp.h>

#include <cstdlib>
#include <cstring>

namespace {

SimSlirp* g_lan = nullptr;

void drop(const uint8_t*, size_t, void*) {
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SimSlirpConfig config;
    sim_slirp_config_default(&config);
    g_lan = sim_slirp_alloc(&config, drop, nullptr);
    sim_slirp_hosts_set(g_lan, "broker.test", "10.0.2.2");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t reply[1600];
    size_t capacity = size > 0 ? 64 + data[0] * 6 : sizeof(reply); // small buffers too
    if(capacity > sizeof(reply)) capacity = sizeof(reply);
    size_t t = sim_slirp_answer_time_frame(g_lan, data, size, reply, capacity);
    if(t > 0) {
        if(t != 14 + 20 + 8 + 48 || t > capacity || (reply[42] & 7) != 4) abort();
        size_t ip_header = size_t(data[14] & 0x0F) * 4;
        if(memcmp(reply + 42 + 24, data + 14 + ip_header + 8 + 40, 8) != 0) abort();
    }
    size_t n = sim_slirp_resolve_frame(g_lan, data, size, reply, capacity);
    if(n == 0) return 0;
    if(n > capacity || n < 14 + 20 + 8 + 12) abort();
    size_t ip_total = (size_t(reply[16]) << 8) | reply[17];
    if(14 + ip_total != n) abort();
    if(memcmp(reply, data + 6, 6) != 0 || memcmp(reply + 6, data, 6) != 0) abort();
    return 0;
}
