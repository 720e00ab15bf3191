/* The storage area: every path is checked and confined to "/ext" here,
 * before the storage service (which confines it again) sees it. */
#include "http_api.h"
#include "http_api_storage.h"
#include "http_api_stream.h"

#include <kivo.h>
#include <mongoose_glue.h>
#include <storage/storage.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#define TAG "HttpStorage"

namespace {

constexpr size_t kListNameMax = 63;

const HttpApiStreamWriteKind kWriteKind = {
    .tag = TAG,
    .start_format = "Write len = %u path = %s",
    .close_text = "Closing file after write data",
    .check_path_sanity = false, // confined with the other paths of this area
};

/* The "path" parameter, confined to the volume; false when missing or outside. */
bool query_path(struct mg_http_message* hm, KivoString* path) {
    char raw[API_STORAGE_PATH_MAX + 1];
    if(hm->query.len == 0) return false;
    int length = mg_http_get_var(&hm->query, "path", raw, sizeof(raw));
    if(length <= 0) return false;
    return http_api_path_confine(raw, (size_t)length, API_STORAGE_VOLUME, path);
}

class StorageRecord {
  public:
    StorageRecord()
        : storage_(static_cast<Storage*>(kivo_record_open(RECORD_STORAGE))) {
    }
    ~StorageRecord() {
        kivo_record_close(RECORD_STORAGE);
    }
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const {
        return storage_;
    }

  private:
    Storage* storage_;
};

void reply_bad_request(struct mg_connection* c) {
    http_api_reply_error(c, 400, "Bad Request");
}

/* Runs `action` on the request's confined path, or answers 400. */
template <class Action> bool with_path(const KivoString* rest, struct mg_connection* c, struct mg_http_message* hm, Action action) {
    if(!kivo_string_empty(rest)) return false;
    KivoString* path = kivo_string_alloc();
    if(query_path(hm, path)) {
        action(kivo_string_get_cstr(path));
    } else {
        reply_bad_request(c);
    }
    kivo_string_free(path);
    return true;
}

} // namespace

extern "C" {

const HttpHandler handlers_storage[] = {
    {.uri = "write",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr,
            .ctx_free = nullptr,
            .on_request = nullptr,
            .on_headers = api_storage_write_headers_callback}},
    {.uri = "read",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_storage_read_callback, .on_headers = nullptr}},
    {.uri = "remove",
        .method = "DELETE",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_storage_delete_callback, .on_headers = nullptr}},
    {.uri = "mkdir",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_storage_mkdir_callback, .on_headers = nullptr}},
    {.uri = "list",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_storage_list_callback, .on_headers = nullptr}},
    {.uri = "status",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_storage_status_callback, .on_headers = nullptr}},
};
const size_t handlers_storage_count = KIVO_COUNT_OF(handlers_storage);

void* api_storage_alloc(void) {
    return http_handlers_list_alloc_from(handlers_storage, handlers_storage_count);
}

void api_storage_free(void* ctx) {
    http_handlers_list_free(static_cast<HttpHandlersList*>(ctx));
}

bool api_storage_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx) {
    return http_handle_request(path, static_cast<HttpHandlersList*>(ctx), c, hm);
}

bool api_storage_hdr_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx) {
    return http_handle_headers(path, static_cast<HttpHandlersList*>(ctx), c, hm);
}

bool api_storage_write_headers_callback(
    const KivoString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(rest)) return false;
    KivoString* path = kivo_string_alloc();
    if(query_path(hm, path)) {
        http_api_stream_write_begin(c, hm, kivo_string_get_cstr(path), &kWriteKind);
    } else {
        http_api_stream_refuse(c, hm, 400, "Bad Request");
    }
    kivo_string_free(path);
    return true;
}

bool api_storage_read_callback(const KivoString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    return with_path(rest, c, hm, [&](const char* path) {
        FileInfo info = {};
        {
            StorageRecord storage;
            if(storage_common_stat(storage.get(), path, &info) != FSE_OK || file_info_is_dir(&info)) {
                reply_bad_request(c);
                return;
            }
        }
        const char* name = strrchr(path, '/');
        name = name ? name + 1 : path;
        KivoString* headers = kivo_string_alloc_printf("%sContent-Disposition: attachment; filename=\"%s\"\r\n",
            HTTP_API_CORS_HEADERS, name);
        struct mg_http_serve_opts opts = {};
        opts.mime_types = "*=application/octet-stream";
        opts.extra_headers = kivo_string_get_cstr(headers);
        opts.fs = http_fs_get();
        mg_http_serve_file(c, hm, path, &opts);
        kivo_string_free(headers);
    });
}

bool api_storage_delete_callback(const KivoString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    return with_path(rest, c, hm, [&](const char* path) {
        StorageRecord storage;
        if(storage_simply_remove_recursive(storage.get(), path)) {
            http_api_reply_ok(c);
        } else {
            reply_bad_request(c);
        }
    });
}

bool api_storage_mkdir_callback(const KivoString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    return with_path(rest, c, hm, [&](const char* path) {
        if(http_fs_get()->mkd(path)) {
            http_api_reply_ok(c);
        } else {
            reply_bad_request(c);
        }
    });
}

bool api_storage_list_callback(const KivoString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    return with_path(rest, c, hm, [&](const char* path) {
        StorageRecord storage;
        File* dir = storage_file_alloc(storage.get());
        if(!storage_dir_open(dir, path)) {
            storage_dir_close(dir);
            storage_file_free(dir);
            reply_bad_request(c);
            return;
        }
        // Volume names hold no quote, backslash or control character.
        KivoString* list = kivo_string_alloc();
        char name[kListNameMax + 1];
        FileInfo info;
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            if(!kivo_string_empty(list)) kivo_string_push_back(list, ',');
            if(file_info_is_dir(&info)) {
                kivo_string_cat_printf(list, "{\"type\":\"dir\",\"name\":\"%s\"}", name);
            } else {
                kivo_string_cat_printf(list, "{\"type\":\"file\",\"name\":\"%s\",\"size\":%lu}", name,
                    (unsigned long)info.size);
            }
        }
        storage_dir_close(dir);
        storage_file_free(dir);
        mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"list\":[%s]}\n", kivo_string_get_cstr(list));
        kivo_string_free(list);
    });
}

bool api_storage_status_callback(const KivoString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(rest)) return false;
    uint64_t total = 0;
    uint64_t free_space = 0;
    FS_Error error;
    {
        StorageRecord storage;
        error = storage_common_fs_info(storage.get(), API_STORAGE_VOLUME, &total, &free_space, nullptr);
    }
    if(error != FSE_OK) {
        reply_bad_request(c);
        return true;
    }
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"used_bytes\":%llu,\"free_bytes\":%llu,\"total_bytes\":%llu}\n",
        (unsigned long long)(total - free_space), (unsigned long long)free_space, (unsigned long long)total);
    return true;
}

} // extern "C"
