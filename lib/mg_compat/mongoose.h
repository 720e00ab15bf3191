#pragma once
/* The web library the firmware is written against: a subset of Mongoose's
 * API (names, types, events and semantics of Mongoose 7.14+) over lwIP's
 * sockets. HTTP parsing is done by http-parser, WebSocket framing by wslay,
 * SHA-1 and base64 by OpenSSL. The platform supplies mg_millis, mg_random,
 * mg_log_prefix, mg_log and a file-system table (struct mg_fs).
 *
 * Additions of our own: the limits in struct mg_mgr, the interface a
 * connection arrived on (mg_connection.iface), and mg_mock_* for tests. */
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Configuration ---- */

/* The per-connection user area: eight pointers (32 bytes on the device). */
#ifndef MG_DATA_SIZE
#define MG_DATA_SIZE (8 * sizeof(void*))
#endif
#ifndef MG_IO_SIZE
#define MG_IO_SIZE 2048
#endif
#ifndef MG_MAX_HTTP_HEADERS
#define MG_MAX_HTTP_HEADERS 30
#endif
/* Defaults of the limits in struct mg_mgr. */
#ifndef MG_MAX_CONNS
#define MG_MAX_CONNS 8
#endif
#ifndef MG_MAX_HEADER_SIZE
#define MG_MAX_HEADER_SIZE 4096
#endif
#ifndef MG_MAX_URI_SIZE
#define MG_MAX_URI_SIZE 1024
#endif
#ifndef MG_MAX_BODY_SIZE
#define MG_MAX_BODY_SIZE 16384
#endif
#ifndef MG_MAX_WS_MSG_SIZE
#define MG_MAX_WS_MSG_SIZE 16384
#endif
/* Unsent bytes a connection may hold before sends are refused (one message
 * may pass it when the buffer was below it). */
#ifndef MG_MAX_SEND_SIZE
#define MG_MAX_SEND_SIZE 16384
#endif
/* A request head must arrive whole within this time of its first byte (the
 * first one: of the connection's start). */
#ifndef MG_HEAD_TIMEOUT_MS
#define MG_HEAD_TIMEOUT_MS 5000
#endif
/* A connection without progress (idle between requests, a body or a send
 * that stalls) is closed after this time. */
#ifndef MG_IDLE_TIMEOUT_MS
#define MG_IDLE_TIMEOUT_MS 30000
#endif

/* ---- Strings ---- */

struct mg_str {
    char* buf;
    size_t len;
};

struct mg_str mg_str_s(const char* s);
struct mg_str mg_str_n(const char* s, size_t n);
#define mg_str(s) mg_str_s(s)
int mg_strcmp(const struct mg_str str1, const struct mg_str str2);
int mg_strcasecmp(const struct mg_str str1, const struct mg_str str2);
int mg_vcmp(const struct mg_str* s1, const char* s2);
int mg_vcasecmp(const struct mg_str* s1, const char* s2);
int mg_ncasecmp(const char* s1, const char* s2, size_t len);
struct mg_str mg_strdup(const struct mg_str s);
/* Glob match: '?' one character, '*' anything but '/', '#' anything.
 * `caps` (may be null) receives the parts matched by wildcards, ended by an
 * empty one. */
bool mg_match(struct mg_str str, struct mg_str pattern, struct mg_str* caps);
bool mg_span(struct mg_str s, struct mg_str* a, struct mg_str* b, char delim);
/* Formatting: the C conversions (no %n) plus the library's printers: %M
 * takes a printer function (mg_pm_t) and the arguments it reads itself; %m
 * does the same and puts the output in double quotes. The functions of the
 * printf family here and below all take them, so they carry no format
 * attribute. */
typedef void (*mg_pfn_t)(char ch, void* param);
typedef size_t (*mg_pm_t)(mg_pfn_t out, void* param, va_list* ap);
size_t mg_xprintf(mg_pfn_t out, void* param, const char* fmt, ...);
size_t mg_vxprintf(mg_pfn_t out, void* param, const char* fmt, va_list* ap);
/* Like snprintf: the length of the whole output; `buf` holds what fits,
 * ended by a zero. */
