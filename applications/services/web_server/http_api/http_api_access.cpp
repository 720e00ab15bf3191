/* The access setting: its file, and GET or POST /api/access. */
#include "http_api.h"

#include <cli_socket.h>
#include <kivo.h>
#include <network_trust.h>
#include <storage/storage.h>
#include <toolbox/json/json_config.h>

#include <stdio.h>
#include <string.h>

// Keeps the access mode and key in step between the access file, the ApiRootCtx and the Wi-Fi
// shell. http_api_access_load fills the context from the file and falls back to disabled; a POST
// checks the query, writes the file, then updates the context and shares it; a GET only reads the
// context. http_api_access_callback makes no access check of its own and relies on the headers
// stage for that.
#define TAG "HttpApi"

namespace {

// The index is the HttpApiAccessMode value and also the number stored in the file, so the order
// must follow the enum.
const char* const kModeNames[] = {"disabled", "enabled", "key"};

bool key_valid(size_t length) {
    return length >= HTTP_API_ACCESS_KEY_MIN && length <= HTTP_API_ACCESS_KEY_MAX;
}

bool access_file_exists(void) {
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    bool exists = storage_file_exists(storage, HTTP_API_ACCESS_FILE);
    kivo_record_close(RECORD_STORAGE);
    return exists;
}

/* The shell over Wi-Fi follows the same setting. */
void access_share(const ApiRootCtx* ctx) {
    // The cast passes the number unchanged, so both enums must number their modes alike.
    cli_socket_set_access(static_cast<CliSocketAccessMode>(ctx->access_mode), kivo_string_get_cstr(ctx->access_key));
}

bool access_get(const KivoString* path, struct mg_connection* c, const ApiRootCtx* ctx) {
    if(!kivo_string_empty(path)) return false;
    // The key itself is not sent, only whether its length is valid; the longest text, with
    // "disabled" and false, takes 35 of the 64 bytes.
    char body[64];
    snprintf(body, sizeof(body), "\"mode\":\"%s\",", http_api_access_mode_name(ctx->access_mode));
    size_t used = strlen(body);
    snprintf(body + used, sizeof(body) - used, "\"key_valid\":%s",
        key_valid(kivo_string_size(ctx->access_key)) ? "true" : "false");
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{%s}\n", body);
    return true;
}

/* A key is checked on its decoded bytes: NUL and control characters (which
 * no text keeps) are refused. */
bool key_text_valid(const char* key, int length) {
    if(length < 0 || !key_valid((size_t)length)) return false;
    for(int i = 0; i < length; i++) {
        uint8_t byte = (uint8_t)key[i];
        if(byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

bool access_save(const char* key, int mode, const KivoString* old_key) {
    if(key && json_config_write_single_str(HTTP_API_ACCESS_FILE, "access_key", key) != JsonConfigStatusOk) {
        KIVO_LOG_E(TAG, "Access key not saved");
        return false;
    }
    if(json_config_write_single_int(HTTP_API_ACCESS_FILE, "access_mode", mode) != JsonConfigStatusOk) {
        KIVO_LOG_E(TAG, "Access mode not saved");
        // The file keeps the old setting as a whole where it can.
        if(key) json_config_write_single_str(HTTP_API_ACCESS_FILE, "access_key", kivo_string_get_cstr(old_key));
        return false;
    }
    return true;
}

bool access_post(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, ApiRootCtx* ctx) {
    if(!kivo_string_empty(path)) return false;
    char mode_text[HTTP_API_ACCESS_KEY_MAX + 1];
    char key[HTTP_API_ACCESS_KEY_MAX + 1];
    int mode_len = mg_http_get_var(&hm->query, "mode", mode_text, sizeof(mode_text));
    int key_len = mg_http_get_var(&hm->query, "key", key, sizeof(key));
    int mode = -1;
    for(size_t i = 0; mode_len > 0 && i < KIVO_COUNT_OF(kModeNames); i++) {
        if(strcmp(mode_text, kModeNames[i]) == 0) mode = (int)i;
    }
    // A key that was sent but cannot be used (too long or undecodable) is
    // refused rather than silently ignored.
    bool key_given = key_len >= 0 || key_len == -3;
    if(hm->query.len == 0 || mode < 0 || (mode == HttpApiAccessModeKey && !key_given) ||
       (key_given && !key_text_valid(key, key_len))) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    // Memory changes only once the file holds the new setting.
    if(!access_save(key_given ? key : nullptr, mode, ctx->access_key)) {
        http_api_reply_error(c, 500, "Internal Server Error");
        return true;
    }
    if(key_given) {
        if(!kivo_string_equal_str(ctx->access_key, key)) network_trust_backoff_reset();
        kivo_string_set_str(ctx->access_key, key);
    }
    ctx->access_mode = (uint8_t)mode;
    access_share(ctx);
    http_api_reply_ok(c);
    return true;
}

} // namespace

extern "C" {

const char* http_api_access_mode_name(uint8_t mode) {
    return mode < KIVO_COUNT_OF(kModeNames) ? kModeNames[mode] : kModeNames[0];
}

void http_api_access_load(ApiRootCtx* ctx) {
    ctx->access_mode = HttpApiAccessModeDisabled;
    kivo_string_reset(ctx->access_key);
    if(!access_file_exists()) {
        access_share(ctx);
        return;
    }
    int mode = HttpApiAccessModeDisabled;
    json_config_read_single_int(HTTP_API_ACCESS_FILE, "access_mode", &mode, nullptr);
    JsonConfigStatus key_status = json_config_read_single_str(HTTP_API_ACCESS_FILE, "access_key", ctx->access_key, nullptr);
    if(key_status != JsonConfigStatusOk ||
       !key_text_valid(kivo_string_get_cstr(ctx->access_key), (int)kivo_string_size(ctx->access_key))) {
        mode = HttpApiAccessModeDisabled;
    }
    ctx->access_mode = mode >= 0 && mode < (int)KIVO_COUNT_OF(kModeNames) ? (uint8_t)mode : (uint8_t)HttpApiAccessModeDisabled;
    access_share(ctx);
}

bool http_api_access_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    if(mg_vcasecmp(&hm->method, "GET") == 0) return access_get(path, c, ctx);
    if(mg_vcasecmp(&hm->method, "POST") == 0) return access_post(path, c, hm, ctx);
    return false;
}

} // extern "C"
