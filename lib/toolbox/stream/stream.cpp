/*
 * Forwards the generic stream calls to the operation table of the object they are given, and
 * builds rewinding and copying on top of those calls, so that both work for any implementation. A
 * null stream, or a null buffer for reading and writing, stops at a check before the table is
 * touched.
 */
#include "stream_i.h"

#include <kivo.h>

#define STREAM_COPY_BUFFER_SIZE 512

extern "C" {

void stream_free(Stream* stream) {
    kivo_check(stream);
    stream->vtable->free(stream);
}

bool stream_eof(Stream* stream) {
    kivo_check(stream);
    return stream->vtable->eof(stream);
}

void stream_clean(Stream* stream) {
    kivo_check(stream);
    stream->vtable->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    kivo_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    kivo_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    kivo_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    kivo_check(stream && data);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    kivo_check(stream && data);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, const void* ctx) {
    kivo_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_cb, ctx);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    kivo_check(stream_from && stream_to);
    uint8_t* buffer = static_cast<uint8_t*>(kivo_malloc(STREAM_COPY_BUFFER_SIZE));
    size_t copied = 0;
    while(copied < size) {
        // A size of 1200 goes through as 512, 512 and 176 bytes.
        size_t chunk = KIVO_MIN(size - copied, static_cast<size_t>(STREAM_COPY_BUFFER_SIZE));
        size_t read = stream_read(stream_from, buffer, chunk);
        size_t written = read ? stream_write(stream_to, buffer, read) : 0;
        copied += written;
        // The bytes of a short read are still written and counted before the loop ends, so a
        // source that runs out early gives a partial count.
        if(read != chunk || written != read) break;
    }
    kivo_free(buffer);
    return copied;
}

// The target is overwritten from its start but not cut here, so a caller who wants nothing of a
// longer old content left has to empty it first.
size_t stream_copy_full(Stream* stream_from, Stream* stream_to) {
    stream_rewind(stream_from);
    stream_rewind(stream_to);
    return stream_copy(stream_from, stream_to, stream_size(stream_from));
}

} // extern "C"
