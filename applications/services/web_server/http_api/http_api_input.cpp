#include "http_api_input.h"

#include "../connection_context.h"
#include "http_api.h"

#include <cJSON.h>
#include <input.h>
#include <kivo.h>

#include <string.h>

#define TAG "HttpInput"

namespace {

struct InputKeyName {
    const char* name;
    InputKey key;
};

/* Names as the web page shows them; the encoder's "up" turns the other way. */
constexpr InputKeyName input_keys[] = {
    {"up", InputKeyDown},
    {"down", InputKeyUp},
    {"ok", InputKeyOk},
    {"back", InputKeyBack},
    {"start", InputKeyStart},
    {"vorn", InputKeyVorn},
    {"custom", InputKeyCustom},
    {"off", InputKeyOff},
    {"apps", InputKeyApps},
    {"settings", InputKeySettings},
};
constexpr size_t input_keys_count = sizeof(input_keys) / sizeof(input_keys[0]);
constexpr size_t input_key_query_max = 9;

struct ApiInputCtx {
    bool held[input_keys_count];
};

Input* input_record_open() {
    return static_cast<Input*>(kivo_record_open(RECORD_INPUT));
}

/* The service may not run (a build or test without it): never wait for it. */
bool input_available(struct mg_connection* c) {
    if(kivo_record_exists(RECORD_INPUT)) return true;
    http_api_reply_error(c, 503, "Input service not available");
    return false;
}

void input_on_message(struct mg_connection* c, struct mg_ws_message* wm, void* context) {
    auto* ctx = static_cast<ApiInputCtx*>(context);
    if((wm->flags & 0x0F) != WEBSOCKET_OP_TEXT) return;
    cJSON* json = cJSON_ParseWithLength(wm->data.buf, wm->data.len);
    if(!cJSON_IsObject(json)) {
        cJSON_Delete(json);
        c->is_draining = 1;
        return;
    }
    Input* input = input_record_open();
    for(size_t i = 0; i < input_keys_count; i++) {
        const cJSON* member = cJSON_GetObjectItemCaseSensitive(json, input_keys[i].name);
        if(!cJSON_IsNumber(member)) continue;
        if(member->valuedouble == 1 && !ctx->held[i]) {
            ctx->held[i] = true;
            input_key_press(input, input_keys[i].key);
        } else if(member->valuedouble == 0 && ctx->held[i]) {
            ctx->held[i] = false;
            input_key_release(input, input_keys[i].key);
        }
    }
    kivo_record_close(RECORD_INPUT);
    cJSON_Delete(json);
}

void input_on_close(struct mg_connection* c, void* context) {
    (void)c;
    auto* ctx = static_cast<ApiInputCtx*>(context);
    // The input record is opened only when there is something to let go of.
    bool any_held = false;
    for(bool held : ctx->held) any_held = any_held || held;
    if(any_held) {
        Input* input = input_record_open();
        for(size_t i = 0; i < input_keys_count; i++) {
            if(ctx->held[i]) {
                ctx->held[i] = false;
                input_key_release(input, input_keys[i].key);
            }
        }
        kivo_record_close(RECORD_INPUT);
    }
    KIVO_LOG_I(TAG, "WS close");
}

bool input_toggle(struct mg_connection* c, struct mg_http_message* hm) {
    char key[input_key_query_max + 1] = {};
    int length = mg_http_get_var(&hm->query, "key", key, sizeof(key));
    if(length <= 0) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    for(const InputKeyName& entry : input_keys) {
        if(strncmp(entry.name, key, static_cast<size_t>(length)) == 0) {
            input_key_toggle(input_record_open(), entry.key);
            kivo_record_close(RECORD_INPUT);
            http_api_reply_ok(c);
            return true;
        }
    }
    http_api_reply_error(c, 400, "Bad Request");
    return true;
}

} // namespace

extern "C" {

void* http_api_input_alloc(void) {
    return kivo_malloc(sizeof(ApiInputCtx));
}

void http_api_input_free(void* context) {
    kivo_free(context);
}

bool http_api_input_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    if(!kivo_string_empty(path)) return false;
    if(!input_available(c)) return true;
    if(mg_strcmp(hm->method, mg_str("POST")) == 0) return input_toggle(c, hm);
    if(mg_strcmp(hm->method, mg_str("GET")) == 0 && mg_http_get_header(hm, "Sec-WebSocket-Key") != nullptr) {
        ConnectionContext* cc = connection_context(c);
        cc->ws.on_message = input_on_message;
        cc->on_close = input_on_close;
        cc->context = context;
        mg_ws_upgrade(c, hm, nullptr);
        return true;
    }
    http_api_reply_error(c, 405, "Method Not Allowed");
    return true;
}

} // extern "C"
