/* The status area: each member of the status object comes from one row of
 * status_handlers, alone (GET /api/status/<name>) or all in order. */
#include "http_api.h"
#include "http_api_device.h"
#include "http_api_status.h"

#include <kivo.h>
#include <power.h>
#include <version.h>

#include <cJSON.h>

#include <stdio.h>
#include <string.h>
#include <string>

namespace {

/* The compact text of `object` in the runtime's heap; the object is freed. */
bool print_object(cJSON* object, char** json) {
    char* text = cJSON_PrintUnformatted(object);
    cJSON_Delete(object);
    if(text == nullptr) return false;
    size_t length = strlen(text);
    *json = static_cast<char*>(kivo_malloc(length + 1));
    memcpy(*json, text, length + 1);
    cJSON_free(text);
    return true;
}

uint64_t uptime_ms() {
    return static_cast<uint64_t>(kivo_get_tick()) * 1000U / kivo_kernel_get_tick_frequency();
}

bool status_system(char** json) {
    const Version* version = version_get();
    if(version == nullptr) return false;
    std::string hash = version_get_githash(version);
    if(version_get_dirty_flag(version)) hash += "-dirty";
    char uptime[40];
    http_api_status_format_uptime(uptime_ms(), uptime, sizeof(uptime));
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "version", version_get_version(version));
    cJSON_AddStringToObject(object, "branch", version_get_gitbranch(version));
    cJSON_AddStringToObject(object, "build_date", version_get_builddate(version));
    cJSON_AddStringToObject(object, "commit_hash", hash.c_str());
    cJSON_AddStringToObject(object, "uptime", uptime);
    return print_object(object, json);
}

bool status_power(char** json) {
    PowerInfo info = {};
    {
        HttpApiRecord<Power> power(RECORD_POWER);
        if(power.get() == nullptr) return false;
        power_get_info(power.get(), &info);
    }
    const char* state = info.is_charging ? (info.is_full_charged ? "charged" : "charging") : "discharging";
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "state", state);
    cJSON_AddNumberToObject(object, "battery_charge", info.charge);
    cJSON_AddNumberToObject(object, "battery_voltage", static_cast<double>(static_cast<long>(info.voltage_battery)));
    cJSON_AddNumberToObject(object, "battery_current", info.current_battery);
    cJSON_AddNumberToObject(object, "usb_voltage", static_cast<double>(static_cast<long>(info.voltage_usb)));
    return print_object(object, json);
}

bool status_ble(char** json) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "state", "not implemented");
    return print_object(object, json);
}

void reply_failure(struct mg_connection* c) {
    http_api_reply_error(c, 500, "Failed to get status");
}

} // namespace

extern "C" {

const HttpApiStatusHandler status_handlers[] = {
    {"system", status_system},
    {"power", status_power},
    {"ble", status_ble},
};
const size_t status_handlers_count = KIVO_COUNT_OF(status_handlers);

void http_api_status_format_uptime(uint64_t uptime_ms, char* text, size_t size) {
    uint64_t seconds = uptime_ms / 1000U;
    snprintf(text, size, "%02lud %02luh %02lum %02lus", static_cast<unsigned long>(seconds / 86400U),
        static_cast<unsigned long>(seconds / 3600U % 24U), static_cast<unsigned long>(seconds / 60U % 60U),
        static_cast<unsigned long>(seconds % 60U));
}

bool http_api_status_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(kivo_string_empty(path)) {
        std::string body = "{";
        for(size_t i = 0; i < status_handlers_count; i++) {
            char* json = nullptr;
            if(!status_handlers[i].produce(&json)) {
                reply_failure(c);
                return true;
            }
            if(i > 0) body += ",";
            body += std::string("\"") + status_handlers[i].name + "\":" + json;
            kivo_free(json);
        }
        body += "}\n";
        mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "%s", body.c_str());
        return true;
    }
    for(size_t i = 0; i < status_handlers_count; i++) {
        if(!kivo_string_equal_str(path, status_handlers[i].name)) continue;
        char* json = nullptr;
        if(!status_handlers[i].produce(&json)) {
            reply_failure(c);
        } else {
            mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "%s\n", json);
            kivo_free(json);
        }
        return true;
    }
    // Not one of ours: later rows (and the static files) may take it.
    return false;
}

} // extern "C"
