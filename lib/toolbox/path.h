#pragma once
/* Path text helpers, and making a directory with its parents. */
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Trims white space from both ends, then trailing "/". */
void path_cleanup(KivoString* path);
/* The text after the last "/", without its extension when `trim_ext`. */
void path_extract_filename(KivoString* path, KivoString* filename, bool trim_ext);
void path_extract_filename_no_ext(const char* path, KivoString* filename);
/* The cleaned path cut at its last "/". */
void path_extract_dirname(const char* path, KivoString* dirname);
/* Cleans `path` and appends "/" and the suffix (trimmed of white space and "/"). */
void path_append(KivoString* path, const char* suffix);
void path_concat(const char* path, const char* suffix, KivoString* out_path);
/* Makes the directory and its missing parents ("/ext" and "/bkp" are never made). */
FS_Error path_recursive_create_dir(Storage* storage, const char* path);

#ifdef __cplusplus
}
#endif
