/*
 * Gives the C library's numbered file calls a path to the storage service by keeping a growing
 * table from descriptor to File handle. _open converts the flags, opens a handle and files it in
 * the table; the other calls look the handle up by number and pass the work on, and _close takes
 * it out again. One mutex guards the table, and it is held for the table access, not during the
 * storage calls. storage_posix_init must run before the first _open, because both the mutex and
 * the service pointer come from it.
 */
#include "storage_posix.h"

#include "storage_i.h"

#include <sys/stat.h>

#include <cstring>

#define TAG "StoragePosix"

#define STORAGE_POSIX_MAX_FILES 65535

namespace {

struct PosixState {
    Storage* storage;
    KivoMutex* mutex;
    File** files; /* indexed by descriptor; null: free */
    size_t capacity;
};

PosixState g_posix;

// Holds the table mutex for the length of a scope, so the early returns in the descriptor
// functions release it too.
class PosixLock {
  public:
    PosixLock() {
        kivo_check(g_posix.mutex);
        kivo_check(kivo_mutex_acquire(g_posix.mutex, KivoWaitForever) == KivoStatusOk);
    }
    ~PosixLock() {
        kivo_check(kivo_mutex_release(g_posix.mutex) == KivoStatusOk);
    }
    // A copy would release the mutex a second time in its destructor.
    PosixLock(const PosixLock&) = delete;
    PosixLock& operator=(const PosixLock&) = delete;
};

// With eight handles open in slots 0 to 7, the search stops at 8, which equals the capacity; the
// table grows to 16 and 8 is returned.
int descriptor_add(File* file) {
    PosixLock lock;
    size_t fd = 0;
    while(fd < g_posix.capacity && g_posix.files[fd]) fd++;
    // Tested before growing, so the highest descriptor handed out is 65534 and a full table gives
    // -1.
    if(fd >= STORAGE_POSIX_MAX_FILES) return -1;
    if(fd == g_posix.capacity) {
        size_t capacity = g_posix.capacity ? g_posix.capacity * 2 : 8;
        g_posix.files = static_cast<File**>(kivo_realloc(g_posix.files, capacity * sizeof(File*)));
        // Reallocation leaves the added slots undefined, and a null slot is what marks a
        // descriptor as free.
        for(size_t i = g_posix.capacity; i < capacity; i++) g_posix.files[i] = nullptr;
        g_posix.capacity = capacity;
    }
    g_posix.files[fd] = file;
    return static_cast<int>(fd);
}

File* descriptor_get(int fd) {
    PosixLock lock;
    if(fd < 0 || static_cast<size_t>(fd) >= g_posix.capacity) return nullptr;
    return g_posix.files[fd];
}

// Reads and clears the slot under one lock, so two closes of the same number cannot both receive
// the handle.
File* descriptor_take(int fd) {
    PosixLock lock;
    if(fd < 0 || static_cast<size_t>(fd) >= g_posix.capacity) return nullptr;
    File* file = g_posix.files[fd];
    g_posix.files[fd] = nullptr;
    return file;
}

// O_EXCL outranks O_TRUNC, and both matter here only together with O_CREAT. O_TRUNC alone gives a
// plain open of an existing file, which _open then truncates.
FS_OpenMode open_mode_of(int flags) {
    if(flags & STORAGE_POSIX_O_CREAT) {
        if(flags & STORAGE_POSIX_O_EXCL) return FSOM_CREATE_NEW;
        if(flags & STORAGE_POSIX_O_TRUNC) return FSOM_CREATE_ALWAYS;
        return FSOM_OPEN_ALWAYS;
    }
    return FSOM_OPEN_EXISTING;
}

} // namespace

