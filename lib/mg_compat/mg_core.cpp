/* The manager: connections, events, timers, wake-up and the poll loop. */
#include "mg_internal.h"
#include "mg_net.h"

#include <core/kernel.h>
#include <core/mutex.h>

#include <stdio.h>
#include <string.h>

// Runs one event loop over a manager's linked lists of connections, timers and queued wake-ups.
// mg_mgr_poll waits in the network backend, runs due timers, delivers wake-ups, then walks the
// connections to accept, connect, read and write. Results reach handlers through mg_call, the
// protocol handler ahead of the user's. Handlers and errors end a connection by setting is_closing
// or is_draining, and the walk frees it later. Other tasks hand data in through mg_wakeup, whose
// queue is guarded by a mutex that mg_wakeup_init must have created; the other lists have no lock
// and belong to the polling task.
struct mg_wakeup_item {
    struct mg_wakeup_item* next;
    unsigned long id;
    size_t len;
    char data[];
};

extern "C" {

int mg_log_level = MG_LL_INFO;

void mg_log_set(int level) {
    mg_log_level = level;
}

void mg_mgr_init(struct mg_mgr* mgr) {
    memset(mgr, 0, sizeof(*mgr));
    mgr->max_conns = MG_MAX_CONNS;
    mgr->max_header_size = MG_MAX_HEADER_SIZE;
    mgr->max_uri_size = MG_MAX_URI_SIZE;
    mgr->max_body_size = MG_MAX_BODY_SIZE;
    mgr->max_ws_msg_size = MG_MAX_WS_MSG_SIZE;
    mgr->max_send_size = MG_MAX_SEND_SIZE;
    mgr->head_timeout_ms = MG_HEAD_TIMEOUT_MS;
    mgr->idle_timeout_ms = MG_IDLE_TIMEOUT_MS;
    mgr->dns4.url = MG_DNS_DEFAULT_URL;
    mgr->dnstimeout = MG_DNS_DEFAULT_TIMEOUT_MS;
#if MG_ENABLE_LWIP
    mgr->net = &mg_net_lwip;
#endif
}

static void free_conn(struct mg_connection* c) {
    struct mg_mgr* mgr = c->mgr;
    for(struct mg_connection** p = &mgr->conns; *p; p = &(*p)->next) {
        if(*p == c) {
            *p = c->next;
            break;
        }
    }
    if(c->fd && mgr->net) mgr->net->close(c->fd);
    if(mgr->dns4.c == c) mgr->dns4.c = nullptr;
    mg_tls_free(c);
    mg_ws_free(c);
    mg_iobuf_free(&c->recv);
    mg_iobuf_free(&c->send);
    mg_iobuf_free(&c->prof);
    mg_iobuf_free(&c->rtls);
    mg_free(c);
}

// The close event goes out while the connection is still linked and its buffers are intact:
// mg_http_cb uses it to finish a response that ends with the connection. Afterwards c is gone, so
// callers must have read c->next already.
void mg_close_conn(struct mg_connection* c) {
    mg_call(c, MG_EV_CLOSE, nullptr);
    MG_DEBUG(("%lu closed", c->id));
    free_conn(c);
}

void mg_mgr_free(struct mg_mgr* mgr) {
    while(mgr->conns) mg_close_conn(mgr->conns);
    mg_dns_free(mgr);
    while(mgr->timers) {
        struct mg_timer* t = mgr->timers;
        mgr->timers = t->next;
        mg_free(t);
    }
    if(mgr->wakeup_fd && mgr->net) mgr->net->wakeup_close(mgr->wakeup_fd);
    while(mgr->wakeup_queue) {
        struct mg_wakeup_item* item = mgr->wakeup_queue;
        mgr->wakeup_queue = item->next;
        mg_free(item);
    }
    if(mgr->wakeup_lock) kivo_mutex_free(static_cast<KivoMutex*>(mgr->wakeup_lock));
    mgr->wakeup_lock = nullptr;
    mgr->wakeup_fd = nullptr;
}

static struct mg_connection* alloc_conn(struct mg_mgr* mgr) {
    struct mg_connection* c = static_cast<struct mg_connection*>(mg_calloc(1, sizeof(*c)));
    c->mgr = mgr;
    c->id = ++mgr->nextid;
    c->recv.align = c->send.align = MG_IO_SIZE;
    c->max_body_size = mgr->max_body_size;
    c->max_send_size = mgr->max_send_size;
    c->recv_ms = c->send_ms = mg_millis();
    c->next = mgr->conns;
    mgr->conns = c;
    return c;
}

// Protocol handlers may call this again from inside an event: on MG_EV_READ, mg_http_cb raises
// MG_EV_HTTP_MSG, so the user handler sees the message before it sees the read that completed it.
void mg_call(struct mg_connection* c, int ev, void* ev_data) {
    // The protocol handler may detach itself; read the user handler after it.
    if(c->pfn != nullptr) c->pfn(c, ev, ev_data);
    if(c->fn != nullptr) c->fn(c, ev, ev_data);
}

// Marks the connection for closing and leaves the freeing to mg_mgr_poll, so c stays valid for the
// caller. The text lives on this stack frame: a handler that keeps it must copy it.
void mg_error(struct mg_connection* c, const char* fmt, ...) {
    char text[100];
    va_list ap;
    va_start(ap, fmt);
    mg_vsnprintf(text, sizeof(text), fmt, &ap);
    va_end(ap);
    MG_ERROR(("%lu %s", c->id, text));
    c->is_closing = 1;
    mg_call(c, MG_EV_ERROR, text);
}

/* "scheme://a.b.c.d[:port]": numeric IPv4 only (names come with the DNS client). */
static bool parse_addr(const char* url, struct mg_addr* addr) {
    memset(addr, 0, sizeof(*addr));
    struct mg_str host = mg_url_host(url);
    unsigned parts[4];
    char tail;
    char text[16];
    if(host.len == 0 || host.len >= sizeof(text)) return false;
    memcpy(text, host.buf, host.len);
    text[host.len] = '\0';
    if(sscanf(text, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) return false;
    for(int i = 0; i < 4; i++) {
        if(parts[i] > 255) return false;
        addr->ip.ip[i] = (uint8_t)parts[i];
    }
    uint16_t port = mg_url_port(url);
    // Swaps the two bytes, which gives network order on a little-endian CPU: 8080 is 0x1F90 and is
    // stored as 0x901F.
    addr->port = (uint16_t)((port >> 8) | (port << 8));
    return true;
}

void mg_connect_resolved(struct mg_connection* c) {
    struct mg_mgr* mgr = c->mgr;
    if(mgr->net == nullptr) {
        mg_error(c, "no sockets");
        return;
    }
    if(c->is_udp) {
        c->fd = mgr->net->udp_connect(&c->rem, &c->loc, c->iface);
        if(c->fd == nullptr) {
            mg_error(c, "UDP socket failed");
            return;
        }
        mg_call(c, MG_EV_CONNECT, nullptr);
        return;
    }
    c->fd = mgr->net->connect(&c->rem);
    if(c->fd == nullptr) {
        mg_error(c, "connect failed");
        return;
    }
    c->is_connecting = 1;
}

static struct mg_connection* listen_or_connect(
    struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data, bool listen) {
    if(!listen) {
        // Outbound: the connection exists at once; resolving, connecting
        // and their errors are events.
        struct mg_connection* c = alloc_conn(mgr);
        c->fn = fn;
        c->fn_data = fn_data;
        c->is_client = 1;
        c->is_udp = strncmp(url, "udp:", 4) == 0;
        MG_DEBUG(("%lu connecting to %s", c->id, url));
        mg_call(c, MG_EV_OPEN, const_cast<char*>(url));
        if(!c->is_closing) mg_resolve(c, url);
        return c;
    }
    struct mg_addr addr;
    if(!parse_addr(url, &addr)) {
        MG_ERROR(("Bad address: %s", url));
        return nullptr;
    }
    if(mgr->net == nullptr) {
        MG_ERROR(("No sockets for %s", url));
        return nullptr;
    }
    void* fd = listen ? mgr->net->listen(&addr) : mgr->net->connect(&addr);
    if(fd == nullptr) {
        MG_ERROR(("%s %s failed", listen ? "Listen on" : "Connect to", url));
        return nullptr;
    }
    struct mg_connection* c = alloc_conn(mgr);
    c->fd = fd;
    c->fn = fn;
    c->fn_data = fn_data;
    if(listen) {
        c->loc = addr;
        c->is_listening = 1;
    } else {
        c->rem = addr;
        c->is_client = 1;
        c->is_connecting = 1;
    }
    MG_DEBUG(("%lu %s %s", c->id, listen ? "listening on" : "connecting to", url));
    mg_call(c, MG_EV_OPEN, nullptr);
    return c;
}

struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    return listen_or_connect(mgr, url, fn, fn_data, true);
}

struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    return listen_or_connect(mgr, url, fn, fn_data, false);
}

struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    struct mg_connection* c = mg_listen(mgr, url, fn, fn_data);
    // Set after MG_EV_OPEN has gone out, which is early enough: accepting happens in mg_mgr_poll,
    // and accept_all copies this handler to each new connection.
    if(c) c->pfn = mg_http_cb;
    return c;
}

struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if(c) c->pfn = mg_http_cb;
    return c;
}

bool mg_send_ready(const struct mg_connection* c) {
    return c->send.len < c->max_send_size;
}

/* Room for a message of `len` bytes: all of it or none. */
bool mg_send_room(struct mg_connection* c, size_t len) {
    if(len == 0) return true;
    if(!mg_send_ready(c)) {
        if(!c->is_full) MG_DEBUG(("%lu send buffer full (%lu bytes)", c->id, (unsigned long)c->send.len));
        c->is_full = 1;
        return false;
    }
    c->is_full = 0;
    if(c->send.len == 0) c->send_ms = mg_millis(); // the stall clock starts with the first unsent byte
    return true;
}

bool mg_send(struct mg_connection* c, const void* buf, size_t len) {
    if(c->is_udp) {
        // One datagram per call, sent at once.
        return c->fd != nullptr && c->mgr->net != nullptr && c->mgr->net->send(c->fd, buf, len) == (long)len;
    }
    if(!mg_send_room(c, len)) return false;
    mg_iobuf_add(&c->send, c->send.len, buf, len);
    return true;
}

