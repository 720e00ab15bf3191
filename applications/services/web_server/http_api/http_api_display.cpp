/* The display area: draw and delete through the canvas application, and the
 * brightness of both displays. */
#include "http_api.h"
#include "http_api_display.h"

#include <back_display.h>
#include <canvas_app.h>
#include <desktop.h>
#include <front_display.h>
#include <kivo.h>
#include <loader.h>

#include <stdio.h>
#include <string.h>

#define TAG "HttpDisplay"

namespace {

constexpr uint8_t kBrightnessAuto = 255;
constexpr size_t kAppIdMax = 63;
constexpr size_t kBrightnessValueMax = 4;

bool foreground_app_is(const char* name) {
    auto* loader = static_cast<Loader*>(kivo_record_open(RECORD_LOADER));
    KivoString* running = kivo_string_alloc();
    bool is = loader_get_application_name(loader, running) && kivo_string_equal_str(running, name);
    kivo_string_free(running);
    kivo_record_close(RECORD_LOADER);
    return is;
}

/* The canvas application in front, its record open; null with the reply's
 * status when it cannot be. */
CanvasApp* canvas_bring_to_front(int* status, const char** text) {
    auto* canvas = static_cast<CanvasApp*>(kivo_record_open_timeout(RECORD_CANVAS, 0));
    if(canvas) return canvas;
    if(foreground_app_is(API_DISPLAY_FOCUS_APP_NAME)) {
        *status = 423;
        *text = "Loader is busy with another app";
        return nullptr;
    }
    auto* desktop = static_cast<Desktop*>(kivo_record_open(RECORD_DESKTOP));
    bool queued = desktop_replace_current_app(desktop, API_DISPLAY_CANVAS_APPID, "");
    kivo_record_close(RECORD_DESKTOP);
    // A start that never comes must not hold the server for ever.
    if(queued) {
        canvas = static_cast<CanvasApp*>(
            kivo_record_open_timeout(RECORD_CANVAS, kivo_ms_to_ticks(API_DISPLAY_CANVAS_START_TIMEOUT_MS)));
    }
    if(canvas == nullptr) {
        KIVO_LOG_E(TAG, "Canvas did not start");
        *status = 503;
        *text = "Failed to load app";
    }
    return canvas;
}

/* Until an ending canvas has withdrawn its record (bounded). */
void canvas_wait_gone(void) {
    for(uint32_t waited = 0; waited < API_DISPLAY_CANVAS_START_TIMEOUT_MS && kivo_record_exists(RECORD_CANVAS); waited++) {
        kivo_delay_ms(1);
    }
}

/* "auto", or a percentage 0 to 100. */
bool parse_brightness(const char* text, uint8_t* value) {
    if(strcmp(text, "auto") == 0) {
        *value = kBrightnessAuto;
        return true;
    }
    size_t length = strlen(text);
    if(length == 0) return false;
    unsigned number = 0;
    for(size_t i = 0; i < length; i++) {
        if(text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + (unsigned)(text[i] - '0');
    }
    if(number > 100) return false;
    *value = (uint8_t)number;
    return true;
}

/* -1: absent; 0: given and valid; 1: given and not valid. */
int query_brightness(struct mg_http_message* hm, const char* name, uint8_t* value) {
    char text[kBrightnessValueMax + 1];
    int length = mg_http_get_var(&hm->query, name, text, sizeof(text));
    if(length == -4 || length == -1) return -1;
    return length >= 0 && parse_brightness(text, value) ? 0 : 1;
}

} // namespace

extern "C" {

const HttpHandler handlers_display[] = {
    {.uri = "draw",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_display_draw_callback, .on_headers = nullptr}},
    {.uri = "draw",
        .method = "DELETE",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_display_delete_callback, .on_headers = nullptr}},
    {.uri = "brightness",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr,
            .ctx_free = nullptr,
            .on_request = api_display_get_brightness_callback,
            .on_headers = nullptr}},
    {.uri = "brightness",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr,
            .ctx_free = nullptr,
            .on_request = api_display_set_brightness_callback,
            .on_headers = nullptr}},
};
const size_t handlers_display_count = KIVO_COUNT_OF(handlers_display);

void* api_display_alloc(void) {
    return http_handlers_list_alloc_from(handlers_display, handlers_display_count);
}

void api_display_free(void* ctx) {
    http_handlers_list_free(static_cast<HttpHandlersList*>(ctx));
}

