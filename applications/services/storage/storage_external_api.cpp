/* The callers' side: every call is a message to the storage thread and a wait
 * for its answer. Copy, rename and the simple helpers are built from calls. */
#include "storage_message.h"
#include "storage_recovery.h"

#include <toolbox/dir_walk.h>
#include <toolbox/stream/file_stream.h>

#include <cstring>

// Callers fill an SAData with arguments and a zeroed SAReturn, and storage_call hands both to the
// storage thread and blocks until it signals back, so they can live on the caller's stack. A File
// handle carries its state between calls: type says whether a close is owed, and error_id tells
// why an operation fell short. Opening a file or directory adds a retry loop driven by the close
// events on the service's pubsub. Larger jobs, such as copying a tree, renaming and recursive
// removal, run in the calling thread as many separate messages, so they are not atomic and can
// stop halfway.
#define TAG "StorageApi"

/* Read and write messages carry at most this many bytes. */
#define MAX_RW_PIECE UINT16_MAX

namespace {

// Blocks with no timeout, once for room in the queue and once for the answer. Because it does not
// return before the answer, the storage thread can write through data and ret while they sit on
// the caller's stack. A path, buffer or out-pointer placed in data needs to stay valid for just as
// long, and no longer.
void storage_call(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    kivo_check(storage);
    // The storage thread would wait for its own answer.
    kivo_check(kivo_thread_get_current_id() != storage->thread_id);
    // The sender's thread id goes along because the answer arrives as a flag on that thread, which
    // is what the wait below sleeps on.
    StorageMessage message = {kivo_thread_get_current_id(), command, data, ret};
    kivo_check(kivo_message_queue_put(storage->message_queue, &message, KivoWaitForever) == KivoStatusOk);
    uint32_t flags = kivo_thread_flags_wait(STORAGE_ANSWER_THREAD_FLAG, KivoFlagWaitAny, KivoWaitForever);
    // A failed wait comes back as a value with the error bit set. Going on after it would let this
    // stack frame disappear while the storage thread may still be writing to ret, so it stops here
    // instead.
    kivo_check(!(flags & KivoFlagError) && (flags & STORAGE_ANSWER_THREAD_FLAG));
}

// Shared by the commands whose sole argument is a path and whose result is an FS_Error. The null
// check on the path happens here, so those wrappers do not repeat it.
FS_Error storage_path_call(Storage* storage, StorageCommand command, const char* path) {
    kivo_check(path);
    SAData data = {};
    data.path = {path, kivo_thread_get_current_id()};
    SAReturn ret = {};
    storage_call(storage, command, &data, &ret);
    return ret.error_value;
}

// Shared by the commands that need just the handle. The caller passes its own ret because the
// results differ in kind: bool_value for a close, uint64_value for a size.
void storage_file_call(File* file, StorageCommand command, SAReturn* ret) {
    kivo_check(file);
    SAData data = {};
    data.file.file = file;
    storage_call(file->storage, command, &data, ret);
}

// The context is the event flag created in storage_open_waiting. File and directory closes both
// count, since either may release what the waiting open needs; other events leave the flag alone.
void storage_close_event_callback(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        kivo_event_flag_set(static_cast<KivoEventFlag*>(context), 1);
    }
}

// Makes a single attempt. The storage thread's verdict on who holds the file comes back inside
// data, so it is copied out after the call, before data goes out of scope.
bool storage_file_open_once(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode, bool* held_by_caller) {
    SAData data = {};
    data.fopen = {file, path, access_mode, open_mode, kivo_thread_get_current_id(), false};
    SAReturn ret = {};
    // Set before the outcome is known and left as it is on failure. A handle whose open failed
    // therefore still counts as open, and is due a close before it is used again or freed.
    file->type = FileTypeOpenFile;
    storage_call(file->storage, StorageCommandFileOpen, &data, &ret);
    *held_by_caller = data.fopen.held_by_caller;
    return ret.bool_value;
}

