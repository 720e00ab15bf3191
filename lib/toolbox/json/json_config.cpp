/*
 * Holds a JSON object in memory between json_config_open and json_config_free. Opening parses the
 * file into root, the read and write calls work on that tree alone, and changes raise
 * write_pending, which makes json_config_free print the tree back to the file. After a failed open
 * root stays null, and the calls test for that before using the tree. The single-value functions
 * run the same sequence around one operation.
 */
#include "json_config.h"

#include "json_file.h"

#include <cJSON.h>
#include <kivo.h>
#include <storage/storage.h>

#define TAG "JsonConfig"

struct JsonConfig {
    // Own copy of the path, released in json_config_free. Non-null also marks the instance as
    // opened.
    char* file_path;
    // Owned tree; null before opening and after a failed open.
    cJSON* root;
    bool write_pending;
};

namespace {

/* After a failed open (no card, unformatted, short read) there is no tree:
 * every call then answers an error so that its caller can go on and warn. */
template <class T>
JsonConfigStatus read_without_tree(T* val, const T* val_default) {
    if(val_default) *val = *val_default;
    return JsonConfigStatusError;
}

// Takes over the item: without a tree it is freed here, otherwise it is handed to the tree, so
// callers must not delete it.
JsonConfigStatus write_member(JsonConfig* inst, const char* key, cJSON* item) {
    kivo_check(inst && key);
    if(!inst->root) {
        cJSON_Delete(item);
        return JsonConfigStatusError;
    }
    // cJSON_AddItemToObject appends without replacing. Without this delete the key would be there
    // twice, and lookups would keep finding the older member. A rewritten member therefore moves
    // to the end of the object.
    cJSON_DeleteItemFromObjectCaseSensitive(inst->root, key);
    cJSON_AddItemToObject(inst->root, key, item);
    // Raised without comparing values, so storing an equal value still causes a file write.
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

/* Stores the default of a missing or mistyped member. */
void put_default(JsonConfig* inst, const char* key, cJSON* item) {
    // The status can be dropped because the readers calling this have already found a tree.
    write_member(inst, key, item);
}

} // namespace

extern "C" {

JsonConfig* json_config_alloc(void) {
    // json_config_open relies on file_path starting as null, and json_config_free on root and
    // write_pending starting as zero.
    return static_cast<JsonConfig*>(kivo_malloc(sizeof(JsonConfig)));
}

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    // An instance can be opened only once, even if that open failed, because file_path is set
    // before the file is tried.
    kivo_check(inst && file_path && !inst->file_path);
    inst->file_path = kivo_strdup(file_path);
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    // Has to run before the open: it may put the content of an interrupted write into this file,
    // and the parse below must see the result.
    json_file_recover(storage, file_path);

    JsonConfigStatus status = JsonConfigStatusOk;
    File* file = storage_file_alloc(storage);
    // FSOM_OPEN_ALWAYS creates a missing file, which then has size 0 and ends in the Missing
    // branch below.
    if(!storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        KIVO_LOG_E(TAG, "Failed to open %s: %s", file_path, storage_file_get_error_desc(file));
        status = JsonConfigStatusError;
    } else {
        size_t size = 0;
        char* text = json_file_read_open(file, &size);
        if(!text) {
            KIVO_LOG_E(TAG, "Failed to read %s", file_path);
            status = JsonConfigStatusError;
        } else {
            cJSON* root = size ? cJSON_ParseWithLength(text, size) : nullptr;
            // Valid JSON of another kind, such as [1,2], is refused like broken text, since
            // members need an object. An empty file arrives here as a null root.
            if(cJSON_IsObject(root)) {
                inst->root = root;
            } else {
                cJSON_Delete(root);
                inst->root = cJSON_CreateObject();
                // Makes json_config_free write the new object even if no member is ever stored.
                inst->write_pending = true;
                status = JsonConfigStatusMissing;
            }
            kivo_free(text);
        }
    }
    storage_file_free(file);
    kivo_record_close(RECORD_STORAGE);
    return status;
}

// An Error means that the pending changes did not reach the file; the instance is freed either
// way.
JsonConfigStatus json_config_free(JsonConfig* inst) {
    kivo_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    // Without a tree nothing is written, so a file that could not be read keeps its content.
    if(inst->write_pending && inst->root) {
        char* text = cJSON_Print(inst->root);
        kivo_check(text);
        Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
        JsonFileWriteResult result = json_file_write(storage, inst->file_path, text);
        kivo_record_close(RECORD_STORAGE);
        // The text comes from cJSON's allocator, so it goes back through cJSON_free, not
        // kivo_free.
        cJSON_free(text);
        if(result != JsonFileWriteOk) {
            KIVO_LOG_E(TAG, "Failed to write %s", inst->file_path);
            status = JsonConfigStatusError;
        }
    }
    cJSON_Delete(inst->root);
    if(inst->file_path) kivo_free(inst->file_path);
    kivo_free(inst);
    return status;
}

// A fractional number is accepted and cut toward zero, as cJSON fills valueint that way: 2.7 reads
// as 2.
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default) {
    kivo_check(inst && key && val);
    if(!inst->root) return read_without_tree(val, val_default);
    cJSON* item = cJSON_GetObjectItemCaseSensitive(inst->root, key);
    if(cJSON_IsNumber(item)) {
        *val = item->valueint;
        return JsonConfigStatusOk;
    }
    if(val_default) {
        // Raises write_pending through write_member, so a mere read can cause a file write at
        // json_config_free.
        put_default(inst, key, cJSON_CreateNumber(*val_default));
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

// cJSON keeps a double, so the value is narrowed to float on reading and may lose digits.
JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val, const float* val_default) {
    kivo_check(inst && key && val);
    if(!inst->root) return read_without_tree(val, val_default);
    cJSON* item = cJSON_GetObjectItemCaseSensitive(inst->root, key);
    if(cJSON_IsNumber(item)) {
        *val = static_cast<float>(item->valuedouble);
        return JsonConfigStatusOk;
    }
    if(val_default) {
        put_default(inst, key, cJSON_CreateNumber(*val_default));
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, KivoString* val, const char* val_default) {
    kivo_check(inst && key && val);
    // Written out here because read_without_tree assigns plain values, while this default is a C
    // string going into a KivoString.
    if(!inst->root) {
        if(val_default) kivo_string_set_str(val, val_default);
        return JsonConfigStatusError;
    }
    cJSON* item = cJSON_GetObjectItemCaseSensitive(inst->root, key);
    if(cJSON_IsString(item)) {
        kivo_string_set_str(val, item->valuestring);
        return JsonConfigStatusOk;
    }
    if(val_default) {
        put_default(inst, key, cJSON_CreateString(val_default));
        kivo_string_set_str(val, val_default);
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int value) {
    return write_member(inst, key, cJSON_CreateNumber(value));
}

JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float value) {
    return write_member(inst, key, cJSON_CreateNumber(value));
}

// cJSON keeps booleans apart from numbers: a later json_config_read_int of this key would answer
// Missing and, given a default, replace the boolean.
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool value) {
    return write_member(inst, key, cJSON_CreateBool(value));
}

JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* value) {
    // cJSON_CreateString answers null for a null string; write_member would then delete the old
    // member and put nothing in its place.
    kivo_check(value);
    return write_member(inst, key, cJSON_CreateString(value));
}

