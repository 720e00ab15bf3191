/*
 * Cuts and joins paths as plain text, and makes directory chains on storage. path_extract_dirname,
 * path_append and path_recursive_create_dir first run their path through path_cleanup, so stray
 * blanks and trailing slashes do not shift the cut or the join. path_recursive_create_dir climbs
 * through path_extract_dirname to something that exists or has no parent to make, then creates
 * directories on the way back down.
 */
#include "path.h"

#include <kivo.h>

#include <cstring>

#define TAG "Path"

namespace {

// Finds the final length first and cuts once. A path of nothing but that character becomes empty,
// so "/" cleans to "".
void strip_trailing(KivoString* path, char c) {
    size_t size = kivo_string_size(path);
    while(size > 0 && kivo_string_get_char(path, size - 1) == c) size--;
    kivo_string_left(path, size);
}

// Compares the exact text, so the path must be cleaned first: "/ext/" would not match.
bool is_volume_root(const KivoString* path) {
    return kivo_string_equal_str(path, STORAGE_EXT_PATH_PREFIX) || kivo_string_equal_str(path, STORAGE_BKP_PATH_PREFIX);
}

} // namespace

extern "C" {

void path_cleanup(KivoString* path) {
    kivo_check(path);
    // White space goes first, because a blank after the last slash would hide it: "/ext/a/ "
    // becomes "/ext/a/", then "/ext/a".
    kivo_string_trim(path, KIVO_STRING_TRIM_CHARS);
    strip_trailing(path, '/');
}

void path_extract_filename(KivoString* path, KivoString* filename, bool trim_ext) {
    kivo_check(path && filename);
    size_t slash = kivo_string_search_rchar(path, '/', 0);
    // For "/ext/a.txt" the slash is at 4, so the name starts at 5. A path ending in "/" gives an
    // empty name.
    size_t start = slash == KIVO_STRING_FAILURE ? 0 : slash + 1;
    kivo_string_set_n(filename, path, start, kivo_string_size(path) - start);
    if(trim_ext) {
        size_t dot = kivo_string_search_rchar(filename, '.', 0);
        // Only the last extension goes: "a.tar.gz" becomes "a.tar", and ".cfg" becomes empty.
        if(dot != KIVO_STRING_FAILURE) kivo_string_left(filename, dot);
    }
}

void path_extract_filename_no_ext(const char* path, KivoString* filename) {
    kivo_check(path && filename);
    const char* slash = strrchr(path, '/');
    const char* start = slash ? slash + 1 : path;
    // Searched from the name onward, so a dot in a directory does not count: "/ext/v1.2/file"
    // gives "file".
    const char* dot = strrchr(start, '.');
    size_t length = dot ? static_cast<size_t>(dot - start) : strlen(start);
    kivo_string_set_str(filename, start);
    kivo_string_left(filename, length);
}

void path_extract_dirname(const char* path, KivoString* dirname) {
    kivo_check(path && dirname);
    kivo_string_set_str(dirname, path);
    path_cleanup(dirname);
    size_t slash = kivo_string_search_rchar(dirname, '/', 0);
    // "/ext" gives an empty result, while a path without a slash stays whole.
    if(slash != KIVO_STRING_FAILURE) kivo_string_left(dirname, slash);
}

void path_append(KivoString* path, const char* suffix) {
    kivo_check(path && suffix);
    path_cleanup(path);
    KivoString* part = kivo_string_alloc_set_str(suffix);
    // Trimming both ends leaves exactly one slash at the join: "/ext/a/" with "/b/" gives
    // "/ext/a/b".
    kivo_string_trim(part, KIVO_STRING_TRIM_CHARS "/");
    kivo_string_push_back(path, '/');
    kivo_string_cat(path, part);
    kivo_string_free(part);
}

void path_concat(const char* path, const char* suffix, KivoString* out_path) {
    kivo_check(path && out_path);
    kivo_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

FS_Error path_recursive_create_dir(Storage* storage, const char* path) {
    kivo_check(storage && path);
    if(storage_dir_exists(storage, path)) return FSE_OK;

    KivoString* target = kivo_string_alloc_set_str(path);
    path_cleanup(target);
    FS_Error error = FSE_OK;
    // A volume root or an empty path ends the climb with FSE_OK and no mkdir.
    if(!is_volume_root(target) && !kivo_string_empty(target)) {
        KivoString* parent = kivo_string_alloc();
        path_extract_dirname(kivo_string_get_cstr(target), parent);
        // For a path without a slash, such as "a", the parent equals the target; this comparison
        // keeps the recursion from going on forever.
        if(!kivo_string_empty(parent) && !kivo_string_equal(parent, target)) {
            error = path_recursive_create_dir(storage, kivo_string_get_cstr(parent));
        }
        kivo_string_free(parent);

        if(error == FSE_OK) {
            error = storage_common_mkdir(storage, kivo_string_get_cstr(target));
            // An alias folder appears on its first use, so it may be there by now.
            if(error == FSE_EXIST && storage_dir_exists(storage, kivo_string_get_cstr(target))) error = FSE_OK;
            if(error == FSE_OK) {
                KIVO_LOG_D(TAG, "Created directory: %s", kivo_string_get_cstr(target));
            } else {
                KIVO_LOG_E(TAG, "Failed to create directory: %s", kivo_string_get_cstr(target));
            }
        }
    }
    kivo_string_free(target);
    return error;
}

} // extern "C"
