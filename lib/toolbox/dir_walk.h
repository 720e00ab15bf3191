#pragma once
/* DirWalk: reads a directory tree one entry per call, depth first, a
 * directory before its contents. */
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DirWalk DirWalk;

typedef enum {
    DirWalkOK = 0, /* an entry was returned */
    DirWalkError = 1,
    DirWalkLast = 2, /* no more entries */
} DirWalkResult;

/* Sees the bare name; false hides the entry (a hidden directory is still walked). */
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* ctx);

DirWalk* dir_walk_alloc(Storage* storage);
void dir_walk_free(DirWalk* dir_walk);
/* Recursive by default. */
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
bool dir_walk_open(DirWalk* dir_walk, const char* path);
/* `return_path` gets "<directory>/<name>"; both outputs may be null. */
DirWalkResult dir_walk_read(DirWalk* dir_walk, KivoString* return_path, FileInfo* fileinfo);
FS_Error dir_walk_get_error(DirWalk* dir_walk);
void dir_walk_close(DirWalk* dir_walk);

#ifdef __cplusplus
}
#endif
