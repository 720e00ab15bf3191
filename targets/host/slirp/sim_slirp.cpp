/*
 * Runs a small simulated LAN around libslirp, with one thread per instance. Frames from the device
 * are copied and queued as tasks; the loop takes each one, answers name and time requests itself,
 * drops what the filter forbids and passes the rest to libslirp, whose frames leave through the
 * output callback. While that thread runs, libslirp, its timers and the poll list belong to it, so
 * other threads go through post and run. The instance's mutex guards the tasks, hosts and device
 * ports, and a global list of forwards lets the filter keep instances apart.
 */
#include "sim_slirp.h"

#include <cstdarg>
#include <cstdio>
#include <kivo.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <libslirp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace {

/* Notes of the simulated network go to the simulator's terminal, as the
 * co-processor's do: they may come before the firmware (and its log) runs. */
__attribute__((format(printf, 1, 2))) void sim_slirp_note(const char* format, ...) {
    // Longer notes are cut at 255 characters.
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    fprintf(stderr, "[slirp] %s\r\n", text);
}

} // namespace

namespace {

constexpr size_t kEthHeader = 14;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}

// Adds the data as big-endian 16-bit words without folding, so that several pieces can share one
// sum. A piece that others follow must have an even size: an odd last byte counts as the high half
// of a word padded with zero.
uint32_t checksum_add(uint32_t sum, const uint8_t* data, size_t size) {
    for(size_t i = 0; i + 1 < size; i += 2) sum += be16(data + i);
    if(size & 1) sum += uint32_t(data[size - 1]) << 8;
    return sum;
}
// Adds the carries back until none is left, then inverts. One pass is not enough for some sums:
// 0x1FFFF gives 0x10000, which a second pass turns into 1, and the result is 0xFFFE.
uint16_t checksum_fold(uint32_t sum) {
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::string lower(const std::string& text) {
    std::string out = text;
    // tolower takes unsigned char values or EOF, hence the unsigned parameter for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(tolower(c)); });
    return out;
}

/* An unfragmented IPv4 UDP datagram to `port` in an Ethernet frame: its
 * headers and payload length. */
bool udp_request(const uint8_t* frame, size_t size, uint16_t port, const uint8_t** ip_out, const uint8_t** udp_out,
                 size_t* payload) {
    if(size < kEthHeader + 20 + 8 || be16(frame + 12) != kEtherTypeIpv4) return false;
    const uint8_t* ip = frame + kEthHeader;
    // The low four bits count 32-bit words: 0x45 means version 4 and 5 * 4 = 20 bytes of header.
    size_t ip_header = size_t(ip[0] & 0x0F) * 4;
    if((ip[0] >> 4) != 4 || ip_header < 20 || ip[9] != kProtoUdp) return false;
    // 0x3FFF covers the more-fragments bit and the offset but not the don't-fragment bit: 0x4000
    // passes, 0x2000 is refused.
    if((be16(ip + 6) & 0x3FFF) != 0) return false;
    size_t ip_total = be16(ip + 2);
    // The IP length may be less than the frame holds, as short Ethernet frames are padded, but not
    // more. The UDP length is then checked against it, so padding does not count as payload.
    if(ip_total < ip_header + 8 || kEthHeader + ip_total > size) return false;
    const uint8_t* udp = ip + ip_header;
    size_t udp_length = be16(udp + 4);
    if(be16(udp + 2) != port || udp_length < 8 || udp_length > ip_total - ip_header) return false;
    *ip_out = ip;
    *udp_out = udp;
    *payload = udp_length - 8;
    return true;
}

/* The answer to a UDP request from the address and port it was sent to:
 * the frame's size in `reply`, 0 when it does not fit. */
size_t udp_reply(const uint8_t* frame, const uint8_t* ip, const uint8_t* udp, const uint8_t* payload, size_t length,
                 uint8_t* reply, size_t capacity) {
    size_t total = kEthHeader + 20 + 8 + length;
    if(total > capacity) return 0;
    // Zeroing first gives both checksum fields the 0 they must hold while the sums are made. The
    // payload must therefore not lie inside `reply`.
    std::memset(reply, 0, total);
    std::memcpy(reply, frame + 6, 6); // back to the sender
    std::memcpy(reply + 6, frame, 6);
    put16(reply + 12, kEtherTypeIpv4);
    uint8_t* rip = reply + kEthHeader;
    rip[0] = 0x45;
    put16(rip + 2, static_cast<uint16_t>(20 + 8 + length));
    rip[8] = 64;
    rip[9] = kProtoUdp;
    // Addresses and ports are swapped, so the answer seems to come from whatever server the device
    // asked, even one that the LAN does not have.
    std::memcpy(rip + 12, ip + 16, 4);
    std::memcpy(rip + 16, ip + 12, 4);
    put16(rip + 10, checksum_fold(checksum_add(0, rip, 20)));
    uint8_t* rudp = rip + 20;
    std::memcpy(rudp, udp + 2, 2);
    std::memcpy(rudp + 2, udp, 2);
    put16(rudp + 4, static_cast<uint16_t>(8 + length));
    std::memcpy(rudp + 8, payload, length);
    // The UDP checksum also covers a pseudo header: both IP addresses (8 bytes from offset 12),
    // the protocol and the UDP length. It needs the ports, length and payload in place.
    uint32_t sum = checksum_add(0, rip + 12, 8);
    sum += kProtoUdp;
    sum += static_cast<uint32_t>(8 + length);
    sum = checksum_add(sum, rudp, 8 + length);
    uint16_t udp_sum = checksum_fold(sum);
    // A UDP checksum field of 0 means that no checksum was made, so a computed 0 goes out as
    // 0xFFFF, its equal in ones' complement.
    put16(rudp + 6, udp_sum == 0 ? 0xFFFF : udp_sum);
    return total;
}

// Created by cb_timer_new and deleted by cb_timer_free, or by sim_slirp_free if libslirp left it
// behind.
struct Timer {
    SlirpTimerCb callback;
    void* opaque;
    int64_t expire_ms; // -1: not armed
};

// Must read the same clock as cb_clock_get_ns: libslirp derives expiry times from that one and the
// loop compares them with this one.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct SimSlirp {
    SimSlirpConfig config = {};
    std::string name;
    SimSlirpFrameCallback output = nullptr;
    void* context = nullptr;
    Slirp* slirp = nullptr;
    // An eventfd that the loop polls in slot 0, so that a write to it ends the wait.
    int wake_fd = -1;
    std::thread thread;
    std::atomic<bool> stop{false};

    std::mutex mutex; // tasks and the hosts table
    std::deque<std::function<void()>> tasks;
    std::map<std::string, uint32_t> hosts;
    std::vector<uint16_t> device_ports; // forwarded ports: replies from them may leave

    // Needs no lock: the instance's thread uses it, and sim_slirp_alloc and sim_slirp_free only
    // while that thread does not run.
    std::vector<Timer*> timers;
    std::vector<pollfd> pollfds;

    std::atomic<uint64_t> frames_in{0}, frames_out{0}, frames_dropped{0}, dns_answered{0}, time_answered{0};
    std::atomic<int64_t> time_offset_ms{0}; // of the LAN's time server from the host clock

    // The eventfd adds up its writes, so several wake-ups before the loop's next read merge into
    // one. A write refused because the counter is full loses nothing, as the descriptor is
    // readable then anyway.
    void wake() {
        uint64_t one = 1;
        ssize_t n = write(wake_fd, &one, sizeof(one));
        (void)n;
    }

    void post(std::function<void()> task) {
        bool first;
        {
            std::lock_guard<std::mutex> guard(mutex);
            first = tasks.empty();
            tasks.push_back(std::move(task));
        }
        // A queue that held tasks already has its wake-up on the way: the
        // loop takes the whole queue after reading the wake-up.
        if(first) wake();
    }

    /* Runs `task` on the instance's thread and waits for it. */
    void run(const std::function<void()>& task) {
        // On the instance's own thread, waiting for the queue would block the very loop that
        // empties it, so the task runs at once.
        if(std::this_thread::get_id() == thread.get_id()) {
            task();
            return;
        }
        std::promise<void> done;
        // The references stay valid because run waits for the task to end. The caller must not
        // hold the instance's mutex, which post takes.
        post([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

    void loop();
    bool allowed(const uint8_t* frame, size_t size);
    void from_device(const uint8_t* frame, size_t size);
    // The frame may be the reply buffer on from_device's stack, so an output that keeps it after
    // returning must copy it.
    void to_device(const uint8_t* frame, size_t size) {
        frames_out++;
        output(frame, size, context);
    }
};

namespace {

/* The host ports every instance forwards into its device. One LAN's device
 * must not reach another's forwards through the host's loopback: the Wi-Fi
 * side would reach the USB cable's trusted path that way. */
struct HostForward {
    // Only compared, never followed.
    const SimSlirp* owner;
    bool udp;
    uint16_t port;
};
std::mutex g_forwards_mutex;
std::vector<HostForward> g_forwards;

// TCP and UDP ports are separate spaces, so protocol and port must both match. An instance's own
// forwards do not count.
bool is_foreign_forward(const SimSlirp* self, bool udp, uint16_t port) {
    std::lock_guard<std::mutex> guard(g_forwards_mutex);
    return std::any_of(g_forwards.begin(), g_forwards.end(), [&](const HostForward& forward) {
        return forward.owner != self && forward.udp == udp && forward.port == port;
    });
}

// With `any` set, udp and port are ignored and all the instance's forwards go, as sim_slirp_free
// needs.
void forget_forwards(const SimSlirp* self, bool any, bool udp, uint16_t port) {
    std::lock_guard<std::mutex> guard(g_forwards_mutex);
    g_forwards.erase(std::remove_if(g_forwards.begin(), g_forwards.end(),
                         [&](const HostForward& forward) {
                             return forward.owner == self && (any || (forward.udp == udp && forward.port == port));
                         }),
        g_forwards.end());
}

ssize_t cb_send_packet(const void* buf, size_t len, void* opaque) {
    static_cast<SimSlirp*>(opaque)->to_device(static_cast<const uint8_t*>(buf), len);
    return static_cast<ssize_t>(len);
}

void cb_guest_error(const char* msg, void* opaque) {
    sim_slirp_note("%s: %s", static_cast<SimSlirp*>(opaque)->name.c_str(), msg);
}

int64_t cb_clock_get_ns(void*) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void* cb_timer_new(SlirpTimerCb cb, void* cb_opaque, void* opaque) {
    auto* self = static_cast<SimSlirp*>(opaque);
    auto* timer = new Timer{cb, cb_opaque, -1};
    self->timers.push_back(timer);
    return timer;
}

void cb_timer_free(void* timer, void* opaque) {
    auto* self = static_cast<SimSlirp*>(opaque);
    auto* t = static_cast<Timer*>(timer);
    self->timers.erase(std::remove(self->timers.begin(), self->timers.end(), t), self->timers.end());
    delete t;
}

// The expiry is in milliseconds on the clock of cb_clock_get_ns. The wake-up makes the loop go
// round again and work out its timeout from the new value.
void cb_timer_mod(void* timer, int64_t expire_time, void* opaque) {
    static_cast<Timer*>(timer)->expire_ms = expire_time;
    static_cast<SimSlirp*>(opaque)->wake();
}

// Nothing to track: the loop asks libslirp for its descriptors afresh in every round.
void cb_register_poll_fd(int, void*) {}

void cb_unregister_poll_fd(int, void*) {}

void cb_notify(void* opaque) {
    static_cast<SimSlirp*>(opaque)->wake();
}

// libslirp hands the returned index to cb_get_revents after the poll, so pollfds must not change
// in between. Slot 0 is the wake-up descriptor, so the first socket gets 1. poll reports errors
// and hang-ups unasked, so they need no flag here.
int cb_add_poll(int fd, int events, void* opaque) {
    auto* self = static_cast<SimSlirp*>(opaque);
    short e = 0;
    if(events & SLIRP_POLL_IN) e |= POLLIN;
    if(events & SLIRP_POLL_OUT) e |= POLLOUT;
    if(events & SLIRP_POLL_PRI) e |= POLLPRI;
    self->pollfds.push_back({fd, e, 0});
    return static_cast<int>(self->pollfds.size() - 1);
}

int cb_collect_fd(int fd, int, void* opaque) {
    static_cast<std::vector<int>*>(opaque)->push_back(fd);
    return -1;
}

/* The sockets libslirp polls now. */
std::vector<int> polled_fds(Slirp* slirp) {
    std::vector<int> fds;
    uint32_t timeout = UINT32_MAX;
    // This fill replaces the indexes from the loop's own fill with -1, so it must run as a task:
    // by then the round has used them, and the next round makes new ones.
    slirp_pollfds_fill(slirp, &timeout, cb_collect_fd, &fds);
    std::sort(fds.begin(), fds.end());
    return fds;
}

int cb_get_revents(int idx, void* opaque) {
    auto* self = static_cast<SimSlirp*>(opaque);
    short r = self->pollfds[static_cast<size_t>(idx)].revents;
    int out = 0;
    if(r & POLLIN) out |= SLIRP_POLL_IN;
    if(r & POLLOUT) out |= SLIRP_POLL_OUT;
    if(r & POLLPRI) out |= SLIRP_POLL_PRI;
    if(r & POLLERR) out |= SLIRP_POLL_ERR;
    if(r & POLLHUP) out |= SLIRP_POLL_HUP;
    return out;
}

// The entries are positional and must keep the order of SlirpCb's members.
const SlirpCb kCallbacks = {
    cb_send_packet,
    cb_guest_error,
    cb_clock_get_ns,
    cb_timer_new,
    cb_timer_free,
    cb_timer_mod,
    cb_register_poll_fd,
    cb_unregister_poll_fd,
    cb_notify,
    nullptr,
    nullptr,
};

// The configuration and the hosts table hold addresses in host byte order; socket structures want
// network order.
in_addr to_in(uint32_t host_order) {
    in_addr a;
    a.s_addr = htonl(host_order);
    return a;
}

} // namespace

void SimSlirp::loop() {
    while(!stop.load()) {
        pollfds.clear();
        pollfds.push_back({wake_fd, POLLIN, 0});
        uint32_t timeout = UINT32_MAX;
        slirp_pollfds_fill(slirp, &timeout, cb_add_poll, this);
        int64_t now = now_ms();
        for(Timer* t : timers) {
            if(t->expire_ms < 0) continue;
            // A timer due at 5040 with the clock at 5000 limits the wait to 40 ms. An overdue one
            // gives 0, since a negative wait would turn into a huge unsigned one.
            int64_t left = std::max<int64_t>(0, t->expire_ms - now);
            if(left < timeout) timeout = static_cast<uint32_t>(left);
        }
        // UINT32_MAX left over means that neither libslirp nor a timer set a limit, so poll waits
        // for a descriptor alone.
        int ret = poll(pollfds.data(), pollfds.size(), timeout == UINT32_MAX ? -1 : static_cast<int>(timeout));
        slirp_pollfds_poll(slirp, ret < 0, cb_get_revents, this);
        // This read must come before the queue is taken. In the reverse order a task posted in
        // between would lose its wake-up, and later ones would not wake the loop either, as the
        // queue is no longer empty.
        if(pollfds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t n = read(wake_fd, &count, sizeof(count));
            (void)n;
        }
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> guard(mutex);
            // Swapping lets the tasks run without the mutex, which from_device itself takes. A
            // task posted meanwhile finds an empty queue and wakes the loop for another round.
            batch.swap(tasks);
        }
        for(auto& task : batch) task();
        now = now_ms();
        // A callback may free or re-arm timers: collect first.
        std::vector<Timer*> due;
        for(Timer* t : timers)
            if(t->expire_ms >= 0 && t->expire_ms <= now) due.push_back(t);
        for(Timer* t : due) {
            // An earlier callback in this pass may have freed the timer, and t would then point to
            // deleted memory.
            if(std::find(timers.begin(), timers.end(), t) == timers.end()) continue;
            // Disarmed before the call, so that a callback which arms its timer again keeps the
            // new expiry.
            t->expire_ms = -1;
            t->callback(t->opaque);
        }
    }
}

/* Only the ways out that the simulated LAN offers: ARP, DHCP, the host's
 * loopback address (but not the ports other instances forward into their
 * devices), and replies from forwarded device ports. */
bool SimSlirp::allowed(const uint8_t* frame, size_t size) {
    if(size < kEthHeader) return false;
    uint16_t type = be16(frame + 12);
    if(type == kEtherTypeArp) return true;
    if(type != kEtherTypeIpv4 || size < kEthHeader + 20) return false;
    const uint8_t* ip = frame + kEthHeader;
    size_t header = size_t(ip[0] & 0x0F) * 4;
    if((ip[0] >> 4) != 4 || header < 20 || size < kEthHeader + header) return false;
    uint32_t destination = be32(ip + 16);
    uint8_t protocol = ip[9];
    // TCP and UDP both start with the source and destination ports, 4 bytes in all.
    bool has_ports = (protocol == kProtoTcp || protocol == kProtoUdp) && size >= kEthHeader + header + 4;
    // A fragment after the first carries no ports: it cannot open anything.
    bool first_fragment = (be16(ip + 6) & 0x1FFF) == 0;
    if(destination == config.host) {
        // Protocols without ports, such as ICMP, cannot name a forward, so they pass.
        if(protocol != kProtoTcp && protocol != kProtoUdp) return true;
        // Later fragments carry no ports; without their first one (checked
        // here) they make nothing.
        if(!first_fragment) return true;
        // libslirp maps the LAN's host address to the host's loopback, where other instances'
        // forwards may listen, so the destination port decides.
        return has_ports && !is_foreign_forward(this, protocol == kProtoUdp, be16(ip + header + 2));
    }
    if(!has_ports) return false;
    uint16_t source_port = be16(ip + header);
    uint16_t destination_port = be16(ip + header + 2);
    // With the defaults, 0x0A000200 | 0x000000FF gives 0x0A0002FF.
    uint32_t broadcast = config.network | ~config.netmask;
    // A device that has no address yet asks for one by broadcast to port 67, the DHCP server's.
    if(protocol == kProtoUdp && destination_port == 67 &&
       (destination == 0xFFFFFFFF || destination == broadcast || destination == config.host))
        return true;
    std::lock_guard<std::mutex> guard(mutex);
    // The source port must be one that a forward was made for, and the destination must lie inside
    // the LAN.
    return std::find(device_ports.begin(), device_ports.end(), source_port) != device_ports.end() &&
           (destination & config.netmask) == config.network;
}

void SimSlirp::from_device(const uint8_t* frame, size_t size) {
    uint8_t reply[1600];
    // Names and time are tried before the filter, which would drop a query to an arbitrary DNS
    // server. Both functions return 0 for frames that are not theirs, and such a frame goes on to
    // the next step.
    size_t reply_size = sim_slirp_resolve_frame(this, frame, size, reply, sizeof(reply));
    if(reply_size > 0) {
        dns_answered++;
        to_device(reply, reply_size);
        return;
    }
    reply_size = sim_slirp_answer_time_frame(this, frame, size, reply, sizeof(reply));
    if(reply_size > 0) {
        to_device(reply, reply_size);
        return;
    }
    if(!allowed(frame, size)) {
        frames_dropped++;
        return;
    }
    frames_in++;
    slirp_input(slirp, frame, static_cast<int>(size));
}

extern "C" {

void sim_slirp_config_default(SimSlirpConfig* config) {
    *config = {};
    config->network = 0x0A000200;
    config->netmask = 0xFFFFFF00;
    config->host = 0x0A000202;
    config->resolver = 0x0A000203;
    // The first address the DHCP server hands out; sim_slirp_add_forward takes it as the device's.
    config->dhcp_start = 0x0A00020F;
    config->mtu = 1500;
    config->name = "slirp";
}

SimSlirp* sim_slirp_alloc(const SimSlirpConfig* config, SimSlirpFrameCallback output, void* context) {
    auto* self = new SimSlirp();
    self->config = *config;
    // Copied, so the caller's string need not outlive this call.
    self->name = config->name ? config->name : "slirp";
    self->output = output;
    self->context = context;
    self->hosts["host.test"] = config->host;
    self->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    kivo_check(self->wake_fd >= 0);

    SlirpConfig cfg = {};
    cfg.version = 4;
    // libslirp's own "restricted" also closes the host's loopback; the
    // filter in front of it (SimSlirp::allowed) restricts instead.
    cfg.restricted = 0;
    cfg.in_enabled = true;
    cfg.vnetwork = to_in(config->network);
    cfg.vnetmask = to_in(config->netmask);
    cfg.vhost = to_in(config->host);
    cfg.in6_enabled = false;
    cfg.vhostname = "plumo-host";
    cfg.vdhcp_start = to_in(config->dhcp_start);
    cfg.vnameserver = to_in(config->resolver);
    cfg.if_mtu = config->mtu;
    cfg.if_mru = config->mtu;
    cfg.disable_host_loopback = false;
    cfg.enable_emu = false;
    cfg.disable_dns = true; // names resolve through our hosts table only
    cfg.disable_dhcp = false;
    // The LAN writes into host sockets with plain send(): a computer that has closed its end
    // must fail that write (EPIPE), not end the whole process with a broken-pipe signal.
    static std::once_flag ignore_broken_pipes;
    std::call_once(ignore_broken_pipes, [] { signal(SIGPIPE, SIG_IGN); });
    self->slirp = slirp_new(&cfg, &kCallbacks, self);
    kivo_check(self->slirp);
    // Started last, because the loop uses slirp and wake_fd straight away.
    self->thread = std::thread([self] { self->loop(); });
    return self;
}

// The thread must end before slirp_cleanup, as libslirp is used from one thread at a time. The
// cleanup may still call back into timers and wake_fd, so these go afterwards. Call it from a
// thread other than the instance's, which cannot join itself, and with no other call on the
// instance in progress.
void sim_slirp_free(SimSlirp* self) {
    if(!self) return;
    forget_forwards(self, true, false, 0);
    self->stop = true;
    self->wake();
    self->thread.join();
    slirp_cleanup(self->slirp);
    for(Timer* t : self->timers) delete t;
    close(self->wake_fd);
    delete self;
}

void sim_slirp_input(SimSlirp* self, const uint8_t* frame, size_t size) {
    // The frame is handled later on the instance's thread, when the caller's buffer may be gone.
    std::vector<uint8_t> copy(frame, frame + size);
    self->post([self, copy = std::move(copy)] { self->from_device(copy.data(), copy.size()); });
}

uint16_t sim_slirp_add_forward(SimSlirp* self, bool udp, const char* host_address, uint16_t host_port,
                               uint16_t device_port) {
    in_addr host;
    if(inet_pton(AF_INET, host_address ? host_address : "127.0.0.1", &host) != 1) return 0;
    uint16_t bound = 0;
    self->run([&] {
        // Comparing the descriptors before and after reveals the new socket: with {5, 7} before
        // and {5, 7, 9} after, only 9 is asked for its port. The list comes sorted, as the binary
        // search requires.
        std::vector<int> before = polled_fds(self->slirp);
        if(slirp_add_hostfwd(self->slirp, udp, host, host_port, to_in(self->config.dhcp_start), device_port) != 0)
            return;
        bound = host_port;
        // A free port was asked for: the socket libslirp just made tells which.
        if(bound == 0) {
            for(int fd : polled_fds(self->slirp)) {
                if(std::binary_search(before.begin(), before.end(), fd)) continue;
                sockaddr_in address = {};
                socklen_t length = sizeof(address);
                if(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                   address.sin_family == AF_INET && address.sin_addr.s_addr == host.s_addr)
                    bound = ntohs(address.sin_port);
            }
        }
        if(bound == 0) {
            slirp_remove_hostfwd(self->slirp, udp, host, 0);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(self->mutex);
            self->device_ports.push_back(device_port);
        }
        // The instance's mutex is released before this lock is taken. The two are not nested here
        // or in the filter, so they need no fixed order.
        std::lock_guard<std::mutex> guard(g_forwards_mutex);
        g_forwards.push_back({self, udp, bound});
    });
    if(bound == 0) sim_slirp_note("%s: cannot forward %s:%u", self->name.c_str(), host_address, host_port);
    return bound;
}

bool sim_slirp_remove_forward(SimSlirp* self, bool udp, const char* host_address, uint16_t host_port) {
    in_addr host;
    if(inet_pton(AF_INET, host_address ? host_address : "127.0.0.1", &host) != 1) return false;
    bool ok = false;
    self->run([&] { ok = slirp_remove_hostfwd(self->slirp, udp, host, host_port) == 0; });
    // Forgotten only once libslirp has closed the forward, so the filter keeps other instances off
    // the port until then.
    if(ok) forget_forwards(self, false, udp, host_port);
    return ok;
}

bool sim_slirp_hosts_set(SimSlirp* self, const char* name, const char* address) {
    in_addr a;
    // 253 characters is the longest DNS name in text form; sim_slirp_resolve_frame applies the
    // same limit.
    if(name == nullptr || name[0] == '\0' || strlen(name) > 253) return false;
    if(inet_pton(AF_INET, address, &a) != 1) return false;
    std::lock_guard<std::mutex> guard(self->mutex);
    // Keys are lower case and lookups lower the asked name too, since DNS names ignore case. An
    // existing entry is replaced.
    self->hosts[lower(name)] = ntohl(a.s_addr);
    return true;
}

bool sim_slirp_hosts_remove(SimSlirp* self, const char* name) {
    std::lock_guard<std::mutex> guard(self->mutex);
    return self->hosts.erase(lower(name)) > 0;
}

// Each counter is read on its own, so the values need not belong to one instant while frames flow.
void sim_slirp_get_counters(SimSlirp* self, SimSlirpCounters* counters) {
    counters->frames_in = self->frames_in;
    counters->frames_out = self->frames_out;
    counters->frames_dropped = self->frames_dropped;
    counters->dns_answered = self->dns_answered;
    counters->time_answered = self->time_answered;
}

size_t sim_slirp_answer_time_frame(SimSlirp* self, const uint8_t* frame, size_t size, uint8_t* reply, size_t capacity) {
    // An SNTP request (a client's, 48 bytes or more) to the resolver's address, port 123.
    const uint8_t* ip;
    const uint8_t* udp;
    size_t payload;
    if(!udp_request(frame, size, 123, &ip, &udp, &payload) || be32(ip + 16) != self->config.resolver) return 0;
    const uint8_t* request = udp + 8;
    // The low three bits are the mode, and 3 is a client. Other modes get no answer here.
    if(payload < 48 || (request[0] & 7) != 3) return 0;
    // Wall-clock time, unlike the steady clock of the now_ms function that this variable hides.
    int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     self->time_offset_ms.load();
    // NTP counts from 1900 and Unix from 1970, which lies 2208988800 seconds later.
    uint64_t seconds = static_cast<uint64_t>(now_ms / 1000) + 2208988800ULL;
    // The fraction is in units of 1/2^32 second: 500 ms gives 0x80000000.
    uint64_t fraction = (static_cast<uint64_t>(now_ms % 1000) << 32) / 1000;
    uint8_t ntp[48] = {};
    // Mask 0x38 keeps the version: a request starting with 0x23 (version 4, client) is answered
    // with 0x24.
    ntp[0] = static_cast<uint8_t>((request[0] & 0x38) | 4); // no leap warning, the client's version, server
    ntp[1] = 1;                                              // a primary server: the host's clock
    ntp[2] = request[2];
    ntp[3] = 0xEC; // about a microsecond
    std::memcpy(ntp + 12, "SIM", 4);
    // The reference, receive and transmit times are all the same instant, so the client sees no
    // processing delay in the server.
    for(int at : {16, 32, 40}) {
        put32(ntp + at, static_cast<uint32_t>(seconds));
        put32(ntp + at + 4, static_cast<uint32_t>(fraction));
    }
    std::memcpy(ntp + 24, request + 40, 8); // the request's transmit time comes back as the origin
    size_t total = udp_reply(frame, ip, udp, ntp, sizeof(ntp), reply, capacity);
    // Counted here, while DNS answers are counted in from_device; a reply that does not fit is not
    // counted.
    if(total > 0) self->time_answered++;
    return total;
}

void sim_slirp_set_time_offset(SimSlirp* self, int64_t offset_ms) {
    self->time_offset_ms = offset_ms;
}

int64_t sim_slirp_get_time_offset(SimSlirp* self) {
    return self->time_offset_ms.load();
}

size_t sim_slirp_resolve_frame(SimSlirp* self, const uint8_t* frame, size_t size, uint8_t* reply, size_t capacity) {
    // Ethernet + IPv4 + UDP to port 53, whatever the address: the device's
    // configured server may be any; none of them is ever reached.
    if(size < kEthHeader + 20 + 8 || be16(frame + 12) != kEtherTypeIpv4) return 0;
    const uint8_t* ip = frame + kEthHeader;
    size_t ip_header = size_t(ip[0] & 0x0F) * 4;
    if((ip[0] >> 4) != 4 || ip_header < 20 || ip[9] != kProtoUdp) return 0;
    if((be16(ip + 6) & 0x3FFF) != 0) return 0; // fragments are not queries we answer
    size_t ip_total = be16(ip + 2);
    if(ip_total < ip_header + 8 || kEthHeader + ip_total > size) return 0;
    const uint8_t* udp = ip + ip_header;
    if(be16(udp + 2) != 53) return 0;
    size_t udp_length = be16(udp + 4);
    if(udp_length < 8 + 12 || udp_length > ip_total - ip_header) return 0;
    const uint8_t* dns = udp + 8;
    size_t dns_size = udp_length - 8;
    if(dns[2] & 0x80) return 0;            // a response, not a query
    // The answer repeats a single question and names it by a fixed offset, so other counts are
    // left unanswered.
    if(be16(dns + 4) != 1) return 0;       // exactly one question
    // The question's name: labels up to the root, no compression in a query.
    std::string name;
    size_t at = 12;
    for(;;) {
        if(at >= dns_size) return 0;
        uint8_t length = dns[at++];
        if(length == 0) break;
        // A compression pointer starts at 0xC0 and is refused as longer than 63. The limit on the
        // name counts a dot for each label and also bounds how much is copied into rdns.
        if(length > 63 || at + length > dns_size || name.size() + length + 1 > 253) return 0;
        if(!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(dns + at), length);
        at += length;
    }
    if(at + 4 > dns_size) return 0;
    uint16_t qtype = be16(dns + at);
    uint16_t qclass = be16(dns + at + 2);
    // For "host.test" the name takes bytes 12 to 22, type and class end at 27, and an answer
    // record makes the message 43 bytes long.
    size_t question_end = at + 4;

    bool found = false;
    uint32_t address = 0;
    {
        std::lock_guard<std::mutex> guard(self->mutex);
        auto it = self->hosts.find(lower(name));
        if(it != self->hosts.end()) {
            found = true;
            address = it->second;
        }
    }
    // Only an IPv4 address record (type 1, class 1) can be given. A known name asked for another
    // type gets a reply without records or error, which tells the client that the name exists.
    bool answer = found && qtype == 1 && qclass == 1;
    size_t dns_out = question_end + (answer ? 16 : 0);
    uint8_t rdns[12 + 256 + 4 + 16];
    if(dns_out > sizeof(rdns)) return 0;
    std::memcpy(rdns, dns, question_end);
    // 0x79 keeps the opcode and the recursion-desired bit: a query byte of 0x01 becomes 0x85.
    rdns[2] = static_cast<uint8_t>(0x84 | (dns[2] & 0x79)); // response, authoritative, opcode and RD kept
    rdns[3] = static_cast<uint8_t>(0x80 | (found ? 0 : 3)); // recursion available; NXDOMAIN when unknown
    put16(rdns + 6, answer ? 1 : 0);
    put16(rdns + 8, 0);
    // Only the question is copied, so records that followed it in the query, such as EDNS options,
    // must not be counted in the reply.
    put16(rdns + 10, 0);
    if(answer) {
        uint8_t* rr = rdns + question_end;
        // A compression pointer to offset 12, where the question's name starts. Type, class, a
        // lifetime of 60 seconds, the length 4 and the address complete the 16 bytes.
        put16(rr, 0xC00C); // the question's name
        put16(rr + 2, 1);
        put16(rr + 4, 1);
        put32(rr + 6, 60);
        put16(rr + 10, 4);
        put32(rr + 12, address);
    }
    return udp_reply(frame, ip, udp, rdns, dns_out, reply, capacity);
}

} // extern "C"
