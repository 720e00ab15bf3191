/* The SD card volumes: the operation table over FatFs, making file systems,
 * formatting. Both volumes share it; each has its own work object and drive. */
#include "storage_i.h"

#include <diskio.h>
#include <ff.h>
#include <kivo_hal_sd.h>

#include <cstdio>
#include <cstring>

// Puts both card volumes behind one table of function pointers, implemented with FatFs. The
// context passed to an operation is the volume's StorageData, whose data field leads to the FatFs
// work area and drive prefix set up by storage_ext_init. Open attaches a FIL or DIR to the
// caller's handle, later calls look it up again, and close frees it. Calls on a handle leave their
// result in that handle, while path and volume calls return it. Card set-up and partitioning stand
// outside the table because they concern both volumes.
#define TAG "StorageExt"

namespace {

// 0x80000 sectors of 512 bytes are 268435456 bytes, well under the limit that the start-up check
// in storage.cpp puts on the backup volume.
constexpr LBA_t kBackupPartitionSectors = 0x80000; // 256 MiB
constexpr UINT kWorkBufferSize = 512;
constexpr uint32_t kSectorSize = 512;
constexpr const char* kVolumeLabel = "Orvan SD";

// FatFs keeps a pointer to the work area while the volume is mounted, so this block must outlive
// the mount; storage_app_free unmounts before freeing it.
struct StorageExtData {
    FATFS fs;
    char path[4]; // "0:/" or "1:/"
};

StorageData* storage_of(void* ctx) {
    return static_cast<StorageData*>(ctx);
}

StorageExtData* ext_of(void* ctx) {
    return static_cast<StorageExtData*>(storage_of(ctx)->data);
}

// A missing file, a missing folder and a volume without a file system all become FSE_NOT_EXIST.
// Codes not listed, disk errors among them, become FSE_INTERNAL.
FS_Error storage_ext_parse_error(FRESULT error) {
    switch(error) {
    case FR_OK:
        return FSE_OK;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

// Keeps the raw FatFs code beside the translated one, so detail lost in the translation can still
// be read. Each call replaces the result of the one before.
bool set_result(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

/* ---- files ---- */

bool storage_ext_file_open(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    StorageData* storage = storage_of(ctx);
    FIL* fil = static_cast<FIL*>(kivo_malloc(sizeof(FIL)));
    // Attached before f_open and left attached if that fails, so it is the close call that frees
    // it, after a failed open too.
    storage_set_storage_file_data(file, fil, storage);

    BYTE mode = 0;
    if(access_mode & FSAM_READ) mode |= FA_READ;
    if(access_mode & FSAM_WRITE) mode |= FA_WRITE;
    // Append is tested first because FatFs's append flag already includes open-always.
    // FSOM_OPEN_EXISTING has no branch: it is FatFs's default when no other flag is set.
    if(open_mode & FSOM_OPEN_APPEND) {
        mode |= FA_OPEN_APPEND;
    } else if(open_mode & FSOM_OPEN_ALWAYS) {
        mode |= FA_OPEN_ALWAYS;
    }
    if(open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if(open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    return set_result(file, f_open(fil, path, mode));
}

bool storage_ext_file_close(void* ctx, File* file) {
    StorageData* storage = storage_of(ctx);
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, storage));
    bool ok = set_result(file, f_close(fil));
    // Freed whatever f_close answered, so a failed close cannot be retried. Clearing the pointer
    // afterwards keeps the handle from leading to freed memory.
    kivo_free(fil);
    storage_set_storage_file_data(file, nullptr, storage);
    return ok;
}

uint32_t storage_ext_file_read(void* ctx, File* file, void* buff, uint32_t bytes_to_read) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, storage_of(ctx)));
    UINT bytes_read = 0;
    set_result(file, f_read(fil, buff, bytes_to_read, &bytes_read));
    return bytes_read;
}

// On a full volume FatFs reports success with a smaller count, so callers have to compare the
// returned number with what they asked for, not just look at the error.
uint32_t storage_ext_file_write(void* ctx, File* file, const void* buff, uint32_t bytes_to_write) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, storage_of(ctx)));
    UINT bytes_written = 0;
    set_result(file, f_write(fil, buff, bytes_to_write, &bytes_written));
    return bytes_written;
}