size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap) {
    size_t n = mg_vsnprintf(nullptr, 0, fmt, ap);
    if(!mg_send_room(c, n)) return 0;
    size_t old = c->send.len;
    mg_iobuf_add(&c->send, old, nullptr, n + 1);
    mg_vsnprintf(reinterpret_cast<char*>(c->send.buf + old), n + 1, fmt, ap);
    c->send.len = old + n; // drop the terminating zero
    return n;
}

size_t mg_printf(struct mg_connection* c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = mg_vprintf(c, fmt, &ap);
    va_end(ap);
    return n;
}

/* ---- Timers ---- */

struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags, void (*fn)(void*), void* arg) {
    // The zeroed expire means "not armed yet": the period starts at the first poll that sees the
    // timer, not at this call.
    struct mg_timer* t = static_cast<struct mg_timer*>(mg_calloc(1, sizeof(*t)));
    t->id = ++mgr->timerid;
    t->period_ms = milliseconds;
    t->flags = flags | MG_TIMER_AUTODELETE;
    t->fn = fn;
    t->arg = arg;
    t->next = mgr->timers;
    mgr->timers = t;
    return t;
}

// Takes the timer off the list without releasing its memory; timers_poll frees it as a separate
// step. A timer that is not listed is ignored.
void mg_timer_free(struct mg_timer** head, struct mg_timer* t) {
    for(struct mg_timer** p = head; *p; p = &(*p)->next) {
        if(*p == t) {
            *p = t->next;
            break;
        }
    }
}

// With period 1000, a first call at 5000 arms the timer for 6000. A poll at 6200 fires it and sets
// 7000, keeping the original rhythm; a poll at 8500 instead is more than a period late, so the
// missed runs are skipped and 9500 is set.
static bool timer_expired(uint64_t* expire, uint64_t period, uint64_t now) {
    if(now + period < *expire) *expire = 0; // clock went back
    if(*expire == 0) *expire = now + period;
    if(*expire > now) return false;
    *expire = (now - *expire) > period ? now + period : *expire + period;
    return true;
}