// The directory counterpart of storage_file_open_once, with the same rule: type becomes
// FileTypeOpenDir even if the open fails, so that the matching close is chosen later.
bool storage_dir_open_once(File* file, const char* path, bool* held_by_caller) {
    SAData data = {};
    data.dopen = {file, path, kivo_thread_get_current_id(), false};
    SAReturn ret = {};
    file->type = FileTypeOpenDir;
    storage_call(file->storage, StorageCommandDirOpen, &data, &ret);
    *held_by_caller = data.dopen.held_by_caller;
    return ret.bool_value;
}

/* Retries `open` after every close on the service for as long as another
 * thread's handle is in the way. */
template <class Open> bool storage_open_waiting(File* file, Open open) {
    KivoEventFlag* closed = kivo_event_flag_alloc();
    KivoPubSub* pubsub = storage_get_pubsub(file->storage);
    // Subscribing comes before the first attempt. If it came after a failed one, a close falling
    // between the two would go unnoticed and the wait below might last for ever.
    KivoPubSubSubscription* subscription = kivo_pubsub_subscribe(pubsub, storage_close_event_callback, closed);
    bool result = false;
    for(;;) {
        bool held_by_caller = false;
        result = open(&held_by_caller);
        // Waits just for FSE_ALREADY_OPEN caused by another thread. If the calling thread holds
        // the handle itself, it would sleep here and could not reach its own close, so the error
        // is returned at once.
        if(result || file->error_id != FSE_ALREADY_OPEN || held_by_caller) break;
        // The close of an unrelated file wakes this wait as well. That is harmless: the next
        // attempt fails with FSE_ALREADY_OPEN again and the loop goes back to waiting.
        kivo_event_flag_wait(closed, 1, KivoFlagWaitAny, KivoWaitForever);
    }
    // The subscription has to end before the flag is freed, because the callback sets that flag
    // through its context pointer.
    kivo_pubsub_unsubscribe(pubsub, subscription);
    kivo_event_flag_free(closed);
    return result;
}

// Sends one read message. The length and the returned count are 16 bits wide, which is why
// storage_file_read splits larger requests.
uint16_t storage_file_read_piece(File* file, void* buff, uint16_t bytes_to_read) {
    SAData data = {};
    data.fread = {file, buff, bytes_to_read};
    SAReturn ret = {};
    storage_call(file->storage, StorageCommandFileRead, &data, &ret);
    return ret.uint16_value;
}

uint16_t storage_file_write_piece(File* file, const void* buff, uint16_t bytes_to_write) {
    SAData data = {};
    data.fwrite = {file, buff, bytes_to_write};
    SAReturn ret = {};
    storage_call(file->storage, StorageCommandFileWrite, &data, &ret);
    return ret.uint16_value;
}

