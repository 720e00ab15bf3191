#pragma once
/* Request bodies streamed into a file as they arrive (storage writes and
 * asset uploads): never held whole in memory. Shared by the areas that take
 * files, with the paths those areas check. */
#include "../http_handler.h"

#include <core/kivo_string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Body bytes read and written at a time: a few segments per read and a
 * multiple of the card's 512-byte sectors per write, for the upload's
 * duration only (the firmware heap). */
#define HTTP_API_STREAM_READ_SIZE (8 * 1024)

/* What differs between the areas: their log tag and texts. */
typedef struct {
    const char* tag;
    const char* start_format; /* "... len = %u path = %s" */
    const char* close_text;
    bool check_path_sanity; /* refuse a path with a ".." segment as unopenable */
} HttpApiStreamWriteKind;

/* The context of one streaming connection. */
typedef struct {
    void* file; /* the file-system table's handle, or null */
    size_t len_remain;
    KivoString* path;
    const HttpApiStreamWriteKind* kind;
} HttpApiStreamWriteCtx;
typedef HttpApiStreamWriteCtx WriteClientCtx;
typedef HttpApiStreamWriteCtx UploadClientCtx;

/* Headers stage of a streamed write to `path` (already checked by the area):
 * takes the connection over and answers it (411 without a length, 500 when
 * the file cannot be opened, 200 after the last byte). Always true. */
bool http_api_stream_write_begin(
    struct mg_connection* c, struct mg_http_message* hm, const char* path, const HttpApiStreamWriteKind* kind);
/* A refusal at the headers stage: the body is neither read nor dispatched. */
bool http_api_stream_refuse(struct mg_connection* c, struct mg_http_message* hm, int status, const char* text);

/* A path from a request, made canonical ("//" and "." segments dropped, one
 * trailing "/" removed) and confined to `volume` ("/ext"): false for a path
 * outside it, with a ".." segment, a backslash or a control character. */
bool http_api_path_confine(const char* raw, size_t raw_length, const char* volume, KivoString* path);
/* A plain file or folder name: not empty, no "/" or "\\", not "." or "..". */
bool http_api_name_is_plain(const char* name);

#ifdef __cplusplus
}
#endif