// A callback must not free its own timer or the one after it, because both are used again once it
// returns. Adding timers is fine: they go in at the head, behind this walk.
static void timers_poll(struct mg_mgr* mgr, uint64_t now) {
    struct mg_timer* next;
    for(struct mg_timer* t = mgr->timers; t != nullptr; t = next) {
        // Must be worked out before timer_expired, which arms the timer and so ends the expire ==
        // 0 state. It lets a MG_TIMER_RUN_NOW timer run on its first poll instead of a period
        // later.
        bool once = t->expire == 0 && (t->flags & MG_TIMER_RUN_NOW) && !(t->flags & MG_TIMER_CALLED);
        bool expired = timer_expired(&t->expire, t->period_ms, now);
        next = t->next;
        if(!once && !expired) continue;
        if((t->flags & MG_TIMER_REPEAT) || !(t->flags & MG_TIMER_CALLED)) t->fn(t->arg);
        t->flags |= MG_TIMER_CALLED;
        if(!(t->flags & MG_TIMER_REPEAT) && (t->flags & MG_TIMER_AUTODELETE)) {
            mg_timer_free(&mgr->timers, t);
            mg_free(t);
        }
    }
}

int mg_mgr_next_wait(struct mg_mgr* mgr, int ms) {
    uint64_t now = mg_millis();
    for(struct mg_timer* t = mgr->timers; t != nullptr; t = t->next) {
        if(!(t->flags & MG_TIMER_REPEAT) && (t->flags & MG_TIMER_CALLED)) continue;
        if(t->expire == 0) return 0;
        uint64_t wait = t->expire > now ? t->expire - now : 0;
        if(wait < (uint64_t)ms) ms = (int)wait;
    }
    for(struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
        if(c->is_closing || (c->is_draining && !mg_conn_wants_write(c)) ||
           (c->fd == nullptr && !c->is_resolving && !c->is_listening)) {
            return 0;
        }
    }
    return ms;
}

/* ---- Wake-up ---- */

bool mg_wakeup_init(struct mg_mgr* mgr) {
    if(mgr->net && mgr->wakeup_fd == nullptr) {
        mgr->wakeup_fd = mgr->net->wakeup_open();
        if(mgr->wakeup_fd == nullptr) {
            // Without the pipe a wake-up would wait for the poll's full time: refuse them.
            MG_ERROR(("wake-up pipe failed: mg_wakeup is refused on this manager"));
            return false;
        }
    }
    if(mgr->wakeup_lock == nullptr) mgr->wakeup_lock = kivo_mutex_alloc(KivoMutexTypeNormal);
    return true;
}

bool mg_wakeup(struct mg_mgr* mgr, unsigned long id, const void* buf, size_t len) {
    if(mgr->wakeup_lock == nullptr) return false;
    struct mg_wakeup_item* item = static_cast<struct mg_wakeup_item*>(mg_calloc(1, sizeof(*item) + len + 1));
    item->id = id;
    item->len = len;
    if(len > 0) memcpy(item->data, buf, len);
    KivoMutex* lock = static_cast<KivoMutex*>(mgr->wakeup_lock);
    kivo_mutex_acquire(lock, KivoWaitForever);
    struct mg_wakeup_item** tail = &mgr->wakeup_queue;
    while(*tail) tail = &(*tail)->next;
    *tail = item;
    kivo_mutex_release(lock);
    if(mgr->wakeup_fd && !mgr->net->wakeup_signal(mgr->wakeup_fd)) {
        // Queued all the same: it is handed over at the poll's next turn.
        MG_ERROR(("wake-up signal failed: %lu waits for the next poll", id));
    }
    return true;
}

struct mg_connection* mg_wakeup_conn(struct mg_mgr* mgr, mg_event_handler_t fn, void* fn_data) {
    struct mg_connection* c = alloc_conn(mgr);
    c->fn = fn;
    c->fn_data = fn_data;
    c->is_listening = 1; // no socket, nothing to wait for
    return c;
}

static void wakeup_dispatch(struct mg_mgr* mgr) {
    if(mgr->wakeup_lock == nullptr) return;
    // Drained before the queue is taken. The other way round, an item queued in between would lose
    // its signal and sit there until something else ended the wait.
    if(mgr->wakeup_fd) mgr->net->wakeup_drain(mgr->wakeup_fd);
    KivoMutex* lock = static_cast<KivoMutex*>(mgr->wakeup_lock);
    kivo_mutex_acquire(lock, KivoWaitForever);
    struct mg_wakeup_item* items = mgr->wakeup_queue;
    // Detaching the whole list lets handlers run without the lock. They may call mg_wakeup
    // themselves; such items wait for the next poll.
    mgr->wakeup_queue = nullptr;
    kivo_mutex_release(lock);
    while(items) {
        struct mg_wakeup_item* item = items;
        items = item->next;
        for(struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
            if(c->id == item->id && !c->is_closing) {
                // Points into the item, which is freed right after the event, so a handler must
                // copy what it keeps.
                struct mg_str data = mg_str_n(item->data, item->len);
                mg_call(c, MG_EV_WAKEUP, &data);
                break;
            }
        }
        mg_free(item);
    }
}

