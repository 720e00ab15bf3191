/* Streamed writes: the headers stage opens the file, each read appends what
 * arrived, the last byte answers. A body that stops early leaves no file. */
#include "http_api.h"
#include "http_api_stream.h"

#include "../connection_context.h"

#include <kivo.h>
#include <mongoose_glue.h>
#include <toolbox/path.h>

#include <string.h>

namespace {

void stream_finish(struct mg_connection* c, HttpApiStreamWriteCtx* ctx) {
    KIVO_LOG_I(ctx->kind->tag, "%s", ctx->kind->close_text);
    http_fs_get()->cl(ctx->file);
    ctx->file = nullptr;
    c->is_draining = 1;
}

void stream_on_data(struct mg_connection* c, struct mg_iobuf* data, void* context) {
    auto* ctx = static_cast<HttpApiStreamWriteCtx*>(context);
    if(ctx->file != nullptr) {
        size_t length = data->len < ctx->len_remain ? data->len : ctx->len_remain;
        size_t written = length ? http_fs_get()->wr(ctx->file, data->buf, length) : 0;
        if(written != length) {
            KIVO_LOG_E(ctx->kind->tag, "Failed to write file chunk");
            http_api_reply_error(c, 500, "Failed to write file chunk");
            stream_finish(c, ctx);
            // A short file must not stay as if it were whole.
            http_fs_get()->rm(kivo_string_get_cstr(ctx->path));
        } else {
            ctx->len_remain -= written;
            KIVO_LOG_T(ctx->kind->tag, "Wrote %zu bytes to file, remaining %zu bytes", written, ctx->len_remain);
            if(ctx->len_remain == 0) {
                http_api_reply_ok(c);
                stream_finish(c, ctx);
            }
        }
    }
    // Bytes beyond the announced length are dropped.
    data->len = 0;
}

void stream_on_close(struct mg_connection* c, void* context) {
    auto* ctx = static_cast<HttpApiStreamWriteCtx*>(context);
    if(ctx->file != nullptr) {
        // The client went away before the last byte: the part written is removed.
        http_fs_get()->cl(ctx->file);
        ctx->file = nullptr;
        KIVO_LOG_W(ctx->kind->tag, "Incomplete body, removed %s (%zu bytes missing)", kivo_string_get_cstr(ctx->path),
            ctx->len_remain);
        http_fs_get()->rm(kivo_string_get_cstr(ctx->path));
    }
    kivo_string_free(ctx->path);
    kivo_free(ctx);
    memset(connection_context(c), 0, sizeof(ConnectionContext));
}

/* The file fresh and open for writing, its folder made (one level). */
void* stream_open(const char* path) {
    struct mg_fs* fs = http_fs_get();
    fs->rm(path); // writing through the table appends
    KivoString* parent = kivo_string_alloc();
    path_extract_dirname(path, parent);
    fs->mkd(kivo_string_get_cstr(parent));
    kivo_string_free(parent);
    return fs->op(path, MG_FS_WRITE);
}

} // namespace

extern "C" {

bool http_api_stream_refuse(struct mg_connection* c, struct mg_http_message* hm, int status, const char* text) {
    size_t head_len = hm->head.len;
    http_api_reply_error(c, status, text);
    mg_iobuf_del(&c->recv, 0, head_len);
    c->pfn = nullptr;
    c->is_draining = 1;
    return true;
}

bool http_api_stream_write_begin(
    struct mg_connection* c, struct mg_http_message* hm, const char* path, const HttpApiStreamWriteKind* kind) {
    kivo_check(path && kind);
    // Without a length the end of the body cannot be told from a client
    // that went away (a chunked body, say): never take it as a whole file.
    if(!mg_http_check_body(c, hm)) return true;
    size_t length = hm->body.len;
    KIVO_LOG_I(kind->tag, kind->start_format, (unsigned)length, path);
    auto* ctx = static_cast<HttpApiStreamWriteCtx*>(kivo_calloc(1, sizeof(HttpApiStreamWriteCtx)));
    ctx->len_remain = length;
    ctx->path = kivo_string_alloc_set_str(path);
    ctx->kind = kind;
    ConnectionContext* cc = connection_context(c);
    cc->raw.on_data = stream_on_data;
    cc->on_close = stream_on_close;
    cc->context = ctx;

    bool sane = !kind->check_path_sanity || mg_path_is_sane(mg_str(path));
    ctx->file = sane ? stream_open(path) : nullptr;
    if(ctx->file == nullptr) {
        KIVO_LOG_E(kind->tag, "Failed to open file for writing: %s", path);
        return http_api_stream_refuse(c, hm, 500, "Failed to open file for writing");
    }
    size_t head_len = hm->head.len;
    mg_iobuf_del(&c->recv, 0, head_len);
    c->pfn = nullptr;
    c->raw_recv_size = HTTP_API_STREAM_READ_SIZE;
    stream_on_data(c, &c->recv, ctx);
    return true;
}

bool http_api_path_confine(const char* raw, size_t raw_length, const char* volume, KivoString* path) {
    kivo_check(raw && volume && path);
    size_t volume_length = strlen(volume);
    kivo_string_reset(path);
    // A decoded NUL would cut the path short of what was asked.
    if(strlen(raw) != raw_length) return false;
    if(strncmp(raw, volume, volume_length) != 0) return false;
    if(raw[volume_length] != '\0' && raw[volume_length] != '/') return false;
    for(const char* p = raw; *p; p++) {
        if((unsigned char)*p < 0x20 || *p == '\\') return false;
    }
    if(!mg_path_is_sane(mg_str(raw))) return false;
    kivo_string_set_str(path, volume);
    const char* rest = raw + volume_length;
    while(*rest) {
        while(*rest == '/') rest++;
        const char* end = strchr(rest, '/');
        size_t part = end ? (size_t)(end - rest) : strlen(rest);
        if(part > 0 && !(part == 1 && rest[0] == '.')) {
            kivo_string_push_back(path, '/');
            kivo_string_cat_printf(path, "%.*s", (int)part, rest);
        }
        rest += part;
    }
    return true;
}

bool http_api_name_is_plain(const char* name) {
    if(name == nullptr || name[0] == '\0') return false;
    if(strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

} // extern "C"
