/* The update area under "/api/update": checks, status, changelog, installs
 * from the update server, and a bundle uploaded as the raw request body,
 * streamed to the card and verified as any bundle before it is staged. */
#include "http_api.h"
#include "http_api_device.h"
#include "../connection_context.h"

#include <toolbox/fetch/fetch.h>
#include <kivo.h>
#include <storage/storage.h>
#include <updater.h>

#include <cJSON.h>

#include <stdlib.h>
#include <string.h>

#define TAG "HttpApiUpdate"

namespace {

constexpr size_t kVersionMax = 63;

const char* const kEventNames[] = {
    "session_start", "session_stop", "action_begin", "action_done", "detail_change", "action_progress", "none"};
const char* const kActionNames[] = {"download", "sha_verification", "unpack", "prepare", "apply", "none"};
const char* const kStatusNames[] = {"ok", "battery_low", "busy", "download_failure", "download_abort", "sha_mismatch",
    "unpack_staging_dir_failure", "unpack_archive_open_failure", "unpack_archive_unpack_failure",
    "install_manifest_not_found", "install_manifest_invalid", "install_session_config_failure",
    "install_pointer_setup_failure", "unknown_failure", "bundle_signature_invalid"};
const char* const kCheckEventNames[] = {"start", "stop", "none"};
const char* const kCheckResultNames[] = {"available", "not_available", "failure", "none"};

template <size_t N> const char* name_of(const char* const (&table)[N], unsigned index) {
    return index < N ? table[index] : "unknown";
}

void reply_status_error(struct mg_connection* c, UpdaterStatus status) {
    int code = status == UpdaterStatusBusy ? 409 : status == UpdaterStatusBatteryLow ? 503 : 500;
    http_api_reply_error(c, code, updater_get_status_string(status));
}

/* The found update when it is the asked version; else answers 400. */
bool found_update(struct mg_connection* c, struct mg_http_message* hm, Updater* updater, UpdateCheckInfo* info) {
    char version[kVersionMax + 1] = {};
    if(hm->query.len == 0 || mg_http_get_var(&hm->query, "version", version, sizeof(version)) <= 0) {
        http_api_reply_error(c, 400, "Version parameter missing");
        return false;
    }
    UpdaterCheckState check = {};
    kivo_state_get(updater_get_check_state(updater), &check);
    updater_get_check_info(updater, info);
    if(check.result != UpdaterCheckResultAvailable || kivo_string_empty(info->version)) {
        http_api_reply_error(c, 400, "Update not available");
        return false;
    }
    if(!kivo_string_equal_str(info->version, version)) {
        http_api_reply_error(c, 400, "Version mismatch");
        return false;
    }
    return true;
}

struct CheckInfo {
    UpdateCheckInfo info;
    CheckInfo() {
        info.version = kivo_string_alloc();
        info.url = kivo_string_alloc();
        info.id = nullptr;
        info.sha256 = kivo_string_alloc();
        info.changelog = kivo_string_alloc();
    }
    ~CheckInfo() {
        kivo_string_free(info.version);
        kivo_string_free(info.url);
        kivo_string_free(info.sha256);
        kivo_string_free(info.changelog);
    }
    CheckInfo(const CheckInfo&) = delete;
    CheckInfo& operator=(const CheckInfo&) = delete;
};

/* ---- the raw bundle upload ---- */

typedef struct {
    Storage* storage;
    Updater* updater;
    FetchFileSave* file_save;
    size_t total_file_size;
    size_t received_file_size;
    bool file_fully_received;
} HttpUpdateHandlerCtx;

/* After an error reply: nothing more of the request is read or dispatched. */
bool refuse(struct mg_connection* c, struct mg_http_message* hm, int status, const char* text) {
    size_t head_len = hm->head.len;
    http_api_reply_error(c, status, text);
    mg_iobuf_del(&c->recv, 0, head_len);
    c->pfn = nullptr;
    c->is_draining = 1;
    return true;
}

void discard_and_drain(struct mg_connection* c, struct mg_iobuf* data) {
    data->len = 0;
    c->is_draining = 1;
}

/* Leaves nothing of a refused bundle behind: neither the file nor what was unpacked of it. */
void remove_bundle(HttpUpdateHandlerCtx* ctx) {
    storage_simply_remove(ctx->storage, UPDATER_DEFAULT_BUNDLE_PATH);
    storage_simply_remove_recursive(ctx->storage, UPDATER_DEFAULT_STAGING_PATH);
}

void process_package(struct mg_connection* c, HttpUpdateHandlerCtx* ctx) {
    UpdaterStatus status = updater_session_start(ctx->updater);
    KivoString* error = kivo_string_alloc();
    if(status != UpdaterStatusOk) {
        kivo_string_printf(error, "Update not allowed: %s", updater_get_status_string(status));
    } else {
        status = updater_unpack(ctx->updater, UPDATER_DEFAULT_BUNDLE_PATH, nullptr, nullptr, true);
        if(status != UpdaterStatusOk) {
            kivo_string_printf(error, "Update bundle unpack failed: %s", updater_get_status_string(status));
        } else {
            // Checks the bundle's signature and payloads before anything is staged.
            status = updater_installation_prepare(ctx->updater, nullptr, true);
            if(status != UpdaterStatusOk) {
                kivo_string_printf(error, "Update installation preparation failed: %s", updater_get_status_string(status));
            }
        }
        if(status != UpdaterStatusOk) updater_session_stop(ctx->updater);
    }
    if(status != UpdaterStatusOk) {
        remove_bundle(ctx);
        http_api_reply_error(c, 400, kivo_string_get_cstr(error));
        KIVO_LOG_E(TAG, "on_data: package handling failed.");
        c->is_draining = 1;
    } else {
        KIVO_LOG_I(TAG, "Device will reboot...");
        mg_http_reply(c, 200, HTTP_API_JSON_HEADERS,
            "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n");
        c->is_draining = 1;
        updater_installation_apply(ctx->updater, false);
    }
    kivo_string_free(error);
}

void api_update_on_data_cb(struct mg_connection* c, struct mg_iobuf* data, void* context) {
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(context);
    if(ctx == nullptr || ctx->file_save == nullptr) {
        KIVO_LOG_W(TAG, "on_data: Context or file saver invalid/closed. Draining.");
        discard_and_drain(c, data);
        return;
    }
    if(data->len > ctx->total_file_size - ctx->received_file_size) {
        http_api_reply_error(c, 413, "Payload Too Large");
        fetch_file_save_remove(ctx->file_save);
        ctx->file_save = nullptr;
        discard_and_drain(c, data);
        return;
    }
    if(data->len > 0 && !fetch_file_save_write(ctx->file_save, data->buf, data->len)) {
        http_api_reply_error(c, 500, "Failed to save update package (write error).");
        fetch_file_save_remove(ctx->file_save);
        ctx->file_save = nullptr;
        discard_and_drain(c, data);
        return;
    }
    ctx->received_file_size += data->len;
    data->len = 0;
    if(ctx->received_file_size < ctx->total_file_size) return;
    KIVO_LOG_I(TAG, "on_data: All data received (%zu bytes)", ctx->received_file_size);
    ctx->file_fully_received = true;
    fetch_file_save_free(ctx->file_save);
    ctx->file_save = nullptr;
    process_package(c, ctx);
}

void api_update_on_close_cb(struct mg_connection* c, void* context) {
    KIVO_LOG_D(TAG, "on_close");
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(context);
    if(ctx != nullptr) {
        // A body cut short leaves no partial bundle.
        if(ctx->file_save != nullptr) fetch_file_save_remove(ctx->file_save);
        kivo_record_close(RECORD_UPDATER);
        kivo_record_close(RECORD_STORAGE);
        kivo_free(ctx);
    }
    memset(connection_context(c), 0, sizeof(ConnectionContext));
}

/* The announced length; 0 when absent or not a plain decimal. */
size_t content_length(struct mg_http_message* hm) {
    struct mg_str* header = mg_http_get_header(hm, "Content-Length");
    if(header == nullptr || header->len == 0 || header->len > 19) return 0;
    size_t value = 0;
    for(size_t i = 0; i < header->len; i++) {
        if(header->buf[i] < '0' || header->buf[i] > '9') return 0;
        value = value * 10U + static_cast<size_t>(header->buf[i] - '0');
    }
    return value;
}

} // namespace