/* ---- Accepting, reading, writing ---- */

size_t mg_conn_recv_limit(const struct mg_connection* c) {
    const struct mg_mgr* mgr = c->mgr;
    if(c->is_websocket) return mgr->max_ws_msg_size + 16 + MG_IO_SIZE;
    if(c->pfn == mg_http_cb) return mgr->max_header_size + c->max_body_size + MG_IO_SIZE;
    if(c->pfn == mg_mqtt_cb) return c->max_body_size + MG_IO_SIZE; // one packet at its limit, and the next one's start
    // Raw or streamed: the handler consumes as it goes.
    return c->raw_recv_size > 2 * MG_IO_SIZE ? c->raw_recv_size : 2 * MG_IO_SIZE;
}

bool mg_conn_wants_write(const struct mg_connection* c) {
    if(c->is_tls) return mg_tls_pending_out(c) || (!c->is_tls_hs && c->send.len > 0);
    return c->send.len > 0;
}

bool mg_conn_wants_read(const struct mg_connection* c) {
    if(c->is_closing || c->is_listening || c->is_connecting) return c->is_listening;
    if(c->is_draining) return true;
    // A peer that takes nothing of what we send gets nothing more read:
    // its requests (or pings) would only pile up answers.
    return c->recv.len < mg_conn_recv_limit(c) && c->send.len < c->max_send_size;
}

/* Whether `iface` is one of the comma-separated names in `list`. */
static bool iface_listed(const char* list, const char* iface) {
    struct mg_str rest = mg_str_s(list), name;
    while(list != nullptr && iface[0] != '\0' && mg_span(rest, &name, &rest, ',')) {
        if(mg_vcmp(&name, iface) == 0) return true;
    }
    return false;
}

static bool has_room(struct mg_mgr* mgr, const char* iface) {
    size_t all = 0, unreserved = 0;
    for(struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
        if(!c->is_accepted || c->is_closing || c->is_refused) continue;
        all++;
        if(!iface_listed(mgr->reserved_ifaces, c->iface)) unreserved++;
    }
    if(all >= mgr->max_conns) return false;
    // Others leave the reserved slots free: no crowd on one interface locks
    // out the connections the reserve is kept for.
    size_t reserve = mgr->reserved_conns < mgr->max_conns ? mgr->reserved_conns : mgr->max_conns;
    return iface_listed(mgr->reserved_ifaces, iface) || unreserved < mgr->max_conns - reserve;
}

static struct mg_connection* accept_conn(struct mg_mgr* mgr,
    void* fd,
    mg_event_handler_t fn,
    void* fn_data,
    mg_event_handler_t pfn,
    const char* iface,
    const struct mg_addr* rem,
    const struct mg_addr* loc) {
    bool full = !has_room(mgr, iface ? iface : "");
    struct mg_connection* c = alloc_conn(mgr);
    c->fd = fd;
    c->rem = *rem;
    c->loc = *loc;
    c->is_accepted = 1;
    c->head_timeout_ms = mgr->head_timeout_ms;
    c->idle_timeout_ms = mgr->idle_timeout_ms;
    snprintf(c->iface, sizeof(c->iface), "%s", iface ? iface : "");
    if(full) {
        // Refused before the handler knows of it: it only gets the status.
        MG_DEBUG(("%lu refused on %s: %u connections", c->id, c->iface, (unsigned)mgr->max_conns));
        c->is_refused = 1;
        if(pfn == mg_http_cb) mg_http_refuse(c, 503, mg_str_n(nullptr, 0));
        c->is_draining = 1;
        return c;
    }
    c->fn = fn;
    c->fn_data = fn_data;
    c->pfn = pfn;
    // The first request's head is due from the start: a connection that
    // never sends one holds its slot only that long.
    if(pfn == mg_http_cb) c->head_ms = c->recv_ms;
    mg_call(c, MG_EV_OPEN, nullptr);
    mg_call(c, MG_EV_ACCEPT, nullptr);
    return c;
}

