/* The BLE area under "/api/ble": the radio on and off, its state and
 * forgetting the paired phone. */
#include "http_api.h"
#include "http_api_device.h"

#include <ble.h>
#include <kivo.h>

#include <cJSON.h>

#include <string.h>

namespace {

const char* const kStateNames[] = {"reset", "initialization", "disabled", "enabled", "connected", "internal error"};
const char* const kPairingNames[] = {"unknown", "not paired", "paired"};

template <size_t N> const char* name_of(const char* const (&table)[N], unsigned index) {
    return index < N ? table[index] : "unknown";
}

/* Runs `action` on the open record and answers OK, or the error. */
template <class Action>
bool ble_action(const KivoString* path, struct mg_connection* c, Action action, int status, const char* error) {
    if(!kivo_string_empty(path)) return false;
    HttpApiRecord<Ble> ble(RECORD_BLE);
    if(!ble.available(c)) return true;
    bool done = action(ble.get());
    if(done) {
        http_api_reply_ok(c);
    } else {
        http_api_reply_error(c, status, error);
    }
    return true;
}

} // namespace

extern "C" {

const HttpHandler handlers_ble[] = {
    {.uri = "enable",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_ble_enable_callback, .on_headers = nullptr}},
    {.uri = "disable",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_ble_disable_callback, .on_headers = nullptr}},
    {.uri = "status",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_ble_get_state_callback, .on_headers = nullptr}},
    {.uri = "pairing",
        .method = "DELETE",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_ble_delete_pairing_callback, .on_headers = nullptr}},
};
const size_t handlers_ble_count = KIVO_COUNT_OF(handlers_ble);

HTTP_API_AREA_DEFINE(ble)

bool api_ble_enable_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    return ble_action(path, c, ble_start, 404, "Unable to start BLE");
}

bool api_ble_disable_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    return ble_action(path, c, ble_stop, 404, "Unable to stop BLE");
}

bool api_ble_delete_pairing_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    return ble_action(path, c, ble_forget, 503, "Unable to remove pairing");
}

bool api_ble_get_state_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    BleStatus status = {};
    bool read = false;
    {
        HttpApiRecord<Ble> ble(RECORD_BLE);
        if(!ble.available(c)) return true;
        read = ble_get_status(ble.get(), &status);
    }
    if(!read) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    const char* state = name_of(kStateNames, status.state);
    if(status.state == BleServiceStateError) {
        http_api_reply_error(c, 400, state);
        return true;
    }
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "state", state);
    if(status.state == BleServiceStateConnected) {
        char address[BLE_REMOTE_ADDRESS_SIZE + 1] = {};
        memcpy(address, status.remote_device_address, BLE_REMOTE_ADDRESS_SIZE);
        cJSON_AddStringToObject(object, "address", address);
    }
    cJSON_AddStringToObject(object, "pairing", name_of(kPairingNames, status.pairing));
    char* text = cJSON_Print(object);
    cJSON_Delete(object);
    if(text == nullptr) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "%s", text);
    cJSON_free(text);
    return true;
}

} // extern "C"
