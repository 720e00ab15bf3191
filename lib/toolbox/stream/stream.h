#pragma once
/* Stream: a seekable byte stream behind a table of operations. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

/* Appends content to `stream`; false stops the operation that called it. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
/* Empties the stream. */
void stream_clean(Stream* stream);
/* A target before the start or past the end moves to that end and answers false. */
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
/* Removes `delete_size` bytes at the position and puts what `write_cb` writes there. */
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, const void* ctx);
bool stream_rewind(Stream* stream);

/* Copies `size` bytes from the positions of both streams; stops at the first
 * short read or write and answers the bytes copied. */
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);
/* Both streams from their starts, the whole source. */
size_t stream_copy_full(Stream* stream_from, Stream* stream_to);

#ifdef __cplusplus
}
#endif