extern "C" {

void storage_posix_init(Storage* storage) {
    g_posix.storage = storage;
    // The mutex outlives storage_posix_deinit, so a second init reuses it.
    if(!g_posix.mutex) g_posix.mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
}

void storage_posix_deinit(void) {
    if(g_posix.files) kivo_free(g_posix.files);
    g_posix.files = nullptr;
    g_posix.capacity = 0;
    g_posix.storage = nullptr;
}

int _open(const char* name, int flags, int mode) {
    (void)mode;
    kivo_check(name && g_posix.storage);
    // O_RDONLY is 0 and cannot be tested as a bit, so reading is the starting value.
    FS_AccessMode access_mode = FSAM_READ;
    if(flags & STORAGE_POSIX_O_WRONLY) {
        access_mode = FSAM_WRITE;
    } else if(flags & STORAGE_POSIX_O_RDWR) {
        access_mode = FSAM_READ_WRITE;
    }
    FS_OpenMode open_mode = open_mode_of(flags);

    File* file = storage_file_alloc(g_posix.storage);
    bool ok = storage_file_open(file, name, access_mode, open_mode);
    // FatFs has no truncating open of an existing file, nor appending writes:
    // both are done here once the file is open.
    if(ok && (flags & STORAGE_POSIX_O_TRUNC) && !(flags & STORAGE_POSIX_O_CREAT)) ok = storage_file_truncate(file);
    if(ok && (flags & STORAGE_POSIX_O_APPEND)) {
        ok = storage_file_seek(file, static_cast<uint32_t>(storage_file_size(file)), true);
    }
    // A failed open and a full table share the cleanup below; the error is logged before the
    // handle is freed.
    int fd = ok ? descriptor_add(file) : -1;
    if(fd < 0) {
        KIVO_LOG_T(
            TAG,
            "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d",
            name,
            flags,
            access_mode,
            open_mode,
            storage_file_get_error(file));
        storage_file_free(file);
        return -1;
    }
    KIVO_LOG_T(TAG, "Opened file %s, file %p", name, static_cast<void*>(file));
    return fd;
}

int _close(int file) {
    File* handle = descriptor_take(file);
    if(!handle) return -1;
    KIVO_LOG_T(TAG, "close %p", static_cast<void*>(handle));
    storage_file_close(handle);
    storage_file_free(handle);
    return 0;
}

int _read(int file, char* ptr, int len) {
    File* handle = descriptor_get(file);
    if(!handle || !ptr || len < 0) return -1;
    KIVO_LOG_T(TAG, "read %p, count %d", static_cast<void*>(handle), len);
    size_t read = storage_file_read(handle, ptr, static_cast<size_t>(len));
    // A short count with FSE_OK is passed on as it is, so reaching the end of the file is not
    // reported as a failure.
    return storage_file_get_error(handle) == FSE_OK ? static_cast<int>(read) : -1;
}

int _write(int file, const char* ptr, int len) {
    File* handle = descriptor_get(file);
    if(!handle || !ptr || len < 0) return -1;
    KIVO_LOG_T(TAG, "write %p, count %d", static_cast<void*>(handle), len);
    size_t written = storage_file_write(handle, ptr, static_cast<size_t>(len));
    return storage_file_get_error(handle) == FSE_OK ? static_cast<int>(written) : -1;
}

int _lseek(int file, int ptr, int dir) {
    File* handle = descriptor_get(file);
    if(!handle) return -1;
    KIVO_LOG_T(TAG, "lseek %p, pos %d, whence %d", static_cast<void*>(handle), ptr, dir);
    // Computed in 64 bits so that adding the offset cannot overflow. In a file of 100 bytes, an
    // offset of -10 from the end gives 90, while -101 gives -1 and is refused below.
    int64_t target = 0;
    switch(dir) {
    case STORAGE_POSIX_SEEK_SET:
        target = ptr;
        break;
    case STORAGE_POSIX_SEEK_CUR:
        target = static_cast<int64_t>(storage_file_tell(handle)) + ptr;
        break;
    case STORAGE_POSIX_SEEK_END:
        target = static_cast<int64_t>(storage_file_size(handle)) + ptr;
        break;
    default:
        return -1;
    }
    if(target < 0 || target > UINT32_MAX) return -1;
    if(!storage_file_seek(handle, static_cast<uint32_t>(target), true)) return -1;
    return static_cast<int>(storage_file_tell(handle));
}

int _fstat(int file, struct stat* st) {
    File* handle = descriptor_get(file);
    if(!handle || !st) return -1;
    KIVO_LOG_T(TAG, "fstat %p", static_cast<void*>(handle));
    memset(st, 0, sizeof(*st));
    st->st_mode = S_IFREG;
    st->st_size = static_cast<off_t>(storage_file_size(handle));
    return 0;
}

int _isatty(int file) {
    (void)file;
    // No descriptor here is a terminal, whatever its number.
    return 0;
}

} // extern "C"
