#include "tar_archive.h"

#include "ustar.h"

#include <kivo.h>
#include <toolbox/compress/compress.h>
#include <toolbox/path.h>

#include <string.h>

#define TAG "TarArch"

namespace {

constexpr size_t tar_piece_size = 16384;
constexpr size_t heatshrink_input_buffer_size = 16384;
constexpr uint32_t open_tries = 10;
constexpr uint32_t open_retry_ms = 25;
constexpr size_t gzip_magic_length = 3;
constexpr uint8_t gzip_magic[gzip_magic_length] = {0x1F, 0x8B, 0x08};
constexpr size_t heatshrink_header_length = 7;
constexpr size_t ustar_magic_offset = 257;
constexpr uint32_t file_mode = 0644;
constexpr uint32_t dir_mode = 0755;

enum class Kind {
    None,
    Plain,
    Heatshrink,
    Gzip,
    Write,
};

} // namespace

struct TarArchive {
    Storage* storage;
    File* file;
    Kind kind;
    CompressStreamDecoder* decoder;
    uint32_t data_start; // where the compressed data begins in the file
    uint8_t* piece;      // tar_piece_size bytes
    tar_unpack_file_cb callback;
    void* callback_context;
};

namespace {

int32_t archive_file_read(void* context, uint8_t* buffer, size_t size) {
    auto* archive = static_cast<TarArchive*>(context);
    size_t got = storage_file_read(archive->file, buffer, size);
    if(got == 0 && storage_file_get_error(archive->file) != FSE_OK) return -1;
    return static_cast<int32_t>(got);
}

/* Exactly `size` bytes of the archive's (decompressed) stream. */
bool archive_read(TarArchive* archive, uint8_t* out, size_t size, size_t* got_out = nullptr) {
    if(archive->kind == Kind::Plain) {
        size_t got = storage_file_read(archive->file, out, size);
        if(got_out) *got_out = got;
        return got == size;
    }
    if(got_out) *got_out = 0;
    bool ok = compress_stream_decoder_read(archive->decoder, out, size);
    if(ok && got_out) *got_out = size;
    return ok;
}

bool archive_skip(TarArchive* archive, uint64_t size) {
    if(size == 0) return true;
    if(archive->kind == Kind::Plain) {
        uint64_t position = storage_file_tell(archive->file);
        uint64_t end = position + size;
        if(end > storage_file_size(archive->file)) return false;
        while(size > 0) {
            uint32_t step = size > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(size);
            if(!storage_file_seek(archive->file, step, false)) return false;
            size -= step;
        }
        return storage_file_tell(archive->file) == end;
    }
    return compress_stream_decoder_seek(archive->decoder, compress_stream_decoder_tell(archive->decoder) + size);
}

void archive_close(TarArchive* archive) {
    if(archive->decoder) {
        compress_stream_decoder_free(archive->decoder);
        archive->decoder = nullptr;
    }
    if(storage_file_is_open(archive->file)) storage_file_close(archive->file);
    archive->kind = Kind::None;
}

/* Reads the file's first bytes and decides how it is compressed. */
Kind detect(TarArchive* archive) {
    uint8_t head[ustar_magic_offset + 8] = {};
    size_t got = storage_file_read(archive->file, head, sizeof(head));
    storage_file_seek(archive->file, 0, true);
    if(got >= 4 && memcmp(head, "HSDS", 4) == 0) return Kind::Heatshrink;
    if(got >= gzip_magic_length && memcmp(head, gzip_magic, gzip_magic_length) == 0) return Kind::Gzip;
    if(got >= ustar_magic_offset + 8 && memcmp(head + ustar_magic_offset, "ustar\0" "00", 8) == 0) return Kind::Plain;
    KIVO_LOG_W(TAG, "File format cannot be recognized, assuming TAR");
    return Kind::Plain;
}

bool open_heatshrink(TarArchive* archive) {
    uint8_t header[heatshrink_header_length];
    if(storage_file_read(archive->file, header, sizeof(header)) != sizeof(header) || memcmp(header, "HSDS", 4) != 0) {
        KIVO_LOG_E(TAG, "Not a heatshrink stream");
        return false;
    }
    CompressConfigHeatshrink config = {header[5], header[6], heatshrink_input_buffer_size};
    archive->data_start = heatshrink_header_length;
    archive->decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, archive_file_read, archive);
    return archive->decoder != nullptr;
}

bool open_gzip(TarArchive* archive) {
    archive->data_start = 0;
    archive->decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, archive_file_read, archive);
    return archive->decoder != nullptr;
}

/* Opens a file for writing, trying again while something else holds it. */
bool open_with_retries(File* file, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    for(uint32_t tries = open_tries; tries > 0; tries--) {
        if(storage_file_open(file, path, access, mode)) return true;
        storage_file_close(file);
        KIVO_LOG_W(TAG, "Failed to open '%s', reties: %d", path, static_cast<int>(tries - 1));
        if(tries > 1) kivo_delay_ms(open_retry_ms);
    }
    return false;
}

