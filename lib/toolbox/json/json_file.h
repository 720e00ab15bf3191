#pragma once
/* Replacing a JSON file so that a crash at any point leaves either the old or
 * the new content: the new text goes whole to "<path>.tmp" first, is then
 * copied over the file (whose open waits for other handles of it, as any
 * writer's does) while the temporary file stays open, and the temporary file
 * is removed. A crash during the copy
 * leaves a cut file next to a whole temporary one; the next reader of the file
 * repairs that (json_file_recover). A JSON object is whole exactly when it
 * parses, so the parse tells a cut file from a whole one. */
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    JsonFileWriteOk = 0,
    JsonFileWriteOpenError,    /* the temporary file could not be made */
    JsonFileWriteShortWrite,   /* not every byte reached it */
    JsonFileWriteReplaceError, /* the file could not take the new content */
} JsonFileWriteResult;

#define JSON_FILE_TEMP_SUFFIX ".tmp"

JsonFileWriteResult json_file_write(Storage* storage, const char* path, const char* text);

/* Finishes or forgets an interrupted replacement of `path`; call before reading it. */
void json_file_recover(Storage* storage, const char* path);

/* Reads the whole open file into a NUL-terminated heap buffer (kivo_free it).
 * Null when the read comes up short. */
char* json_file_read_open(File* file, size_t* size);

/* Repairs `path` (json_file_recover) and reads it whole, as json_file_read_open
 * does. Null when the file is missing, empty or comes up short. */
char* json_file_read(Storage* storage, const char* path, size_t* size);

#ifdef __cplusplus
}
#endif
