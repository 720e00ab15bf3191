#include "json_file.h"

#include "../stream/file_stream.h"

#include <cJSON.h>
#include <kivo.h>

#include <cstring>

#define TAG "JsonFile"

extern "C" {

char* json_file_read_open(File* file, size_t* size) {
    kivo_check(file && size);
    uint64_t file_size = storage_file_size(file);
    char* text = static_cast<char*>(kivo_malloc(static_cast<size_t>(file_size) + 1));
    if(file_size > 0 && storage_file_read(file, text, static_cast<size_t>(file_size)) != file_size) {
        kivo_free(text);
        return nullptr;
    }
    *size = static_cast<size_t>(file_size);
    text[*size] = '\0';
    return text;
}

char* json_file_read(Storage* storage, const char* path, size_t* size) {
    kivo_check(storage && path && size);
    json_file_recover(storage, path);
    File* file = storage_file_alloc(storage);
    char* text = nullptr;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING) && storage_file_size(file) > 0) {
        text = json_file_read_open(file, size);
    }
    storage_file_free(file);
    return text;
}

} // extern "C"

namespace {

bool holds_whole_object(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    bool whole = false;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        size_t size = 0;
        char* text = json_file_read_open(file, &size);
        if(text) {
            cJSON* root = cJSON_ParseWithLength(text, size);
            whole = cJSON_IsObject(root);
            cJSON_Delete(root);
            kivo_free(text);
        }
    }
    storage_file_free(file);
    return whole;
}

/* Copies the whole of `from` over `to`, then removes `from`. */
bool replace_with(Storage* storage, const char* from, const char* to) {
    Stream* source = file_stream_alloc(storage);
    Stream* target = file_stream_alloc(storage);
    bool ok = file_stream_open(source, from, FSAM_READ, FSOM_OPEN_EXISTING) &&
              file_stream_open(target, to, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    ok = ok && stream_copy_full(source, target) == stream_size(source);
    stream_free(source);
    stream_free(target);
    return ok && storage_simply_remove(storage, from);
}

/* Copies the whole of the open `from` over the file at `to`. */
bool copy_over(Storage* storage, File* from, const char* to) {
    if(!storage_file_seek(from, 0, true)) return false;
    File* target = storage_file_alloc(storage);
    bool ok = storage_file_open(target, to, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    uint8_t buffer[512];
    while(ok) {
        size_t got = storage_file_read(from, buffer, sizeof(buffer));
        if(got == 0) {
            ok = storage_file_get_error(from) == FSE_OK;
            break;
        }
        ok = storage_file_write(target, buffer, got) == got;
    }
    if(ok) ok = storage_file_sync(target);
    storage_file_free(target);
    return ok;
}

} // namespace

extern "C" {

JsonFileWriteResult json_file_write(Storage* storage, const char* path, const char* text) {
    kivo_check(storage && path && text);
    KivoString* temp_path = kivo_string_alloc_printf("%s%s", path, JSON_FILE_TEMP_SUFFIX);
    JsonFileWriteResult result = JsonFileWriteOk;
    // The temporary file stays open until its content is in place: a reader
    // repairing the file meanwhile cannot remove an open file, nor read it.
    File* temp = storage_file_alloc(storage);
    if(!storage_file_open(temp, kivo_string_get_cstr(temp_path), FSAM_READ_WRITE, FSOM_CREATE_ALWAYS)) {
        result = JsonFileWriteOpenError;
    } else {
        size_t length = strlen(text);
        bool whole = storage_file_write(temp, text, length) == length;
        whole = storage_file_sync(temp) && whole;
        if(!whole) {
            result = JsonFileWriteShortWrite;
        } else if(!copy_over(storage, temp, path)) {
            // The whole new content stays in the temporary file, for the next
            // reader if the file itself was cut.
            result = JsonFileWriteReplaceError;
        }
    }
    storage_file_free(temp);
    // Done, or the file itself was not touched: the temporary file goes.
    if(result != JsonFileWriteReplaceError)
        storage_simply_remove(storage, kivo_string_get_cstr(temp_path));
    kivo_string_free(temp_path);
    return result;
}

void json_file_recover(Storage* storage, const char* path) {
    kivo_check(storage && path);
    KivoString* temp_path = kivo_string_alloc_printf("%s%s", path, JSON_FILE_TEMP_SUFFIX);
    const char* temp = kivo_string_get_cstr(temp_path);
    if(storage_file_exists(storage, temp)) {
        if(!holds_whole_object(storage, path) && holds_whole_object(storage, temp)) {
            // The crash came while the new content was being moved into place.
            KIVO_LOG_W(TAG, "Completing interrupted write of %s", path);
            replace_with(storage, temp, path);
        } else {
            storage_simply_remove(storage, temp);
        }
    }
    kivo_string_free(temp_path);
}

} // extern "C"
