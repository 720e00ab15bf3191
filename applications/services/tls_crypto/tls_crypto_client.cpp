/*
 * Carries signing and certificate requests to the co-processor and matches its answers to them. A
 * caller's thread runs tls_crypto_client_exchange, which sends under request_lock and then waits
 * on response_queue; the intercom's receive thread fills that queue through
 * tls_crypto_client_rx_callback. The callback checks sizes alone, while the exchange checks type,
 * slot and sequence number, so late answers are sorted out on the waiting side.
 * tls_crypto_client_init has to run before users open the record.
 */
#include "tls_crypto_client.h"

#include <intercom.h>
#include <kivo.h>

#include <string.h>

#define TAG "TlsCrypto"

struct TlsCryptoClient {
    IntercomChannel* intercom_ch;
    KivoMessageQueue* response_queue; // one answer of 812 bytes
    KivoMutex* request_lock;          // one request on the channel at a time
    // Changed under request_lock; an answer has to carry the same number to be accepted.
    uint16_t sequence;                // of the last request
};

namespace {

// Builds the value byte by byte, so p needs no alignment: 20 03 00 00 in hex gives 0x320, which is
// 800.
uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Sends one request and waits for its answer: the expected type (or an
 * error) for the same slot and sequence number. Answers left over from a
 * request that timed out are dropped before sending and while waiting, so a
 * late answer never stands in for the next request's. */
bool tls_crypto_client_exchange(
    TlsCryptoClient* client, TlsCryptoCmd request, TlsCryptoCmd response, uint8_t slot, const uint8_t* data, size_t size,
    TlsCryptoMessageGeneric* answer) {
    // Bounds the copy into the fixed data array below.
    kivo_check(size <= TLS_CRYPTO_MAX_DATA_SIZE);
    TlsCryptoMessageGeneric* message = static_cast<TlsCryptoMessageGeneric*>(kivo_malloc(sizeof(TlsCryptoMessageGeneric)));
    message->type = request;
    message->data_size = (uint32_t)size;
    message->key_slot = slot;
    if(size > 0) memcpy(message->data, data, size);
    // Held until the answer is in or the time is up, because the sequence number, the single-place
    // queue and the channel are shared by all callers.
    kivo_mutex_acquire(client->request_lock, KivoWaitForever);
    // Skips 0 on wrap-around: after 65535 comes 1. A number such as 0x1234 is sent as 0x34, 0x12.
    if(++client->sequence == 0) client->sequence = 1;
    message->padding[0] = (uint8_t)client->sequence;
    message->padding[1] = (uint8_t)(client->sequence >> 8);
    // Emptying the queue has to come before sending; afterwards it could throw away the answer to
    // this request.
    while(kivo_message_queue_get(client->response_queue, answer, 0) == KivoStatusOk) {
        KIVO_LOG_W(TAG, "Stale answer dropped (type 0x%08lX)", (unsigned long)answer->type);
    }
    // Taken before sending, so the transmission and the wait share one time budget.
    uint32_t start = kivo_get_tick();
    bool ok = false;
    // Sends the used part of the message alone: a 32-byte hash makes 44 bytes, not 812. A short
    // send fails at once without waiting.
    size_t sent = intercom_tx(client->intercom_ch, message, TLS_CRYPTO_HEADER_SIZE + size, TLS_CRYPTO_TIMEOUT_MS);
    if(sent == TLS_CRYPTO_HEADER_SIZE + size) {
        for(;;) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 is 32. Each dropped answer shortens the next wait, so a stream of stale ones
            // cannot extend the limit; after 50 of 200, 150 remain.
            uint32_t elapsed = kivo_get_tick() - start;
            if(elapsed >= TLS_CRYPTO_TIMEOUT_MS) break;
            if(kivo_message_queue_get(client->response_queue, answer, TLS_CRYPTO_TIMEOUT_MS - elapsed) != KivoStatusOk)
                break;
            bool same = answer->key_slot == slot && answer->padding[0] == message->padding[0] &&
                        answer->padding[1] == message->padding[1];
            // An error answer also counts as an answer here, so callers must look at the type even
            // when this returns true.
            if((answer->type == (uint32_t)response || answer->type == (uint32_t)TlsCryptoError) && same) {
                ok = true;
                break;
            }
            KIVO_LOG_W(TAG, "Answer for another request dropped (type 0x%08lX)", (unsigned long)answer->type);
        }
    }
    kivo_mutex_release(client->request_lock);
    kivo_free(message);
    if(!ok) KIVO_LOG_E(TAG, "917 did not answer in %u ms", (unsigned)TLS_CRYPTO_TIMEOUT_MS);
    return ok;
}

} // namespace