// Copies one file through two streams and reports the first error found, the source's before the
// target's. The target is opened with FSOM_CREATE_NEW, so an existing file is not overwritten;
// storage_common_rename removes it beforehand for that reason.
FS_Error storage_copy_file(Storage* storage, const char* old_path, const char* new_path) {
    Stream* stream_from = file_stream_alloc(storage);
    Stream* stream_to = file_stream_alloc(storage);
    // Starts as true so that a failed open, which skips the copy, is reported with its stream's
    // own error and not as a cut copy.
    bool whole = true;
    do {
        if(!file_stream_open(stream_from, old_path, FSAM_READ, FSOM_OPEN_EXISTING)) break;
        if(!file_stream_open(stream_to, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) break;
        whole = stream_copy_full(stream_from, stream_to) == stream_size(stream_from);
    } while(false);
    FS_Error error = file_stream_get_error(stream_from);
    if(error == FSE_OK) error = file_stream_get_error(stream_to);
    // A full volume takes fewer bytes without an error; a cut copy must not
    // pass for a whole one (a rename would then remove the only whole file).
    if(error == FSE_OK && !whole) error = FSE_DENIED;
    stream_free(stream_from);
    stream_free(stream_to);
    return error;
}

// Creates the target directory first, then recreates each entry the walk reports below it. It
// relies on the walk giving a directory before its contents, because a file can be copied only
// once its parent exists. On failure it stops and leaves what was copied so far in place.
FS_Error storage_copy_dir(Storage* storage, const char* old_path, const char* new_path) {
    FS_Error error = storage_common_mkdir(storage, new_path);
    if(error != FSE_OK) return error;

    DirWalk* dir_walk = dir_walk_alloc(storage);
    KivoString* path = kivo_string_alloc();
    KivoString* target = kivo_string_alloc();
    FileInfo fileinfo;
    size_t old_length = strlen(old_path);
    if(dir_walk_open(dir_walk, old_path)) {
        for(;;) {
            DirWalkResult result = dir_walk_read(dir_walk, path, &fileinfo);
            // The normal end of the walk. error is still FSE_OK here, as a failed mkdir or copy
            // would have left the loop earlier.
            if(result == DirWalkLast) break;
            if(result == DirWalkError) {
                error = dir_walk_get_error(dir_walk);
                break;
            }
            // Swaps the source prefix for the target. With old_path "/ext/a" (length 6) and
            // new_path "/ext/b", the entry "/ext/a/x/y.txt" leaves "/x/y.txt" after the offset and
            // becomes "/ext/b/x/y.txt".
            kivo_string_printf(target, "%s%s", new_path, kivo_string_get_cstr(path) + old_length);
            if(file_info_is_dir(&fileinfo)) {
                error = storage_common_mkdir(storage, kivo_string_get_cstr(target));
            } else {
                error = storage_copy_file(storage, kivo_string_get_cstr(path), kivo_string_get_cstr(target));
            }
            if(error != FSE_OK) break;
        }
    } else {
        error = dir_walk_get_error(dir_walk);
    }
    dir_walk_close(dir_walk);
    dir_walk_free(dir_walk);
    kivo_string_free(path);
    kivo_string_free(target);
    return error;
}

// The comparison is made by the storage thread and not on the raw strings here. With check_subdir
// set, a path2 beneath path1 matches too, so the order matters: the callers pass the source first
// and the target second.
bool storage_equivalent_path_ex(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    kivo_check(path1 && path2);
    SAData data = {};
    data.cequivpath = {path1, path2, check_subdir, kivo_thread_get_current_id()};
    SAReturn ret = {};
    storage_call(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

} // namespace

extern "C" {

/* ---- handles ---- */

File* storage_file_alloc(Storage* storage) {
    // No message is sent: a new handle is just memory tied to one Storage, marked closed. The
    // caller owns it and gives it back through storage_file_free.
    kivo_check(storage);
    File* file = static_cast<File*>(kivo_malloc(sizeof(File)));
    file->type = FileTypeClosed;
    file->storage = storage;
    KIVO_LOG_T(TAG, "File/Dir %p alloc", static_cast<void*>(file));
    return file;
}

void storage_file_free(File* file) {
    kivo_check(file);
    // Closes whatever is still owed, including a handle whose open failed, since its type was set
    // before the attempt. Callers can thus free a handle on each path without closing it first.
    if(storage_file_is_open(file)) {
        if(storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    KIVO_LOG_T(TAG, "File/Dir %p free", static_cast<void*>(file));
    kivo_free(file);
}

// Looks at the local type and asks the storage thread nothing. It means "a close is due" and stays
// true after a failed open, so the result of the open call is what tells success.
bool storage_file_is_open(File* file) {
    kivo_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    kivo_check(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    kivo_check(file);
    return file->error_id;
}

int32_t storage_file_get_internal_error(File* file) {
    kivo_check(file);
    return file->internal_error_id;
}

const char* storage_file_get_error_desc(File* file) {
    kivo_check(file);
    return storage_error_get_desc(file->error_id);
}

/* ---- files ---- */

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    kivo_check(file && path);
    // May block for as long as another thread keeps the file open. The lambda captures by
    // reference, which holds because storage_open_waiting finishes with it before returning.
    bool result = storage_open_waiting(file, [&](bool* held_by_caller) {
        return storage_file_open_once(file, path, access_mode, open_mode, held_by_caller);
    });
    KIVO_LOG_T(
        TAG,
        "File %p - %p open (%s)",
        static_cast<void*>(file),
        reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)),
        path);
    return result;
}

bool storage_file_close(File* file) {
    SAReturn ret = {};
    storage_file_call(file, StorageCommandFileClose, &ret);
    KIVO_LOG_T(
        TAG,
        "File %p - %p closed",
        static_cast<void*>(file),
        reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)));
    // The handle counts as closed whatever the storage thread answered, so storage_file_free will
    // not send a second close. A failed close shows only in the return value and the handle's
    // error.
    file->type = FileTypeClosed;
    return ret.bool_value;
}

// Splits the request into messages of up to 65535 bytes: 100000 bytes go as 65535 and then 34465.
// The result can be smaller than asked for, either at the end of the file or after an error;
// storage_file_get_error tells the two apart.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    kivo_check(file && buff);
    uint8_t* data = static_cast<uint8_t*>(buff);
    size_t total = 0;
    do {
        // The minimum is taken as size_t and narrowed afterwards. Narrowing first would turn a
        // remainder of 65536 into 0.
        uint16_t piece = static_cast<uint16_t>(KIVO_MIN(bytes_to_read - total, static_cast<size_t>(MAX_RW_PIECE)));
        uint16_t moved = storage_file_read_piece(file, data + total, piece);
        total += moved;
        // A short piece ends the loop even without an error, as there is nothing more to read. The
        // bytes already received stay counted in total.
        if(file->error_id != FSE_OK || moved < piece) break;
    } while(total < bytes_to_read);
    return total;
}