/* Drops leading "./" so archives made with `tar -C dir .` unpack into the destination itself. */
const char* strip_dot_prefix(const char* name) {
    while(name[0] == '.' && name[1] == '/') {
        name += 2;
        while(*name == '/') name++;
    }
    return name;
}

bool extract_file(TarArchive* archive, const UstarHeader* header, const char* out_path) {
    KIVO_LOG_D(TAG, "Extracting %u bytes to '%s'", static_cast<unsigned>(header->size), out_path);
    File* out = storage_file_alloc(archive->storage);
    bool ok = open_with_retries(out, out_path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    uint64_t left = header->size;
    while(ok && left > 0) {
        size_t piece = left > tar_piece_size ? tar_piece_size : static_cast<size_t>(left);
        if(!archive_read(archive, archive->piece, piece)) {
            KIVO_LOG_E(TAG, "Archive ended inside '%s'", header->name);
            ok = false;
        } else if(storage_file_write(out, archive->piece, piece) != piece) {
            KIVO_LOG_E(TAG, "Failed to write '%s'", out_path);
            ok = false;
        }
        left -= piece;
    }
    storage_file_close(out);
    storage_file_free(out);
    return ok && archive_skip(archive, ustar_padded_size(header->size) - header->size);
}

/* One entry; false stops the unpacking. */
bool unpack_entry(TarArchive* archive, const UstarHeader* header, const char* destination, TarArchiveNameConverter converter) {
    KivoString* name = kivo_string_alloc_set_str(strip_dot_prefix(header->name));
    while(kivo_string_size(name) > 0 && kivo_string_get_char(name, kivo_string_size(name) - 1) == '/') {
        kivo_string_left(name, kivo_string_size(name) - 1);
    }
    bool is_dir = header->type == UstarTypeDirectory;
    bool is_file = header->type == UstarTypeFile;
    bool ok = true;
    do {
        if(!is_dir && !is_file) {
            KIVO_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
            ok = archive_skip(archive, ustar_padded_size(header->size));
            break;
        }
        if(archive->callback && !archive->callback(header->name, is_dir, archive->callback_context)) {
            KIVO_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
            ok = archive_skip(archive, ustar_padded_size(header->size));
            break;
        }
        if(is_dir && (kivo_string_empty(name) || kivo_string_cmp_str(name, ".") == 0)) break; // the archive's root
        if(is_file && converter && !converter(name)) {
            ok = false;
            break;
        }
        if(kivo_string_empty(name) || !ustar_name_is_safe(kivo_string_get_cstr(name))) {
            KIVO_LOG_E(TAG, "Refusing entry \"%s\": it would leave the destination", header->name);
            ok = false;
            break;
        }
        KivoString* out_path = kivo_string_alloc();
        path_concat(destination, kivo_string_get_cstr(name), out_path);
        if(is_dir) {
            ok = storage_simply_mkdir(archive->storage, kivo_string_get_cstr(out_path));
            if(!ok) KIVO_LOG_E(TAG, "Failed to create directory '%s'", kivo_string_get_cstr(out_path));
        } else {
            ok = extract_file(archive, header, kivo_string_get_cstr(out_path));
        }
        kivo_string_free(out_path);
    } while(false);
    kivo_string_free(name);
    return ok;
}

bool write_block(TarArchive* archive, const uint8_t* block, size_t size) {
    return storage_file_write(archive->file, block, size) == size;
}

bool write_header(TarArchive* archive, const char* name, char type, uint64_t size, uint32_t mode, uint32_t mtime) {
    UstarHeader header = {};
    size_t length = strlen(name);
    if(length > USTAR_NAME_MAX) {
        KIVO_LOG_E(TAG, "Name too long for the archive: %s", name);
        return false;
    }
    memcpy(header.name, name, length);
    header.size = size;
    header.mode = mode;
    header.mtime = mtime;
    header.type = type;
    uint8_t block[USTAR_BLOCK_SIZE];
    if(!ustar_header_build(&header, block)) {
        KIVO_LOG_E(TAG, "Cannot store '%s' in a ustar header", name);
        return false;
    }
    return write_block(archive, block, sizeof(block));
}

} // namespace

