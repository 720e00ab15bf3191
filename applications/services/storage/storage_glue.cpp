/* Bookkeeping of the volumes: open lists, status texts, timestamps. */
#include "storage_i.h"

#include <kivo_hal_rtc.h>

#include <cstring>

extern "C" {

// The mask result converts to bool, so whichever bit FSF_DIRECTORY occupies, a directory gives
// true.
bool file_info_is_dir(const FileInfo* file_info) {
    kivo_check(file_info);
    return file_info->flags & FSF_DIRECTORY;
}

const char* storage_data_status_text(StorageData* storage) {
    switch(storage->status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    // The switch has no default, so a status value outside the enum lands here instead of
    // returning garbage.
    return "unknown";
}

uint32_t storage_get_current_timestamp(void) {
    // The division truncates: 1999 ms gives 1, and 2000 ms gives 2.
    return static_cast<uint32_t>(kivo_hal_rtc_get_timestamp_ms() / 1000);
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = storage_get_current_timestamp();
}

// Walks a pointer to the link rather than to the entry, so an empty list and a long one take the
// same path: the new entry is written into whichever link is null. The entry owns its path string,
// which storage_file_list_remove frees.
StorageFile* storage_file_list_add(
    StorageData* storage, File* file, const char* path, FS_AccessMode access_mode, KivoThreadId owner) {
    StorageFile* entry = static_cast<StorageFile*>(kivo_malloc(sizeof(StorageFile)));
    entry->file = file;
    // The id is copied here and never refreshed, so the caller must number the handle before
    // adding it.
    entry->file_id = file->file_id;
    entry->path = kivo_string_alloc_set_str(path);
    entry->access_mode = access_mode;
    entry->owner = owner;
    StorageFile** tail = &storage->files;
    while(*tail) tail = &(*tail)->next;
    *tail = entry;
    return entry;
}

StorageFile* storage_file_list_find(StorageData* storage, File* file) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        // Handles are matched by id, not by the address of the File.
        if(entry->file_id == file->file_id) return entry;
    }
    return nullptr;
}

bool storage_file_list_remove(StorageData* storage, File* file) {
    // Holding the address of the link lets the head entry be unlinked in the same way as one in
    // the middle.
    for(StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* entry = *link;
        if(entry->file_id != file->file_id) continue;
        *link = entry->next;
        // The path belongs to the entry and goes with it. file_data is not released here, so the
        // volume has to dispose of its object in its own close, which runs before this call.
        kivo_string_free(entry->path);
        kivo_free(entry);
        return true;
    }
    return false;
}

StorageFile* storage_file_list_find_path(StorageData* storage, const char* path) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(kivo_string_equal_str(entry->path, path)) return entry;
    }
    return nullptr;
}

bool storage_has_file(const File* file, StorageData* storage) {
    // Id 0 marks a handle that has not been opened; storage_next_file_id never hands it out. The
    // cast is harmless because the lookup only reads file_id.
    return file->file_id != 0 && storage_file_list_find(storage, const_cast<File*>(file)) != nullptr;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = storage_file_list_find(storage, const_cast<File*>(file));
    // A volume is only asked about handles the service found in its list.
    kivo_check(entry);
    return entry->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_file_list_find(storage, const_cast<File*>(file));
    kivo_check(entry);
    // The entry keeps just the pointer. The entry must already be in the list, which is why the
    // open commands add it before calling the volume.
    entry->file_data = file_data;
}

const char* storage_error_get_desc(FS_Error error_id) {
    switch(error_id) {
    case FSE_OK:
        return "OK";
    case FSE_NOT_READY:
        return "filesystem not ready";
    case FSE_EXIST:
        return "file/dir already exist";
    case FSE_NOT_EXIST:
        return "file/dir not exist";
    case FSE_INVALID_PARAMETER:
        return "invalid parameter";
    case FSE_DENIED:
        return "access denied";
    case FSE_INVALID_NAME:
        return "invalid name/path";
    case FSE_INTERNAL:
        return "internal error";
    case FSE_NOT_IMPLEMENTED:
        return "function not implemented";
    case FSE_ALREADY_OPEN:
        return "file is already open";
    }
    return "unknown error";
}

const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    switch(fs_type) {
    case FST_UNKNOWN:
        return "UNKNOWN";
    case FST_FAT12:
        return "FAT12";
    case FST_FAT16:
        return "FAT16";
    case FST_FAT32:
        return "FAT32";
    case FST_EXFAT:
        return "EXFAT";
    }
    return "UNKNOWN";
}

} // extern "C"