// Uses the same pieces as storage_file_read. A result below bytes_to_write can come with error_id
// at FSE_OK when the volume is full, so callers need to compare the count and not just the error.
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    kivo_check(file && buff);
    const uint8_t* data = static_cast<const uint8_t*>(buff);
    size_t total = 0;
    do {
        uint16_t piece = static_cast<uint16_t>(KIVO_MIN(bytes_to_write - total, static_cast<size_t>(MAX_RW_PIECE)));
        uint16_t moved = storage_file_write_piece(file, data + total, piece);
        total += moved;
        if(file->error_id != FSE_OK || moved < piece) break;
    } while(total < bytes_to_write);
    return total;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    kivo_check(file);
    SAData data = {};
    data.fseek = {file, offset, from_start};
    SAReturn ret = {};
    storage_call(file->storage, StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_tell(File* file) {
    SAReturn ret = {};
    storage_file_call(file, StorageCommandFileTell, &ret);
    return ret.uint64_value;
}

bool storage_file_truncate(File* file) {
    SAReturn ret = {};
    storage_file_call(file, StorageCommandFileTruncate, &ret);
    return ret.bool_value;
}

uint64_t storage_file_size(File* file) {
    SAReturn ret = {};
    storage_file_call(file, StorageCommandFileSize, &ret);
    return ret.uint64_value;
}

bool storage_file_sync(File* file) {
    SAReturn ret = {};
    storage_file_call(file, StorageCommandFileSync, &ret);
    return ret.bool_value;
}

bool storage_file_eof(File* file) {
    SAReturn ret = {};
    storage_file_call(file, StorageCommandFileEof, &ret);
    return ret.bool_value;
}

// True for something that exists and is not a directory. A stat that fails for whatever reason
// gives false, and the order of the && keeps the unfilled fileinfo from being read in that case.
bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo fileinfo;
    return storage_common_stat(storage, path, &fileinfo) == FSE_OK && !file_info_is_dir(&fileinfo);
}

/* ---- directories ---- */

bool storage_dir_open(File* file, const char* path) {
    kivo_check(file && path);
    // Waits for other threads in the same way as storage_file_open. After a false result the
    // handle still needs storage_dir_close before the next open.
    bool result = storage_open_waiting(
        file, [&](bool* held_by_caller) { return storage_dir_open_once(file, path, held_by_caller); });
    KIVO_LOG_T(
        TAG,
        "Dir %p - %p open (%s)",
        static_cast<void*>(file),
        reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)),
        path);
    return result;
}

