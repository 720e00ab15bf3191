/*
 * Backs the generic stream interface with a file handle of the storage service. Callers allocate a
 * stream, open a path on it and then use the generic stream calls, which reach the functions here
 * through the table whose address the object carries. Reads and writes pass straight to the
 * handle, while seeking clamps to the file's bounds. Replacing bytes in the middle builds the
 * whole new content in a second stream on a scratch file, then copies it back over the original.
 */
#include "file_stream.h"

#include "stream_i.h"

#include <kivo.h>

#define TAG "FileStream"

namespace {

struct FileStream {
    // Has to stay the first member: the cast in file_stream_of relies on both pointers having the
    // same address.
    Stream stream_base;
    Storage* storage;
    File* file;
};

FileStream* file_stream_of(Stream* stream) {
    return reinterpret_cast<FileStream*>(stream);
}

// The storage pointer is only borrowed and not freed here, so the service has to outlive the
// stream.
void file_stream_free(Stream* stream) {
    FileStream* file_stream = file_stream_of(stream);
    storage_file_free(file_stream->file);
    kivo_free(file_stream);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_of(stream)->file);
}

void file_stream_clean(Stream* stream) {
    File* file = file_stream_of(stream)->file;
    // Truncation cuts at the current position, so the rewind has to come first for the file to end
    // up empty.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_of(stream)->file;
    // Sums are done in 64 bits so that a target out of bounds shows up instead of wrapping. In a
    // 100-byte file at position 10, an offset of -25 from the current position gives -15, which
    // becomes 0 with a false answer; +5 from the end gives 105, which becomes 100, also false.
    int64_t size = static_cast<int64_t>(storage_file_size(file));
    int64_t target = 0;
    bool in_range = true;
    switch(offset_type) {
    case StreamOffsetFromCurrent:
        target = static_cast<int64_t>(storage_file_tell(file)) + offset;
        break;
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    default:
        in_range = false;
        break;
    }
    if(target < 0) {
        target = 0;
        in_range = false;
    } else if(target > size) {
        target = size;
        in_range = false;
    }
    bool moved = storage_file_seek(file, static_cast<uint32_t>(target), true);
    return moved && in_range;
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(file_stream_of(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(file_stream_of(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

/* The steps up to the point where the file itself is rewritten; the scratch
 * stream then holds the whole new content. */
bool build_scratch(
    Stream* stream,
    Stream* scratch,
    size_t delete_size,
    StreamWriteCB write_callback,
    const void* ctx,
    size_t* new_position) {
    // With "abcdefgh", position 3, 2 bytes to delete and a callback writing "XYZ", the scratch
    // gets "abc", "XYZ" and "fgh", and the new position is 6, just behind the inserted text.
    size_t position = stream_tell(stream);
    size_t size = stream_size(stream);
    if(!stream_rewind(stream)) return false;
    if(stream_copy(stream, scratch, position) != position) return false;

    // Deleting past the end is cut to what is there: at position 8 of 10 bytes, a request for 5
    // deletes 2 and leaves a rest of 0.
    size_t deleted = KIVO_MIN(delete_size, size - position);
    if(!stream_seek(stream, static_cast<int32_t>(position + deleted), StreamOffsetFromStart)) return false;
    // A null callback makes this a plain deletion. The tail is copied to wherever the callback
    // leaves the scratch position, so it has to finish at the end of what it wrote.
    if(write_callback && !write_callback(scratch, ctx)) return false;
    *new_position = stream_tell(scratch);

    size_t rest = size - position - deleted;
    return stream_copy(stream, scratch, rest) == rest;
}

bool write_back(Stream* stream, Stream* scratch, size_t new_position) {
    size_t scratch_size = stream_size(scratch);
    if(!stream_rewind(scratch) || !stream_rewind(stream)) return false;
    if(stream_copy(scratch, stream, scratch_size) != scratch_size) return false;
    // The copy leaves the position at the end of the new content, so cutting here drops what
    // remains of a longer old one: 10 bytes rewritten as 7 would otherwise keep 3 stale ones.
    if(!storage_file_truncate(file_stream_of(stream)->file)) return false;
    return stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
}

bool file_stream_delete_and_insert_impl(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx) {
    Storage* storage = file_stream_of(stream)->storage;
    KivoString* scratch_name = kivo_string_alloc();
    storage_get_next_filename(storage, STORAGE_EXT_PATH_PREFIX, ".scratch", ".pad", scratch_name, 255);
    KivoString* scratch_path =
        kivo_string_alloc_printf("%s/%s.pad", STORAGE_EXT_PATH_PREFIX, kivo_string_get_cstr(scratch_name));
    kivo_string_free(scratch_name);

    Stream* scratch = file_stream_alloc(storage);
    bool result = false;
    bool keep_scratch = false;
    do {
        if(!file_stream_open(scratch, kivo_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) break;
        size_t new_position = 0;
        if(!build_scratch(stream, scratch, delete_size, write_callback, ctx, &new_position)) break;
        if(!write_back(stream, scratch, new_position)) {
            // The file may be half rewritten now: the scratch file is the only whole copy.
            keep_scratch = true;
            KIVO_LOG_E(TAG, "Write back failed, content kept in %s", kivo_string_get_cstr(scratch_path));
            break;
        }
        result = true;
    } while(false);
    // FSE_EXIST means the path was already taken when opening, so that file is not ours to remove.
    // The error has to be read before stream_free destroys the handle.
    bool created = file_stream_get_error(scratch) != FSE_EXIST;
    stream_free(scratch);
    if(created && !keep_scratch) storage_simply_remove(storage, kivo_string_get_cstr(scratch_path));
    kivo_string_free(scratch_path);
    return result;
}

const StreamVTable kFileStreamVTable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert_impl,
};

} // namespace

extern "C" {

Stream* file_stream_alloc(Storage* storage) {
    kivo_check(storage);
    FileStream* file_stream = static_cast<FileStream*>(kivo_malloc(sizeof(FileStream)));
    file_stream->stream_base.vtable = &kFileStreamVTable;
    file_stream->storage = storage;
    file_stream->file = storage_file_alloc(storage);
    return &file_stream->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Comparing the table address rejects a stream of another kind, whose memory must not be read
    // as a FileStream.
    kivo_check(stream && stream->vtable == &kFileStreamVTable);
    return storage_file_open(file_stream_of(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    kivo_check(stream && stream->vtable == &kFileStreamVTable);
    return storage_file_close(file_stream_of(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    kivo_check(stream && stream->vtable == &kFileStreamVTable);
    return storage_file_get_error(file_stream_of(stream)->file);
}

bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx) {
    return stream_delete_and_insert(stream, delete_size, write_callback, ctx);
}

} // extern "C"
