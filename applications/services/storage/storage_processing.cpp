/* The storage thread's side of every command: alias resolution, the open
 * rules, and dispatch to the volume's operation table. */
#include "storage_message.h"

#include <cstring>

namespace {

// Both alias roots lie on the ext volume, with one folder per application below them.
// storage_path_apply_alias later compares against this pointer itself, so the data alias has to
// keep using this constant and not a copy of its text.
constexpr const char* kAppsDataPath = "/ext/apps_data";
constexpr const char* kAppsAssetsPath = "/ext/apps_assets";

/* ---- paths ---- */

/* True when the first path component is exactly `prefix` ("/data" is not "/database"). */
bool path_has_root(const KivoString* path, const char* prefix) {
    size_t length = strlen(prefix);
    if(!kivo_string_start_with_str(path, prefix)) return false;
    // The prefix is known to be present here, so a size equal to its length means the path is the
    // bare root. Only a longer path reaches the character check, which keeps the index inside the
    // string.
    return kivo_string_size(path) == length || kivo_string_get_char(path, length) == '/';
}

// Counts back from the end and cuts once, so "/ext/a//" becomes "/ext/a". A path made only of
// slashes ends up empty, and storage_get_type_by_path then puts it on no volume.
void strip_trailing_slashes(KivoString* path) {
    size_t size = kivo_string_size(path);
    while(size > 0 && kivo_string_get_char(path, size - 1) == '/') size--;
    kivo_string_left(path, size);
}

// ST_MAX stands for "no volume" and is also the array size, so it must become null before it can
// be used as an index.
StorageData* storage_of_type(Storage* app, StorageType type) {
    return type == ST_MAX ? nullptr : &app->storage[type];
}

/* Drive-relative path of a path on `storage`, into `out`. */
void storage_path_to_drive(StorageData* storage, const char* path, KivoString* out) {
    kivo_string_set_str(out, storage->fs_api->storage.prefix(storage));
    // Skips the four characters of the volume prefix, so "/ext/a.txt" adds "/a.txt" to the drive
    // prefix and a bare "/ext" adds nothing. The path must already have passed
    // storage_get_type_by_path, otherwise the offset could lie past its end.
    kivo_string_cat_str(out, path + 4);
}

// Runs in the middle of storage_resolve, before app->path_storage is filled, and works in a string
// of its own. It does nothing while the ext volume is not ready; storage_resolve then reports that
// state to the caller.
void storage_ensure_app_data_folder(Storage* app, const char* folder) {
    StorageData* storage = &app->storage[ST_EXT];
    if(storage->status != StorageStatusOK) return;
    KivoString* drive_path = kivo_string_alloc();
    storage_path_to_drive(storage, folder, drive_path);
    // Only existence matters here, so no FileInfo is passed. An existing folder costs one stat and
    // leaves the volume's timestamp alone.
    if(storage->fs_api->common.stat(storage, kivo_string_get_cstr(drive_path), nullptr) != FSE_OK) {
        storage_data_timestamp(storage);
        // Results ignored: the open that follows reports what went wrong.
        storage_path_to_drive(storage, kAppsDataPath, drive_path);
        // The parent goes first because the application's folder is created inside it. On a card
        // that already has the parent this call fails harmlessly and the second mkdir does the
        // work.
        storage->fs_api->common.mkdir(storage, kivo_string_get_cstr(drive_path));
        storage_path_to_drive(storage, folder, drive_path);
        storage->fs_api->common.mkdir(storage, kivo_string_get_cstr(drive_path));
    }
    kivo_string_free(drive_path);
}

/* Replaces an alias at the start of `path` with the requesting thread's folder. */
void storage_path_apply_alias(Storage* app, KivoString* path, KivoThreadId thread_id, bool create_folders) {
    const char* appid = nullptr;
    size_t alias_length = 0;
    const char* base = nullptr;
    if(path_has_root(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        alias_length = strlen(STORAGE_APP_DATA_PATH_PREFIX);
        base = kAppsDataPath;
    } else if(path_has_root(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        alias_length = strlen(STORAGE_APP_ASSETS_PATH_PREFIX);
        base = kAppsAssetsPath;
    } else {
        return;
    }
    // The id has to be that of the requesting thread, carried in the message. Asking for the
    // current thread would give the storage thread's own application id.
    appid = kivo_thread_get_appid(thread_id);
    KivoString* folder = kivo_string_alloc_printf("%s/%s", base, appid);
    // Only the alias itself is replaced and the rest of the path stays. With the alias "/data" and
    // an application id of "clock", "/data/a.txt" becomes "/ext/apps_data/clock/a.txt".
    kivo_string_replace_at(path, 0, alias_length, kivo_string_get_cstr(folder));
    // Comparing pointers is enough, since base was assigned from one of the two constants above.
    // The assets folder is not created here, only the data folder.
    if(create_folders && base == kAppsDataPath) storage_ensure_app_data_folder(app, kivo_string_get_cstr(folder));
    kivo_string_free(folder);
}

/* Resolves `path` into app->path_aliased and app->path_storage. */
FS_Error
storage_resolve(Storage* app, const char* path, KivoThreadId thread_id, bool create_folders, StorageData** out) {
    kivo_string_set_str(app->path_aliased, path);
    storage_path_apply_alias(app, app->path_aliased, thread_id, create_folders);
    StorageData* storage = storage_of_type(app, storage_get_type_by_path(kivo_string_get_cstr(app->path_aliased)));
    if(!storage) return FSE_INVALID_NAME;
    // An unknown volume and one that is not ready give different errors. Commands that must also
    // work on a volume that is not ready, such as recovery formatting, look the volume up
    // themselves.
    if(storage->status != StorageStatusOK) return FSE_NOT_READY;
    storage_path_to_drive(storage, kivo_string_get_cstr(app->path_aliased), app->path_storage);
    *out = storage;
    return FSE_OK;
}

// A handle does not record its volume, so each open list is searched. Null means the handle is not
// open anywhere, for example because it was already closed.
StorageData* storage_of_file(Storage* app, File* file) {
    for(size_t i = 0; i < ST_MAX; i++) {
        if(storage_has_file(file, &app->storage[i])) return &app->storage[i];
    }
    return nullptr;
}

// For errors decided by the service before the volume is asked. Clearing the internal code keeps
// an earlier volume error from being read together with this one.
void file_set_error(File* file, FS_Error error) {
    file->error_id = error;
    file->internal_error_id = 0;
}

/* ---- open rules ---- */

/* Any number of readers share a path; anything else excludes every other
 * handle. `held_by_caller`: one of the conflicting handles is the caller's. */
bool storage_open_conflicts(
    StorageData* storage, const char* path, FS_AccessMode access_mode, KivoThreadId thread_id, bool* held_by_caller) {
    bool conflict = false;
    *held_by_caller = false;
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(!kivo_string_equal_str(entry->path, path)) continue;
        // Only an exact FSAM_READ on both sides may share. Directories are listed with mode 0, so
        // a directory handle excludes every other handle on the same path, a second directory
        // handle included.
        if(entry->access_mode == FSAM_READ && access_mode == FSAM_READ) continue;
        conflict = true;
        // The loop goes on after the first conflict so that the caller's own handle is found
        // wherever it stands. If thread 1 and thread 2 both read a path and thread 2 asks to
        // write, the first entry gives the conflict and the second sets the flag.
        if(entry->owner == thread_id) *held_by_caller = true;
    }
    return conflict;
}

uint32_t storage_next_file_id(Storage* app) {
    // Id 0 is never handed out: when the counter wraps from 0xFFFFFFFF to 0 it is stepped once
    // more, to 1.
    if(++app->file_id_counter == 0) ++app->file_id_counter;
    return app->file_id_counter;
}

// The checks run in a fixed order: path and volume, conflicts, then write permission. A path that
// is both in use and on a read-only volume therefore reports FSE_ALREADY_OPEN. Nothing is listed
// until all of them pass.
bool storage_process_file_open(Storage* app, SADataFOpen* data) {
    File* file = data->file;
    StorageData* storage = nullptr;
    FS_Error error = storage_resolve(app, data->path, data->thread_id, true, &storage);
    if(error != FSE_OK) {
        file_set_error(file, error);
        return false;
    }
    const char* path = kivo_string_get_cstr(app->path_aliased);
    if(storage_open_conflicts(storage, path, data->access_mode, data->thread_id, &data->held_by_caller)) {
        file_set_error(file, FSE_ALREADY_OPEN);
        return false;
    }
    if((data->access_mode & FSAM_WRITE) && storage->read_only) {
        file_set_error(file, FSE_DENIED);
        return false;
    }
    if(data->access_mode & FSAM_WRITE) storage_data_timestamp(storage);
    file->file_id = storage_next_file_id(app);
    // The id must be set before the entry is added, and the entry must exist before the volume's
    // open runs, since that is where the volume keeps its object for the handle. If the volume's
    // open fails, the entry stays listed until a close command removes it.
    storage_file_list_add(storage, file, path, data->access_mode, data->thread_id);
    return storage->fs_api->file.open(
        storage, file, kivo_string_get_cstr(app->path_storage), data->access_mode, data->open_mode);
}

bool storage_process_dir_open(Storage* app, SADataDOpen* data) {
    File* file = data->file;
    StorageData* storage = nullptr;
    FS_Error error = storage_resolve(app, data->path, data->thread_id, true, &storage);
    if(error != FSE_OK) {
        file_set_error(file, error);
        return false;
    }
    const char* path = kivo_string_get_cstr(app->path_aliased);
    // Mode 0 never equals FSAM_READ, so any open handle on this path is a conflict.
    if(storage_open_conflicts(storage, path, static_cast<FS_AccessMode>(0), data->thread_id, &data->held_by_caller)) {
        file_set_error(file, FSE_ALREADY_OPEN);
        return false;
    }
    file->file_id = storage_next_file_id(app);
    storage_file_list_add(storage, file, path, static_cast<FS_AccessMode>(0), data->thread_id);
    return storage->fs_api->dir.open(storage, file, kivo_string_get_cstr(app->path_storage));
}

/* Readers that keep what they read (decoded pictures) drop it on this event. */
void storage_publish_change(Storage* app) {
    StorageEvent event = {StorageEventTypeFileChanged};
    kivo_pubsub_publish(app->pubsub, &event);
}

bool storage_process_close(Storage* app, File* file, bool is_dir) {
    StorageData* storage = storage_of_file(app, file);
    if(!storage) {
        file_set_error(file, FSE_INVALID_PARAMETER);
        return false;
    }
    StorageFile* entry = storage_file_list_find(storage, file);
    // Read now, because the entry is freed by the removal below and the access mode goes with it.
    bool wrote = entry && (entry->access_mode & FSAM_WRITE);
    // The volume closes first, while the entry still carries its object. The entry is then removed
    // whether or not that close succeeded, so a failed close does not keep the path blocked.
    bool ok = is_dir ? storage->fs_api->dir.close(storage, file) : storage->fs_api->file.close(storage, file);
    kivo_check(storage_file_list_remove(storage, file));
    StorageEvent event = {is_dir ? StorageEventTypeDirClose : StorageEventTypeFileClose};
    // Published after the entry is gone, so a thread that was waiting for this path finds it free
    // when it tries again.
    kivo_pubsub_publish(app->pubsub, &event);
    if(wrote) storage_publish_change(app);
    return ok;
}

/* The volume of an open handle; sets FSE_INVALID_PARAMETER when there is none,
 * and FSE_DENIED for a change on a read-only volume. */
StorageData* storage_of_open_file(Storage* app, File* file, bool changes) {
    StorageData* storage = storage_of_file(app, file);
    if(!storage) {
        file_set_error(file, FSE_INVALID_PARAMETER);
        return nullptr;
    }
    // Checked on each change and not only at open, because StorageCommandBackupReadOnly can switch
    // the flag while a handle is open for writing.
    if(changes && storage->read_only) {
        file_set_error(file, FSE_DENIED);
        return nullptr;
    }
    if(changes) storage_data_timestamp(storage);
    return storage;
}

/* ---- common ---- */

FS_Error storage_process_common_remove(Storage* app, SADataPath* data) {
    StorageData* storage = nullptr;
    FS_Error error = storage_resolve(app, data->path, data->thread_id, false, &storage);
    if(error != FSE_OK) return error;
    // Any open handle blocks the removal, readers and directories included. The comparison uses
    // the path after alias resolution, as the open commands stored it.
    if(storage_file_list_find_path(storage, kivo_string_get_cstr(app->path_aliased))) return FSE_ALREADY_OPEN;
    if(storage->read_only) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.remove(storage, kivo_string_get_cstr(app->path_storage));
}

FS_Error storage_process_common_mkdir(Storage* app, SADataPath* data) {
    StorageData* storage = nullptr;
    // Folder creation is on because the new directory may lie inside the application's data
    // folder, which has to exist first.
    FS_Error error = storage_resolve(app, data->path, data->thread_id, true, &storage);
    if(error != FSE_OK) return error;
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, kivo_string_get_cstr(app->path_storage));
}

FS_Error storage_process_common_fs_info(Storage* app, SADataCFSInfo* data) {
    StorageData* storage = nullptr;
    FS_Error error = storage_resolve(app, data->fs_path, data->thread_id, false, &storage);
    if(error != FSE_OK) return error;
    // The read-only flag is optional for the caller and comes from the service's own state, so it
    // is written even if the volume's query then fails.
    if(data->is_read_only) *data->is_read_only = storage->read_only;
    return storage->fs_api->common.fs_info(
        storage, kivo_string_get_cstr(app->path_storage), data->total_space, data->free_space);
}

// Uses strings of its own, as two paths are needed at once. Different volumes, an unknown volume
// or one that is not ready all answer false; the comparison itself is left to the volume, which
// knows its own naming rules.
bool storage_process_common_equivalent_path(Storage* app, SADataCEquivPath* data) {
    KivoString* path1 = kivo_string_alloc_set_str(data->path1);
    KivoString* path2 = kivo_string_alloc_set_str(data->path2);
    bool result = false;
    do {
        strip_trailing_slashes(path1);
        strip_trailing_slashes(path2);
        storage_path_apply_alias(app, path1, data->thread_id, false);
        storage_path_apply_alias(app, path2, data->thread_id, false);
        if(data->check_subdir) {
            // The added slash makes the cut fall on a component boundary. For path1 "/ext/a",
            // "/ext/a/b" is cut to "/ext/a/" and matches, while "/ext/ab" is cut to "/ext/ab" and
            // does not. A path also counts as lying under itself.
            kivo_string_push_back(path1, '/');
            kivo_string_push_back(path2, '/');
            kivo_string_left(path2, kivo_string_size(path1));
        }
        StorageType type1 = storage_get_type_by_path(kivo_string_get_cstr(path1));
        StorageType type2 = storage_get_type_by_path(kivo_string_get_cstr(path2));
        if(type1 != type2 || type1 == ST_MAX) break;
        StorageData* storage = &app->storage[type1];
        if(storage->status != StorageStatusOK) break;
        result = storage->fs_api->common.equivalent_path(kivo_string_get_cstr(path1), kivo_string_get_cstr(path2));
    } while(false);
    kivo_string_free(path1);
    kivo_string_free(path2);
    return result;
}

/* ---- SD ---- */

/* Format, mount and unmount: a mounted, writable volume. */
FS_Error storage_process_sd_change(Storage* app, SADataPath* data, StorageCommand command) {
    StorageData* storage = nullptr;
    FS_Error error = storage_resolve(app, data->path, data->thread_id, false, &storage);
    if(error != FSE_OK) return error;
    if(storage->read_only) return FSE_DENIED;
    storage_data_timestamp(storage);
    switch(command) {
    case StorageCommandSDFormat:
        return storage->fs_api->storage.format(storage);
    case StorageCommandSDMount:
        return storage->fs_api->storage.mount(storage);
    default:
        return storage->fs_api->storage.unmount(storage);
    }
}

/* Formats a volume whatever its state: the only way back for one that did
 * not mount. Read-only volumes stay refused. */
FS_Error storage_process_sd_format_recovery(Storage* app, SADataPath* data) {
    // Repeats the alias and volume lookup of storage_resolve without its status check, which would
    // turn away exactly the volumes this command is for.
    KivoString* path = kivo_string_alloc_set_str(data->path);
    storage_path_apply_alias(app, path, data->thread_id, false);
    StorageData* storage = storage_of_type(app, storage_get_type_by_path(kivo_string_get_cstr(path)));
    kivo_string_free(path);
    if(!storage) return FSE_INVALID_NAME;
    if(storage->read_only) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->storage.format(storage);
}

FS_Error storage_process_sd_make_filesystem(Storage* app, SADataPath* data) {
    // The command concerns the whole card and not one volume, so only the root path is accepted.
    // One read-only volume is enough to refuse it, since both file systems are made anew.
    if(strcmp(data->path, "/") != 0) return FSE_INVALID_NAME;
    for(size_t i = 0; i < ST_MAX; i++) {
        if(app->storage[i].read_only) return FSE_DENIED;
    }
    return storage_ext_make_filesystem(app->storage);
}

FS_Error storage_process_sd_status(Storage* app, SADataPath* data) {
    KivoString* path = kivo_string_alloc_set_str(data->path);
    storage_path_apply_alias(app, path, data->thread_id, false);
    StorageData* storage = storage_of_type(app, storage_get_type_by_path(kivo_string_get_cstr(path)));
    kivo_string_free(path);
    if(!storage) return FSE_INVALID_NAME;
    return storage->status == StorageStatusOK ? FSE_OK : FSE_NOT_READY;
}

} // namespace

