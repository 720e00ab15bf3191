// FatFs file and directory calls over host folders. Every call runs under one
// lock, as FatFs does with FF_FS_REENTRANT, so the simulator's control thread
// may change the card while the firmware works on it.
#include "ff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "ff_host.h"
#include "ff_path.h"
#include "ff_volume.h"

namespace fatfs_host {
namespace {

// Flags FatFs keeps in FIL.flag besides the open mode.
constexpr BYTE kSeekEnd = 0x20;
// Set when contents change or a file is created; sync_file clears it after stamping the
// modification time.
constexpr BYTE kModified = 0x40;

// Maps a failed host call to a FatFs result. Callers look the name up before making an entry, so
// EEXIST means a host entry the volume does not show holds the name; that is FR_DENIED, not
// FR_EXIST.
FRESULT create_error(int error) {
    switch (error) {
    case ENAMETOOLONG:
        return FR_INVALID_NAME;
    case EEXIST:
    case ENOTEMPTY:
    case ENOSPC:
    case EDQUOT:
    case EACCES:
    case EPERM:
    case EROFS:
    case EINVAL:
        return FR_DENIED;
    default:
        return FR_DISK_ERR;
    }
}

BYTE attr_of(const struct stat& st) {
    BYTE attr = S_ISDIR(st.st_mode) ? AM_DIR : AM_ARC;
    // Taken from the owner's write bit alone, whoever runs the simulator.
    if (!(st.st_mode & S_IWUSR)) attr |= AM_RDO;
    return attr;
}

void fill_info(FILINFO* fno, const std::string& host, const struct stat& st) {
    fno->fsize = S_ISDIR(st.st_mode) ? 0 : static_cast<FSIZE_t>(st.st_size);
    // The packed time has the date in the upper 16 bits and the time of day in the lower 16, which
    // the casts split.
    DWORD t = fattime_from_host(st.st_mtime);
    fno->fdate = static_cast<WORD>(t >> 16);
    fno->ftime = static_cast<WORD>(t);
    fno->fattrib = attr_of(st);
    fno->altname[0] = '\0';
    // Cut to leave room for the terminating NUL.
    size_t n = std::min(host.size(), sizeof(fno->fname) - 1);
    std::memcpy(fno->fname, host.data(), n);
    fno->fname[n] = '\0';
}

void set_times(int fd) {
    struct timespec times[2];
    // The access time stays as it is; only the modification time takes the firmware's clock.
    times[0].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = 0;
    times[1] = host_from_fattime(get_fattime());
    futimens(fd, times);
}

// --- sharing control (FF_FS_LOCK) ---

// acc: 0 read, 1 write, 2 remove or rename.
FRESULT share_check(const State& s, int volume, const Key& key, int acc) {
    // A limit of 0 switches sharing control off; share_add then records nothing either.
    if (s.lock_limit == 0) return FR_OK;
    auto it = s.shares.find({volume, key});
    // The table holds one entry per open object, not per handle, so another reader of an open file
    // needs no free entry. Removing or renaming takes no entry, so a full table does not stop it.
    if (it == s.shares.end()) return (s.shares.size() >= s.lock_limit && acc != 2) ? FR_TOO_MANY_OPEN_FILES : FR_OK;
    // An open object admits further readers only, and none while a writer has it.
    return (acc != 0 || it->second.writer) ? FR_LOCKED : FR_OK;
}

// For creating a file, where there is no key yet to give to share_check.
bool share_room(const State& s) {
    return s.lock_limit == 0 || s.shares.size() < s.lock_limit;
}

// Call after share_check has agreed: it tests nothing itself and relies on a writer being alone on
// its object.
void share_add(State& s, int volume, const Key& key, bool write) {
    if (s.lock_limit == 0) return;
    Share& share = s.shares[{volume, key}];
    if (write) {
        share.writer = true;
    } else {
        share.readers++;
    }
}

void share_remove(State& s, int volume, const Key& key) {
    auto it = s.shares.find({volume, key});
    if (it == s.shares.end()) return;
    // A writer is the sole holder, so its entry goes at once; readers count down and the last one
    // removes it.
    if (it->second.writer || --it->second.readers == 0) s.shares.erase(it);
}

// --- directory order ---

DirOrder& order_of(Volume& v, int dirfd, const Key& key) {
    // The order file is read only when a folder is first used; after that the copy in memory
    // leads. Without a file the list starts empty and order_sync fills it.
    auto [it, inserted] = v.orders.try_emplace(key);
    if (inserted) {
        std::string text;
        if (host_read_file(dirfd, kOrderFile, &text)) it->second.slots = order_parse(text);
    }
    return it->second;
}

void order_compact(DirOrder& order) {
    // An open listing keeps its place as an index into slots, so blanks must stay while one is
    // active. With a, b, c and the index at 2, erasing a would move c to 1 and the listing would
    // miss it.
    if (order.listings != 0) return;
    order.slots.erase(std::remove(order.slots.begin(), order.slots.end(), std::string()), order.slots.end());
}

bool folder_time(int dirfd, struct timespec* time) {
    struct stat st;
    if (fstat(dirfd, &st) != 0) return false;
    *time = st.st_mtim;
    return true;
}

// Remembers the folder's time after our own change, so that only changes made
// on the host behind our back make the next sync read the folder again.
void order_stamp(DirOrder& order, int dirfd) {
    // If the time can't be read, stamped becomes false and the next sync lists the folder again.
    order.stamped = folder_time(dirfd, &order.stamp);
}

// Entries gone from the host folder leave; entries the order does not know yet
// (copied in from the host) are appended by name.
void order_sync(DirOrder& order, int dirfd) {
    // An unchanged folder time means no entries came or went, which saves listing the folder on
    // each call.
    struct timespec now;
    if (order.stamped && folder_time(dirfd, &now) && now.tv_sec == order.stamp.tv_sec &&
        now.tv_nsec == order.stamp.tv_nsec) {
        return;
    }
    std::vector<HostEntry> entries;
    host_list(dirfd, &entries);
    // The set is sorted, which gives newly found entries their order by name when they are
    // appended below.
    std::set<std::string> present;
    for (const HostEntry& entry : entries) present.insert(entry.host);
    std::set<std::string> known;
    for (std::string& slot : order.slots) {
        if (slot.empty()) continue;
        if (present.count(slot)) {
            known.insert(slot);
        } else {
            // Blanked rather than erased, to keep the indexes of open listings; order_compact
            // drops blanks once that is allowed.
            slot.clear();
        }
    }
    for (const std::string& host : present) {
        if (!known.count(host)) order.slots.push_back(host);
    }
    order_compact(order);
    order_stamp(order, dirfd);
}

void order_save(DirOrder& order, int dirfd) {
    std::string text;
    for (const std::string& slot : order.slots) {
        if (!slot.empty()) text += slot + "\n";
    }
    // The entry itself is already made; a folder we cannot write to keeps the
    // order for this run only.
    host_write_file(dirfd, kOrderFile, text);
    // Stamped after the write, since making the order file can itself change the folder's time and
    // would look like a change from outside.
    order_stamp(order, dirfd);
}

void order_forget(DirOrder& order, const std::string& host) {
    for (std::string& slot : order.slots) {
        if (slot == host) slot.clear();
    }
}

// Call before making an entry in a folder, so entries copied in from the host
// keep their place before it.
void order_prepare(Volume& v, int dirfd, const Key& key) {
    order_sync(order_of(v, dirfd, key), dirfd);
}

// Call once the entry exists in the host folder. An older slot of the same name is blanked first,
// so the name appears once and at the end.
void order_add(Volume& v, int dirfd, const Key& key, const std::string& host) {
    DirOrder& order = order_of(v, dirfd, key);
    order_forget(order, host);
    order.slots.push_back(host);
    order_compact(order);
    order_save(order, dirfd);
}

// Call after the entry has left the folder. During an open listing it leaves a blank, which
// f_readdir skips.
void order_remove(Volume& v, int dirfd, const Key& key, const std::string& host) {
    DirOrder& order = order_of(v, dirfd, key);
    order_forget(order, host);
    order_compact(order);
    order_save(order, dirfd);
}

// --- path resolution ---

struct Found {
    Fd parent;             // directory holding the object (the volume folder for the root)
    Key parent_key{};
    bool root = false;     // the path names the volume's root directory
    Name name;             // last name as given
    bool exists = false;
    std::string host;      // its name in the host folder
    // For the root, the stat of the volume folder; otherwise that of the last name looked up.
    struct stat st{};
    // Lets f_rename see whether the new place lies inside the directory being moved.
    std::vector<Key> chain;  // directories walked from the volume root
};

// Walks the path one name at a time from the volume folder. A missing last name is still FR_OK
// with exists false, so callers that create can use parent and name; a missing or non-directory
// name before it is FR_NO_PATH. For a/b.txt, a becomes the parent and b.txt is only looked up.
FRESULT follow_path(const Volume& v, const char* path, Found* f) {
    // A duplicate, so that closing or moving parent leaves the volume's own descriptor open.
    f->parent.reset(fcntl(v.dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!f->parent || fstat(f->parent.get(), &f->st) != 0) return FR_DISK_ERR;
    f->parent_key = key_of(f->st);
    f->chain.push_back(f->parent_key);
    path_start(&path, &f->root);
    if (f->root) {
        f->exists = true;
        return FR_OK;
    }
    for (;;) {
        bool last = false;
        FRESULT res = path_segment(&path, &f->name, &last);
        if (res != FR_OK) return res;
        f->exists = host_find(f->parent.get(), f->name, &f->host, &f->st);
        if (last) return FR_OK;
        if (!f->exists || !S_ISDIR(f->st.st_mode)) return FR_NO_PATH;
        // O_NOFOLLOW keeps the walk inside the volume should the entry turn into a symbolic link
        // after the lookup.
        Fd sub(openat(f->parent.get(), f->host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) ? FR_NO_PATH : FR_DISK_ERR;
        // Replaced only now, because the openat above still needed the old parent.
        f->parent = std::move(sub);
        f->parent_key = key_of(f->st);
        f->chain.push_back(f->parent_key);
    }
}

// --- open objects ---

DWORD add_object(State& s, OpenObject object) {
    DWORD handle;
    // Handle 0 marks a closed object, and after the counter wraps a number may still be in use;
    // both are skipped.
    do {
        handle = s.next_handle++;
    } while (handle == 0 || s.objects.count(handle));
    s.objects.emplace(handle, std::move(object));
    return handle;
}

// Accepts an object only if its handle is known, belongs to the same file system and is of the
// wanted kind. The mount id must match too, so objects opened before a remount stay invalid. The
// output is written on success only.
FRESULT validate(State& s, const FFOBJID* obj, bool dir, OpenObject** out) {
    if (!obj || obj->host_handle == 0) return FR_INVALID_OBJECT;
    auto it = s.objects.find(obj->host_handle);
    if (it == s.objects.end() || it->second.fs != obj->fs || it->second.dir != dir) return FR_INVALID_OBJECT;
    if (!obj->fs || obj->fs->fs_type == 0 || obj->fs->id != obj->id) return FR_INVALID_OBJECT;
    *out = &it->second;
    return FR_OK;
}

// Works on objects that validate refuses as well, so that locks and descriptors are freed after an
// unmount. Erasing the entry closes the host descriptor it owns. The cleared handle makes a second
// close return FR_INVALID_OBJECT.
void release(State& s, FFOBJID* obj) {
    auto it = s.objects.find(obj->host_handle);
    if (it != s.objects.end() && it->second.fs == obj->fs) {
        if (it->second.shared) share_remove(s, it->second.volume, it->second.key);
        s.objects.erase(it);
    }
    obj->fs = nullptr;
    obj->host_handle = 0;
}

// A disk error sticks to the file, as FatFs's abort does.
FRESULT abort_file(FIL* fp, FRESULT res) {
    fp->err = static_cast<BYTE>(res);
    return res;
}

// Validates a file and its sticky error; gives its volume when usable.
FRESULT file_check(State& s, FIL* fp, OpenObject** object, Volume** volume) {
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(s, &fp->obj, false, object);
    if (res != FR_OK) return res;
    // An earlier disk error is returned before any new work, until the file is opened again.
    if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
    *volume = &s.volumes[(*object)->volume];
    return FR_OK;
}

// The caller must already hold the state mutex; it is not recursive, so locking here would
// deadlock f_close and f_sync. The data is in the host file by now, so only the modification time
// is left to set.
FRESULT sync_file(State& s, FIL* fp) {
    OpenObject* o = nullptr;
    Volume* v = nullptr;
    FRESULT res = file_check(s, fp, &o, &v);
    if (res != FR_OK) return res;
    if (fp->flag & kModified) {
        if (v->fault == FatfsHostFaultDamaged) return abort_file(fp, FR_DISK_ERR);
        set_times(o->fd.get());
        fp->flag &= static_cast<BYTE>(~kModified);
    }
    return FR_OK;
}

// Writes until count is reached, going on after short writes. A full host disk returns true with
// done below count, which f_write passes on as a short write; false is for other errors. In both
// cases done tells how much was written.
bool write_all(int fd, const BYTE* data, uint64_t count, uint64_t offset, uint64_t* done, bool* disk_full) {
    *done = 0;
    while (*done < count) {
        ssize_t n = pwrite(fd, data + *done, count - *done, static_cast<off_t>(offset + *done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) {
            *disk_full = true;
            return true;
        }
        // Zero counts as an error too, or the loop could run forever without progress.
        if (n <= 0) return false;
        *done += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace
}  // namespace fatfs_host

using namespace fatfs_host;

extern "C" {

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Cleared before anything can fail, so a FIL whose open failed is refused by later calls.
    fp->obj.fs = nullptr;
    fp->obj.host_handle = 0;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    int volume = 0;
    const char* p = path;
    FRESULT res = mount_volume(s, &p, &volume);
    if (res != FR_OK) return res;
    Volume& v = s.volumes[volume];
    Found f;
    res = follow_path(v, p, &f);
    // Any flag besides FA_READ counts, so FA_READ with FA_OPEN_ALWAYS also needs the file to
    // itself.
    bool write_access = (mode & ~FA_READ) != 0;
    if (res == FR_OK) {
        if (f.root) {
            res = FR_INVALID_NAME;
        } else if (!f.exists) {
            res = FR_NO_FILE;
        } else {
            res = share_check(s, volume, key_of(f.st), write_access ? 1 : 0);
        }
    }
    Fd fd;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res == FR_NO_FILE) {
            // share_check was skipped for a missing file, so room is tested here, before anything
            // is made on the host.
            if (!share_room(s)) return FR_TOO_MANY_OPEN_FILES;
            f.host = name_to_utf8(f.name);
            order_prepare(v, f.parent.get(), f.parent_key);
            // O_EXCL makes this fail if a host entry hidden from the volume has the name, instead
            // of opening it.
            fd.reset(openat(f.parent.get(), f.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!fd) return create_error(errno);
            if (fstat(fd.get(), &f.st) != 0) return FR_DISK_ERR;
            set_times(fd.get());
            order_add(v, f.parent.get(), f.parent_key, f.host);
            // Marks the file as new even for FA_OPEN_ALWAYS, so that kModified is set below. The
            // truncation is not reached, because fd is already open.
            mode |= FA_CREATE_ALWAYS;
            res = FR_OK;
        } else if (res == FR_OK) {
            // Tested before FA_CREATE_NEW, so an existing directory or read-only file gives
            // FR_DENIED rather than FR_EXIST.
            if (attr_of(f.st) & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            }
        }
    } else if (res == FR_OK) {
        if (S_ISDIR(f.st.st_mode)) {
            // Opening a directory as a file reports it as missing.
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (attr_of(f.st) & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) return res;
    if (!fd) {
        // FA_CREATE_ALWAYS needs a writable descriptor for ftruncate even when the caller did not
        // ask for FA_WRITE.
        int flags = (mode & (FA_WRITE | FA_CREATE_ALWAYS)) ? O_RDWR : O_RDONLY;
        fd.reset(openat(f.parent.get(), f.host.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return errno == EACCES ? FR_DENIED : FR_DISK_ERR;
        struct stat st;
        // The sharing check was made for the object found earlier; if the host swapped the entry
        // since, this is a different one and must not be used.
        if (fstat(fd.get(), &st) != 0 || !(st.st_dev == f.st.st_dev && st.st_ino == f.st.st_ino)) return FR_DISK_ERR;
        if ((mode & FA_CREATE_ALWAYS) && st.st_size > 0) {
            if (ftruncate(fd.get(), 0) != 0) return FR_DISK_ERR;
            // The old contents give their clusters back, so the free space is right for the writes
            // to come.
            release_used(v, clusters_for(static_cast<uint64_t>(st.st_size), cluster_bytes(v)));
            st.st_size = 0;
        }
        f.st = st;
    }
    Key key = key_of(f.st);
    // Recorded only after the last step that can return an error, so a failed open leaves no lock.
    share_add(s, volume, key, write_access);
    fp->obj.host_handle = add_object(s, OpenObject{volume, v.fs, std::move(fd), key, false, true});
    fp->obj.fs = v.fs;
    fp->obj.id = v.fs->id;
    fp->obj.attr = attr_of(f.st);
    fp->obj.stat = 0;
    fp->obj.objsize = static_cast<FSIZE_t>(f.st.st_size);
    fp->flag = mode;
    if (mode & FA_CREATE_ALWAYS) fp->flag |= kModified;
    fp->err = 0;
    // FA_OPEN_APPEND carries this bit: a file of 100 bytes then starts at position 100.
    fp->fptr = ((mode & kSeekEnd) && fp->obj.objsize > 0) ? fp->obj.objsize : 0;
    return FR_OK;
}

FRESULT f_close(FIL* fp) {
    if (!fp) return FR_INVALID_OBJECT;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    FRESULT res = sync_file(s, fp);
    // Unlike FatFs, the file is closed even when the sync failed, so that no
    // lock stays behind a handle the caller will drop anyway.
    release(s, &fp->obj);
    return res;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    // Zeroed first, so the count is right on each error return.
    if (br) *br = 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    OpenObject* o = nullptr;
    Volume* v = nullptr;
    FRESULT res = file_check(s, fp, &o, &v);
    if (res != FR_OK) return res;
    if (!br || (!buff && btr)) return FR_INVALID_PARAMETER;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    if (v->fault == FatfsHostFaultDamaged) return abort_file(fp, FR_DISK_ERR);
    // Can't wrap: seeking, writing and truncating all keep fptr at or below objsize.
    uint64_t remain = fp->obj.objsize - fp->fptr;
    // Reading past the end is no error: with 10 bytes, position 8 and a request for 4, it returns
    // FR_OK and 2 bytes.
    uint64_t count = std::min<uint64_t>(btr, remain);
    uint64_t done = 0;
    BYTE* out = static_cast<BYTE*>(buff);
    while (done < count) {
        ssize_t n = pread(o->fd.get(), out + done, count - done, static_cast<off_t>(fp->fptr + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return abort_file(fp, FR_DISK_ERR);
        if (n == 0) break;  // cut short on the host behind our back
        done += static_cast<uint64_t>(n);
    }
    fp->fptr += done;
    *br = static_cast<UINT>(done);
    return FR_OK;
}

// Running out of space is not an error code here: the result is FR_OK with *bw below btw, so
// callers must compare the two.
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if (bw) *bw = 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    OpenObject* o = nullptr;
    Volume* v = nullptr;
    FRESULT res = file_check(s, fp, &o, &v);
    if (res != FR_OK) return res;
    if (!bw || (!buff && btw)) return FR_INVALID_PARAMETER;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (v->fault == FatfsHostFaultDamaged) return abort_file(fp, FR_DISK_ERR);
    uint64_t pos = fp->fptr;
    uint64_t count = btw;
    if (fp->obj.fs->fs_type != FS_EXFAT && pos + count > 0xFFFFFFFF) count = 0xFFFFFFFF - pos;  // FAT's 4 GiB limit
    // A full volume ends the write at the end of the last cluster it could get.
    uint64_t cb = cluster_bytes(*v);
    uint64_t have = clusters_for(fp->obj.objsize, cb);
    // Space left is the rest of the file's last cluster plus the free clusters. With 4096-byte
    // clusters, a 5000-byte file and one free cluster, the limit is 12288, so a write of 10000
    // bytes at the end stores 7288.
    uint64_t limit = (have + free_clusters(*v)) * cb;
    count = pos >= limit ? 0 : std::min(count, limit - pos);
    uint64_t done = 0;
    bool disk_full = false;
    bool ok = write_all(o->fd.get(), static_cast<const BYTE*>(buff), count, pos, &done, &disk_full);
    uint64_t end = pos + done;
    // Only growth changes the size and the cluster count; overwriting existing bytes takes no
    // space.
    if (end > fp->obj.objsize) {
        v->used += clusters_for(end, cb) - have;
        fp->obj.objsize = end;
    }
    fp->fptr = end;
    fp->flag |= kModified;
    *bw = static_cast<UINT>(done);
    // Checked after the bookkeeping, so bytes that did reach the host are counted even when the
    // file is aborted.
    if (!ok) return abort_file(fp, FR_DISK_ERR);
    return FR_OK;
}

// FR_OK does not mean the position was reached: it may be clipped to the end of the file or to the
// space left. Callers that grow a file this way should compare fptr with what they asked for.
FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    OpenObject* o = nullptr;
    Volume* v = nullptr;
    FRESULT res = file_check(s, fp, &o, &v);
    if (res != FR_OK) return res;
    if (v->fault == FatfsHostFaultDamaged) return abort_file(fp, FR_DISK_ERR);
    if (fp->obj.fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFF) ofs = 0xFFFFFFFF;
    if (ofs > fp->obj.objsize) {
        if (!(fp->flag & FA_WRITE)) {
            ofs = fp->obj.objsize;  // reading: clipped at the end
        } else {
            // Writing: the file grows to the new position, as far as clusters last.
            uint64_t cb = cluster_bytes(*v);
            uint64_t have = clusters_for(fp->obj.objsize, cb);
            uint64_t limit = (have + free_clusters(*v)) * cb;
            if (ofs > limit) ofs = limit;
            if (ofs > fp->obj.objsize) {
                // On the host the added range reads as zeros.
                if (ftruncate(o->fd.get(), static_cast<off_t>(ofs)) != 0) return abort_file(fp, FR_DISK_ERR);
                v->used += clusters_for(ofs, cb) - have;
                fp->obj.objsize = ofs;
                fp->flag |= kModified;
            }
        }
    }
    fp->fptr = ofs;
    return FR_OK;
}

// Cuts the file at the current position; at the end of the file it changes nothing.
FRESULT f_truncate(FIL* fp) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    OpenObject* o = nullptr;
    Volume* v = nullptr;
    FRESULT res = file_check(s, fp, &o, &v);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (v->fault == FatfsHostFaultDamaged) return abort_file(fp, FR_DISK_ERR);
    if (fp->fptr < fp->obj.objsize) {
        if (ftruncate(o->fd.get(), static_cast<off_t>(fp->fptr)) != 0) return abort_file(fp, FR_DISK_ERR);
        uint64_t cb = cluster_bytes(*v);
        // Only whole clusters come back: with 4096-byte clusters, cutting 10000 bytes to 5000
        // frees one of three.
        release_used(*v, clusters_for(fp->obj.objsize, cb) - clusters_for(fp->fptr, cb));
        fp->obj.objsize = fp->fptr;
        fp->flag |= kModified;
    }
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return sync_file(s, fp);
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp) return FR_INVALID_OBJECT;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    dp->obj.fs = nullptr;
    dp->obj.host_handle = 0;
    int volume = 0;
    const char* p = path;
    FRESULT res = mount_volume(s, &p, &volume);
    if (res != FR_OK) return res;
    Volume& v = s.volumes[volume];
    Found f;
    res = follow_path(v, p, &f);
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res != FR_OK) return res;
    if (!f.exists || !S_ISDIR(f.st.st_mode)) return FR_NO_PATH;
    Fd fd;
    // The root is already open as parent. It takes no share entry, since f_unlink and f_rename
    // refuse the root anyway.
    if (f.root) {
        fd = std::move(f.parent);
    } else {
        if (share_check(s, volume, key_of(f.st), 0) == FR_TOO_MANY_OPEN_FILES) return FR_TOO_MANY_OPEN_FILES;
        fd.reset(openat(f.parent.get(), f.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return FR_NO_PATH;
    }
    Key key = key_of(f.st);
    DirOrder& order = order_of(v, fd.get(), key);
    // Picks up host changes before the first entry is read.
    order_sync(order, fd.get());
    // Holds back order_compact until f_closedir, so that dptr keeps pointing at the same place.
    order.listings++;
    if (!f.root) share_add(s, volume, key, false);
    dp->obj.host_handle = add_object(s, OpenObject{volume, v.fs, std::move(fd), key, true, !f.root});
    dp->obj.fs = v.fs;
    dp->obj.id = v.fs->id;
    dp->obj.attr = AM_DIR;
    dp->obj.stat = 0;
    dp->obj.objsize = 0;
    dp->dptr = 0;
    return FR_OK;
}

FRESULT f_closedir(DIR* dp) {
    if (!dp) return FR_INVALID_OBJECT;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    OpenObject* o = nullptr;
    FRESULT res = validate(s, &dp->obj, true, &o);
    if (res == FR_OK) {
        Volume& v = s.volumes[o->volume];
        // Looked up with find, because order_of would create and load an order again if it has
        // been dropped.
        auto it = v.orders.find(o->key);
        if (it != v.orders.end() && it->second.listings > 0) {
            it->second.listings--;
            // With the last listing closed, the blanks collected meanwhile can go.
            order_compact(it->second);
        }
    }
    // Runs for invalid objects too, so that nothing stays registered after an unmount.
    release(s, &dp->obj);
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    if (!dp) return FR_INVALID_OBJECT;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    OpenObject* o = nullptr;
    FRESULT res = validate(s, &dp->obj, true, &o);
    if (res != FR_OK) return res;
    Volume& v = s.volumes[o->volume];
    if (v.fault == FatfsHostFaultDamaged) return FR_DISK_ERR;
    DirOrder& order = order_of(v, o->fd.get(), o->key);
    // A null fno rewinds the listing and takes in host changes. Other listings of the folder keep
    // their place, since new names only go on the end.
    if (!fno) {
        dp->dptr = 0;
        order_sync(order, o->fd.get());
        return FR_OK;
    }
    while (dp->dptr < order.slots.size()) {
        const std::string& host = order.slots[dp->dptr++];
        struct stat st;
        // Passes over blanked slots, entries that vanished since the last sync and those the
        // volume must not show.
        if (host.empty() || fstatat(o->fd.get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !host_is_visible(st)) {
            continue;
        }
        fill_info(fno, host, st);
        return FR_OK;
    }
    // An empty name with FR_OK marks the end of the listing.
    fno->fname[0] = '\0';
    return FR_OK;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    int volume = 0;
    const char* p = path;
    FRESULT res = mount_volume(s, &p, &volume);
    if (res != FR_OK) return res;
    Found f;
    res = follow_path(s.volumes[volume], p, &f);
    if (res != FR_OK) return res;
    if (f.root) return FR_INVALID_NAME;
    if (!f.exists) return FR_NO_FILE;
    // With a null fno the call just tests whether the path exists.
    if (fno) fill_info(fno, f.host, f.st);
    return FR_OK;
}

FRESULT f_mkdir(const TCHAR* path) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    int volume = 0;
    const char* p = path;
    FRESULT res = mount_volume(s, &p, &volume);
    if (res != FR_OK) return res;
    Volume& v = s.volumes[volume];
    Found f;
    res = follow_path(v, p, &f);
    if (res != FR_OK) return res;
    // This also covers the root, which follow_path reports as existing.
    if (f.exists) return FR_EXIST;
    if (free_clusters(v) == 0) return FR_DENIED;  // a directory takes a cluster
    f.host = name_to_utf8(f.name);
    order_prepare(v, f.parent.get(), f.parent_key);
    if (mkdirat(f.parent.get(), f.host.c_str(), 0777) != 0) return create_error(errno);
    // Opened only to set the time. If that fails the directory still stands, with the host's time.
    Fd dir(openat(f.parent.get(), f.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir) set_times(dir.get());
    v.used += 1;
    order_add(v, f.parent.get(), f.parent_key, f.host);
    return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    int volume = 0;
    const char* p = path;
    FRESULT res = mount_volume(s, &p, &volume);
    if (res != FR_OK) return res;
    Volume& v = s.volumes[volume];
    Found f;
    res = follow_path(v, p, &f);
    if (res != FR_OK) return res;
    if (f.root) return FR_INVALID_NAME;
    if (!f.exists) return FR_NO_FILE;
    Key key = key_of(f.st);
    // An object open anywhere gives FR_LOCKED.
    res = share_check(s, volume, key, 2);
    if (res != FR_OK) return res;
    if (attr_of(f.st) & AM_RDO) return FR_DENIED;
    if (S_ISDIR(f.st.st_mode)) {
        Fd dir(openat(f.parent.get(), f.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return FR_DISK_ERR;
        std::vector<HostEntry> entries;
        if (!host_list(dir.get(), &entries)) return FR_DISK_ERR;
        // Counts only entries the volume shows; the order file is not among them.
        if (!entries.empty()) return FR_DENIED;
        // The order file has to go first, or the host would refuse to remove a folder that is not
        // empty.
        unlinkat(dir.get(), kOrderFile, 0);
        // Host entries the volume does not show (links, foreign names) keep the folder.
        if (unlinkat(f.parent.get(), f.host.c_str(), AT_REMOVEDIR) != 0) return create_error(errno);
        release_used(v, 1);
        // The host may give the same inode number to a new directory, which would then inherit
        // this order.
        v.orders.erase(key);
    } else {
        if (unlinkat(f.parent.get(), f.host.c_str(), 0) != 0) return create_error(errno);
        release_used(v, clusters_for(static_cast<uint64_t>(f.st.st_size), cluster_bytes(v)));
    }
    order_remove(v, f.parent.get(), f.parent_key, f.host);
    return FR_OK;
}

FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // As in FatFs, a drive on the new name is dropped: the object stays on its volume.
    const char* new_path = path_new;
    if (!new_path) return FR_INVALID_NAME;
    path_drive(&new_path);
    int volume = 0;
    const char* p = path_old;
    FRESULT res = mount_volume(s, &p, &volume);
    if (res != FR_OK) return res;
    Volume& v = s.volumes[volume];
    Found old_found;
    res = follow_path(v, p, &old_found);
    if (res != FR_OK) return res;
    if (old_found.root) return FR_INVALID_NAME;
    if (!old_found.exists) return FR_NO_FILE;
    Key key = key_of(old_found.st);
    res = share_check(s, volume, key, 2);
    if (res != FR_OK) return res;
    Found new_found;
    res = follow_path(v, new_path, &new_found);
    if (res != FR_OK) return res;
    if (new_found.root) return FR_EXIST;
    // A new name that leads to the object itself passes, so an entry can be given another spelling
    // of its own name.
    if (new_found.exists && !(key_of(new_found.st) == key)) return FR_EXIST;
    // FatFs would move a directory into its own subtree and lose it; refuse.
    if (S_ISDIR(old_found.st.st_mode) &&
        std::find(new_found.chain.begin(), new_found.chain.end(), key) != new_found.chain.end()) {
        return FR_DENIED;
    }
    std::string new_host = name_to_utf8(new_found.name);
    // Renaming an entry to exactly its own name skips the host call, which RENAME_NOREPLACE would
    // make fail. The entry still moves to the end of the order.
    bool same_entry = old_found.parent_key == new_found.parent_key && old_found.host == new_host;
    order_prepare(v, new_found.parent.get(), new_found.parent_key);
    // RENAME_NOREPLACE protects a host entry that the volume does not show; a plain rename would
    // silently overwrite it.
    if (!same_entry && renameat2(old_found.parent.get(), old_found.host.c_str(), new_found.parent.get(),
                                 new_host.c_str(), RENAME_NOREPLACE) != 0) {
        return create_error(errno);
    }
    // Like FatFs, the renamed entry is written anew, so it lists last.
    order_remove(v, old_found.parent.get(), old_found.parent_key, old_found.host);
    // Added after the old name is removed: with a, b, c, renaming a to d lists b, c, d.
    order_add(v, new_found.parent.get(), new_found.parent_key, new_host);
    return FR_OK;
}

}  // extern "C"
