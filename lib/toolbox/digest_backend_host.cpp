// The host's message digests: OpenSSL.
#include "digest_backend.h"

#include <kivo.h>
#include <openssl/evp.h>

// ok latches the first failure: later updates and the finish skip OpenSSL and return false.
struct DigestBackend {
    EVP_MD_CTX* context;
    bool ok;
};

extern "C" {

// A failed init does not give null; it shows as false from the first update or finish. Values
// other than DigestAlgorithmMd5 select SHA-256.
DigestBackend* digest_backend_alloc(DigestAlgorithm algorithm) {
    auto* digest = static_cast<DigestBackend*>(kivo_malloc(sizeof(DigestBackend)));
    digest->context = EVP_MD_CTX_new();
    kivo_check(digest->context);
    const EVP_MD* md = algorithm == DigestAlgorithmMd5 ? EVP_md5() : EVP_sha256();
    digest->ok = EVP_DigestInit_ex(digest->context, md, nullptr) == 1;
    return digest;
}

bool digest_backend_update(DigestBackend* digest, const uint8_t* data, size_t size) {
    kivo_check(digest);
    digest->ok = digest->ok && EVP_DigestUpdate(digest->context, data, size) == 1;
    return digest->ok;
}

// Ends the calculation: OpenSSL accepts no further updates on this context without a new init. The
// digest must still be freed.
bool digest_backend_finish(DigestBackend* digest, uint8_t* output) {
    kivo_check(digest && output);
    digest->ok = digest->ok && EVP_DigestFinal_ex(digest->context, output, nullptr) == 1;
    return digest->ok;
}

void digest_backend_free(DigestBackend* digest) {
    kivo_check(digest);
    EVP_MD_CTX_free(digest->context);
    kivo_free(digest);
}

} // extern "C"
