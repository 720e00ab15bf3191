/* The API root table: one row per endpoint of the root and per API area;
 * each area's rows live in the area's own table and file. */
#include "http_api.h"
#include "http_api_assets.h"
#include "http_api_display.h"
#include "http_api_input.h"
#include "http_api_storage.h"
#include "http_api_streaming.h"

#include <core/base.h>

extern "C" {

const HttpHandler handlers_api_root[] = {
    {.uri = "version",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_version_callback, .on_headers = nullptr}},
    {.uri = "assets",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_assets_alloc,
            .ctx_free = api_assets_free,
            .on_request = api_assets_callback,
            .on_headers = api_assets_hdr_callback}},
    {.uri = "storage",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_storage_alloc,
            .ctx_free = api_storage_free,
            .on_request = api_storage_callback,
            .on_headers = api_storage_hdr_callback}},
    {.uri = "display",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_display_alloc,
            .ctx_free = api_display_free,
            .on_request = api_display_callback,
            .on_headers = nullptr}},
    {.uri = "input",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = http_api_input_alloc,
            .ctx_free = http_api_input_free,
            .on_request = http_api_input_callback,
            .on_headers = nullptr}},
    // "screen" also takes "screen/ws": its handler answers only its own path.
    {.uri = "screen",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr,
            .ctx_free = nullptr,
            .on_request = http_api_streaming_single_frame_callback,
            .on_headers = nullptr}},
    {.uri = "screen/ws",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = http_api_streaming_alloc,
            .ctx_free = http_api_streaming_free,
            .on_request = http_api_streaming_ws_callback,
            .on_headers = nullptr}},
};
const size_t handlers_api_root_count = KIVO_COUNT_OF(handlers_api_root);

} // extern "C"
