#pragma once
/* Requests to the storage thread: one message per call, carrying pointers to
 * the caller's argument and answer records; the caller waits for its
 * answer flag. */
#include "storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    KivoThreadId thread_id;
    /* Set when the conflicting handle belongs to the calling thread: waiting
     * for its close would never end. */
    bool held_by_caller;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    KivoThreadId thread_id;
    bool held_by_caller;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    KivoThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    KivoThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    KivoThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    KivoString* path;
    KivoThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    KivoThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    const char* path;
    SDInfo* info;
    KivoThreadId thread_id;
} SADataSDInfo;

typedef struct {
    const char* path;
    KivoThreadId thread_id;
} SADataPath;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    bool readonly;
} SADataBackupReadOnly;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataFile file;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataSDInfo sdinfo;
    SADataPath path;
    SADataBackupReadOnly backup_readonly;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandSDFormatRecovery = 28,
} StorageCommand;

/* The thread flag the storage thread sets on the caller when its answer is
 * ready: a call allocates nothing, so sounds and animations that read the
 * card on every frame leave the heap alone. */
#define STORAGE_ANSWER_THREAD_FLAG (1UL << 23)

struct StorageMessage {
    KivoThreadId caller;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
};

#ifdef __cplusplus
}
#endif
