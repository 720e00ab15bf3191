#include "device_name_i.h"

#include <storage/storage.h>
#include <toolbox/path.h>

#include <string.h>

#define TAG "Name"

namespace {

constexpr const char* device_name_settings_dir = "/ext/apps_data/settings";
constexpr const char* device_name_allowed_punctuation = " !()-_=+;:,.?'|";
constexpr size_t device_name_buffer_size = 24;

// The zero byte is refused first because strchr would match it against the terminator of the
// punctuation string. Bytes from 0x80 up are refused too, so UTF-8 letters outside ASCII do not
// pass.
bool device_name_is_allowed(char c) {
    auto byte = static_cast<unsigned char>(c);
    if(byte == 0 || byte >= 0x80) return false;
    if((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return strchr(device_name_allowed_punctuation, c) != nullptr;
}

/* Under the lock. */
bool device_name_read_file(DeviceName* device_name, KivoString* name) {
    File* file = storage_file_alloc(device_name->storage);
    bool ok = false;
    do {
        if(!storage_file_open(file, DEVICE_NAME_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
            KIVO_LOG_W(TAG, "Unable to open file config");
            break;
        }
        if(storage_file_size(file) == 0) {
            KIVO_LOG_W(TAG, "File is empty");
            break;
        }
        char buffer[device_name_buffer_size] = {};
        size_t read = storage_file_read(file, buffer, DEVICE_NAME_MAX_LENGTH);
        if(read == 0) {
            KIVO_LOG_W(TAG, "Unable to read name from file");
            break;
        }
        // The buffer is zeroed past what was read: the name ends at its first zero byte.
        kivo_string_set_str(name, buffer);
        if(!device_name_validate(name, nullptr)) {
            KIVO_LOG_W(TAG, "Disallowed device name in storage");
            break;
        }
        ok = true;
    } while(false);
    storage_file_free(file);
    return ok;
}

/* Under the lock. */
bool device_name_write_file(DeviceName* device_name, const KivoString* name) {
    if(path_recursive_create_dir(device_name->storage, device_name_settings_dir) != FSE_OK) {
        KIVO_LOG_W(TAG, "Unable to create settings dir");
        return false;
    }
    File* file = storage_file_alloc(device_name->storage);
    bool ok = false;
    if(!storage_file_open(file, DEVICE_NAME_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        KIVO_LOG_W(TAG, "Unable to create name file");
    } else {
        size_t size = kivo_string_size(name);
        ok = storage_file_write(file, kivo_string_get_cstr(name), size) == size;
        if(!ok) KIVO_LOG_W(TAG, "Unable to write name");
        // The close stands first in the expression so that it runs after a failed or short write
        // too; its own failure also makes the save fail.
        ok = storage_file_close(file) && ok;
    }
    storage_file_free(file);
    return ok;
}

void device_name_lock(DeviceName* device_name) {
    kivo_check(kivo_mutex_acquire(device_name->lock, KivoWaitForever) == KivoStatusOk);
}

void device_name_unlock(DeviceName* device_name) {
    kivo_check(kivo_mutex_release(device_name->lock) == KivoStatusOk);
}

} // namespace

DeviceName* device_name_alloc(void) {
    auto* device_name = static_cast<DeviceName*>(kivo_malloc(sizeof(DeviceName)));
    device_name->lock = kivo_mutex_alloc(KivoMutexTypeNormal);
    device_name->on_change = kivo_pubsub_alloc();
    device_name->storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    return device_name;
}

void device_name_free(DeviceName* device_name) {
    kivo_check(device_name);
    kivo_record_close(RECORD_STORAGE);
    kivo_pubsub_free(device_name->on_change);
    kivo_mutex_free(device_name->lock);
    kivo_free(device_name);
}

extern "C" {

bool device_name_validate(KivoString* name, KivoString* error) {
    kivo_check(name);
    size_t size = kivo_string_size(name);
    if(size == 0) {
        if(error) kivo_string_set_str(error, "Name is empty");
        return false;
    }
    if(size > DEVICE_NAME_MAX_LENGTH) {
        if(error) kivo_string_printf(error, "Name exceeds %d characters", DEVICE_NAME_MAX_LENGTH);
        return false;
    }
    bool only_spaces = true;
    for(size_t i = 0; i < size; i++) {
        char c = kivo_string_get_char(name, i);
        if(!device_name_is_allowed(c)) {
            if(error) {
                auto byte = static_cast<unsigned char>(c);
                // Only printable characters are shown as themselves, so the
                // text is safe in JSON and logs; quotes and backslashes too
                // would need escaping there.
                if(byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\')
                    kivo_string_printf(error, "Disallowed character: %c", c);
                else
                    kivo_string_printf(error, "Disallowed character: 0x%02X", byte);
            }
            return false;
        }
        if(c != ' ') only_spaces = false;
    }
    if(only_spaces) {
        if(error) kivo_string_set_str(error, "Name can't consist of only spaces");
        return false;
    }
    return true;
}

// Fills name in either case: when the stored one cannot be used, the default is returned even if
// saving it fails. That repair does not publish a change.
void device_name_get(DeviceName* device_name, KivoString* name) {
    kivo_check(device_name && name);
    device_name_lock(device_name);
    if(!device_name_read_file(device_name, name)) {
        kivo_string_set_str(name, DEVICE_NAME_DEFAULT);
        KIVO_LOG_I(TAG, "Default name used");
        if(!device_name_write_file(device_name, name)) KIVO_LOG_E(TAG, "Failed to save name");
    }
    device_name_unlock(device_name);
}

bool device_name_set(DeviceName* device_name, KivoString* name, KivoString* error) {
    kivo_check(device_name && name);
    device_name_lock(device_name);
    bool ok = device_name_validate(name, error);
    if(ok) {
        ok = device_name_write_file(device_name, name);
        if(ok) {
            KIVO_LOG_I(TAG, "New name: %s", kivo_string_get_cstr(name));
            // Published before the unlock, so names go out in the order they were saved. A
            // subscriber called in this thread must not come back through device_name_get or
            // device_name_set, which take the same lock.
            kivo_pubsub_publish(device_name->on_change, name);
        } else if(error) {
            kivo_string_set_str(error, "Failed to save name");
        }
    }
    device_name_unlock(device_name);
    return ok;
}

KivoPubSub* device_name_get_pubsub(DeviceName* device_name) {
    kivo_check(device_name);
    return device_name->on_change;
}

// The first get tries to create the file with the default name when there is none. The object
// stays alive for the record's users.
void device_name_startup(void) {
    DeviceName* device_name = device_name_alloc();
    kivo_record_create(RECORD_DEVICE_NAME, device_name);
    KivoString* name = kivo_string_alloc();
    device_name_get(device_name, name);
    KIVO_LOG_I(TAG, "Device name: %s", kivo_string_get_cstr(name));
    kivo_string_free(name);
}

} // extern "C"
