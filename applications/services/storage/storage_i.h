#pragma once
/* The storage service's own state: volumes, their open lists, and the
 * operation table every volume implements. Storage thread only. */
#include "storage.h"

#include <kivo.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAG_STORAGE "Storage"

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

struct File {
    uint32_t file_id;
    FileType type;
    FS_Error error_id;
    int32_t internal_error_id;
    Storage* storage;
};

/* One open file or directory of a volume. */
typedef struct StorageFile StorageFile;
struct StorageFile {
    File* file;
    uint32_t file_id;
    void* file_data;
    KivoString* path;
    FS_AccessMode access_mode; /* 0 for directories */
    KivoThreadId owner;        /* the thread that opened it */
    StorageFile* next;
};

typedef struct StorageData StorageData;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
    bool (*const close)(void* ctx, File* file);
    uint32_t (*const read)(void* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*const write)(void* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*const seek)(void* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(void* ctx, File* file);
    bool (*const truncate)(void* ctx, File* file);
    uint64_t (*const size)(void* ctx, File* file);
    bool (*const sync)(void* ctx, File* file);
    bool (*const eof)(void* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path);
    bool (*const close)(void* ctx, File* file);
    bool (*const read)(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(void* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(void* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(void* ctx, const char* path);
    FS_Error (*const mkdir)(void* ctx, const char* path);
    FS_Error (*const fs_info)(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(void* ctx);
    FS_Error (*const unmount)(void* ctx);
    FS_Error (*const format)(void* ctx);
    FS_Error (*const info)(void* ctx, SDInfo* info);
    const char* (*const prefix)(void* ctx);
} FS_Storage_Api;

typedef struct {
    FS_File_Api file;
    FS_Dir_Api dir;
    FS_Common_Api common;
    FS_Storage_Api storage;
} FS_Api;

struct StorageData {
    const FS_Api* fs_api;
    void* data;
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    KivoMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    KivoPubSub* pubsub;
    KivoString* path_aliased;
    KivoString* path_storage;
    uint32_t file_id_counter;
    KivoThreadId thread_id; /* the storage thread */
};

/* ---- storage_glue.cpp ---- */

const char* storage_data_status_text(StorageData* storage);
/* RTC seconds. */
uint32_t storage_get_current_timestamp(void);
void storage_data_timestamp(StorageData* storage);

/* Appends an entry for `file` (whose file_id is already set). */
StorageFile* storage_file_list_add(
    StorageData* storage, File* file, const char* path, FS_AccessMode access_mode, KivoThreadId owner);
/* Removes and frees the entry of `file`; false when it has none. */
bool storage_file_list_remove(StorageData* storage, File* file);
StorageFile* storage_file_list_find(StorageData* storage, File* file);
/* First entry of the path, compared as stored. */
StorageFile* storage_file_list_find_path(StorageData* storage, const char* path);
bool storage_has_file(const File* file, StorageData* storage);

/* Volume-side access to the object a file's entry carries. */
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);

/* ---- storage_ext.cpp: the SD card volumes ---- */

/* Links a volume to the card: drive path "0:/" or "1:/". */
void storage_ext_init(StorageData* storage, uint8_t volume);
/* Card bring-up through the hardware layer. */
bool storage_ext_card_init(void);
/* Partitions the card and makes both file systems. */
FS_Error storage_ext_make_filesystem(StorageData* storages);

/* ---- storage_processing.cpp ---- */

typedef struct StorageMessage StorageMessage;
void storage_process_message(Storage* app, StorageMessage* message);
StorageType storage_get_type_by_path(const char* path);

/* ---- storage_posix.cpp ---- */

void storage_posix_init(Storage* storage);
void storage_posix_deinit(void);

#ifdef __cplusplus
}
#endif