bool storage_ext_file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, storage_of(ctx)));
    // The relative form adds to the current position, and as offset is unsigned it moves forward:
    // 20 from position 100 gives 120. Past the end, FatFs enlarges a file opened for writing and
    // stops at the end of one opened for reading.
    FSIZE_t target = from_start ? offset : f_tell(fil) + offset;
    return set_result(file, f_lseek(fil, target));
}

uint64_t storage_ext_file_tell(void* ctx, File* file) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, storage_of(ctx)));
    // Reading the position from the open object cannot fail, so an error left by an earlier call
    // is cleared here.
    set_result(file, FR_OK);
    return f_tell(fil);
}

bool storage_ext_file_truncate(void* ctx, File* file) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, storage_of(ctx)));
    return set_result(file, f_truncate(fil));
}

uint64_t storage_ext_file_size(void* ctx, File* file) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, storage_of(ctx)));
    set_result(file, FR_OK);
    return f_size(fil);
}

bool storage_ext_file_sync(void* ctx, File* file) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, storage_of(ctx)));
    return set_result(file, f_sync(fil));
}

bool storage_ext_file_eof(void* ctx, File* file) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, storage_of(ctx)));
    set_result(file, FR_OK);
    return f_eof(fil);
}

/* ---- directories ---- */

bool storage_ext_dir_open(void* ctx, File* file, const char* path) {
    StorageData* storage = storage_of(ctx);
    DIR* dir = static_cast<DIR*>(kivo_malloc(sizeof(DIR)));
    storage_set_storage_file_data(file, dir, storage);
    return set_result(file, f_opendir(dir, path));
}

bool storage_ext_dir_close(void* ctx, File* file) {
    StorageData* storage = storage_of(ctx);
    DIR* dir = static_cast<DIR*>(storage_get_storage_file_data(file, storage));
    bool ok = set_result(file, f_closedir(dir));
    kivo_free(dir);
    storage_set_storage_file_data(file, nullptr, storage);
    return ok;
}

