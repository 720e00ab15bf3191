#pragma once
/* The TLS library beneath mg_tls.cpp: one client session that the
 * connection feeds with the peer's records and drains of its own. The host
 * build's half is mg_tls_host.cpp (OpenSSL 3); a board links its own. */
#include "mongoose.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* ca; /* PEM text of the trusted CAs, null with skip_verification */
    size_t ca_len;
    const char* cert; /* client certificate (PEM), or null */
    size_t cert_len;
    const char* key; /* its private key (PEM), or null (see signer) */
    size_t key_len;
    const struct mg_tls_signer* signer; /* signs for the certificate's key, or null */
    const char* name;                   /* host name or address to verify and for SNI, or null */
    const char* alpn;                   /* "a,b", or null */
    int min_version;                    /* MG_TLS_VERSION_* */
    bool skip_verification;
} MgTlsBackendConfig;

typedef struct {
    /* A session, or null with the reason in `error`. */
    void* (*create)(const MgTlsBackendConfig* config, char* error, size_t error_size);
    /* 1 done, 0 more records needed, -1 failed with the reason in `error`. */
    int (*handshake)(void* session, char* error, size_t error_size);
    /* Plaintext: bytes, 0 when none is complete yet, -1 when the peer closed or a record was bad. */
    long (*read)(void* session, void* buf, size_t len);
    /* Plaintext taken: bytes, 0 when none can be now, -1 on failure. */
    long (*write)(void* session, const void* buf, size_t len);
    /* Records from the peer. */
    void (*feed)(void* session, const void* buf, size_t len);
    /* Records for the peer: copies up to `len` bytes out, returns the count. */
    size_t (*take)(void* session, void* buf, size_t len);
    /* Bytes of records waiting to be taken. */
    size_t (*pending)(void* session);
    void (*free)(void* session);
} MgTlsBackend;

extern const MgTlsBackend mg_tls_backend;

#ifdef __cplusplus
}
#endif