bool api_display_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx) {
    return http_handle_request(path, static_cast<HttpHandlersList*>(ctx), c, hm);
}

bool api_display_draw_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    KivoString* app_id = kivo_string_alloc();
    CanvasElementArray* elements = canvas_element_array_alloc();
    if(!api_display_draw_parse(hm->body.buf, hm->body.len, app_id, elements)) {
        http_api_reply_error(c, 400, "Bad Request");
    } else {
        int status = 0;
        const char* text = nullptr;
        CanvasShowStatus shown = CanvasShowStatusEnding;
        // A canvas whose last element went just now is ending: start it anew, once.
        for(int attempt = 0; attempt < 2 && shown == CanvasShowStatusEnding && text == nullptr; attempt++) {
            if(attempt > 0) canvas_wait_gone();
            CanvasApp* canvas = canvas_bring_to_front(&status, &text);
            if(canvas == nullptr) break;
            shown = canvas_show_elements_ex(canvas, kivo_string_get_cstr(app_id), elements);
            kivo_record_close(RECORD_CANVAS);
        }
        if(text != nullptr) {
            http_api_reply_error(c, status, text);
        } else if(shown == CanvasShowStatusShown) {
            http_api_reply_ok(c);
        } else {
            http_api_reply_error(c, 400, "Bad Request");
        }
    }
    canvas_element_array_free(elements);
    kivo_string_free(app_id);
    return true;
}

bool api_display_delete_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    char app_id[kAppIdMax + 1];
    int id_length = mg_http_get_var(&hm->query, "app_id", app_id, sizeof(app_id));
    bool has_id = id_length >= 0;
    // An id too long to be anybody's matches nobody: it must not stand for "all".
    bool matchable = id_length >= 0 || id_length == -4 || id_length == -1;
    if(matchable && foreground_app_is(API_DISPLAY_CANVAS_APP_NAME)) {
        // It may be ending by now: then there is nothing left to delete.
        auto* canvas = static_cast<CanvasApp*>(kivo_record_open_timeout(RECORD_CANVAS, 0));
        if(canvas) {
            canvas_delete_elements(canvas, has_id ? app_id : nullptr);
            kivo_record_close(RECORD_CANVAS);
        }
    }
    http_api_reply_ok(c);
    return true;
}

bool api_display_get_brightness_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    auto* front = static_cast<FrontDisplaySrv*>(kivo_record_open(RECORD_FRONT_DISPLAY));
    uint8_t front_value = front_display_get_brightness_setting(front);
    kivo_record_close(RECORD_FRONT_DISPLAY);
    auto* back = static_cast<BackDisplaySrv*>(kivo_record_open(RECORD_BACK_DISPLAY));
    uint8_t back_value = back_display_get_brightness(back);
    kivo_record_close(RECORD_BACK_DISPLAY);

    char front_part[32];
    char back_part[32];
    if(front_value == kBrightnessAuto) {
        snprintf(front_part, sizeof(front_part), "\"front\":\"auto\",");
    } else {
        snprintf(front_part, sizeof(front_part), "\"front\":\"%u\",", (unsigned)front_value);
    }
    if(back_value == kBrightnessAuto) {
        snprintf(back_part, sizeof(back_part), "\"back\":\"auto\"");
    } else {
        snprintf(back_part, sizeof(back_part), "\"back\":\"%u\"", (unsigned)back_value);
    }
    char body[64];
    snprintf(body, sizeof(body), "%s%s", front_part, back_part);
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{%s}\n", body);
    return true;
}

bool api_display_set_brightness_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    uint8_t front_value = 0;
    uint8_t back_value = 0;
    int front = query_brightness(hm, "front", &front_value);
    int back = query_brightness(hm, "back", &back_value);
    if(hm->query.len == 0 || (front < 0 && back < 0) || front > 0) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    // The front value is applied before the back value is checked.
    if(front == 0) {
        auto* srv = static_cast<FrontDisplaySrv*>(kivo_record_open(RECORD_FRONT_DISPLAY));
        front_display_set_brightness(srv, front_value);
        kivo_record_close(RECORD_FRONT_DISPLAY);
    }
    if(back > 0) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    if(back == 0) {
        auto* srv = static_cast<BackDisplaySrv*>(kivo_record_open(RECORD_BACK_DISPLAY));
        back_display_set_brightness(srv, back_value);
        kivo_record_close(RECORD_BACK_DISPLAY);
    }
    http_api_reply_ok(c);
    return true;
}

} // extern "C"
