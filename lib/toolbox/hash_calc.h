#pragma once
/* Whole-file digests (MD5 and SHA-256) and their hexadecimal text. */
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens `path` read-only through `file`, digests it whole and closes it.
 * False when it cannot be opened (the error goes to `file_error`, which may
 * be null) or a read fails. */
bool md5_calc_file(File* file, const char* path, unsigned char output[16], FS_Error* file_error);
bool md5_string_calc_file(File* file, const char* path, KivoString* output, FS_Error* file_error);
bool sha256_calc_file(File* file, const char* path, unsigned char output[32], FS_Error* file_error);
bool sha256_string_calc_file(File* file, const char* path, KivoString* output, FS_Error* file_error);

/* Lowercase hexadecimal, two digits a byte. */
void hex_bytes_to_string(const uint8_t* bytes, size_t length, KivoString* output);

#ifdef __cplusplus
}
#endif