extern "C" {

StorageType storage_get_type_by_path(const char* path) {
    // At least four characters guarantee that path[4] can be read, if only as the terminator.
    // "/ext" and "/ext/a" pass, while "/extra" is turned away because its fifth character
    // continues the name. Aliases must be replaced before this call, as they match neither volume.
    if(strlen(path) < 4 || (path[4] != '\0' && path[4] != '/')) return ST_MAX;
    if(memcmp(path, STORAGE_EXT_PATH_PREFIX, 4) == 0) return ST_EXT;
    if(memcmp(path, STORAGE_BKP_PATH_PREFIX, 4) == 0) return ST_BKP;
    return ST_MAX;
}

// Runs one command from start to answer, so handlers can share the two path strings and the open
// lists without locking. Each command fills the member of the answer union that its caller reads.
void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* ret = message->return_data;
    StorageData* storage = nullptr;
    FS_Error error = FSE_OK;

    switch(message->command) {
    case StorageCommandFileOpen:
        ret->bool_value = storage_process_file_open(app, &data->fopen);
        break;
    case StorageCommandFileClose:
        ret->bool_value = storage_process_close(app, data->file.file, false);
        break;
    case StorageCommandFileRead:
        storage = storage_of_open_file(app, data->fread.file, false);
        // The count fits in 16 bits because the request's own length field is 16 bits wide. An
        // unknown handle gives 0, with the reason left in the handle's error_id.
        ret->uint16_value = storage ? static_cast<uint16_t>(storage->fs_api->file.read(
                                          storage, data->fread.file, data->fread.buff, data->fread.bytes_to_read))
                                    : 0;
        break;
    case StorageCommandFileWrite:
        storage = storage_of_open_file(app, data->fwrite.file, true);
        ret->uint16_value = storage ? static_cast<uint16_t>(storage->fs_api->file.write(
                                          storage, data->fwrite.file, data->fwrite.buff, data->fwrite.bytes_to_write))
                                    : 0;
        break;
    case StorageCommandFileSeek:
        storage = storage_of_open_file(app, data->fseek.file, false);
        ret->bool_value = storage && storage->fs_api->file.seek(
                                         storage, data->fseek.file, data->fseek.offset, data->fseek.from_start);
        break;
    case StorageCommandFileTell:
        storage = storage_of_open_file(app, data->file.file, false);
        ret->uint64_value = storage ? storage->fs_api->file.tell(storage, data->file.file) : 0;
        break;
    case StorageCommandFileTruncate:
        storage = storage_of_open_file(app, data->file.file, true);
        ret->bool_value = storage && storage->fs_api->file.truncate(storage, data->file.file);
        break;
    case StorageCommandFileSize:
        storage = storage_of_open_file(app, data->file.file, false);
        ret->uint64_value = storage ? storage->fs_api->file.size(storage, data->file.file) : 0;
        break;
    case StorageCommandFileSync:
        // Sync counts as a change: it moves the volume's timestamp and is refused on a read-only
        // volume.
        storage = storage_of_open_file(app, data->file.file, true);
        ret->bool_value = storage && storage->fs_api->file.sync(storage, data->file.file);
        break;
    case StorageCommandFileEof:
        storage = storage_of_open_file(app, data->file.file, false);
        ret->bool_value = storage && storage->fs_api->file.eof(storage, data->file.file);
        break;

    case StorageCommandDirOpen:
        ret->bool_value = storage_process_dir_open(app, &data->dopen);
        break;
    case StorageCommandDirClose:
        ret->bool_value = storage_process_close(app, data->file.file, true);
        break;
    case StorageCommandDirRead:
        storage = storage_of_open_file(app, data->dread.file, false);
        ret->bool_value =
            storage && storage->fs_api->dir.read(
                           storage, data->dread.file, data->dread.fileinfo, data->dread.name, data->dread.name_length);
        break;
    case StorageCommandDirRewind:
        storage = storage_of_open_file(app, data->file.file, false);
        ret->bool_value = storage && storage->fs_api->dir.rewind(storage, data->file.file);
        break;

    case StorageCommandCommonTimestamp:
        error = storage_resolve(app, data->ctimestamp.path, data->ctimestamp.thread_id, false, &storage);
        if(error == FSE_OK) *data->ctimestamp.timestamp = storage->timestamp;
        ret->error_value = error;
        break;
    case StorageCommandCommonStat:
        error = storage_resolve(app, data->cstat.path, data->cstat.thread_id, false, &storage);
        if(error == FSE_OK) {
            error =
                storage->fs_api->common.stat(storage, kivo_string_get_cstr(app->path_storage), data->cstat.fileinfo);
        }
        ret->error_value = error;
        break;
    case StorageCommandCommonRemove:
        ret->error_value = storage_process_common_remove(app, &data->path);
        if(ret->error_value == FSE_OK) storage_publish_change(app);
        break;
    case StorageCommandCommonMkDir:
        ret->error_value = storage_process_common_mkdir(app, &data->path);
        break;
    case StorageCommandCommonFSInfo:
        ret->error_value = storage_process_common_fs_info(app, &data->cfsinfo);
        break;
    case StorageCommandCommonResolvePath:
        // The result goes back through the caller's own string, which is edited in place; the
        // answer record is not written. No volume is looked up, so this works without a card.
        storage_path_apply_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, false);
        break;
    case StorageCommandCommonEquivalentPath:
        ret->bool_value = storage_process_common_equivalent_path(app, &data->cequivpath);
        break;

    case StorageCommandSDFormat:
    case StorageCommandSDMount:
    case StorageCommandSDUnmount:
        ret->error_value = storage_process_sd_change(app, &data->path, message->command);
        // Sent even when the command failed, since a failed format or unmount may still have
        // altered the volume. Readers at worst load their data again.
        storage_publish_change(app);
        break;
    case StorageCommandSDFormatRecovery:
        ret->error_value = storage_process_sd_format_recovery(app, &data->path);
        storage_publish_change(app);
        break;
    case StorageCommandSDMakePartitions:
        ret->error_value = storage_process_sd_make_filesystem(app, &data->path);
        storage_publish_change(app);
        break;
    case StorageCommandSDInfo:
        error = storage_resolve(app, data->sdinfo.path, data->sdinfo.thread_id, false, &storage);
        if(error == FSE_OK) {
            storage_data_timestamp(storage);
            error = storage->fs_api->storage.info(storage, data->sdinfo.info);
        }
        ret->error_value = error;
        break;
    case StorageCommandSDStatus:
        ret->error_value = storage_process_sd_status(app, &data->path);
        break;
    case StorageCommandBackupReadOnly:
        // Changes only the flag. Handles already open stay open, and their next write, truncate or
        // sync is refused by storage_of_open_file.
        app->storage[ST_BKP].read_only = data->backup_readonly.readonly;
        ret->bool_value = true;
        break;
    }

    kivo_string_reset(app->path_aliased);
    kivo_string_reset(app->path_storage);
    // This must stay the last step. Once the flag is set the caller may return and its argument
    // and answer records may be gone, so the answer has to be complete and nothing may use them
    // afterwards. It is reached for failed commands too, otherwise the caller would wait forever.
    kivo_thread_flags_set(message->caller, STORAGE_ANSWER_THREAD_FLAG);
}

} // extern "C"
