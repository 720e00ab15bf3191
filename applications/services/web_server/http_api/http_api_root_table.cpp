/* The API root table: one row per endpoint of the root and per API area;
 * each area's rows live in the area's own table and file. */
#include "http_api.h"
#include "http_api_device.h"
#include "http_api_status.h"

#include <core/base.h>

extern "C" {

const HttpHandler handlers_api_root[] = {
    {.uri = "version",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_version_callback, .on_headers = nullptr}},
    {.uri = "audio",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_audio_alloc, .ctx_free = api_audio_free, .on_request = api_audio_callback, .on_headers = nullptr}},
    {.uri = "status",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_status_callback, .on_headers = nullptr}},
    {.uri = "wifi",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_wifi_alloc, .ctx_free = api_wifi_free, .on_request = api_wifi_callback, .on_headers = nullptr}},
    {.uri = "update",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_update_alloc,
            .ctx_free = api_update_free,
            .on_request = api_update_callback,
            .on_headers = api_update_hdr_callback}},
    {.uri = "ble",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_ble_alloc, .ctx_free = api_ble_free, .on_request = api_ble_callback, .on_headers = nullptr}},
    {.uri = "time",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_time_alloc, .ctx_free = api_time_free, .on_request = api_time_callback, .on_headers = nullptr}},
    {.uri = "name",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_name_callback, .on_headers = nullptr}},
    {.uri = "name",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_name_callback, .on_headers = nullptr}},
    {.uri = "account",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_account_alloc, .ctx_free = api_account_free, .on_request = api_account_callback, .on_headers = nullptr}},
    {.uri = "vorn",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_vorn_alloc, .ctx_free = api_vorn_free, .on_request = api_vorn_callback, .on_headers = nullptr}},
    {.uri = "matter",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = api_matter_alloc, .ctx_free = api_matter_free, .on_request = api_matter_callback, .on_headers = nullptr}},
};
const size_t handlers_api_root_count = KIVO_COUNT_OF(handlers_api_root);

} // extern "C"
