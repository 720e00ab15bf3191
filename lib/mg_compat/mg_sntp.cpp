/* SNTP (RFC 4330) over a UDP connection: one request per mg_sntp_request
 * with a random transmit timestamp, and the reply's checks: a server's
 * reply of version 3 or 4, synchronised, not a kiss-o'-death, with a
 * transmit time, answering our request. */
#include "mg_internal.h"

#include <string.h>

namespace {

constexpr size_t kPacketSize = 48;
constexpr uint64_t kUnixFrom1900 = 2208988800ULL; // seconds from 1900 to 1970

struct SntpState {
    uint64_t origin;  // our transmit timestamp, as sent
    uint64_t sent_ms; // mg_millis() when sent
};

uint64_t be64(const unsigned char* p) {
    uint64_t v = 0;
    for(int i = 0; i < 8; i++) v = v << 8 | p[i];
    return v;
}

/* An NTP timestamp as ms since 1970 (seconds with the top bit clear are
 * the era after 2036). */
int64_t ntp_to_unix_ms(uint64_t ntp) {
    int64_t seconds = (int64_t)(ntp >> 32);
    uint64_t fraction = ntp & 0xFFFFFFFFULL;
    if(!(seconds & 0x80000000LL)) seconds += 0x100000000LL;
    return (seconds - (int64_t)kUnixFrom1900) * 1000 + (int64_t)((fraction * 1000) >> 32);
}

void sntp_cb(struct mg_connection* c, int ev, void*) {
    auto* st = static_cast<SntpState*>(c->pfn_data);
    if(st == nullptr) return;
    if(ev == MG_EV_CONNECT) {
        mg_sntp_request(c);
    } else if(ev == MG_EV_READ) {
        const char* error = nullptr;
        int64_t server_ms = mg_sntp_parse(c->recv.buf, c->recv.len, st->origin, &error);
        if(server_ms < 0) {
            c->recv.len = 0;
            mg_error(c, "SNTP reply refused: %s", error);
            return;
        }
        // Half the round trip, less the server's own time, is the way back.
        int64_t received = ntp_to_unix_ms(be64(c->recv.buf + 32));
        int64_t round_trip = (int64_t)(mg_millis() - st->sent_ms) - (server_ms - received);
        c->recv.len = 0;
        if(round_trip > 0) server_ms += round_trip / 2;
        MG_DEBUG(("%lu SNTP time %lld (round trip %lld ms)", c->id, (long long)server_ms, (long long)round_trip));
        mg_call(c, MG_EV_SNTP_TIME, &server_ms);
    } else if(ev == MG_EV_CLOSE) {
        mg_free(st);
        c->pfn_data = nullptr;
    }
}

} // namespace

extern "C" {

int64_t mg_sntp_parse(const unsigned char* buf, size_t len, uint64_t origin, const char** error) {
    const char* unused;
    if(error == nullptr) error = &unused;
    if(buf == nullptr || len < kPacketSize) {
        *error = "short packet";
        return -1;
    }
    int leap = buf[0] >> 6, version = (buf[0] >> 3) & 7, mode = buf[0] & 7;
    uint8_t stratum = buf[1];
    uint64_t originate = be64(buf + 24), transmit = be64(buf + 40);
    if(mode != 4) {
        *error = "not a server reply";
    } else if(version != 3 && version != 4) {
        *error = "unknown version";
    } else if(stratum == 0) {
        *error = "kiss-o'-death";
    } else if(leap == 3 || stratum > 15) {
        *error = "server not synchronised";
    } else if(transmit == 0) {
        *error = "zero transmit time";
    } else if(origin != 0 && originate != origin) {
        *error = "not a reply to our request";
    } else if(ntp_to_unix_ms(transmit) < 0) {
        *error = "time before 1970";
    } else {
        return ntp_to_unix_ms(transmit);
    }
    return -1;
}

void mg_sntp_request(struct mg_connection* c) {
    auto* st = static_cast<SntpState*>(c->pfn_data);
    if(st == nullptr || c->fd == nullptr) return;
    unsigned char packet[kPacketSize] = {};
    packet[0] = (4 << 3) | 3; // no leap warning, version 4, client
    // A random transmit timestamp: the reply must carry it back, and the
    // device's clock, which may be far off, is not told to anybody.
    mg_random(packet + 40, 8);
    packet[40] |= 0x80; // never zero
    st->origin = be64(packet + 40);
    st->sent_ms = mg_millis();
    if(!mg_send(c, packet, sizeof(packet))) mg_error(c, "SNTP request not sent");
}

struct mg_connection* mg_sntp_connect(struct mg_mgr* mgr, const char* url, void (*fn)(struct mg_connection*, int, void*),
                                      void* fn_data) {
    if(url == nullptr || strncmp(url, "udp://", 6) != 0) {
        MG_ERROR(("SNTP needs a udp:// URL"));
        return nullptr;
    }
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if(c == nullptr) return nullptr;
    c->pfn = sntp_cb;
    c->pfn_data = mg_calloc(1, sizeof(SntpState));
    // A numeric address is connected already; a name sends at MG_EV_CONNECT.
    if(c->fd != nullptr && !c->is_closing) mg_sntp_request(c);
    return c;
}

} // extern "C"
