#pragma once
/* The display area under "/api/display": drawing elements through the canvas
 * application, removing them, and both displays' brightness. */
#include "../http_handler.h"

#include <canvas_element.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How long a draw waits for the canvas application the desktop starts. */
#define API_DISPLAY_CANVAS_START_TIMEOUT_MS 10000
/* The focus application (it takes priority over drawing) and the canvas
 * application, by their thread names, and the canvas's appid. */
#define API_DISPLAY_FOCUS_APP_NAME "Vorn"
#define API_DISPLAY_CANVAS_APP_NAME "Canvas"
#define API_DISPLAY_CANVAS_APPID "canvas"
/* Where uploaded pictures and the firmware's own pictures are. */
#define API_DISPLAY_ASSETS_DIR "/ext/assets"
#define API_DISPLAY_BUILTIN_IMAGE_FORMAT "/ext/apps_assets/%s/images/%s.bin"

extern const HttpHandler handlers_display[];
extern const size_t handlers_display_count;

/* The row in the API root table: the area's own list. */
void* api_display_alloc(void);
void api_display_free(void* ctx);
bool api_display_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

bool api_display_draw_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_display_delete_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_display_get_brightness_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_display_set_brightness_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* The draw body: `app_id` and every element, all valid, at least one. False
 * for a malformed body or the first invalid element; `app_id` and `elements`
 * then hold what was read before. */
bool api_display_draw_parse(const char* body, size_t length, KivoString* app_id, CanvasElementArray* elements);

#ifdef __cplusplus
}
#endif
