#include "secret_box.h"

#include <kivo_hal_secret.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <string.h>

namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kPrefixLength = sizeof(SECRET_BOX_TEXT_PREFIX) - 1;

void derive_key(const char* label, uint8_t key[32]) {
    uint8_t secret[KIVO_HAL_SECRET_SIZE];
    kivo_hal_secret_get(secret);
    unsigned int length = 32;
    HMAC(EVP_sha256(), secret, sizeof(secret), reinterpret_cast<const uint8_t*>(label), strlen(label), key, &length);
    memset(secret, 0, sizeof(secret));
}

} // namespace

extern "C" {

bool secret_box_seal(const char* label, const uint8_t* plain, size_t plain_len, uint8_t* out, size_t out_size) {
    if(plain_len > 0x10000000 || out_size < plain_len + SECRET_BOX_OVERHEAD) return false;
    if(RAND_bytes(out, kNonceSize) != 1) return false;
    uint8_t key[32];
    derive_key(label, key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, total = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, out) == 1 &&
              EVP_EncryptUpdate(ctx, out + kNonceSize, &n, plain, static_cast<int>(plain_len)) == 1;
    total = n;
    ok = ok && EVP_EncryptFinal_ex(ctx, out + kNonceSize + total, &n) == 1;
    total += n;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + total) == 1;
    EVP_CIPHER_CTX_free(ctx);
    memset(key, 0, sizeof(key));
    return ok;
}

bool secret_box_open(const char* label, const uint8_t* sealed, size_t sealed_len, uint8_t* plain, size_t plain_size) {
    if(sealed_len < SECRET_BOX_OVERHEAD || sealed_len - SECRET_BOX_OVERHEAD > plain_size) return false;
    size_t cipher_size = sealed_len - SECRET_BOX_OVERHEAD;
    uint8_t key[32];
    derive_key(label, key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, sealed) == 1 &&
              EVP_DecryptUpdate(ctx, plain, &n, sealed + kNonceSize, static_cast<int>(cipher_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                                  const_cast<uint8_t*>(sealed + kNonceSize + cipher_size)) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain + n, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    memset(key, 0, sizeof(key));
    if(!ok) memset(plain, 0, cipher_size); // nothing of a forged box is handed out
    return ok;
}

bool secret_box_seal_text(const char* label, const uint8_t* plain, size_t plain_len, char* out, size_t out_size) {
    size_t blob_size = plain_len + SECRET_BOX_OVERHEAD;
    size_t encoded = 4 * ((blob_size + 2) / 3);
    if(kPrefixLength + encoded + 1 > out_size) return false;
    auto* blob = static_cast<uint8_t*>(OPENSSL_zalloc(blob_size));
    bool ok = blob && secret_box_seal(label, plain, plain_len, blob, blob_size);
    if(ok) {
        memcpy(out, SECRET_BOX_TEXT_PREFIX, kPrefixLength);
        EVP_EncodeBlock(reinterpret_cast<uint8_t*>(out + kPrefixLength), blob, static_cast<int>(blob_size));
    }
    OPENSSL_clear_free(blob, blob_size);
    return ok;
}

bool secret_box_open_text(const char* label, const char* text, uint8_t* plain, size_t plain_size, size_t* plain_len) {
    memset(plain, 0, plain_size);
    *plain_len = 0;
    size_t text_length = strlen(text);
    if(strncmp(text, SECRET_BOX_TEXT_PREFIX, kPrefixLength) != 0) {
        if(text_length > plain_size) return false;
        memcpy(plain, text, text_length);
        *plain_len = text_length;
        return true;
    }
    const char* encoded = text + kPrefixLength;
    size_t encoded_length = text_length - kPrefixLength;
    if(encoded_length < 4 || encoded_length % 4 != 0) return false;
    size_t capacity = encoded_length / 4 * 3;
    auto* blob = static_cast<uint8_t*>(OPENSSL_zalloc(capacity));
    if(blob == nullptr) return false;
    int decoded = EVP_DecodeBlock(blob, reinterpret_cast<const uint8_t*>(encoded), static_cast<int>(encoded_length));
    size_t padding = (encoded[encoded_length - 1] == '=') + (encoded[encoded_length - 2] == '=');
    bool ok = decoded >= 0 && static_cast<size_t>(decoded) >= padding + SECRET_BOX_OVERHEAD;
    size_t blob_size = ok ? static_cast<size_t>(decoded) - padding : 0;
    ok = ok && secret_box_open(label, blob, blob_size, plain, plain_size);
    if(ok) *plain_len = blob_size - SECRET_BOX_OVERHEAD;
    OPENSSL_clear_free(blob, capacity);
    return ok;
}

} // extern "C"
