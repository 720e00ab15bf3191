#pragma once
/* Signature checks behind one small interface: the host build implements it
 * with OpenSSL (signature_backend_host.cpp), the board with its own crypto. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True when `signature` (DER) is an ECDSA P-256 signature over the SHA-256 of
 * `data` by the key in `public_key_pem` (a PEM public key of that curve). */
bool signature_backend_verify_p256(
    const char* public_key_pem, const uint8_t* data, size_t size, const uint8_t* signature, size_t signature_size);

#ifdef __cplusplus
}
#endif