static void accept_all(struct mg_connection* lc) {
    struct mg_mgr* mgr = lc->mgr;
    // Takes every pending connection, since the readable flag is cleared at the end of this pass.
    for(;;) {
        struct mg_addr rem, loc;
        char iface[4] = {0};
        void* fd = mgr->net->accept(lc->fd, &rem, &loc, iface);
        if(fd == nullptr) break;
        struct mg_connection* c = accept_conn(mgr, fd, lc->fn, lc->fn_data, lc->pfn, iface, &rem, &loc);
        MG_DEBUG(("%lu accepted on %s", c->id, c->iface));
    }
}

/* Room for `need` more received bytes. A small buffer (a request head)
 * grows a piece at a time; one that outgrows that goes to the connection's
 * limit at once, so a large old copy and a new one are never held together
 * (a body of known length was sized whole by the HTTP handler already). A
 * raw connection that asked for larger reads gets its buffer whole. */
static void recv_reserve(struct mg_connection* c, size_t need) {
    if(c->recv.size - c->recv.len >= need) return;
    size_t want = c->recv.len + need;
    bool large_reads = c->pfn == nullptr && !c->is_websocket && c->raw_recv_size > 2 * MG_IO_SIZE;
    size_t target = c->recv.size < 2 * MG_IO_SIZE && !large_reads ? c->recv.len + MG_IO_SIZE : mg_conn_recv_limit(c);
    mg_iobuf_resize(&c->recv, target < want ? want : target);
}

static void read_conn(struct mg_connection* c) {
    size_t limit = mg_conn_recv_limit(c);
    if(c->is_draining) c->recv.len = 0; // nobody reads it: keep the socket from stalling
    if(c->recv.len >= limit) return;
    // Grow only when full: a buffer sized for a known body is filled without another copy.
    if(c->recv.size == c->recv.len) recv_reserve(c, limit - c->recv.len < MG_IO_SIZE ? limit - c->recv.len : MG_IO_SIZE);
    size_t room = c->recv.size - c->recv.len;
    if(room > limit - c->recv.len) room = limit - c->recv.len;
    long n = c->is_udp ? c->mgr->net->udp_recv(c->fd, c->recv.buf + c->recv.len, room)
                       : c->mgr->net->recv(c->fd, c->recv.buf + c->recv.len, room);
    if(n < 0) {
        c->is_closing = 1;
    } else if(n > 0) {
        c->recv_ms = mg_millis();
        if(c->head_ms == 0 && c->recv.len == 0 && c->pfn == mg_http_cb && !c->is_client) c->head_ms = c->recv_ms;
        c->recv.len += (size_t)n;
        if(!c->is_draining) mg_call(c, MG_EV_READ, &n);
    }
}

static void write_conn(struct mg_connection* c) {
    long n = c->mgr->net->send(c->fd, c->send.buf, c->send.len);
    if(n < 0) {
        c->is_closing = 1;
    } else if(n > 0) {
        c->send_ms = mg_millis();
        mg_iobuf_del(&c->send, 0, (size_t)n);
        if(c->is_full && mg_send_ready(c)) c->is_full = 0;
        mg_call(c, MG_EV_WRITE, &n);
    }
}

/* Closes a connection that makes no progress: a request head that does not
 * arrive in time, a connection idle past its time, a body that stalls, or a
 * peer that takes nothing of what is sent. */
static uint64_t elapsed(uint64_t now, uint64_t since) {
    return now > since ? now - since : 0; // `since` may be later than this poll's start
}

static void check_timeouts(struct mg_connection* c, uint64_t now) {
    if(c->is_listening || c->is_closing || c->is_connecting) return;
    const char* why = nullptr;
    if(c->send.len == 0) c->send_ms = now;
    // Reading paused by our side (a full buffer, a handler still busy) is no stall of the peer.
    if(!mg_conn_wants_read(c)) c->recv_ms = now;
    if(c->idle_timeout_ms > 0 && c->send.len > 0 && elapsed(now, c->send_ms) >= c->idle_timeout_ms) {
        why = "send stalled";
    } else if(c->head_ms != 0 && c->head_timeout_ms > 0 && c->pfn == mg_http_cb && !c->is_resp &&
              elapsed(now, c->head_ms) >= c->head_timeout_ms) {
        why = "request head timed out";
    } else if(c->idle_timeout_ms > 0 && !c->is_websocket && c->send.len == 0 && elapsed(now, c->recv_ms) >= c->idle_timeout_ms) {
        why = "idle";
    }
    if(why != nullptr) {
        MG_DEBUG(("%lu %s: closed", c->id, why));
        c->is_closing = 1;
    }
}