size_t mg_snprintf(char* buf, size_t len, const char* fmt, ...);
size_t mg_vsnprintf(char* buf, size_t len, const char* fmt, va_list* ap);
/* A heap string (mg_free it). */
char* mg_mprintf(const char* fmt, ...);
/* An output function that appends to a struct mg_iobuf (param). */
void mg_pfn_iobuf(char ch, void* param);
/* Printers for %M and %m. Base64 of (int length, const void* bytes). */
size_t mg_print_base64(mg_pfn_t out, void* param, va_list* ap);
/* A text with quotes, backslashes and \b\f\n\r\t escaped, of (int
 * length, 0 for up to its zero; const char* text): "%m" with MG_ESC(text)
 * gives a JSON string. */
size_t mg_print_esc(mg_pfn_t out, void* param, va_list* ap);
#define MG_ESC(str) mg_print_esc, 0, (str)
size_t mg_base64_encode(const unsigned char* p, size_t n, char* buf, size_t len);
size_t mg_base64_decode(const char* src, size_t n, char* dst, size_t len);
/* Decoded length, or -1 when it does not fit or a %XX escape is broken. */
int mg_url_decode(const char* s, size_t n, char* to, size_t to_len, int form);
unsigned short mg_url_port(const char* url);
struct mg_str mg_url_host(const char* url);

/* The library's allocator (the firmware heap). */
void* mg_calloc(size_t count, size_t size);
void mg_free(void* ptr);

/* ---- Buffers ---- */

struct mg_iobuf {
    unsigned char* buf;
    size_t size;
    size_t len;
    size_t align;
};

int mg_iobuf_init(struct mg_iobuf* io, size_t size, size_t align);
int mg_iobuf_resize(struct mg_iobuf* io, size_t size);
void mg_iobuf_free(struct mg_iobuf* io);
size_t mg_iobuf_add(struct mg_iobuf* io, size_t ofs, const void* buf, size_t len);
size_t mg_iobuf_del(struct mg_iobuf* io, size_t ofs, size_t len);

/* ---- Platform hooks (supplied by the firmware) ---- */

uint64_t mg_millis(void);
bool mg_random(void* buf, size_t len);
void mg_log_prefix(int level, const char* file, int line, const char* fname);
void mg_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

enum { MG_LL_NONE, MG_LL_ERROR, MG_LL_INFO, MG_LL_DEBUG, MG_LL_VERBOSE };
extern int mg_log_level;
void mg_log_set(int level);
#define MG_LOG(level, args)                                        \
    do {                                                           \
        if((level) <= mg_log_level) {                              \
            mg_log_prefix((level), __FILE__, __LINE__, __func__); \
            mg_log args;                                           \
        }                                                          \
    } while(0)
#define MG_ERROR(args) MG_LOG(MG_LL_ERROR, args)
#define MG_INFO(args) MG_LOG(MG_LL_INFO, args)
#define MG_DEBUG(args) MG_LOG(MG_LL_DEBUG, args)
#define MG_VERBOSE(args) MG_LOG(MG_LL_VERBOSE, args)

/* ---- File systems ---- */

enum { MG_FS_READ = 1, MG_FS_WRITE = 2, MG_FS_DIR = 4 };

struct mg_fs {
    int (*st)(const char* path, size_t* size, time_t* mtime);            /* stat: MG_FS_* flags, 0 missing */
    void (*ls)(const char* path, void (*fn)(const char*, void*), void*); /* list a directory */
    void* (*op)(const char* path, int flags);                           /* open */
    void (*cl)(void* fd);                                               /* close */
    size_t (*rd)(void* fd, void* buf, size_t len);                      /* read */
    size_t (*wr)(void* fd, const void* buf, size_t len);                /* write */
    size_t (*sk)(void* fd, size_t offset);                              /* seek */
    bool (*mv)(const char* from, const char* to);                       /* rename */
    bool (*rm)(const char* path);                                       /* remove */
    bool (*mkd)(const char* path);                                      /* make a directory */
};

/* ---- Manager, connections, events ---- */

struct mg_addr {
    union {
        uint8_t ip[16];
        uint32_t ip4;
    } ip;
    uint16_t port; /* network byte order */
    uint8_t scope_id;
    bool is_ip6;
};

