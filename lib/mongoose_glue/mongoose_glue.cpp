/* The web library's platform hooks. */
#include "mongoose_glue.h"

#include <kivo.h>
#include <kivo_hal_random.h>
#include <storage/storage.h>

#define TAG "MongooseGlue"

namespace {

/* The storage record, open for the length of one file operation. */
class StorageRecord {
  public:
    // Opening here and closing in the destructor ties the pair to a scope, so an early return such
    // as the one in fs_stat still gives the record back.
    StorageRecord()
        : storage_(static_cast<Storage*>(kivo_record_open(RECORD_STORAGE))) {
    }
    ~StorageRecord() {
        kivo_record_close(RECORD_STORAGE);
    }
    // A copy would close the record a second time for a single open.
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const {
        return storage_;
    }

  private:
    Storage* storage_;
};

// Mongoose reads 0 as "no such path" and other results as flags. When the first stat fails, *size
// and *mtime stay untouched; either pointer may be null.
int fs_stat(const char* path, size_t* size, time_t* mtime) {
    KIVO_LOG_D(TAG, "fs_stat: %s", path);
    StorageRecord storage;
    FileInfo info = {};
    if(storage_common_stat(storage.get(), path, &info) != FSE_OK) return 0;
    uint32_t timestamp = 0;
    // A missing timestamp does not fail the call: the entry is still reported, with an mtime of 0.
    if(storage_common_timestamp(storage.get(), path, &timestamp) != FSE_OK) timestamp = 0;
    if(size) *size = (uint32_t)info.size;
    if(mtime) *mtime = (time_t)(uint64_t)timestamp;
    return MG_FS_READ | MG_FS_WRITE | (file_info_is_dir(&info) ? MG_FS_DIR : 0);
}

// Calls fn once per entry before returning. The name sits in one stack buffer that the next read
// overwrites, so fn must copy what it wants to keep. A directory that cannot be opened produces no
// calls.
void fs_list(const char* path, void (*fn)(const char*, void*), void* userdata) {
    KIVO_LOG_D(TAG, "fs_list: %s", path);
    StorageRecord storage;
    File* dir = storage_file_alloc(storage.get());
    if(storage_dir_open(dir, path)) {
        char name[255];
        FileInfo info;
        while(storage_dir_read(dir, &info, name, sizeof(name))) fn(name, userdata);
    }
    storage_dir_close(dir);
    storage_file_free(dir);
}

// The File returned is the fd handed to the read, write and seek hooks; it stays allocated until
// fs_close closes and frees it.
void* fs_open(const char* path, int flags) {
    KIVO_LOG_D(TAG, "fs_open: %s (flags: 0x%x)", path, (unsigned)flags);
    if(flags & MG_FS_DIR) {
        KIVO_LOG_W(TAG, "TODO: %s MG_FS_DIR", "fs_open");
        return nullptr;
    }
    StorageRecord storage;
    File* file = storage_file_alloc(storage.get());
    bool write = (flags & MG_FS_WRITE) != 0;
    if(!storage_file_open(
           file, path, write ? FSAM_READ_WRITE : FSAM_READ, write ? FSOM_OPEN_APPEND : FSOM_OPEN_EXISTING)) {
        // A failed open still goes through close before the handle is freed, the same order as in
        // fs_list.
        storage_file_close(file);
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

void fs_close(void* fd) {
    KIVO_LOG_D(TAG, "fs_close: fd=%p", fd);
    File* file = static_cast<File*>(fd);
    storage_file_close(file);
    storage_file_free(file);
}

size_t fs_read(void* fd, void* buf, size_t len) {
    size_t result = storage_file_read(static_cast<File*>(fd), buf, len);
    KIVO_LOG_T(TAG, "fs_read: fd=%p, len=%zu, result=%zu", fd, len, result);
    return result;
}

// A short count goes back to the caller as it is; nothing here retries the rest.
size_t fs_write(void* fd, const void* buf, size_t len) {
    KIVO_LOG_T(TAG, "fs_write: fd=%p, len=%zu", fd, len);
    size_t result = storage_file_write(static_cast<File*>(fd), buf, len);
    KIVO_LOG_T(TAG, "fs_write: result=%zu", result);
    return result;
}

size_t fs_seek(void* fd, size_t offset) {
    // The storage service's success flag, not a position.
    size_t result = storage_file_seek(static_cast<File*>(fd), (uint32_t)offset, true) ? 1 : 0;
    KIVO_LOG_D(TAG, "fs_seek: fd=%p, offset=%zu, result=%zu", fd, offset, result);
    return result;
}

bool fs_rename(const char* from, const char* to) {
    KIVO_LOG_D(TAG, "fs_rename: %s -> %s", from, to);
    KIVO_LOG_W(TAG, "TODO: %s", "fs_rename");
    return false;
}

bool fs_remove(const char* path) {
    KIVO_LOG_D(TAG, "fs_remove: %s", path);
    StorageRecord storage;
    return storage_common_remove(storage.get(), path) == FSE_OK;
}

// A status other than FSE_OK comes back as plain false, so the log line is the one place that
// shows the code.
bool fs_mkdir(const char* path) {
    KIVO_LOG_D(TAG, "fs_mkdir: %s", path);
    StorageRecord storage;
    FS_Error status = storage_common_mkdir(storage.get(), path);
    KIVO_LOG_D(TAG, "fs_mkdir: result=%d", (int)status);
    return status == FSE_OK;
}

// The initialiser is positional and must follow the member order of struct mg_fs. fs_remove and
// fs_mkdir share a signature, so swapping them would still compile.
const struct mg_fs mg_fs_orvan = {
    fs_stat, fs_list, fs_open, fs_close, fs_read, fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir};

struct LogStyle {
    const char* colour;
    const char* letter;
};

LogStyle log_style(int level) {
    switch(level) {
    case MG_LL_ERROR: return {"\033[0;31m", "E"};
    case MG_LL_INFO: return {"\033[0;32m", "I"};
    case MG_LL_DEBUG: return {"\033[0;34m", "D"};
    case MG_LL_VERBOSE: return {"\033[0;35m", "T"};
    default: return {"\033[0m", " "};
    }
}

} // namespace

extern "C" {

struct mg_fs* http_fs_get(void) {
    // Mongoose's options take the table without const; nobody writes it.
    return const_cast<struct mg_fs*>(&mg_fs_orvan);
}

// The tick is passed on unscaled, which gives milliseconds as long as one tick lasts one
// millisecond.
uint64_t mg_millis(void) {
    return (uint64_t)kivo_get_tick();
}

bool mg_random(void* buf, size_t len) {
    kivo_hal_random_fill_buf(static_cast<uint8_t*>(buf), (uint32_t)len);
    return true;
}

void mg_log_prefix(int level, const char* file, int line, const char* fname) {
    (void)file;
    LogStyle style = log_style(level);
    // Raw: Mongoose filters by its own level, not the system's.
    KivoString* text = kivo_string_alloc_printf(
        "%lu %s[%s][%s] \033[0m", (unsigned long)kivo_get_tick(), style.colour, style.letter, "Mongoose");
    kivo_string_cat_printf(text, "%s:%u ", fname, (unsigned)line);
    kivo_log_puts(kivo_string_get_cstr(text));
    kivo_string_free(text);
}

void mg_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    KivoString* text = kivo_string_alloc_vprintf(fmt, ap);
    va_end(ap);
    kivo_string_cat_str(text, "\r\n");
    kivo_log_puts(kivo_string_get_cstr(text));
    kivo_string_free(text);
}

} // extern "C"
