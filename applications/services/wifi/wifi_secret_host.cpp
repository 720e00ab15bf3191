/* The stored passphrase is sealed with AES-256-GCM under a key derived from
 * the device's own secret (HMAC-SHA-256 with a purpose label). A copy of the
 * SD card, or a file read over the API, does not reveal the passphrase; the
 * device itself can still open it, so this does not protect against someone
 * who runs code on the device or reads its protected flash. */
#include <core/base.h>
#include "wifi_i.h"

#include <kivo_hal_secret.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <string.h>

namespace {

constexpr char kPrefix[] = "enc1:";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr const char kLabel[] = "plumo wifi passphrase v1";

void wifi_secret_key(uint8_t key[32]) {
    uint8_t secret[KIVO_HAL_SECRET_SIZE];
    kivo_hal_secret_get(secret);
    unsigned int length = 32;
    HMAC(EVP_sha256(), secret, sizeof(secret), reinterpret_cast<const uint8_t*>(kLabel), sizeof(kLabel) - 1, key,
         &length);
    memset(secret, 0, sizeof(secret));
}

} // namespace

extern "C" {

bool wifi_secret_seal(const char* passphrase, char* out, size_t out_size) {
    // A passphrase may fill its 64 bytes: then it has no terminator.
    size_t length = kivo_strnlen(passphrase, WIFI_PASSPHRASE_SIZE);
    uint8_t blob[kNonceSize + WIFI_PASSPHRASE_SIZE + kTagSize];
    if(RAND_bytes(blob, kNonceSize) != 1) return false;
    uint8_t key[32];
    wifi_secret_key(key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, total = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, blob) == 1 &&
              EVP_EncryptUpdate(ctx, blob + kNonceSize, &n, reinterpret_cast<const uint8_t*>(passphrase),
                                static_cast<int>(length)) == 1;
    total = n;
    ok = ok && EVP_EncryptFinal_ex(ctx, blob + kNonceSize + total, &n) == 1;
    total += n;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, blob + kNonceSize + total) == 1;
    EVP_CIPHER_CTX_free(ctx);
    memset(key, 0, sizeof(key));
    size_t blob_size = kNonceSize + static_cast<size_t>(total) + kTagSize;
    size_t encoded = 4 * ((blob_size + 2) / 3);
    if(!ok || kPrefixLength + encoded + 1 > out_size) return false;
    memcpy(out, kPrefix, kPrefixLength);
    EVP_EncodeBlock(reinterpret_cast<uint8_t*>(out + kPrefixLength), blob, static_cast<int>(blob_size));
    memset(blob, 0, sizeof(blob));
    return true;
}

bool wifi_secret_open(const char* text, char* passphrase, size_t passphrase_size) {
    memset(passphrase, 0, passphrase_size);
    size_t text_length = strlen(text);
    if(strncmp(text, kPrefix, kPrefixLength) != 0) {
        // A file written before sealing: its clear text is still read.
        if(text_length > passphrase_size) return false;
        memcpy(passphrase, text, text_length);
        return true;
    }
    const char* encoded = text + kPrefixLength;
    size_t encoded_length = text_length - kPrefixLength;
    uint8_t blob[4 * 64];
    if(encoded_length == 0 || encoded_length % 4 != 0 || encoded_length / 4 * 3 > sizeof(blob)) return false;
    int decoded = EVP_DecodeBlock(blob, reinterpret_cast<const uint8_t*>(encoded), static_cast<int>(encoded_length));
    if(decoded < 0) return false;
    size_t padding = 0;
    if(encoded[encoded_length - 1] == '=') padding++;
    if(encoded[encoded_length - 2] == '=') padding++;
    size_t blob_size = static_cast<size_t>(decoded) - padding;
    if(blob_size < kNonceSize + kTagSize) return false;
    size_t cipher_size = blob_size - kNonceSize - kTagSize;
    if(cipher_size > passphrase_size || cipher_size > WIFI_PASSPHRASE_SIZE) return false;
    uint8_t key[32];
    wifi_secret_key(key);
    uint8_t plain[WIFI_PASSPHRASE_SIZE] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, blob) == 1 &&
              EVP_DecryptUpdate(ctx, plain, &n, blob + kNonceSize, static_cast<int>(cipher_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, blob + kNonceSize + cipher_size) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain + n, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    memset(key, 0, sizeof(key));
    if(ok) memcpy(passphrase, plain, cipher_size);
    memset(plain, 0, sizeof(plain));
    memset(blob, 0, sizeof(blob));
    return ok;
}

} // extern "C"
