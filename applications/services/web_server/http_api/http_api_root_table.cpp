/* The API root table: one row per endpoint of the root and per API area;
 * each area's rows live in the area's own table and file. */
#include "http_api.h"

#include <core/base.h>

extern "C" {

const HttpHandler handlers_api_root[] = {
    {.uri = "version",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_version_callback, .on_headers = nullptr}},
};
const size_t handlers_api_root_count = KIVO_COUNT_OF(handlers_api_root);

} // extern "C"