// False means either a FatFs error or the end of the listing. At the end the raw code stays FR_OK
// and only error_id becomes FSE_NOT_EXIST, which is how callers tell the two apart.
bool storage_ext_dir_read(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    DIR* dir = static_cast<DIR*>(storage_get_storage_file_data(file, storage_of(ctx)));
    FILINFO info;
    if(!set_result(file, f_readdir(dir, &info))) return false;
    if(info.fname[0] == '\0') {
        // FatFs ends a listing with an empty name.
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    if(fileinfo) {
        fileinfo->flags = (info.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
        fileinfo->size = info.fsize;
    }
    if(name && name_length > 0) {
        // One byte is kept for the terminator: with a name_length of 8, "recording" becomes
        // "recordi". The check for zero above prevents name_length - 1 from turning into a huge
        // size.
        size_t length = KIVO_MIN(strlen(info.fname), static_cast<size_t>(name_length - 1));
        memcpy(name, info.fname, length);
        name[length] = '\0';
    }
    return true;
}

bool storage_ext_dir_rewind(void* ctx, File* file) {
    DIR* dir = static_cast<DIR*>(storage_get_storage_file_data(file, storage_of(ctx)));
    return set_result(file, f_rewinddir(dir));
}

/* ---- common ---- */

FS_Error storage_ext_common_stat(void* ctx, const char* path, FileInfo* fileinfo) {
    (void)ctx;
    FILINFO info;
    // The context is not needed since the drive number at the start of the path selects the
    // volume.
    FS_Error error = storage_ext_parse_error(f_stat(path, &info));
    if(error == FSE_OK && fileinfo) {
        fileinfo->flags = (info.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
        fileinfo->size = info.fsize;
    }
    return error;
}

// FatFs refuses a directory that still has entries, which arrives here as FSE_DENIED.
FS_Error storage_ext_common_remove(void* ctx, const char* path) {
    (void)ctx;
    return storage_ext_parse_error(f_unlink(path));
}

// An existing name gives FSE_EXIST and a missing parent folder FSE_NOT_EXIST.
FS_Error storage_ext_common_mkdir(void* ctx, const char* path) {
    (void)ctx;
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    (void)fs_path;
    StorageExtData* ext = ext_of(ctx);
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    FS_Error error = storage_ext_parse_error(f_getfree(ext->path, &free_clusters, &fs));
    if(error != FSE_OK) return error;
    uint64_t cluster_bytes = static_cast<uint64_t>(fs->csize) * kSectorSize;
    // FatFs counts two reserved table entries in n_fatent. With 8 sectors per cluster and n_fatent
    // 65538, 65536 clusters of 4096 bytes make 268435456 bytes. The casts to 64 bits keep larger
    // volumes from overflowing.
    if(total_space) *total_space = static_cast<uint64_t>(fs->n_fatent - 2) * cluster_bytes;
    if(free_space) *free_space = static_cast<uint64_t>(free_clusters) * cluster_bytes;
    return FSE_OK;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    // FAT names match without regard to case.
    for(; *path1 && *path2; path1++, path2++) {
        if(ascii_lower(*path1) != ascii_lower(*path2)) return false;
    }
    // The loop stops at the end of the shorter path, so this is true only if both ended together:
    // "/ext/a" and "/ext/ab" differ. Letters outside ASCII must match byte for byte.
    return *path1 == *path2;
}

/* ---- volume ---- */

FS_Error storage_ext_mount(void* ctx) {
    StorageData* storage = storage_of(ctx);
    StorageExtData* ext = ext_of(ctx);
    // The 1 makes FatFs mount now, so a bad card shows up here and not at the first file access.
    // The status is left as it was on failure.
    FS_Error error = storage_ext_parse_error(f_mount(&ext->fs, ext->path, 1));
    if(error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount(void* ctx) {
    StorageData* storage = storage_of(ctx);
    StorageExtData* ext = ext_of(ctx);
    // A null work area unregisters the drive; files still open on it are no longer valid for
    // FatFs, so they are to be closed beforehand.
    FS_Error error = storage_ext_parse_error(f_mount(nullptr, ext->path, 0));
    if(error == FSE_OK) storage->status = StorageStatusNotReady;
    return error;
}

// The status moves forward with the work, from not accessible through no file system and not
// mounted to OK. A failure stops at the stage reached, so the status afterwards shows which step
// went wrong.
FS_Error storage_ext_format(void* ctx) {
    StorageData* storage = storage_of(ctx);
    StorageExtData* ext = ext_of(ctx);
    uint8_t* work = static_cast<uint8_t*>(kivo_malloc(kWorkBufferSize));
    FS_Error error = FSE_OK;
    do {
        storage->status = StorageStatusNotAccessible;
        MKFS_PARM options = {FM_ANY, 0, 0, 0, 0};
        error = storage_ext_parse_error(f_mkfs(ext->path, &options, work, kWorkBufferSize));
        if(error != FSE_OK) break;

        storage->status = StorageStatusNoFS;
        char label[4 + sizeof("Orvan SD")];
        // Takes just "0:" from "0:/", so the slash does not end up in the label.
        snprintf(label, sizeof(label), "%.2s%s", ext->path, kVolumeLabel);
        error = storage_ext_parse_error(f_setlabel(label));
        if(error != FSE_OK) break;

        storage->status = StorageStatusNotMounted;
        error = storage_ext_parse_error(f_mount(&ext->fs, ext->path, 1));
        if(error != FSE_OK) break;
        storage->status = StorageStatusOK;
    } while(false);
    kivo_free(work);
    return error;
}

FS_Error storage_ext_info(void* ctx, SDInfo* info) {
    StorageExtData* ext = ext_of(ctx);
    memset(info, 0, sizeof(SDInfo));
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    FS_Error error = storage_ext_parse_error(f_getlabel(ext->path, info->label, nullptr));
    if(error == FSE_OK) error = storage_ext_parse_error(f_getfree(ext->path, &free_clusters, &fs));
    if(error != FSE_OK) return error;

    switch(fs->fs_type) {
    case FS_FAT12:
        info->fs_type = FST_FAT12;
        break;
    case FS_FAT16:
        info->fs_type = FST_FAT16;
        break;
    case FS_FAT32:
        info->fs_type = FST_FAT32;
        break;
    case FS_EXFAT:
        info->fs_type = FST_EXFAT;
        break;
    default:
        info->fs_type = FST_UNKNOWN;
        break;
    }
    uint64_t cluster_bytes = static_cast<uint64_t>(fs->csize) * kSectorSize;
    // The product is formed in 64 bits and narrowed only after the division, so 32 bits of KiB
    // cover volumes just short of 4 TiB.
    info->kb_total = static_cast<uint32_t>(static_cast<uint64_t>(fs->n_fatent - 2) * cluster_bytes / 1024);
    info->kb_free = static_cast<uint32_t>(static_cast<uint64_t>(free_clusters) * cluster_bytes / 1024);
    info->cluster_size = fs->csize;
    info->sector_size = kSectorSize;

    KivoHalSdCid cid;
    // Card identity is optional: if it cannot be read, those fields keep the zeros from the memset
    // and the call still succeeds.
    if(kivo_hal_sd_get_cid(&cid)) {
        info->manufacturer_id = cid.manufacturer_id;
        memcpy(info->oem_id, cid.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, cid.product_name, sizeof(info->product_name));
        info->product_revision_major = cid.product_revision_major;
        info->product_revision_minor = cid.product_revision_minor;
        info->product_serial_number = cid.product_serial_number;
        info->manufacturing_month = cid.manufacturing_month;
        info->manufacturing_year = cid.manufacturing_year;
    }
    return FSE_OK;
}

// The pointer leads into the volume's own block and stays valid until storage_app_free releases
// it.
const char* storage_ext_prefix(void* ctx) {
    return ext_of(ctx)->path;
}

constexpr FS_Api kStorageExtApi = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_ext_mount,
            .unmount = storage_ext_unmount,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

} // namespace

extern "C" {

// Volume 0 gets "0:/" and volume 1 "1:/". Nothing is mounted here; the block belongs to the
// StorageData from now on.
void storage_ext_init(StorageData* storage, uint8_t volume) {
    StorageExtData* ext = static_cast<StorageExtData*>(kivo_malloc(sizeof(StorageExtData)));
    ext->path[0] = static_cast<char>('0' + volume);
    ext->path[1] = ':';
    ext->path[2] = '/';
    ext->path[3] = '\0';
    storage->data = ext;
    storage->fs_api = &kStorageExtApi;
}

bool storage_ext_card_init(void) {
    KivoStatus status = kivo_hal_sd_init(false);
    if(status != KivoStatusOk) {
        KIVO_LOG_E(TAG_STORAGE, "Storage bsp init failed: %d", status);
        return false;
    }
    return true;
}

FS_Error storage_ext_make_filesystem(StorageData* storages) {
    LBA_t sectors = 0;
    DRESULT disk_result = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if(disk_result != RES_OK) {
        KIVO_LOG_E(TAG, "disk_ioctl failed: %d", disk_result);
        return FSE_INTERNAL;
    }

    uint8_t* work = static_cast<uint8_t*>(kivo_malloc(kWorkBufferSize));
    FS_Error error = FSE_OK;
    do {
        // Avoids an unsigned wrap on a card no larger than the backup partition. An 8 GiB card has
        // 16777216 sectors, which leaves 16252928 for the main volume.
        LBA_t rest = sectors > kBackupPartitionSectors ? sectors - kBackupPartitionSectors : 0;
        const LBA_t partitions[4] = {kBackupPartitionSectors, rest, 0, 0};
        FRESULT result = f_fdisk(0, partitions, work);
        if(result != FR_OK) {
            KIVO_LOG_E(TAG, "f_fdisk failed: %d", result);
            error = storage_ext_parse_error(result);
            break;
        }
        MKFS_PARM options = {FM_EXFAT, 0, 0, 0, 0};
        // Both drives lie on the partitions f_fdisk has just written, so this order is fixed, and
        // a failure on the first volume leaves the second unmade.
        result = f_mkfs("0:/", &options, work, kWorkBufferSize);
        if(result != FR_OK) {
            KIVO_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", result);
            error = storage_ext_parse_error(result);
            break;
        }
        result = f_mkfs("1:/", &options, work, kWorkBufferSize);
        if(result != FR_OK) {
            KIVO_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", result);
            error = storage_ext_parse_error(result);
            break;
        }
    } while(false);
    kivo_free(work);
    // Done after a failure as well, since the card may already have been partly rewritten. The
    // early return above skips it because nothing had been written by then.
    for(size_t i = 0; i < ST_MAX; i++) storage_data_timestamp(&storages[i]);
    return error;
}

} // extern "C"
