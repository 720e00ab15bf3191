/* The time area under "/api/time": the local time, setting the clock, the
 * time zone and the list of zones. */
#include "http_api.h"
#include "http_api_device.h"

#include <datetime.h>
#include <kivo.h>
#include <kivo_hal.h>
#include <sntp.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#define TAG "HttpTime"

namespace {

constexpr size_t kTimestampMax = 26;
constexpr size_t kTimezoneMax = SNTP_TIMEZONE_SIZE - 1;

/* A query value of at most `max` characters; false when absent or longer. */
bool query_value(struct mg_http_message* hm, const char* name, char* value, size_t max) {
    if(hm->query.len == 0) return false;
    return mg_http_get_var(&hm->query, name, value, max + 1) > 0;
}

struct ZoneEntry {
    const char* name;
    int32_t minutes;
    char offset[DATETIME_OFFSET_TEXT_SIZE];
    char abbr[UTZ_ABBR_SIZE];
};

} // namespace

extern "C" {

const HttpHandler handlers_time[] = {
    {.uri = "timestamp",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_time_set_timestamp_callback, .on_headers = nullptr}},
    {.uri = "timezone",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_time_set_timezone_callback, .on_headers = nullptr}},
    {.uri = "timezone",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_time_get_timezone_callback, .on_headers = nullptr}},
    {.uri = "tzlist",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr,
            .ctx_free = nullptr,
            .on_request = api_time_get_timezone_list_callback,
            .on_headers = nullptr}},
    {.uri = "",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_time_get_timestamp_callback, .on_headers = nullptr}},
};
const size_t handlers_time_count = KIVO_COUNT_OF(handlers_time);

HTTP_API_AREA_DEFINE(time)

bool api_time_get_timestamp_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    LocalTime local = {};
    {
        HttpApiRecord<Sntp> sntp(RECORD_SNTP);
        if(!sntp.available(c)) return true;
        sntp_get_local_time(&local, sntp.get());
    }
    char text[DATETIME_TIMESTAMP_TEXT_SIZE + 8];
    datetime_format_timestamp(text, sizeof(text), &local.datetime, local.offset);
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"timestamp\":\"%s\"}\n", text);
    return true;
}

bool api_time_set_timestamp_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    char text[kTimestampMax + 1] = {};
    bool given = query_value(hm, "timestamp", text, kTimestampMax);
    // A "+" of the offset sent as it stands arrives as a space (form encoding).
    for(char* at = text; *at != '\0'; at++) {
        if(*at == ' ') *at = '+';
    }
    uint32_t timestamp = 0;
    if(!given || !datetime_parse_timestamp(text, &timestamp)) {
        KIVO_LOG_E(TAG, "Error parsing timestamp: %s", text);
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    rtc_adjust_time(static_cast<uint64_t>(timestamp) * 1000U);
    http_api_reply_ok(c);
    return true;
}

bool api_time_get_timezone_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    SntpSettingsV1 settings = {};
    {
        HttpApiRecord<Sntp> sntp(RECORD_SNTP);
        if(!sntp.available(c)) return true;
        sntp_get_settings(sntp.get(), &settings);
    }
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"timezone\":%m}\n", MG_ESC(settings.timezone));
    return true;
}

bool api_time_set_timezone_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    char name[kTimezoneMax + 1] = {};
    const UtzZone* zone = query_value(hm, "timezone", name, kTimezoneMax) ? utz_zone_find(name) : nullptr;
    if(zone == nullptr) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    bool stored = false;
    {
        HttpApiRecord<Sntp> sntp(RECORD_SNTP);
        if(!sntp.available(c)) return true;
        SntpSettingsV1 settings = {};
        sntp_get_settings(sntp.get(), &settings);
        snprintf(settings.timezone, sizeof(settings.timezone), "%s", zone->name);
        stored = sntp_set_settings(sntp.get(), &settings);
    }
    if(!stored) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    KIVO_LOG_D(TAG, "Set timezone %s", zone->name);
    http_api_reply_ok(c);
    return true;
}

bool api_time_get_timezone_list_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    int64_t now_s = static_cast<int64_t>(kivo_hal_rtc_get_timestamp_ms() / 1000U);
    std::vector<ZoneEntry> zones(utz_zones_count);
    for(size_t i = 0; i < utz_zones_count; i++) {
        ZoneEntry& entry = zones[i];
        entry.name = utz_zones[i].name;
        utz_offset_t offset = {};
        if(!utz_zone_get_offset(&utz_zones[i], now_s, &offset, entry.abbr, sizeof(entry.abbr))) {
            KIVO_LOG_E(TAG, "Cannot get zone %s", entry.name);
            KIVO_LOG_E(TAG, "Failed to fetch zones");
            http_api_reply_error(c, 400, "Bad Request");
            return true;
        }
        entry.minutes = utz_offset_to_minutes(offset);
        datetime_format_offset(entry.offset, sizeof(entry.offset), offset);
    }
    std::sort(zones.begin(), zones.end(), [](const ZoneEntry& a, const ZoneEntry& b) {
        return a.minutes != b.minutes ? a.minutes < b.minutes : strcmp(a.name, b.name) < 0;
    });
    std::string body = "[";
    char item[128];
    for(size_t i = 0; i < zones.size(); i++) {
        snprintf(item, sizeof(item), "%s{\"name\":\"%s\",\"offset\":\"%s\",\"abbr\":\"%s\"}", i > 0 ? "," : "",
            zones[i].name, zones[i].offset, zones[i].abbr);
        body += item;
    }
    body += "]";
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "%s", body.c_str());
    return true;
}

} // extern "C"
