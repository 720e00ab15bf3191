#pragma once
/* The web library's clients, included by mongoose.h: UDP connections
 * (mg_connect with "udp://"), name resolution of every mg_connect URL that
 * names a host, SNTP, the HTTP client's streamed body, and TLS for
 * "https://" and "mqtts://" connections. One event model and one connection
 * type with the server side. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mg_connection;
struct mg_mgr;
struct mg_fs;

/* ---- DNS ---- */

/* The resolver a fresh manager asks, and how long one query may take. */
#define MG_DNS_DEFAULT_URL "udp://8.8.8.8:53"
#define MG_DNS_DEFAULT_TIMEOUT_MS 3000
/* Answers are kept for their TTL, but at most this long, and at most this
 * many names per manager (the oldest goes first). */
#define MG_DNS_CACHE_MAX_TTL_S 3600
#define MG_DNS_CACHE_SIZE 8

struct mg_dns_message {
    uint16_t txnid;
    bool resolved;       /* an A record of the asked name was found */
    struct mg_addr addr; /* its address */
    uint32_t ttl;        /* its time to live, seconds */
    char name[256];      /* the asked name, dotted */
};

/* A dotted quad into `addr` (the port is left alone); false for anything else. */
bool mg_aton(struct mg_str host, struct mg_addr* addr);
/* Reads a DNS response: false when it is malformed or not a response. A
 * response without an A record of the asked name (or with an error code)
 * reads with `resolved` false. */
bool mg_dns_parse(const uint8_t* buf, size_t len, struct mg_dns_message* dm);
/* Resolves the URL's host (a dotted quad needs no query) and then connects
 * `c`; errors arrive as MG_EV_ERROR. mg_connect calls it. */
void mg_resolve(struct mg_connection* c, const char* url);
/* Releases the manager's queries and cache (mg_mgr_free calls it). */
void mg_dns_free(struct mg_mgr* mgr);

/* ---- SNTP ---- */

/* A UDP connection to the time server that sends one request once it is
 * connected (and another with every mg_sntp_request). A valid reply gives
 * MG_EV_SNTP_TIME with the server's time (int64_t* milliseconds since
 * 1970, corrected by half the round trip); a reply that is malformed, not
 * from a server, unsynchronised, has no transmit time or does not answer
 * our request gives MG_EV_ERROR with the reason. */
struct mg_connection* mg_sntp_connect(struct mg_mgr* mgr, const char* url, void (*fn)(struct mg_connection*, int, void*),
                                      void* fn_data);
void mg_sntp_request(struct mg_connection* c);
/* Reads a server's reply to the request whose transmit timestamp was
 * `origin` (NTP format; 0: not checked): the server's transmit time in ms
 * since 1970, or -1 with `error` naming the fault. */
int64_t mg_sntp_parse(const unsigned char* buf, size_t len, uint64_t origin, const char** error);

/* ---- HTTP client: streamed body ---- */

/* Called by a client's handler at MG_EV_HTTP_HDRS: the response's body is
 * then handed over in pieces as it arrives (MG_EV_HTTP_CHUNK, chunked
 * coding removed), ending with an empty piece; nothing is buffered. A
 * connection that closes before the body is complete gives MG_EV_ERROR. */
void mg_http_stream(struct mg_connection* c);

/* ---- TLS ---- */

enum { MG_TLS_VERSION_1_2 = 0, MG_TLS_VERSION_1_3 = 1 };

/* Signs with a client key held elsewhere (the co-processor's key store):
 * `digest` (SHA-256, 32 bytes) into a DER ECDSA signature of at most
 * `*sig_len` bytes; sets `*sig_len`.
 * Or, when `sign_content` is set (it then takes precedence): the unhashed
 * content that TLS signs (for TLS 1.3's CertificateVerify: 64 spaces, the
 * context string, a zero byte and the transcript hash), which the signer
 * hashes with SHA-256 itself. Such a key signs with ECDSA P-256 and SHA-256
 * only: the connection offers nothing else for its own signature. */
struct mg_tls_signer {
    bool (*sign)(void* context, const uint8_t* digest, size_t digest_len, uint8_t* sig, size_t* sig_len);
    void* context;
    bool (*sign_content)(void* context, const uint8_t* content, size_t content_len, uint8_t* sig, size_t* sig_len);
};

struct mg_tls_opts {
    struct mg_str ca;      /* trusted CAs (PEM), or: */
    const char* ca_file;   /* a PEM file read through `fs` */
    struct mg_fs* fs;
    struct mg_str cert;    /* client certificate (PEM), optional */
    struct mg_str key;     /* its private key (PEM), or: */
    const struct mg_tls_signer* signer; /* a key held elsewhere */
    struct mg_str name;    /* the peer's host name: SNI and verification */
    const char* alpn;      /* protocols to offer, "a,b"; null: none */
    int min_version;       /* MG_TLS_VERSION_* */
    /* Accept any peer. Only a connection that explicitly asks gets this. */
    int skip_verification;
};

/* Makes `c` a TLS client (in MG_EV_OPEN or MG_EV_CONNECT): the handshake
 * runs inside the manager's poll once the connection is up, then
 * MG_EV_TLS_HS; data sent meanwhile waits. A failure (including a peer that
 * fails verification) is MG_EV_ERROR with the reason. */
void mg_tls_init(struct mg_connection* c, const struct mg_tls_opts* opts);
void mg_tls_free(struct mg_connection* c);
/* "https://", "wss://", "mqtts://". */
bool mg_url_is_ssl(const char* url);

#ifdef __cplusplus
}
#endif
