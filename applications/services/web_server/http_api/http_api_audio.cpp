/* The audio area under "/api/audio": playing an uploaded sound, stopping,
 * and the master volume. */
#include "http_api.h"
#include "http_api_device.h"

#include <audio.h>
#include <kivo.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kPlayParameterMax = 31;
constexpr size_t kVolumeParameterMax = 4;

/* A query value of 1 to `max` characters. */
bool query_value(struct mg_http_message* hm, const char* name, char* value, size_t max) {
    if(hm->query.len == 0) return false;
    return mg_http_get_var(&hm->query, name, value, max + 1) > 0;
}

/* "0".."100" in decimal and nothing else. */
bool parse_volume(const char* text, unsigned* volume) {
    unsigned value = 0;
    if(*text == '\0') return false;
    for(const char* at = text; *at != '\0'; at++) {
        if(*at < '0' || *at > '9') return false;
        value = value * 10U + static_cast<unsigned>(*at - '0');
    }
    if(value > 100U) return false;
    *volume = value;
    return true;
}

} // namespace

extern "C" {

const HttpHandler handlers_audio[] = {
    {.uri = "play",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_audio_play_callback, .on_headers = nullptr}},
    {.uri = "play",
        .method = "DELETE",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_audio_delete_callback, .on_headers = nullptr}},
    {.uri = "volume",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_audio_get_volume_callback, .on_headers = nullptr}},
    {.uri = "volume",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_audio_set_volume_callback, .on_headers = nullptr}},
};
const size_t handlers_audio_count = KIVO_COUNT_OF(handlers_audio);

HTTP_API_AREA_DEFINE(audio)

bool api_audio_play_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    char app_id[kPlayParameterMax + 1] = {};
    char file[kPlayParameterMax + 1] = {};
    if(!query_value(hm, "app_id", app_id, kPlayParameterMax)) return false;
    // Both parts stay inside the application's asset folder.
    if(!query_value(hm, "path", file, kPlayParameterMax) || !mg_path_is_sane(mg_str(app_id)) ||
       !mg_path_is_sane(mg_str(file))) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    char full[sizeof(API_AUDIO_ASSETS_FOLDER) + 2 * (kPlayParameterMax + 1)];
    snprintf(full, sizeof(full), "%s/%.*s", API_AUDIO_ASSETS_FOLDER, static_cast<int>(kPlayParameterMax), app_id);
    size_t used = strlen(full);
    snprintf(full + used, sizeof(full) - used, "/%.*s", static_cast<int>(kPlayParameterMax), file);
    bool playing = false;
    {
        HttpApiRecord<Audio> audio(RECORD_AUDIO);
        if(!audio.available(c)) return true;
        playing = audio_play_file(audio.get(), full);
    }
    if(playing) {
        http_api_reply_ok(c);
    } else {
        http_api_reply_error(c, 400, "Bad Request");
    }
    return true;
}

bool api_audio_delete_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    {
        HttpApiRecord<Audio> audio(RECORD_AUDIO);
        if(!audio.available(c)) return true;
        audio_stop(audio.get());
    }
    http_api_reply_ok(c);
    return true;
}

bool api_audio_get_volume_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    float volume = 0.0f;
    {
        HttpApiRecord<Audio> audio(RECORD_AUDIO);
        if(!audio.available(c)) return true;
        volume = audio_get_volume(audio.get());
    }
    // Rounded: a volume set to 29 is stored as 0.29f, just under 29 / 100.
    unsigned long percent = static_cast<unsigned long>(lroundf(volume * 100.0f));
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"volume\":%lu}\n", percent);
    return true;
}

bool api_audio_set_volume_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    char text[kVolumeParameterMax + 1] = {};
    unsigned volume = 0;
    if(!query_value(hm, "volume", text, kVolumeParameterMax) || !parse_volume(text, &volume)) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    {
        HttpApiRecord<Audio> audio(RECORD_AUDIO);
        if(!audio.available(c)) return true;
        audio_set_volume(audio.get(), static_cast<float>(volume) / 100.0f);
    }
    http_api_reply_ok(c);
    return true;
}

} // extern "C"
