/* The manager's sockets: lwIP's socket API. Every connection records the
 * interface it arrived on, found from its local address; the stack accepts
 * a packet only on the interface that owns its destination (see the stack's
 * input hook), so that address names the interface. */
#include "mg_internal.h"
#include "mg_net.h"

#include "lwip/ip4_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/sockets.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"

#include <atomic>
#include <errno.h>
#include <string.h>

namespace {

// The handle is the socket number plus one, because 0 is a valid lwIP socket while a null pointer
// means that there is none: socket 0 travels as 1 and socket 5 as 6. to_sock takes the one off
// again.
void* to_fd(int sock) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(sock) + 1);
}

int to_sock(void* fd) {
    return static_cast<int>(reinterpret_cast<intptr_t>(fd) - 1);
}

// Port and address are copied without a byte swap, so a mg_addr must hold both in network byte
// order, as sockaddr_in does. from_sockaddr keeps to the same rule.
void to_sockaddr(const struct mg_addr* addr, struct sockaddr_in* sa) {
    memset(sa, 0, sizeof(*sa));
    sa->sin_len = sizeof(*sa);
    sa->sin_family = AF_INET;
    sa->sin_port = addr->port;
    memcpy(&sa->sin_addr.s_addr, addr->ip.ip, 4);
}

void from_sockaddr(const struct sockaddr_in* sa, struct mg_addr* addr) {
    memset(addr, 0, sizeof(*addr));
    addr->port = sa->sin_port;
    memcpy(addr->ip.ip, &sa->sin_addr.s_addr, 4);
}

// The flags are read first and O_NONBLOCK is added to them, so the other flags stay as they were.
void set_nonblocking(int sock) {
    lwip_fcntl(sock, F_SETFL, lwip_fcntl(sock, F_GETFL, 0) | O_NONBLOCK);
}

/* The name of the interface that owns `local`; empty when none does. */
void iface_of(const struct mg_addr* local, char iface[4]) {
    ip4_addr_t address;
    memcpy(&address.addr, local->ip.ip, 4);
    iface[0] = '\0';
    // The list of interfaces belongs to the stack's own thread; the core lock keeps it from
    // changing during the walk.
    LOCK_TCPIP_CORE();
    struct netif* netif;
    NETIF_FOREACH(netif) {
        if(netif_is_up(netif) && ip4_addr_cmp(netif_ip4_addr(netif), &address)) {
            // An lwIP interface name is two characters without a terminator, so the zero is
            // written here; with it the name takes three of the four bytes.
            iface[0] = netif->name[0];
            iface[1] = netif->name[1];
            iface[2] = '\0';
            break;
        }
    }
    UNLOCK_TCPIP_CORE();
}

// When the address cannot be read, `loc` stays all zero instead of keeping what the caller had in
// it.
void local_of(int sock, struct mg_addr* loc, char iface[4]) {
    struct sockaddr_in sa;
    socklen_t len = sizeof(sa);
    memset(loc, 0, sizeof(*loc));
    if(lwip_getsockname(sock, reinterpret_cast<struct sockaddr*>(&sa), &len) == 0) from_sockaddr(&sa, loc);
    iface_of(loc, iface);
}

/* A peer that vanished (a Wi-Fi client out of range) is found by probes,
 * so its connection does not hold a slot until the idle time-out. Seconds. */
constexpr int kKeepIdle = 60, kKeepInterval = 10, kKeepCount = 3;

// A peer that falls silent gets its first probe after 60 s and then one every 10 s; after three
// without an answer the stack drops the connection, so a dead peer lasts about 60 + 3 * 10 = 90 s.
void set_keepalive(int sock) {
    int on = 1, idle = kKeepIdle, interval = kKeepInterval, count = kKeepCount;
    lwip_setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    lwip_setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    lwip_setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    lwip_setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
}