extern "C" {

void tls_crypto_client_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* client = static_cast<TlsCryptoClient*>(context);
    if(size < TLS_CRYPTO_HEADER_SIZE) return;
    uint32_t data_size = le32(data + 4);
    // The limit keeps the copy below inside the 812-byte message. The length must also fit
    // exactly: a data_size of 64 needs 76 bytes in all.
    if(data_size > TLS_CRYPTO_MAX_DATA_SIZE || size != TLS_CRYPTO_HEADER_SIZE + data_size) {
        KIVO_LOG_E(TAG, "Bad message size %u", (unsigned)size);
        return;
    }
    TlsCryptoMessageGeneric message = {};
    memcpy(&message, data, size);
    // Never blocks the intercom's receive thread: an answer nobody took
    // (its request timed out) makes room for the new one.
    while(kivo_message_queue_put(client->response_queue, &message, 0) != KivoStatusOk) {
        TlsCryptoMessageGeneric stale;
        // The result may be ignored: if a waiting exchange took the old answer first, the queue is
        // empty and the next put succeeds.
        kivo_message_queue_get(client->response_queue, &stale, 0);
    }
}

// Blocks for the lock and then for the answer. On failure sign_buf and sign_len are left
// untouched; an empty signature or one larger than sign_buf_size counts as failure and is not cut
// short.
bool tls_crypto_client_sign(
    TlsCryptoClient* client,
    uint8_t key_slot,
    const uint8_t* hash,
    size_t hash_len,
    uint8_t* sign_buf,
    size_t sign_buf_size,
    size_t* sign_len) {
    kivo_check(client && hash && sign_buf && sign_len && hash_len <= TLS_CRYPTO_MAX_DATA_SIZE);
    TlsCryptoMessageGeneric* answer = static_cast<TlsCryptoMessageGeneric*>(kivo_malloc(sizeof(TlsCryptoMessageGeneric)));
    bool ok = tls_crypto_client_exchange(client, TlsCryptoSignRequest, TlsCryptoSignResponse, key_slot, hash, hash_len, answer);
    if(ok) {
        KIVO_LOG_D(TAG, "TlsCryptoSignResponse len:%u", (unsigned)answer->data_size);
        if(answer->type == (uint32_t)TlsCryptoError) {
            KIVO_LOG_E(TAG, "917 returned error");
            ok = false;
        } else if(answer->data_size > sign_buf_size || answer->data_size == 0) {
            ok = false;
        } else {
            memcpy(sign_buf, answer->data, answer->data_size);
            *sign_len = answer->data_size;
        }
    }
    kivo_free(answer);
    return ok;
}

// The request has no data, only the slot. cert_len is written on success alone, so it means
// nothing when the result is null.
uint8_t* tls_crypto_client_get_cert(TlsCryptoClient* client, uint8_t key_slot, size_t* cert_len) {
    kivo_check(client && cert_len);
    TlsCryptoMessageGeneric* answer = static_cast<TlsCryptoMessageGeneric*>(kivo_malloc(sizeof(TlsCryptoMessageGeneric)));
    uint8_t* cert = nullptr;
    if(tls_crypto_client_exchange(client, TlsCryptoCertRequest, TlsCryptoCertResponse, key_slot, nullptr, 0, answer)) {
        KIVO_LOG_D(TAG, "TlsCryptoCertResponse len:%u", (unsigned)answer->data_size);
        if(answer->type == (uint32_t)TlsCryptoError || answer->data_size == 0) {
            KIVO_LOG_E(TAG, "917 returned error");
        } else {
            cert = static_cast<uint8_t*>(kivo_malloc(answer->data_size));
            memcpy(cert, answer->data, answer->data_size);
            *cert_len = answer->data_size;
        }
    }
    kivo_free(answer);
    return cert;
}

TlsCryptoClient* tls_crypto_client_alloc(void* channel) {
    auto* client = static_cast<TlsCryptoClient*>(kivo_malloc(sizeof(TlsCryptoClient)));
    client->response_queue = kivo_message_queue_alloc(1, sizeof(TlsCryptoMessageGeneric));
    client->request_lock = kivo_mutex_alloc(KivoMutexTypeNormal);
    client->intercom_ch = static_cast<IntercomChannel*>(channel);
    return client;
}

// No exchange may be running and the receive callback must no longer be called with this client,
// since both use the queue.
void tls_crypto_client_free(TlsCryptoClient* client) {
    kivo_message_queue_free(client->response_queue);
    kivo_mutex_free(client->request_lock);
    kivo_free(client);
}

// Does not wait. It takes the answer out of the queue, so an exchange running at the same time
// would miss it.
bool tls_crypto_client_take_answer(TlsCryptoClient* client, TlsCryptoMessageGeneric* answer) {
    return kivo_message_queue_get(client->response_queue, answer, 0) == KivoStatusOk;
}

// The client and its queue exist before the channel opens because the callback receives the client
// as context. The record comes last, so whoever opens it finds intercom_ch already set.
void tls_crypto_client_init(void) {
    TlsCryptoClient* client = tls_crypto_client_alloc(nullptr);
    Intercom* intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
    client->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdTlsCrypto, tls_crypto_client_rx_callback, client);
    kivo_record_close(RECORD_INTERCOM); // the channel handle lives as long as the intercom: for ever
    kivo_record_create(RECORD_TLS_CRYPTO_CLIENT, client);
}

} // extern "C"
