/* The focus-timer area under "/api/vorn": the timer's snapshot, read and
 * applied in its shared JSON form. */
#include "http_api.h"
#include "http_api_device.h"

#include <kivo.h>
#include <vorn_timer.h>

#include <string>

extern "C" {

const HttpHandler handlers_vorn[] = {
    {.uri = "snapshot",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_vorn_get_snapshot_callback, .on_headers = nullptr}},
    {.uri = "snapshot",
        .method = "PUT",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_vorn_set_snapshot_callback, .on_headers = nullptr}},
};
const size_t handlers_vorn_count = KIVO_COUNT_OF(handlers_vorn);

HTTP_API_AREA_DEFINE(vorn)

bool api_vorn_get_snapshot_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    VornTimerSnapshot snapshot = {};
    {
        HttpApiRecord<VornTimer> timer(RECORD_VORN_TIMER);
        if(!timer.available(c)) return true;
        vorn_timer_get_snapshot(timer.get(), &snapshot);
    }
    char* text = vorn_timer_snapshot_serialize(&snapshot);
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "%s", text);
    kivo_free(text);
    return true;
}

bool api_vorn_set_snapshot_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    // The parser reads a terminated text.
    std::string body(hm->body.buf != nullptr ? hm->body.buf : "", hm->body.len);
    VornTimerSnapshot snapshot = {};
    if(!vorn_timer_snapshot_deserialize(&snapshot, body.c_str()) || !vorn_timer_snapshot_is_valid(&snapshot)) {
        http_api_reply_error(c, 400, "Failed to parse snapshot");
        return true;
    }
    HttpApiRecord<VornTimer> timer(RECORD_VORN_TIMER);
    if(!timer.available(c)) return true;
    // A stale or echoed snapshot is ignored by the timer, as every later one wins.
    vorn_timer_set_snapshot(timer.get(), &snapshot);
    http_api_reply_ok(c);
    return true;
}

} // extern "C"