struct mg_connection;
typedef void (*mg_event_handler_t)(struct mg_connection*, int ev, void* ev_data);

enum {
    MG_EV_ERROR,     /* error text (char*) */
    MG_EV_OPEN,      /* connection created */
    MG_EV_POLL,      /* every poll: &uint64_t now */
    MG_EV_RESOLVE,   /* host name resolved */
    MG_EV_CONNECT,   /* outbound connection established */
    MG_EV_ACCEPT,    /* inbound connection accepted */
    MG_EV_TLS_HS,    /* TLS handshake done */
    MG_EV_READ,      /* data received: &long bytes read */
    MG_EV_WRITE,     /* data sent: &long bytes written */
    MG_EV_CLOSE,     /* connection closed */
    MG_EV_HTTP_HDRS, /* HTTP headers: struct mg_http_message* */
    MG_EV_HTTP_MSG,  /* full HTTP request or response: struct mg_http_message* */
    MG_EV_WS_OPEN,   /* WebSocket handshake done: struct mg_http_message* */
    MG_EV_WS_MSG,    /* WebSocket data message: struct mg_ws_message* */
    MG_EV_WS_CTL,    /* WebSocket control frame: struct mg_ws_message* */
    MG_EV_MQTT_CMD,
    MG_EV_MQTT_MSG,
    MG_EV_MQTT_OPEN,
    MG_EV_SNTP_TIME,
    MG_EV_WAKEUP, /* mg_wakeup data: struct mg_str* */
    MG_EV_HTTP_CHUNK, /* a streamed response's body piece: struct mg_str* (empty: the end) */
    MG_EV_USER,
};

struct mg_timer {
    unsigned long id;
    uint64_t period_ms;
    uint64_t expire;
    unsigned flags;
#define MG_TIMER_ONCE 0
#define MG_TIMER_REPEAT 1
#define MG_TIMER_RUN_NOW 2
#define MG_TIMER_CALLED 4
#define MG_TIMER_AUTODELETE 8
    void (*fn)(void*);
    void* arg;
    struct mg_timer* next;
};

struct mg_net_ops;
struct mg_wakeup_item;

/* The resolver a manager asks ("udp://a.b.c.d:53") and its socket. */
struct mg_dns {
    const char* url;
    struct mg_connection* c;
};

struct mg_mgr {
    struct mg_connection* conns;
    struct mg_timer* timers;
    unsigned long nextid;
    unsigned long timerid;
    void* userdata;
    /* Limits that protect the device's memory; mg_mgr_init sets the defaults. */
    size_t max_conns;       /* accepted connections at once; more get 503 */
    size_t reserved_conns;  /* of max_conns, kept for connections arriving on reserved_ifaces */
    const char* reserved_ifaces; /* interface names, comma-separated ("EX,lo"); null: none */
    size_t max_header_size; /* request line and headers; more gets 431 */
    size_t max_uri_size;    /* request target; more gets 414 */
    size_t max_body_size;   /* buffered body; more gets 413 (headers-stage handlers stream bodies themselves) */
    size_t max_ws_msg_size; /* reassembled WebSocket message; more closes with 1009 */
    size_t max_send_size;   /* default send cap of each connection (mg_send) */
    uint32_t head_timeout_ms; /* defaults of each accepted connection's time-outs; 0: none */
    uint32_t idle_timeout_ms;
    /* Answers a request that the library refuses (400, 411, 413, 414, 431,
     * 503) in the server's own form; `uri` is the request's path as far as
     * it is known (empty when not). Null: a plain text reply. */
    void (*http_refuse_fn)(struct mg_connection* c, int status, struct mg_str uri);
    /* Sockets beneath the manager: lwIP on the device and in the simulator. */
    const struct mg_net_ops* net;
    void* wakeup_fd;                    /* the wake-up pipe, see mg_wakeup_init */
    void* wakeup_lock;                  /* guards wakeup_queue */
    struct mg_wakeup_item* wakeup_queue;
    /* Name resolution of mg_connect: the resolver, the time limit of one
     * query in ms, and the queries and the cache (mg_dns.cpp). */
    struct mg_dns dns4;
    int dnstimeout;
    void* dns_state;
};

