#pragma once
/* The storage service: the only code that touches the SD card's file systems.
 * Every call below packs its arguments into a message for the storage thread
 * and waits for the answer, so any thread may call at once; the storage thread
 * itself must not call them.
 *
 * Paths are absolute and start with "/ext" (main volume), "/bkp" (backup
 * volume), or one of the per-application aliases "/data" and "/assets", which
 * stand for "/ext/apps_data/<appid>" and "/ext/apps_assets/<appid>" of the
 * calling thread. */
#include <core/base.h>
#include <core/kivo_string.h>
#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

#define EXT_PATH(path) STORAGE_EXT_PATH_PREFIX "/" path
#define BKP_PATH(path) STORAGE_BKP_PATH_PREFIX "/" path
#define APP_DATA_PATH(path) STORAGE_APP_DATA_PATH_PREFIX "/" path
#define APP_ASSETS_PATH(path) STORAGE_APP_ASSETS_PATH_PREFIX "/" path

/* Longest single name the volumes take. */
#define STORAGE_MAX_NAME_LENGTH 255

typedef enum {
    FSAM_READ = (1 << 0),
    FSAM_WRITE = (1 << 1),
    FSAM_READ_WRITE = FSAM_READ | FSAM_WRITE,
} FS_AccessMode;

typedef enum {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
} FS_OpenMode;

typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum {
    FSF_DIRECTORY = (1 << 0),
} FS_Flags;

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;
    uint16_t sector_size;
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
    /* A file was written or removed, or a volume changed: what was read before may be stale. */
    StorageEventTypeFileChanged = 5,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

typedef struct Storage Storage;
typedef struct File File;

bool file_info_is_dir(const FileInfo* file_info);
const char* storage_error_get_desc(FS_Error error_id);
const char* sd_api_get_fs_type_text(SDFsType fs_type);

/* ---- handles ---- */

File* storage_file_alloc(Storage* storage);
/* Closes the handle first when it is open. */
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
int32_t storage_file_get_internal_error(File* file);
const char* storage_file_get_error_desc(File* file);

/* ---- files ----
 * Any number of readers share a file; a writer excludes everybody. An open
 * that conflicts waits until the other handle is closed, unless the calling
 * thread holds that handle itself: then it fails with FSE_ALREADY_OPEN. */
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
/* The handle is closed afterwards whatever the answer. */
bool storage_file_close(File* file);
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
/* Cuts the file at the current position. */
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);
/* True when the path exists and is not a directory. */
bool storage_file_exists(Storage* storage, const char* path);

/* ---- directories ---- */

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
/* False at the end (error FSE_NOT_EXIST) or on error. The name is cut to the
 * buffer and NUL-terminated; info and name may be null. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);
bool storage_dir_exists(Storage* storage, const char* path);

/* ---- common ---- */

/* The time of the last change made through the volume that holds the path. */
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
/* A file or an empty directory. */
FS_Error storage_common_remove(Storage* storage, const char* path);
/* One level. */
FS_Error storage_common_mkdir(Storage* storage, const char* path);
FS_Error storage_common_fs_info(
    Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space, bool* is_read_only);
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
bool storage_common_exists(Storage* storage, const char* path);
/* A file, or a directory with everything in it; an existing target file is FSE_EXIST. */
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
/* Copies, then removes the source. */
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
/* Rewrites `path` in place: an alias becomes the calling thread's folder. */
void storage_common_resolve_path(Storage* storage, KivoString* path);

/* ---- simple helpers ---- */

/* True also when nothing existed at the path. */
bool storage_simply_remove(Storage* storage, const char* path);
bool storage_simply_remove_recursive(Storage* storage, const char* path);
/* True also when the directory existed already. */
bool storage_simply_mkdir(Storage* storage, const char* path);
/* Zeroes the buffer and reads at most size - 1 bytes: the text is always
 * NUL-terminated. 0 when the file cannot be opened. */
size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buffer_size);
/* Creates or replaces the file; true only when every byte was written. */
bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length);
/* The first free name of "<dirname>/<filename>[N]<fileextension>": `nextfilename`
 * gets "<filename>N", or the name alone when no number was needed or it would
 * not fit into `max_len`. */
void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    KivoString* nextfilename,
    uint8_t max_len);

/* ---- SD card ---- */

FS_Error storage_sd_format(Storage* storage, const char* path);
/* Partitions the card and makes both file systems; `path` must be "/". Nothing
 * is mounted afterwards: the device is restarted. */
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_status(Storage* storage, const char* path);
void storage_backup_set_readonly(Storage* storage, bool readonly);

/* Channel of StorageEvent: FileClose, DirClose and FileChanged (published in
 * the storage thread: subscribers only note it). */
KivoPubSub* storage_get_pubsub(Storage* storage);

/* Service entry. */
int32_t storage_srv(void* p);

#ifdef __cplusplus
}
#endif