extern "C" {

TarArchive* tar_archive_alloc(Storage* storage) {
    kivo_check(storage);
    auto* archive = static_cast<TarArchive*>(kivo_malloc(sizeof(TarArchive)));
    archive->storage = storage;
    archive->file = storage_file_alloc(storage);
    archive->piece = static_cast<uint8_t*>(kivo_malloc(tar_piece_size));
    archive->kind = Kind::None;
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    kivo_check(archive);
    archive_close(archive);
    storage_file_free(archive->file);
    kivo_free(archive->piece);
    kivo_free(archive);
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    kivo_check(archive && path);
    archive_close(archive);
    if(mode == TarOpenModeWrite) {
        if(!storage_file_open(archive->file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            storage_file_close(archive->file);
            return false;
        }
        archive->kind = Kind::Write;
        return true;
    }
    kivo_check(
        mode == TarOpenModeRead || mode == TarOpenModeReadHeatshrink || mode == TarOpenModeReadGzip ||
        mode == TarOpenModeReadAuto);
    if(!storage_file_open(archive->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(archive->file);
        return false;
    }
    Kind kind = mode == TarOpenModeRead            ? Kind::Plain
                : mode == TarOpenModeReadHeatshrink ? Kind::Heatshrink
                : mode == TarOpenModeReadGzip       ? Kind::Gzip
                                                    : detect(archive);
    bool ok = kind == Kind::Plain || (kind == Kind::Heatshrink ? open_heatshrink(archive) : open_gzip(archive));
    if(!ok) {
        archive_close(archive);
        return false;
    }
    archive->kind = kind;
    return true;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    kivo_check(archive);
    archive->callback = callback;
    archive->callback_context = context;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    kivo_check(archive && destination);
    if(archive->kind == Kind::None || archive->kind == Kind::Write) return false;
    uint8_t block[USTAR_BLOCK_SIZE];
    for(;;) {
        size_t got = 0;
        if(!archive_read(archive, block, sizeof(block), &got)) {
            // A plain file that ends at a block boundary ends the archive; a compressed stream must
            // carry the end-of-archive block (a cut download can end anywhere inside it).
            if(archive->kind == Kind::Plain && got == 0 && storage_file_eof(archive->file)) return true;
            KIVO_LOG_E(TAG, "Archive is truncated");
            return false;
        }
        UstarHeader header;
        UstarStatus status = ustar_header_parse(block, &header);
        if(status == UstarStatusEnd) return true;
        if(status != UstarStatusOk) {
            KIVO_LOG_E(TAG, "Invalid tar header (%s)", status == UstarStatusBadChecksum ? "checksum" : "field");
            return false;
        }
        if(!unpack_entry(archive, &header, destination, converter)) return false;
    }
}

bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath) {
    kivo_check(archive && dirpath && archive->kind == Kind::Write);
    return write_header(archive, dirpath, UstarTypeDirectory, 0, dir_mode, 0);
}

bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, uint64_t file_size) {
    kivo_check(archive && fs_file_path && archive_fname && archive->kind == Kind::Write);
    File* in = storage_file_alloc(archive->storage);
    bool ok = open_with_retries(in, fs_file_path, FSAM_READ, FSOM_OPEN_EXISTING);
    uint32_t mtime = 0;
    if(ok) storage_common_timestamp(archive->storage, fs_file_path, &mtime);
    ok = ok && write_header(archive, archive_fname, UstarTypeFile, file_size, file_mode, mtime);
    uint64_t left = file_size;
    while(ok && left > 0) {
        size_t piece = left > tar_piece_size ? tar_piece_size : static_cast<size_t>(left);
        // The header promised this many bytes: a short read cannot be papered over.
        ok = storage_file_read(in, archive->piece, piece) == piece && write_block(archive, archive->piece, piece);
        left -= piece;
    }
    size_t padding = static_cast<size_t>(ustar_padded_size(file_size) - file_size);
    if(ok && padding) {
        memset(archive->piece, 0, padding);
        ok = write_block(archive, archive->piece, padding);
    }
    if(!ok) KIVO_LOG_E(TAG, "Failed to add '%s'", fs_file_path);
    storage_file_close(in);
    storage_file_free(in);
    return ok;
}

bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix) {
    kivo_check(archive && fs_full_path && path_prefix && archive->kind == Kind::Write);
    KIVO_LOG_I(TAG, "Backing up '%s', '%s'", fs_full_path, path_prefix);
    File* dir = storage_file_alloc(archive->storage);
    bool ok = storage_dir_open(dir, fs_full_path);
    char* name = static_cast<char*>(kivo_malloc(STORAGE_MAX_NAME_LENGTH + 1));
    KivoString* element_path = kivo_string_alloc();
    KivoString* archive_name = kivo_string_alloc();
    FileInfo info;
    while(ok && storage_dir_read(dir, &info, name, STORAGE_MAX_NAME_LENGTH + 1)) {
        path_concat(fs_full_path, name, element_path);
        if(path_prefix[0]) {
            kivo_string_printf(archive_name, "%s/%s", path_prefix, name);
        } else {
            kivo_string_set_str(archive_name, name);
        }
        if(file_info_is_dir(&info)) {
            ok = tar_archive_dir_add_element(archive, kivo_string_get_cstr(archive_name)) &&
                 tar_archive_add_dir(archive, kivo_string_get_cstr(element_path), kivo_string_get_cstr(archive_name));
        } else {
            ok = tar_archive_add_file(
                archive, kivo_string_get_cstr(element_path), kivo_string_get_cstr(archive_name), info.size);
        }
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    kivo_free(name);
    kivo_string_free(element_path);
    kivo_string_free(archive_name);
    return ok;
}

bool tar_archive_finalize(TarArchive* archive) {
    kivo_check(archive && archive->kind == Kind::Write);
    uint8_t zero[USTAR_BLOCK_SIZE] = {};
    bool ok = write_block(archive, zero, sizeof(zero)) && write_block(archive, zero, sizeof(zero));
    ok = storage_file_close(archive->file) && ok;
    archive->kind = Kind::None;
    return ok;
}

} // extern "C"