struct mg_connection {
    struct mg_connection* next;
    struct mg_mgr* mgr;
    struct mg_addr loc;  /* local address */
    struct mg_addr rem;  /* peer address */
    void* fd;            /* socket, or null for an in-memory connection */
    unsigned long id;
    struct mg_iobuf recv;
    struct mg_iobuf send;
    struct mg_iobuf prof;
    struct mg_iobuf rtls;
    mg_event_handler_t fn;
    void* fn_data;
    mg_event_handler_t pfn; /* protocol handler; null detaches the HTTP parser */
    void* pfn_data;
    char data[MG_DATA_SIZE];
    void* tls;
    /* Name of the network interface the connection arrived on or leaves by
     * ("EX", "WL", "lo"), empty when unknown. */
    char iface[4];
    unsigned is_listening : 1;
    unsigned is_client : 1;
    unsigned is_accepted : 1;
    unsigned is_resolving : 1;
    unsigned is_arplooking : 1;
    unsigned is_connecting : 1;
    unsigned is_tls : 1;
    unsigned is_tls_hs : 1;
    unsigned is_udp : 1;
    unsigned is_websocket : 1;
    unsigned is_mqtt5 : 1;
    unsigned is_hexdumping : 1;
    unsigned is_draining : 1;
    unsigned is_closing : 1;
    unsigned is_full : 1;
    unsigned is_resp : 1;
    unsigned is_readable : 1;
    unsigned is_writable : 1;
    /* Ours: the headers event of the buffered request was given. */
    unsigned is_hdrs_sent : 1;
    /* Ours: refused for want of a slot (it only gets the 503). */
    unsigned is_refused : 1;
    /* Ours: limits of this connection, from the manager's when it is made.
     * A headers-stage handler may raise max_body_size for a larger buffered
     * body; a client raises it for larger responses (passing it is an
     * MG_EV_ERROR). is_full is set while the send cap refuses sends. */
    size_t max_body_size;
    size_t max_send_size;
    /* Ours: bytes a raw connection (the parser detached) reads at a time; 0
     * or less than 2 * MG_IO_SIZE: that. A handler that takes a large body
     * over raises it for fewer, larger pieces. */
    size_t raw_recv_size;
    uint32_t head_timeout_ms; /* 0: none */
    uint32_t idle_timeout_ms; /* 0: none */
    uint64_t recv_ms;         /* last progress of receiving, and of sending */
    uint64_t send_ms;
    uint64_t head_ms;         /* start of the request head being received; 0 none */
    void* ws; /* the WebSocket framing state */
};

void mg_mgr_init(struct mg_mgr* mgr);
void mg_mgr_free(struct mg_mgr* mgr);
void mg_mgr_poll(struct mg_mgr* mgr, int ms);
struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
/* Queues bytes to send. False, with nothing queued and is_full set, while
 * the unsent bytes are at the connection's send cap: a sender that can skip
 * (a frame stream) skips, others try again on MG_EV_WRITE or MG_EV_POLL. The
 * printf and WebSocket senders below queue all of a message or none of it
 * (they then return 0). */
bool mg_send(struct mg_connection* c, const void* buf, size_t len);
/* Whether a send would be taken now. */
bool mg_send_ready(const struct mg_connection* c);
size_t mg_printf(struct mg_connection* c, const char* fmt, ...);
size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap);
void mg_error(struct mg_connection* c, const char* fmt, ...);
/* Runs the connection's protocol handler, then its user handler. */
void mg_call(struct mg_connection* c, int ev, void* ev_data);
void mg_close_conn(struct mg_connection* c);

/* Wake-up: another thread hands data to a connection of the manager's
 * thread, which gets MG_EV_WAKEUP with it. */
bool mg_wakeup_init(struct mg_mgr* mgr);
bool mg_wakeup(struct mg_mgr* mgr, unsigned long id, const void* buf, size_t len);
/* Ours: a connection without a socket whose handler only receives wake-ups
 * (and polls); its id is the one to wake. */