extern "C" {

const HttpHandler handlers_update[] = {
    {.uri = "check",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_update_check_callback, .on_headers = nullptr}},
    {.uri = "status",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_update_status_callback, .on_headers = nullptr}},
    {.uri = "changelog",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_update_changelog_callback, .on_headers = nullptr}},
    {.uri = "install",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_update_install_callback, .on_headers = nullptr}},
    {.uri = "abort_download",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr,
            .ctx_free = nullptr,
            .on_request = api_update_abort_download_callback,
            .on_headers = nullptr}},
    {.uri = "",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = nullptr, .on_headers = api_update_raw_hdr_callback}},
};
const size_t handlers_update_count = KIVO_COUNT_OF(handlers_update);

HTTP_API_AREA_DEFINE(update)

bool api_update_hdr_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx) {
    return http_handle_headers(path, static_cast<HttpHandlersList*>(ctx), c, hm);
}

bool api_update_check_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    HttpApiRecord<Updater> updater(RECORD_UPDATER);
    if(!updater.available(c)) return true;
    UpdaterStatus status = updater_check_for_update(updater.get());
    if(status == UpdaterStatusOk) {
        http_api_reply_ok(c);
    } else {
        http_api_reply_error(c, status == UpdaterStatusBusy ? 409 : 500, updater_get_status_string(status));
    }
    return true;
}