static void finish_connect(struct mg_connection* c) {
    int error = c->mgr->net->connect_result(c->fd, &c->loc, c->iface);
    // Cleared before any handler runs, so that data queued on MG_EV_CONNECT can be written in this
    // same pass.
    c->is_connecting = 0;
    if(error != 0) {
        mg_error(c, "connect failed: %d", error);
    } else {
        mg_call(c, MG_EV_CONNECT, nullptr);
    }
}

void mg_mgr_poll(struct mg_mgr* mgr, int ms) {
    if(mgr->net) {
        mgr->net->poll(mgr, mg_mgr_next_wait(mgr, ms));
    } else if(ms > 0) {
        kivo_delay_ms((uint32_t)mg_mgr_next_wait(mgr, ms)); // no sockets: only timers and wake-ups
    }
    uint64_t now = mg_millis();
    timers_poll(mgr, now);
    wakeup_dispatch(mgr);
    struct mg_connection* next;
    for(struct mg_connection* c = mgr->conns; c != nullptr; c = next) {
        next = c->next;
        if(c->fd != nullptr && !c->is_closing) {
            if(c->is_listening) {
                if(c->is_readable) accept_all(c);
            } else if(c->is_connecting) {
                if(c->is_writable || c->is_readable) finish_connect(c);
            } else if(c->is_tls) {
                mg_tls_poll_io(c);
            } else if(c->is_readable) {
                read_conn(c);
            }
        }
        if(!c->is_closing) mg_call(c, MG_EV_POLL, &now);
        if(c->fd != nullptr && !c->is_connecting && !c->is_closing && c->is_tls) {
            mg_tls_poll_io(c); // what the handler sent goes out in this turn
        } else if(c->fd != nullptr && !c->is_connecting && !c->is_closing && c->is_writable && c->send.len > 0) {
            write_conn(c);
        }
        // An in-memory connection's output is the test's to read: nothing to flush.
        if(c->is_draining && (!mg_conn_wants_write(c) || c->fd == nullptr) && !c->is_resolving) c->is_closing = 1;
        if(c->is_accepted) check_timeouts(c, now);
        // An idle connection keeps no buffers.
        if(c->recv.len == 0 && c->recv.size > 0) mg_iobuf_free(&c->recv);
        if(c->send.len == 0 && c->send.size > 0 && c->fd != nullptr) mg_iobuf_free(&c->send);
        c->is_readable = c->is_writable = 0;
        if(c->is_closing) {
            // A close may free other connections' handlers' state; take `next` again.
            next = c->next;
            mg_close_conn(c);
        }
    }
}

/* ---- In-memory connections ---- */

struct mg_connection* mg_mock_accept(
    struct mg_mgr* mgr, mg_event_handler_t fn, void* fn_data, bool http, const char* iface, uint32_t peer_ip4) {
    // The null fd keeps the poll loop from doing any I/O here: input comes from mg_mock_recv and
    // output piles up in c->send. The max_conns limit applies as it does for sockets.
    struct mg_addr rem = {}, loc = {};
    rem.ip.ip4 = peer_ip4;
    return accept_conn(mgr, nullptr, fn, fn_data, http ? mg_http_cb : nullptr, iface, &rem, &loc);
}

void mg_mock_recv(struct mg_connection* c, const void* buf, size_t len) {
    if(c->is_closing || c->is_draining) return;
    c->recv_ms = mg_millis();
    if(c->head_ms == 0 && c->recv.len == 0 && c->pfn == mg_http_cb && !c->is_client && len > 0) c->head_ms = c->recv_ms;
    recv_reserve(c, len);
    mg_iobuf_add(&c->recv, c->recv.len, buf, len);
    long n = (long)len;
    mg_call(c, MG_EV_READ, &n);
}

void mg_mock_close(struct mg_connection* c) {
    c->is_closing = 1;
}

} // extern "C"