bool storage_dir_close(File* file) {
    SAReturn ret = {};
    storage_file_call(file, StorageCommandDirClose, &ret);
    KIVO_LOG_T(
        TAG,
        "Dir %p - %p closed",
        static_cast<void*>(file),
        reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)));
    // Clears the type even if the close failed, which lets the same handle be opened again, as the
    // recursive removal does for directory after directory.
    file->type = FileTypeClosed;
    return ret.bool_value;
}

// False means either the end of the listing or a failure. The handle's error separates them:
// storage_simply_remove_recursive takes FSE_NOT_EXIST as the end and everything else as a failure.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    kivo_check(file);
    SAData data = {};
    data.dread = {file, fileinfo, name, name_length};
    SAReturn ret = {};
    storage_call(file->storage, StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_rewind(File* file) {
    SAReturn ret = {};
    storage_file_call(file, StorageCommandDirRewind, &ret);
    return ret.bool_value;
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo fileinfo;
    return storage_common_stat(storage, path, &fileinfo) == FSE_OK && file_info_is_dir(&fileinfo);
}

/* ---- common ---- */

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    kivo_check(path && timestamp);
    SAData data = {};
    data.ctimestamp = {path, timestamp, kivo_thread_get_current_id()};
    SAReturn ret = {};
    storage_call(storage, StorageCommandCommonTimestamp, &data, &ret);
    return ret.error_value;
}