bool api_update_status_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    HttpApiRecord<Updater> updater(RECORD_UPDATER);
    if(!updater.available(c)) return true;
    UpdaterUpdateState update = {};
    UpdaterCheckState check = {};
    kivo_state_get(updater_get_update_state(updater.get()), &update);
    kivo_state_get(updater_get_check_state(updater.get()), &check);
    bool allowed = updater_get_allowance_status(updater.get()) == UpdaterStatusOk;
    CheckInfo found;
    updater_get_check_info(updater.get(), &found.info);

    cJSON* object = cJSON_CreateObject();
    cJSON* install = cJSON_AddObjectToObject(object, "install");
    cJSON_AddBoolToObject(install, "is_allowed", allowed);
    cJSON_AddStringToObject(install, "event", name_of(kEventNames, update.event));
    cJSON_AddStringToObject(install, "action", name_of(kActionNames, update.action));
    cJSON_AddStringToObject(install, "status", name_of(kStatusNames, update.status));
    char detail[UPDATER_DETAIL_SIZE + 1] = {};
    memcpy(detail, update.detail, UPDATER_DETAIL_SIZE);
    cJSON_AddStringToObject(install, "detail", detail);
    cJSON* download = cJSON_AddObjectToObject(install, "download");
    cJSON_AddNumberToObject(download, "speed_bytes_per_sec", update.download.speed_bytes_per_sec);
    cJSON_AddNumberToObject(download, "received_bytes", update.download.received_size);
    cJSON_AddNumberToObject(download, "total_bytes", update.download.total_size);
    cJSON* checked = cJSON_AddObjectToObject(object, "check");
    bool available = check.result == UpdaterCheckResultAvailable;
    cJSON_AddStringToObject(checked, "available_version", available ? kivo_string_get_cstr(found.info.version) : "");
    cJSON_AddStringToObject(checked, "event", name_of(kCheckEventNames, check.event));
    cJSON_AddStringToObject(checked, "status", name_of(kCheckResultNames, check.result));
    char* text = cJSON_Print(object);
    cJSON_Delete(object);
    if(text == nullptr) {
        http_api_reply_error(c, 500, "Internal Server Error");
        return true;
    }
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "%s", text);
    cJSON_free(text);
    return true;
}

bool api_update_changelog_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    HttpApiRecord<Updater> updater(RECORD_UPDATER);
    if(!updater.available(c)) return true;
    CheckInfo found;
    if(!found_update(c, hm, updater.get(), &found.info)) return true;
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "changelog", kivo_string_get_cstr(found.info.changelog));
    char* text = cJSON_PrintUnformatted(object);
    cJSON_Delete(object);
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "%s\n", text != nullptr ? text : "{}");
    cJSON_free(text);
    return true;
}

bool api_update_install_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    HttpApiRecord<Updater> updater(RECORD_UPDATER);
    if(!updater.available(c)) return true;
    CheckInfo found;
    if(!found_update(c, hm, updater.get(), &found.info)) return true;
    const char* sha = kivo_string_empty(found.info.sha256) ? nullptr : kivo_string_get_cstr(found.info.sha256);
    UpdaterStatus status = updater_install_from_url(updater.get(), kivo_string_get_cstr(found.info.url), sha);
    if(status == UpdaterStatusOk) {
        http_api_reply_ok(c);
    } else {
        reply_status_error(c, status);
    }
    return true;
}

bool api_update_abort_download_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    KIVO_LOG_I(TAG, "Received download abort request");
    {
        HttpApiRecord<Updater> updater(RECORD_UPDATER);
    if(!updater.available(c)) return true;
        updater_abort_download(updater.get());
    }
    http_api_reply_ok(c);
    return true;
}

bool api_update_raw_hdr_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    KIVO_LOG_I(TAG, "on_headers: Received update request for URI: %.*s", static_cast<int>(hm->uri.len), hm->uri.buf);
    if(mg_vcasecmp(&hm->method, "POST") != 0) return refuse(c, hm, 405, "Method Not Allowed");
    size_t size = content_length(hm);
    if(size == 0) {
        KIVO_LOG_W(TAG, "on_headers: Content-Length is 0 or missing/invalid. No file to upload?");
        return refuse(c, hm, 400, "Bad Request");
    }
    if(size > API_UPDATE_BUNDLE_MAX) {
        KIVO_LOG_E(TAG, "on_headers: File size %zu exceeds max %u.", size, static_cast<unsigned>(API_UPDATE_BUNDLE_MAX));
        return refuse(c, hm, 413, "Payload Too Large");
    }
    auto* updater = static_cast<Updater*>(http_api_record_open(RECORD_UPDATER));
    if(updater == nullptr) return refuse(c, hm, 503, "Service unavailable");
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(kivo_calloc(1, sizeof(HttpUpdateHandlerCtx)));
    ctx->storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    ctx->updater = updater;
    ctx->total_file_size = size;
    ctx->file_save = fetch_file_save_alloc(UPDATER_DEFAULT_BUNDLE_PATH);
    ConnectionContext* cc = connection_context(c);
    cc->raw.on_data = api_update_on_data_cb;
    cc->on_close = api_update_on_close_cb;
    cc->context = ctx;
    if(ctx->file_save == nullptr) return refuse(c, hm, 500, "Failed to save update package (file init error).");
    size_t head_len = hm->head.len;
    mg_iobuf_del(&c->recv, 0, head_len);
    c->pfn = nullptr;
    api_update_on_data_cb(c, &c->recv, ctx);
    return true;
}

} // extern "C"
