#pragma once
/* Tar archives on the card: packing a folder into a plain ustar archive, and
 * unpacking plain, gzip- or heatshrink-compressed archives, the compression
 * told by content. Runs on the caller's thread. */
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a',
} TarOpenMode;

typedef struct TarArchive TarArchive;

/* Asked before each entry is unpacked: true to extract it. */
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
/* May rewrite an entry's file name before it is joined to the destination. */
typedef bool (*TarArchiveNameConverter)(KivoString* name);

TarArchive* tar_archive_alloc(Storage* storage);
void tar_archive_free(TarArchive* archive);

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

/* True when every entry was handled; stops at the first failure, a damaged
 * header or an entry whose name would leave the destination. */
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

/* Packs the folder's contents recursively; archive names are the prefix joined
 * by "/" with each name (the bare name for an empty prefix). */
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix);
bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, uint64_t file_size);
bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath);
/* Writes the end-of-archive blocks. */
bool tar_archive_finalize(TarArchive* archive);

#ifdef __cplusplus
}
#endif