// Answers Ok for an absent key too, and marks the tree for writing even then.
JsonConfigStatus json_config_delete(JsonConfig* inst, const char* key) {
    kivo_check(inst && key);
    if(!inst->root) return JsonConfigStatusError;
    cJSON_DeleteItemFromObjectCaseSensitive(inst->root, key);
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

} // extern "C"

namespace {

/* Null when the file cannot be read; nothing is written back to it then. */
JsonConfig* open_single(const char* file_path) {
    JsonConfig* inst = json_config_alloc();
    // Missing counts as opened: the tree is then a fresh empty object, ready for use.
    if(json_config_open(inst, file_path) != JsonConfigStatusError) return inst;
    inst->write_pending = false;
    json_config_free(inst);
    return nullptr;
}

// A failed write outranks the read's status: a Missing read whose default could not be saved ends
// as Error, although the caller already has the default.
JsonConfigStatus free_single(JsonConfig* inst, JsonConfigStatus status) {
    JsonConfigStatus freed = json_config_free(inst);
    return freed == JsonConfigStatusError ? freed : status;
}

} // namespace

extern "C" {

JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val, const int* val_default) {
    JsonConfig* inst = open_single(file_path);
    if(!inst) {
        if(val_default) *val = *val_default;
        return JsonConfigStatusError;
    }
    // The read is an argument, so it finishes before free_single releases the tree.
    return free_single(inst, json_config_read_int(inst, key, val, val_default));
}

JsonConfigStatus
json_config_read_single_number(const char* file_path, const char* key, float* val, const float* val_default) {
    JsonConfig* inst = open_single(file_path);
    if(!inst) {
        if(val_default) *val = *val_default;
        return JsonConfigStatusError;
    }
    return free_single(inst, json_config_read_number(inst, key, val, val_default));
}

JsonConfigStatus
json_config_read_single_str(const char* file_path, const char* key, KivoString* val, const char* val_default) {
    JsonConfig* inst = open_single(file_path);
    if(!inst) {
        if(val_default) kivo_string_set_str(val, val_default);
        return JsonConfigStatusError;
    }
    return free_single(inst, json_config_read_str(inst, key, val, val_default));
}

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int value) {
    JsonConfig* inst = open_single(file_path);
    if(!inst) return JsonConfigStatusError;
    // The status can be ignored since open_single only returns an instance with a tree; what the
    // caller gets is the outcome of the file write.
    json_config_write_int(inst, key, value);
    return json_config_free(inst);
}

JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float value) {
    JsonConfig* inst = open_single(file_path);
    if(!inst) return JsonConfigStatusError;
    json_config_write_number(inst, key, value);
    return json_config_free(inst);
}

JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* value) {
    JsonConfig* inst = open_single(file_path);
    if(!inst) return JsonConfigStatusError;
    json_config_write_str(inst, key, value);
    return json_config_free(inst);
}

} // extern "C"