struct mg_connection* mg_wakeup_conn(struct mg_mgr* mgr, mg_event_handler_t fn, void* fn_data);

struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags, void (*fn)(void*), void* arg);
void mg_timer_free(struct mg_timer** head, struct mg_timer* t);

/* ---- HTTP ---- */

struct mg_http_header {
    struct mg_str name;
    struct mg_str value;
};

struct mg_http_message {
    struct mg_str method, uri, query, proto;
    struct mg_http_header headers[MG_MAX_HTTP_HEADERS];
    struct mg_str body;    /* the body (a response: also without a length, up to the close) */
    struct mg_str head;    /* request or status line and headers */
    struct mg_str message; /* head and body */
};

struct mg_http_serve_opts {
    const char* root_dir;
    const char* ssi_pattern;
    const char* extra_headers;
    const char* mime_types; /* "ext=type,ext=type" ahead of the built-in table; "*=type" takes every file */
    const char* page404;
    struct mg_fs* fs;
};

struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
/* Parses a request or response head: its length, 0 while incomplete, -1 malformed. */
int mg_http_parse(const char* s, size_t len, struct mg_http_message* hm);
struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name);
/* The URL-decoded variable `name` of `buf` into `dst`: its length; -1 no
 * source, -2 no destination, -3 undecodable or too long for `dst`, -4 absent.
 * dst[0] is 0 on failure. */
int mg_http_get_var(const struct mg_str* buf, const char* name, char* dst, size_t dst_len);
struct mg_str mg_http_var(struct mg_str buf, struct mg_str name);
int mg_http_status(const struct mg_http_message* hm);
void mg_http_reply(struct mg_connection* c, int status_code, const char* headers, const char* body_fmt, ...);
void mg_http_serve_dir(struct mg_connection* c, struct mg_http_message* hm, const struct mg_http_serve_opts* opts);
void mg_http_serve_file(
    struct mg_connection* c, struct mg_http_message* hm, const char* path, const struct mg_http_serve_opts* opts);
const char* mg_http_status_text(int status_code);
/* For a headers-stage handler that streams the body itself: true when the
 * request states its body length (Content-Length, no Transfer-Encoding).
 * Otherwise the request is answered 411 (in the form of the manager's
 * refusals), the connection drains, and the result is false. */
bool mg_http_check_body(struct mg_connection* c, struct mg_http_message* hm);
/* False when a segment of the path (split at '/' or '\\') begins with "..":
 * such a path could leave the folder it is meant for. */
bool mg_path_is_sane(const struct mg_str path);

/* ---- WebSocket ---- */

#define WEBSOCKET_OP_CONTINUE 0
#define WEBSOCKET_OP_TEXT 1
#define WEBSOCKET_OP_BINARY 2
#define WEBSOCKET_OP_CLOSE 8
#define WEBSOCKET_OP_PING 9
#define WEBSOCKET_OP_PONG 10

struct mg_ws_message {
    struct mg_str data;
    uint8_t flags; /* 128 (final) | opcode */
};

/* Answers the upgrade request and turns the connection into a WebSocket;
 * `fmt` (may be null) adds headers. */
void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...);
size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op);
size_t mg_ws_printf(struct mg_connection* c, int op, const char* fmt, ...);

/* The clients: UDP, DNS, SNTP, the HTTP client's streamed mode and TLS. */
#include "mg_clients.h"
/* The MQTT client. */
#include "mg_mqtt.h"

/* ---- In-memory connections (tests and fuzzing) ---- */

/* An accepted connection without a socket: what it sends stays in c->send.
 * The peer address is in network byte order; the local one is zero (set
 * c->loc where it matters). */
struct mg_connection* mg_mock_accept(
    struct mg_mgr* mgr, mg_event_handler_t fn, void* fn_data, bool http, const char* iface, uint32_t peer_ip4);
/* Bytes arriving on it (MG_EV_READ as from the network). */
void mg_mock_recv(struct mg_connection* c, const void* buf, size_t len);
/* The peer closes: MG_EV_CLOSE and the connection is freed at the next poll. */
void mg_mock_close(struct mg_connection* c);

#ifdef __cplusplus
}
#endif
