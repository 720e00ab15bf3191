/* The asset area: uploads streamed into "/ext/assets/<app_id>/<file>", and
 * removing an application's uploads. */
#include "http_api.h"
#include "http_api_assets.h"
#include "http_api_stream.h"

#include <kivo.h>
#include <storage/storage.h>

#include <string.h>

#define TAG "HttpAssets"

namespace {

const HttpApiStreamWriteKind kUploadKind = {
    .tag = TAG,
    .start_format = "Upload len = %u path = %s",
    .close_text = "Closing file after upload data",
    .check_path_sanity = true,
};

/* A parameter of up to 31 characters; false when missing, empty or longer. */
bool query_name(struct mg_http_message* hm, const char* key, char (&value)[API_ASSETS_NAME_MAX + 1]) {
    int length = mg_http_get_var(&hm->query, key, value, sizeof(value));
    return length > 0 && strlen(value) == (size_t)length;
}

} // namespace

extern "C" {

const HttpHandler handlers_assets[] = {
    {.uri = "upload",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr,
            .ctx_free = nullptr,
            .on_request = nullptr,
            .on_headers = api_assets_upload_headers_callback}},
    {.uri = "upload",
        .method = "DELETE",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_assets_delete_callback, .on_headers = nullptr}},
};
const size_t handlers_assets_count = KIVO_COUNT_OF(handlers_assets);

void* api_assets_alloc(void) {
    auto* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    if(!storage_simply_mkdir(storage, API_ASSETS_DIR)) KIVO_LOG_E(TAG, "Cannot make %s", API_ASSETS_DIR);
    kivo_record_close(RECORD_STORAGE);
    return http_handlers_list_alloc_from(handlers_assets, handlers_assets_count);
}

void api_assets_free(void* ctx) {
    http_handlers_list_free(static_cast<HttpHandlersList*>(ctx));
}

bool api_assets_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx) {
    return http_handle_request(path, static_cast<HttpHandlersList*>(ctx), c, hm);
}

bool api_assets_hdr_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx) {
    return http_handle_headers(path, static_cast<HttpHandlersList*>(ctx), c, hm);
}

bool api_assets_upload_headers_callback(
    const KivoString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(rest)) return false;
    char app_id[API_ASSETS_NAME_MAX + 1];
    char file[API_ASSETS_NAME_MAX + 1];
    if(hm->query.len == 0 || !query_name(hm, "app_id", app_id) || !query_name(hm, "file", file)) {
        return http_api_stream_refuse(c, hm, 400, "Bad Request");
    }
    // A ".." segment fails the sanity test of the stream, as a file that
    // cannot be opened.
    KivoString* path = kivo_string_alloc_printf("%s/%s/%s", API_ASSETS_DIR, app_id, file);
    http_api_stream_write_begin(c, hm, kivo_string_get_cstr(path), &kUploadKind);
    kivo_string_free(path);
    return true;
}

bool api_assets_delete_callback(const KivoString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(rest)) return false;
    char app_id[API_ASSETS_NAME_MAX + 1];
    char file[API_ASSETS_NAME_MAX + 1];
    bool has_file = mg_http_get_var(&hm->query, "file", file, sizeof(file)) != -4;
    // Only an application's own folder, or one plain file in it, goes.
    if(hm->query.len == 0 || !query_name(hm, "app_id", app_id) || !http_api_name_is_plain(app_id) ||
       (has_file && !http_api_name_is_plain(file))) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    KivoString* path = kivo_string_alloc_printf("%s/%s", API_ASSETS_DIR, app_id);
    if(has_file) kivo_string_cat_printf(path, "/%s", file);
    auto* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    bool removed = storage_simply_remove_recursive(storage, kivo_string_get_cstr(path));
    kivo_record_close(RECORD_STORAGE);
    kivo_string_free(path);
    if(removed) {
        http_api_reply_ok(c);
    } else {
        http_api_reply_error(c, 400, "Bad Request");
    }
    return true;
}

} // extern "C"