// fileinfo may be null when the caller just wants to know whether the path exists;
// storage_common_exists and storage_get_next_filename call it that way.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    kivo_check(path);
    SAData data = {};
    data.cstat = {path, fileinfo, kivo_thread_get_current_id()};
    SAReturn ret = {};
    storage_call(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return storage_path_call(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return storage_path_call(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(
    Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space, bool* is_read_only) {
    kivo_check(fs_path);
    SAData data = {};
    data.cfsinfo = {fs_path, total_space, free_space, is_read_only, kivo_thread_get_current_id()};
    SAReturn ret = {};
    storage_call(storage, StorageCommandCommonFSInfo, &data, &ret);
    return ret.error_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return storage_equivalent_path_ex(storage, path1, path2, false);
}

// Accepts files and directories alike, unlike storage_file_exists and storage_dir_exists.
bool storage_common_exists(Storage* storage, const char* path) {
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    kivo_check(old_path && new_path);
    FileInfo fileinfo;
    FS_Error error = storage_common_stat(storage, old_path, &fileinfo);
    if(error != FSE_OK) return error;
    if(file_info_is_dir(&fileinfo)) {
        // A copy into its own subtree would walk what it has just made, for
        // ever. (Onto itself, the target directory exists already.)
        if(storage_equivalent_path_ex(storage, old_path, new_path, true) &&
           !storage_common_equivalent_path(storage, old_path, new_path)) {
            return FSE_INVALID_NAME;
        }
        // A target equal to the source gets past the check above and is turned away here, when the
        // mkdir for it fails before the walk starts.
        return storage_copy_dir(storage, old_path, new_path);
    }
    return storage_copy_file(storage, old_path, new_path);
}

// Works as a copy followed by removal of the source, so it takes time and free space in proportion
// to the data. The source is touched only after the whole copy has succeeded.
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    kivo_check(old_path && new_path);
    FileInfo fileinfo;
    if(storage_common_stat(storage, old_path, &fileinfo) != FSE_OK) return FSE_INVALID_NAME;
    if(file_info_is_dir(&fileinfo)) {
        // Has to come before the removal further down, which would otherwise delete a plain file
        // to make way for a directory.
        if(storage_file_exists(storage, new_path)) return FSE_INVALID_NAME;
        // Onto itself, or into its own subtree: the removal would take the copy too.
        if(storage_equivalent_path_ex(storage, old_path, new_path, true)) return FSE_INVALID_NAME;
    } else if(storage_common_equivalent_path(storage, old_path, new_path)) {
        // Nothing to do, and going on would be harmful: the target removed in the next step would
        // be the source itself.
        return FSE_OK;
    }
    // Clears the way for FSOM_CREATE_NEW in the copy. The result is not checked, because a file
    // that stays makes the copy fail and that error is returned.
    if(storage_file_exists(storage, new_path)) storage_common_remove(storage, new_path);
    FS_Error error = storage_common_copy(storage, old_path, new_path);
    if(error != FSE_OK) return error;
    // FSE_INTERNAL here means the copy is complete but the source could not be fully removed, so
    // the data may exist in both places.
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

void storage_common_resolve_path(Storage* storage, KivoString* path) {
    kivo_check(path);
    SAData data = {};
    data.cresolvepath = {path, kivo_thread_get_current_id()};
    SAReturn ret = {};
    storage_call(storage, StorageCommandCommonResolvePath, &data, &ret);
}

/* ---- simple helpers ---- */

bool storage_simply_remove(Storage* storage, const char* path) {
    // A path that is already absent counts as removed, so repeating the call is harmless.
    FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

namespace {

/* "/ext" or "/bkp", with any trailing slashes: the walk below would empty the
 * whole volume before failing to remove its root. */
bool is_volume_root(const char* path) {
    // Trailing slashes are not counted: "/EXT//" has length 6 and is compared as its first 4
    // characters. The limit of 1 keeps a lone "/" from shrinking to nothing.
    size_t length = strlen(path);
    while(length > 1 && path[length - 1] == '/') length--;
    static const char* const kRoots[] = {STORAGE_EXT_PATH_PREFIX, STORAGE_BKP_PATH_PREFIX};
    for(const char* root : kRoots) {
        // Equal length is required, so "/ext/a" or "/extra" is not mistaken for the root "/ext".
        if(length != strlen(root)) continue;
        size_t i = 0;
        while(i < length && (path[i] | 0x20) == root[i]) i++; // the prefixes are lower case
        if(i == length) return true;
    }
    return false;
}

} // namespace

// Returns true once nothing is left at path. On a failure it stops at once, and whatever was
// removed before that stays removed.
bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    kivo_check(storage && path);
    if(is_volume_root(path)) {
        KIVO_LOG_E(TAG, "Refusing to remove the volume %s", path);
        return false;
    }
    // Settles the cheap cases without a walk: a file, an empty directory or a path that does not
    // exist.
    if(storage_simply_remove(storage, path)) return true;

    // Depth first without recursion: descend into the first subdirectory of a
    // listing, remove files on the way, remove a directory once it is empty.
    KivoString* current = kivo_string_alloc_set_str(path);
    KivoString* child = kivo_string_alloc();
    File* dir = storage_file_alloc(storage);
    char* name = static_cast<char*>(kivo_malloc(STORAGE_MAX_NAME_LENGTH + 1));
    FileInfo fileinfo;
    bool result = false;
    for(;;) {
        // The failed open has already marked the handle as a directory, so it is closed here
        // before leaving.
        if(!storage_dir_open(dir, kivo_string_get_cstr(current))) {
            storage_dir_close(dir);
            break;
        }
        bool descended = false;
        bool failed = false;
        while(storage_dir_read(dir, &fileinfo, name, STORAGE_MAX_NAME_LENGTH + 1)) {
            kivo_string_printf(child, "%s/%s", kivo_string_get_cstr(current), name);
            if(file_info_is_dir(&fileinfo)) {
                // Leaves the rest of this listing unread. Once the subdirectory is gone, the walk
                // returns to the parent and lists it afresh from the start, so no stack of
                // positions is needed.
                kivo_string_set(current, child);
                descended = true;
                break;
            }
            // An entry that stays (open, say) would bring the walk back here for ever.
            if(storage_common_remove(storage, kivo_string_get_cstr(child)) != FSE_OK) {
                failed = true;
                break;
            }
        }
        // The listing stopped without a descent or a failed removal, so the handle's error decides
        // whether it really ended. It is read before the close, which is another operation on the
        // same handle.
        if(!descended && !failed && storage_file_get_error(dir) != FSE_NOT_EXIST) failed = true;
        // Closed on each way out of the listing: the handle is reused for the next directory, and
        // this one should not be held open while it is being removed.
        storage_dir_close(dir);
        if(failed) break;
        if(descended) continue;
        if(storage_common_remove(storage, kivo_string_get_cstr(current)) != FSE_OK) break;
        // Reaching the starting path again means the whole tree is gone. The comparison works on
        // plain text because each descent appends "/name" and each ascent cuts exactly that off
        // again.
        if(kivo_string_equal_str(current, path)) {
            result = true;
            break;
        }
        // Back to the parent: in "/ext/a/b" the last slash is at index 6, and keeping 6 characters
        // gives "/ext/a".
        kivo_string_left(current, kivo_string_search_rchar(current, '/', 0));
    }
    kivo_free(name);
    storage_file_free(dir);
    kivo_string_free(child);
    kivo_string_free(current);
    return result;
}

// A directory that is already there counts as success, so callers can use this to make sure of it.
bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buffer_size) {
    kivo_check(storage && path && buffer && buffer_size > 0);
    // Together with the limit of buffer_size - 1 below, this keeps a zero byte after the data, so
    // text can be used as a C string. A 16-byte buffer takes at most 15 bytes of the file, and the
    // rest is left out without an error.
    memset(buffer, 0, buffer_size);
    File* file = storage_file_alloc(storage);
    size_t read = 0;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        read = storage_file_read(file, buffer, buffer_size - 1);
    }
    storage_file_free(file);
    // 0 stands for an empty file as well as for one that could not be opened or read.
    return read;
}

bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length) {
    kivo_check(storage && path && buffer);
    File* file = storage_file_alloc(storage);
    bool result = false;
    if(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        // Comparing the count catches a volume that fills up midway, which need not raise an
        // error. The shortened file is then left in place.
        result = storage_file_write(file, buffer, length) == length;
    }
    storage_file_free(file);
    return result;
}