void* net_listen(const struct mg_addr* addr) {
    int sock = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if(sock < 0) return nullptr;
    int on = 1;
    // Lets a new listener take the port while old connections on it are still in TIME_WAIT.
    lwip_setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in sa;
    to_sockaddr(addr, &sa);
    // Up to four connections may wait to be accepted. If either call fails the socket is closed
    // here, since the caller gets null and has no handle to close.
    if(lwip_bind(sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0 || lwip_listen(sock, 4) != 0) {
        lwip_close(sock);
        return nullptr;
    }
    // net_accept relies on this: with no connection waiting, lwip_accept fails at once and null is
    // returned, where a blocking listener would stop the whole poll loop.
    set_nonblocking(sock);
    return to_fd(sock);
}

void* net_accept(void* listener, struct mg_addr* rem, struct mg_addr* loc, char iface[4]) {
    struct sockaddr_in sa;
    socklen_t len = sizeof(sa);
    int sock = lwip_accept(to_sock(listener), reinterpret_cast<struct sockaddr*>(&sa), &len);
    if(sock < 0) return nullptr;
    set_nonblocking(sock);
    int on = 1;
    // Without this, small writes could be held back until the peer acknowledges earlier data.
    lwip_setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    set_keepalive(sock);
    from_sockaddr(&sa, rem);
    local_of(sock, loc, iface);
    return to_fd(sock);
}

void* net_connect(const struct mg_addr* addr) {
    int sock = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if(sock < 0) return nullptr;
    // Must come before lwip_connect: a blocking socket would hold the caller for the whole
    // handshake.
    set_nonblocking(sock);
    int on = 1;
    lwip_setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    set_keepalive(sock);
    struct sockaddr_in sa;
    to_sockaddr(addr, &sa);
    // EINPROGRESS is the normal outcome here. net_poll then watches the socket for writability,
    // and net_connect_result tells whether the connect succeeded.
    if(lwip_connect(sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0 && errno != EINPROGRESS) {
        lwip_close(sock);
        return nullptr;
    }
    return to_fd(sock);
}

int net_connect_result(void* fd, struct mg_addr* loc, char iface[4]) {
    int error = 0;
    socklen_t len = sizeof(error);
    // SO_ERROR holds the outcome of the background connect; if even the query fails, its errno
    // stands in. `loc` and `iface` are filled only on success.
    if(lwip_getsockopt(to_sock(fd), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if(error == 0) local_of(to_sock(fd), loc, iface);
    return error;
}

// Must run straight after the socket call, while errno is still from it. An interrupted call
// counts as "would block", so the caller simply tries again later.
long io_result(ssize_t n) {
    if(n > 0) return (long)n;
    if(n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR)) return 0;
    return -1;
}

long net_recv(void* fd, void* buf, size_t len) {
    ssize_t n = lwip_recv(to_sock(fd), buf, len, MSG_DONTWAIT);
    // On TCP, 0 bytes means the peer has closed its side. It becomes -1, because to the caller 0
    // means "nothing yet".
    return n == 0 ? -1 : io_result(n);
}

long net_send(void* fd, const void* buf, size_t len) {
    ssize_t n = lwip_send(to_sock(fd), buf, len, MSG_DONTWAIT);
    return n == 0 ? 0 : io_result(n);
}

// Connecting a UDP socket sends nothing and completes at once, so the local address can be read
// here, without the later step that TCP needs.
void* net_udp_connect(const struct mg_addr* addr, struct mg_addr* loc, char iface[4]) {
    int sock = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    if(sock < 0) return nullptr;
    set_nonblocking(sock);
    struct sockaddr_in sa;
    to_sockaddr(addr, &sa);
    if(lwip_connect(sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0) {
        lwip_close(sock);
        return nullptr;
    }
    local_of(sock, loc, iface);
    return to_fd(sock);
}

long net_udp_recv(void* fd, void* buf, size_t len) {
    // One call takes one datagram; what does not fit into `len` bytes of it is lost.
    ssize_t n = lwip_recv(to_sock(fd), buf, len, MSG_DONTWAIT);
    return n == 0 ? 0 : io_result(n); // an empty datagram carries nothing
}

void net_close(void* fd) {
    lwip_close(to_sock(fd));
}

/* ---- The wake-up pipe: a loopback datagram to a socket in the poll ----
 * One UDP socket per manager, and one sending control block for all of them
 * (the raw API: any thread may send with the core lock), so a manager costs
 * the stack one UDP control block. */

struct WakeupPipe {
    int sock;
    // In host byte order, as udp_sendto expects it.
    u16_t port;
    // True from a signal until the next drain; signals in between send nothing.
    std::atomic<bool> pending;
};

struct udp_pcb* g_wakeup_sender = nullptr; // under the core lock; lives as long as the stack

void* wakeup_open(void) {
    LOCK_TCPIP_CORE();
    // Made by the first open and then shared. The lock covers both the test and the creation, so
    // two managers opening at once cannot make two.
    if(g_wakeup_sender == nullptr) g_wakeup_sender = udp_new();
    bool sender = g_wakeup_sender != nullptr;
    UNLOCK_TCPIP_CORE();
    if(!sender) {
        MG_ERROR(("wake-up: no UDP control block for the sender"));
        return nullptr;
    }
    int sock = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    if(sock < 0) {
        MG_ERROR(("wake-up: no socket (%d)", errno));
        return nullptr;
    }
    struct sockaddr_in sa = {};
    sa.sin_len = sizeof(sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = PP_HTONL(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    // The port in `sa` is 0, so the stack picks a free one; lwip_getsockname then tells which, for
    // wakeup_signal to send to.
    if(lwip_bind(sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0 ||
       lwip_getsockname(sock, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
        MG_ERROR(("wake-up: cannot bind (%d)", errno));
        lwip_close(sock);
        return nullptr;
    }
    set_nonblocking(sock);
    auto* pipe = static_cast<WakeupPipe*>(mg_calloc(1, sizeof(WakeupPipe)));
    pipe->sock = sock;
    pipe->port = lwip_ntohs(sa.sin_port);
    return pipe;
}

bool wakeup_signal(void* p) {
    auto* pipe = static_cast<WakeupPipe*>(p);
    // The exchange sets the flag and reads its old value in one step, so of several threads
    // signalling together just one sends a datagram.
    if(pipe->pending.exchange(true)) return true; // the poll wakes already
    ip_addr_t loopback;
    IP_ADDR4(&loopback, 127, 0, 0, 1);
    // Stays in place when no buffer can be had, so that case is reported as a failure too.
    err_t err = ERR_MEM;
    LOCK_TCPIP_CORE();
    struct pbuf* buf = pbuf_alloc(PBUF_TRANSPORT, 1, PBUF_RAM);
    if(buf != nullptr) {
        static_cast<uint8_t*>(buf->payload)[0] = 1;
        err = udp_sendto(g_wakeup_sender, buf, &loopback, pipe->port);
        // udp_sendto does not take over the buffer, so it is freed here whether or not the send
        // worked.
        pbuf_free(buf);
    }
    UNLOCK_TCPIP_CORE();
    if(err != ERR_OK) pipe->pending.store(false); // the next wake-up tries again
    return err == ERR_OK;
}

void wakeup_drain(void* p) {
    auto* pipe = static_cast<WakeupPipe*>(p);
    // Cleared before the reads: if it were cleared after them, a signal falling between the last
    // read and the clearing would find the flag set and send no datagram.
    pipe->pending.store(false);
    uint8_t byte[16];
    while(lwip_recv(pipe->sock, byte, sizeof(byte), MSG_DONTWAIT) > 0) {
    }
}

// No thread may signal this pipe any more once it is closed, since its memory is freed here.
void wakeup_close(void* p) {
    auto* pipe = static_cast<WakeupPipe*>(p);
    lwip_close(pipe->sock);
    mg_free(pipe);
}

void net_poll(struct mg_mgr* mgr, int ms) {
    // Every socket the stack can have, plus the wake-up pipe.
    struct pollfd fds[MEMP_NUM_NETCONN + 1];
    // Runs parallel to `fds`: owners[i] is the connection behind fds[i], and null marks the
    // wake-up pipe, which has no connection to flag.
    struct mg_connection* owners[MEMP_NUM_NETCONN + 1];
    nfds_t count = 0;
    if(mgr->wakeup_fd != nullptr) {
        fds[count] = {static_cast<WakeupPipe*>(mgr->wakeup_fd)->sock, POLLIN, 0};
        owners[count++] = nullptr;
    }
    for(struct mg_connection* c = mgr->conns; c != nullptr && count < MEMP_NUM_NETCONN + 1; c = c->next) {
        if(c->fd == nullptr || c->is_closing) continue;
        short events = 0;
        // A socket becomes writable when its connect ends, well or badly, so nothing else is
        // watched until then.
        if(c->is_connecting) {
            events = POLLOUT;
        } else {
            // Readiness is asked for only where the connection can use it; a socket that is ready
            // but not wanted would make lwip_poll return at once, every time.
            if(mg_conn_wants_read(c)) events |= POLLIN;
            if(mg_conn_wants_write(c)) events |= POLLOUT;
        }
        fds[count] = {to_sock(c->fd), events, 0};
        owners[count++] = c;
    }
    // With nothing to watch, the time is slept away so that a caller polling in a loop does not
    // spin.
    if(count == 0) {
        if(ms > 0) sys_msleep((u32_t)ms);
        return;
    }
    if(lwip_poll(fds, count, ms) <= 0) return;
    for(nfds_t i = 0; i < count; i++) {
        struct mg_connection* c = owners[i];
        if(c == nullptr) continue;
        short r = fds[i].revents;
        // A hang-up or error counts as both readable and writable, so that the next receive or
        // send runs into it and reports the failure.
        c->is_readable = (r & (POLLIN | POLLHUP | POLLERR)) != 0;
        c->is_writable = (r & (POLLOUT | POLLHUP | POLLERR)) != 0;
    }
}

} // namespace

// The entries are matched by position, so their order must be that of struct mg_net_ops; swapping
// two with the same signature, such as net_close and wakeup_close, would still compile.
extern "C" const struct mg_net_ops mg_net_lwip = {
    net_listen,
    net_accept,
    net_connect,
    net_connect_result,
    net_recv,
    net_send,
    net_close,
    net_poll,
    wakeup_open,
    wakeup_signal,
    wakeup_drain,
    wakeup_close,
    net_udp_connect,
    net_udp_recv,
};
