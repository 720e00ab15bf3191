/* The Matter area under "/api/matter": commissioning (status, a window with
 * its pairing codes, factory reset) and the switch of endpoint 1. */
#include "http_api.h"
#include "http_api_device.h"
#include "http_api_matter.h"

#include <kivo.h>
#include <matter.h>

#include <cJSON.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

namespace {

const char* const kStartupNames[] = {"off", "on", "toggle", "last"};
const char* const kCommissioningNames[] = {"never_started", "started", "completed_successfully", "failed"};

void reply_unavailable(struct mg_connection* c) {
    http_api_reply_error(c, 503, "Matter unavailable");
}

void reply_unformatted(struct mg_connection* c, cJSON* object) {
    char* text = cJSON_PrintUnformatted(object);
    cJSON_Delete(object);
    if(text == nullptr) {
        reply_unavailable(c);
        return;
    }
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "%s", text);
    cJSON_free(text);
}

/* The service's own clock: milliseconds since start. */
uint64_t now_ms() {
    return static_cast<uint64_t>(kivo_get_tick()) * 1000U / kivo_kernel_get_tick_frequency();
}

void commissioning_status(struct mg_connection* c, Matter* matter) {
    MatterCommissionedFabrics fabrics = {};
    matter_commissioned_fabrics(&fabrics, matter);
    cJSON* object = cJSON_CreateObject();
    cJSON_AddNumberToObject(object, "fabric_count", static_cast<double>(fabrics.count));
    cJSON* latest = cJSON_AddObjectToObject(object, "latest_commissioning_status");
    unsigned status = static_cast<unsigned>(fabrics.last_status);
    cJSON_AddStringToObject(latest, "value", status < KIVO_COUNT_OF(kCommissioningNames) ? kCommissioningNames[status] : "unknown");
    if(fabrics.last_status_at != 0) {
        char text[24];
        snprintf(text, sizeof(text), "%" PRIu32, fabrics.last_status_at);
        cJSON_AddStringToObject(latest, "timestamp", text);
    }
    reply_unformatted(c, object);
}

void commissioning_enable(struct mg_connection* c, Matter* matter) {
    KivoString* qr = kivo_string_alloc();
    KivoString* manual = kivo_string_alloc();
    size_t window_s = matter_enable_commissioning(matter, qr, manual);
    if(window_s == 0) {
        reply_unavailable(c);
    } else {
        char until[24];
        snprintf(until, sizeof(until), "%" PRIu64, now_ms() + static_cast<uint64_t>(window_s) * 1000U);
        cJSON* object = cJSON_CreateObject();
        cJSON_AddStringToObject(object, "available_until", until);
        cJSON_AddStringToObject(object, "qr_code", kivo_string_get_cstr(qr));
        cJSON_AddStringToObject(object, "manual_code", kivo_string_get_cstr(manual));
        reply_unformatted(c, object);
    }
    kivo_string_free(manual);
    kivo_string_free(qr);
}

} // namespace

extern "C" {

bool api_matter_parse_endpoint(const char* body, size_t length, HttpApiMatterSwitchRequest* request) {
    memset(request, 0, sizeof(*request));
    cJSON* json = cJSON_ParseWithLength(body, length);
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(json, "type");
    bool ok = cJSON_IsString(type) && strcmp(type->valuestring, "switch") == 0;
    if(ok) {
        const cJSON* state = cJSON_GetObjectItemCaseSensitive(json, "state");
        const cJSON* startup = cJSON_GetObjectItemCaseSensitive(json, "startup");
        if(cJSON_IsBool(state)) {
            request->has_state = true;
            request->state = cJSON_IsTrue(state);
        }
        if(cJSON_IsString(startup)) {
            request->has_startup = true;
            request->startup = MatterSwitchStartupModeOff;
            for(size_t i = 0; i < KIVO_COUNT_OF(kStartupNames); i++) {
                if(strcmp(startup->valuestring, kStartupNames[i]) == 0) request->startup = static_cast<uint8_t>(i);
            }
        }
        ok = request->has_state || request->has_startup;
    }
    cJSON_Delete(json);
    return ok;
}

const HttpHandler handlers_matter[] = {
    {.uri = "commissioning",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_matter_commissioning_callback, .on_headers = nullptr}},
    {.uri = "commissioning",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_matter_commissioning_callback, .on_headers = nullptr}},
    {.uri = "commissioning",
        .method = "DELETE",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_matter_commissioning_callback, .on_headers = nullptr}},
    {.uri = "endpoint/1",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_matter_endpoint_callback, .on_headers = nullptr}},
    {.uri = "endpoint/1",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_matter_endpoint_callback, .on_headers = nullptr}},
};
const size_t handlers_matter_count = KIVO_COUNT_OF(handlers_matter);

HTTP_API_AREA_DEFINE(matter)

bool api_matter_commissioning_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    HttpApiRecord<Matter> matter(RECORD_MATTER);
    if(matter.get() == nullptr) {
        reply_unavailable(c);
        return true;
    }
    if(mg_vcasecmp(&hm->method, "GET") == 0) {
        commissioning_status(c, matter.get());
    } else if(mg_vcasecmp(&hm->method, "POST") == 0) {
        commissioning_enable(c, matter.get());
    } else if(matter_factory_reset(matter.get())) {
        http_api_reply_ok(c);
    } else {
        reply_unavailable(c);
    }
    return true;
}

bool api_matter_endpoint_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    HttpApiRecord<Matter> matter(RECORD_MATTER);
    if(matter.get() == nullptr) {
        reply_unavailable(c);
        return true;
    }
    if(mg_vcasecmp(&hm->method, "GET") == 0) {
        bool state = false;
        if(!matter_get_switch_state(matter.get(), &state)) {
            reply_unavailable(c);
            return true;
        }
        cJSON* object = cJSON_CreateObject();
        cJSON_AddStringToObject(object, "type", "switch");
        cJSON_AddBoolToObject(object, "state", state);
        reply_unformatted(c, object);
        return true;
    }
    HttpApiMatterSwitchRequest request;
    if(!api_matter_parse_endpoint(hm->body.buf, hm->body.len, &request)) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    bool ok = true;
    if(request.has_state) ok = matter_set_switch_state(matter.get(), request.state);
    if(ok && request.has_startup) {
        ok = matter_set_switch_startup_mode(matter.get(), static_cast<MatterSwitchStartupMode>(request.startup));
    }
    if(ok) {
        http_api_reply_ok(c);
    } else {
        reply_unavailable(c);
    }
    return true;
}

} // extern "C"