// Finds a free name by trying the plain one and then counting up from 1. If "log.txt" and
// "log1.txt" exist in dirname, num ends at 2 and nextfilename becomes "log2", given a max_len
// above 3. The result has neither directory nor extension; the caller adds them.
void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    KivoString* nextfilename,
    uint8_t max_len) {
    kivo_check(dirname && filename && fileextension && nextfilename);
    KivoString* temp = kivo_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint32_t num = 0;
    while(storage_common_stat(storage, kivo_string_get_cstr(temp), nullptr) == FSE_OK) {
        num++;
        kivo_string_printf(temp, "%s/%s%lu%s", dirname, filename, static_cast<unsigned long>(num), fileextension);
    }
    if(num && max_len > strlen(filename)) {
        kivo_string_printf(nextfilename, "%s%lu", filename, static_cast<unsigned long>(num));
    } else {
        // Reached with num at 0 when the plain name is free, so no number is appended.
        kivo_string_printf(nextfilename, "%s", filename);
    }
    kivo_string_free(temp);
}

/* ---- SD card ---- */

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return storage_path_call(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_format_recovery(Storage* storage, const char* path) {
    return storage_path_call(storage, StorageCommandSDFormatRecovery, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return storage_path_call(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return storage_path_call(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return storage_path_call(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    kivo_check(path && info);
    SAData data = {};
    data.sdinfo = {path, info, kivo_thread_get_current_id()};
    SAReturn ret = {};
    storage_call(storage, StorageCommandSDInfo, &data, &ret);
    return ret.error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return storage_path_call(storage, StorageCommandSDStatus, path);
}

// The answer is waited for but not passed on, so the caller learns that the command was handled
// and not how it went.
void storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data = {};
    data.backup_readonly.readonly = readonly;
    SAReturn ret = {};
    storage_call(storage, StorageCommandBackupReadOnly, &data, &ret);
}

// Read straight from the Storage without a message. The pubsub stays the property of the service;
// a subscriber removes its own subscription, as storage_open_waiting does.
KivoPubSub* storage_get_pubsub(Storage* storage) {
    kivo_check(storage);
    return storage->pubsub;
}

} // extern "C"
