#pragma once
/* Message digests behind one small interface: the host build implements it
 * with OpenSSL (digest_backend_host.cpp), the board with its own crypto. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    DigestAlgorithmMd5 = 0,    /* 16 bytes */
    DigestAlgorithmSha256 = 1, /* 32 bytes */
} DigestAlgorithm;

typedef struct DigestBackend DigestBackend;

DigestBackend* digest_backend_alloc(DigestAlgorithm algorithm);
bool digest_backend_update(DigestBackend* digest, const uint8_t* data, size_t size);
/* Writes the digest (16 or 32 bytes); false when the backend failed. */
bool digest_backend_finish(DigestBackend* digest, uint8_t* output);
void digest_backend_free(DigestBackend* digest);

#ifdef __cplusplus
}
#endif
