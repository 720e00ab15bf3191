#include "fetch.h"

#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/path.h>

#include <initializer_list>
#include <string.h>

#define TAG "FetchFileSave"

struct FetchFileSave {
    Storage* storage;
    File* file;
    KivoString* path;
};

namespace {

/* "/ext" or "/bkp" themselves, or a path below them ("/extra" is neither). */
bool fetch_file_save_path_allowed(const char* path) {
    for(const char* volume : {STORAGE_EXT_PATH_PREFIX, STORAGE_BKP_PATH_PREFIX}) {
        size_t length = strlen(volume);
        if(strncmp(path, volume, length) == 0 && path[length] == '/' && path[length + 1] != '\0') return true;
    }
    return false;
}

} // namespace

extern "C" {

FetchFileSave* fetch_file_save_alloc(const char* path) {
    kivo_check(path);
    if(!fetch_file_save_path_allowed(path)) {
        KIVO_LOG_E(TAG, "File path must be within %s or %s: %s", STORAGE_EXT_PATH_PREFIX, STORAGE_BKP_PATH_PREFIX, path);
        return nullptr;
    }
    auto* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    KivoString* folder = kivo_string_alloc();
    path_extract_dirname(path, folder);
    path_recursive_create_dir(storage, kivo_string_get_cstr(folder));
    kivo_string_free(folder);
    if(storage_file_exists(storage, path)) storage_simply_remove(storage, path);
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        KIVO_LOG_E(TAG, "Failed to create file %s: %s", path, storage_file_get_error_desc(file));
        storage_file_free(file);
        kivo_record_close(RECORD_STORAGE);
        return nullptr;
    }
    KIVO_LOG_I(TAG, "Created file at: %s", path);
    auto* writer = static_cast<FetchFileSave*>(kivo_malloc(sizeof(FetchFileSave)));
    writer->storage = storage;
    writer->file = file;
    writer->path = kivo_string_alloc_set_str(path);
    return writer;
}

bool fetch_file_save_write(FetchFileSave* writer, const uint8_t* data, size_t size) {
    kivo_check(writer && data);
    size_t written = storage_file_write(writer->file, data, size);
    if(written != size) {
        KIVO_LOG_E(TAG, "Failed to write all data to file. Wrote %zu of %zu", written, size);
        return false;
    }
    return true;
}

void fetch_file_save_remove(FetchFileSave* writer) {
    kivo_check(writer);
    storage_file_close(writer->file);
    storage_simply_remove(writer->storage, kivo_string_get_cstr(writer->path));
}

void fetch_file_save_free(FetchFileSave* writer) {
    kivo_check(writer);
    storage_file_free(writer->file);
    kivo_string_free(writer->path);
    kivo_free(writer);
    kivo_record_close(RECORD_STORAGE);
}

} // extern "C"
