#pragma once
/* FileStream: a Stream over a file of the storage service. */
#include "stream.h"

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

Stream* file_stream_alloc(Storage* storage);
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);
FS_Error file_stream_get_error(Stream* stream);

/* Replaces `delete_size` bytes at the position with what `write_callback`
 * appends to the scratch stream it is given, through a scratch file on "/ext".
 * When writing the result back fails, the scratch file is kept (its name is
 * logged) so that the content is not lost. */
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx);

#ifdef __cplusplus
}
#endif
