#pragma once
/* The TLS signing client: certificates and signatures of the co-processor's
 * key store over intercom channel 7. The device's private key never leaves
 * the co-processor; TLS hands it the content to sign and gets the DER
 * signature back. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_TLS_CRYPTO_CLIENT "tls_crypto_client"

/* Slot 1: the device certificate and its key; slot 0: the authority that signed it. */
#define TLS_CRYPTO_SLOT_CA 0
#define TLS_CRYPTO_SLOT_DEVICE 1
#define TLS_CRYPTO_MAX_DATA_SIZE 800
#define TLS_CRYPTO_HEADER_SIZE 12
/* How long the co-processor may take to answer. */
#define TLS_CRYPTO_TIMEOUT_MS 200

typedef enum {
    TlsCryptoSignRequest = 0,
    TlsCryptoSignResponse = 1,
    TlsCryptoCertRequest = 2,
    TlsCryptoCertResponse = 3,
    TlsCryptoError = 0xFFFFFFFF,
} TlsCryptoCmd;

/* Every message on the channel, both ways, little-endian; 12 + data_size bytes are sent. */
typedef struct {
    uint32_t type; /* TlsCryptoCmd */
    uint32_t data_size;
    uint8_t key_slot;
    /* Ours: a request's sequence number (16-bit, little-endian, then 0),
     * which the co-processor copies into its answer. */
    uint8_t padding[3];
    uint8_t data[TLS_CRYPTO_MAX_DATA_SIZE];
} TlsCryptoMessageGeneric;

typedef struct TlsCryptoClient TlsCryptoClient;

/* Start hook: opens channel 7 and creates the record. */
void tls_crypto_client_init(void);

/* `hash` (at most 800 bytes) hashed with SHA-256 and signed by the slot's key
 * on the co-processor; the DER signature into `sign_buf`. */
bool tls_crypto_client_sign(
    TlsCryptoClient* client,
    uint8_t key_slot,
    const uint8_t* hash,
    size_t hash_len,
    uint8_t* sign_buf,
    size_t sign_buf_size,
    size_t* sign_len);

/* The slot's certificate (DER) in a new buffer (kivo_free it), or null. */
uint8_t* tls_crypto_client_get_cert(TlsCryptoClient* client, uint8_t key_slot, size_t* cert_len);

/* Answers of the co-processor arrive here (the channel's receive callback). */
void tls_crypto_client_rx_callback(const uint8_t* data, size_t size, void* context);

/* Tests and fuzzing: a client on `channel` (may be null: nothing is sent),
 * without the record; and the answer its receiver queued, if any. */
TlsCryptoClient* tls_crypto_client_alloc(void* channel);
void tls_crypto_client_free(TlsCryptoClient* client);
bool tls_crypto_client_take_answer(TlsCryptoClient* client, TlsCryptoMessageGeneric* answer);

#ifdef __cplusplus
}
#endif
