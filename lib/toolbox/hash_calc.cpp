/*
 * Computes MD5 and SHA-256 digests of files, as bytes or as text. Both algorithms go through
 * digest_file, which handles the open, the block loop and the close. The string variants hash into
 * a local array and convert it only on success, so a failure leaves their output string as it was.
 */
#include "hash_calc.h"

#include "digest_backend.h"

#include <kivo.h>

namespace {

constexpr size_t kMd5BlockSize = 512;
constexpr size_t kSha256BlockSize = 32768;

// The output must have room for the chosen digest, 16 bytes for MD5 or 32 for SHA-256. A digest
// backend failure also gives false, but leaves file_error unset.
bool digest_file(
    File* file, const char* path, DigestAlgorithm algorithm, size_t block_size, unsigned char* output, FS_Error* file_error) {
    kivo_check(file && path && output);
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        if(file_error) *file_error = storage_file_get_error(file);
        storage_file_close(file);
        return false;
    }
    uint8_t* data = static_cast<uint8_t*>(kivo_malloc(block_size));
    DigestBackend* digest = digest_backend_alloc(algorithm);
    bool ok = true;
    while(ok) {
        size_t read = storage_file_read(file, data, block_size);
        // Checked before the byte count, so that a failed read is not taken for the end of the
        // file.
        if(storage_file_get_error(file) != FSE_OK) {
            if(file_error) *file_error = storage_file_get_error(file);
            ok = false;
            break;
        }
        // Reached by an empty file or an exact multiple of the block: 1024 bytes at 512 take two
        // full reads, then this one.
        if(read == 0) break;
        ok = digest_backend_update(digest, data, read);
        // A short block is the last: 700 bytes at 512 give 512, then 188, with no third read.
        if(read < block_size) break;
    }
    if(ok) ok = digest_backend_finish(digest, output);
    digest_backend_free(digest);
    kivo_free(data);
    storage_file_close(file);
    return ok;
}

} // namespace

extern "C" {

bool md5_calc_file(File* file, const char* path, unsigned char output[16], FS_Error* file_error) {
    return digest_file(file, path, DigestAlgorithmMd5, kMd5BlockSize, output, file_error);
}

bool md5_string_calc_file(File* file, const char* path, KivoString* output, FS_Error* file_error) {
    kivo_check(output);
    unsigned char hash[16];
    if(!md5_calc_file(file, path, hash, file_error)) return false;
    hex_bytes_to_string(hash, sizeof(hash), output);
    return true;
}

bool sha256_calc_file(File* file, const char* path, unsigned char output[32], FS_Error* file_error) {
    return digest_file(file, path, DigestAlgorithmSha256, kSha256BlockSize, output, file_error);
}

bool sha256_string_calc_file(File* file, const char* path, KivoString* output, FS_Error* file_error) {
    kivo_check(output);
    unsigned char hash[32];
    if(!sha256_calc_file(file, path, hash, file_error)) return false;
    hex_bytes_to_string(hash, sizeof(hash), output);
    return true;
}

void hex_bytes_to_string(const uint8_t* bytes, size_t length, KivoString* output) {
    kivo_check(bytes && output);
    kivo_string_reset(output);
    for(size_t i = 0; i < length; i++) kivo_string_cat_printf(output, "%02x", bytes[i]);
}

} // extern "C"
