// The host's signature checks: OpenSSL.
#include "signature_backend.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string.h>

extern "C" {

bool signature_backend_verify_p256(
    const char* public_key_pem, const uint8_t* data, size_t size, const uint8_t* signature, size_t signature_size) {
    if(!public_key_pem || !data || !signature || signature_size == 0) return false;
    BIO* bio = BIO_new_mem_buf(public_key_pem, static_cast<int>(strlen(public_key_pem)));
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if(!key) return false;
    bool ok = false;
    // Only a P-256 key is accepted, whatever else the PEM could hold.
    char group[32] = {};
    size_t group_length = 0;
    if(EVP_PKEY_get_group_name(key, group, sizeof(group), &group_length) == 1 &&
       strcmp(group, "prime256v1") == 0) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        ok = context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
             EVP_DigestVerify(context, signature, signature_size, data, size) == 1;
        EVP_MD_CTX_free(context);
    }
    EVP_PKEY_free(key);
    return ok;
}

} // extern "C"
