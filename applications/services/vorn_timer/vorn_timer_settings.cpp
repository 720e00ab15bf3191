/*
 * Converts the timer configuration to and from JSON text and keeps one settings file per profile.
 * Loading reads a profile's file and hands its text to the parser; saving prints the configuration
 * and writes the text. A parse either takes over a complete configuration or changes nothing, so a
 * caller can set the defaults, try to load and still hold the defaults on failure. Nothing is
 * remembered between calls, and the printer writes the same keys and version number that the
 * parser demands.
 */
#include "vorn_timer_settings.h"
#include "vorn_timer_json_i.h"

#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/json/json_file.h>

#include <cstring>

#define TAG "VornTimer"

namespace {

// Lower case as written; read without regard to case.
constexpr const char* mode_keys[] = {"infinite", "simple", "interval"};

// Folds ASCII letters only. The loop ends with the shorter text, so the last comparison is what
// tells "simp" from "simple": one side is at its end, the other at 'l'.
bool equals_ignoring_case(const char* a, const char* b) {
    for(; *a && *b; a++, b++) {
        char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if(ca != cb) return false;
    }
    return *a == *b;
}

// A missing member or one of another type gives false and leaves the value alone. Fractions and
// negatives are converted, not refused: 20.9 is read as 20, -5 as 0.
bool read_number(const cJSON* object, const char* key, uint32_t* value) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if(!cJSON_IsNumber(item)) return false;
    *value = vorn_timer_json_to_u32(item->valuedouble);
    return true;
}

bool read_bool(const cJSON* object, const char* key, bool* value) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if(!cJSON_IsBool(item)) return false;
    *value = cJSON_IsTrue(item);
    return true;
}

// Fills the configuration as it goes, so a late failure leaves it half written; hence the caller
// passes a copy. No member is optional, and unknown ones are ignored.
bool parse(VornTimerConfig* config, const cJSON* root) {
    if(!cJSON_IsObject(root)) return false;
    const cJSON* version = cJSON_GetObjectItem(root, "version");
    if(!cJSON_IsNumber(version) || vorn_timer_json_to_i64(version->valuedouble) != 0) return false;
    const cJSON* timer = cJSON_GetObjectItem(root, "timer");
    if(!cJSON_IsObject(timer)) return false;

    const cJSON* mode = cJSON_GetObjectItem(timer, "mode");
    if(!cJSON_IsString(mode)) return false;
    bool mode_known = false;
    for(uint8_t i = 0; i < KIVO_COUNT_OF(mode_keys); i++) {
        if(equals_ignoring_case(mode->valuestring, mode_keys[i])) {
            // The index itself is stored as the mode, so the order of mode_keys must follow
            // VornTimerMode: "Interval" matches entry 2, which is VornTimerModeInterval.
            config->mode = i;
            mode_known = true;
        }
    }
    return mode_known && read_number(timer, "time", &config->time_mn) &&
           read_number(timer, "work_time", &config->work_time_mn) &&
           read_number(timer, "rest_time", &config->rest_time_mn) &&
           read_number(timer, "cycle_count", &config->cycle_count) &&
           read_bool(timer, "enable_autostart", &config->enable_autostart) &&
           read_bool(timer, "enable_demo_mode", &config->enable_demo_mode);
}

} // namespace

const char* vorn_timer_settings_get_path(VornTimerProfileId profile_id) {
    kivo_check(profile_id <= VornTimerProfileIdCustom);
    return profile_id == VornTimerProfileIdVorn ? VORN_TIMER_SETTINGS_PATH_VORN : VORN_TIMER_SETTINGS_PATH_CUSTOM;
}

// The profiles differ only in the mode; the times and the cycle count are set for both.
void vorn_timer_settings_set_default(VornTimerSettings* settings, VornTimerProfileId profile_id) {
    kivo_check(settings);
    kivo_check(profile_id <= VornTimerProfileIdCustom);
    settings->timer_config = VornTimerConfig{
        .mode = static_cast<uint8_t>(profile_id == VornTimerProfileIdVorn ? VornTimerModeInterval : VornTimerModeInfinite),
        .time_mn = 20,
        .work_time_mn = 20,
        .rest_time_mn = 5,
        .cycle_count = 3,
        .enable_autostart = false,
        .enable_demo_mode = false,
    };
}

bool vorn_timer_settings_parse(VornTimerSettings* settings, const char* json_text) {
    kivo_check(settings);
    kivo_check(json_text);
    cJSON* root = cJSON_Parse(json_text);
    // Parsed into a copy so that a failure leaves the caller's settings alone.
    VornTimerConfig config = settings->timer_config;
    // cJSON_Parse gives null for malformed text, which is caught here before parse; cJSON_Delete
    // accepts the null root.
    bool result = root && parse(&config, root);
    if(result) settings->timer_config = config;
    cJSON_Delete(root);
    return result;
}

char* vorn_timer_settings_print(const VornTimerSettings* settings) {
    kivo_check(settings);
    const VornTimerConfig& config = settings->timer_config;
    // Guards the table lookup below: a mode above 2 would read past the end of mode_keys.
    kivo_check(config.mode < KIVO_COUNT_OF(mode_keys));
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", 0);
    cJSON* timer = cJSON_AddObjectToObject(root, "timer");
    cJSON_AddStringToObject(timer, "mode", mode_keys[config.mode]);
    // cJSON keeps numbers as doubles, which hold every uint32_t exactly, so the values read back
    // unchanged.
    cJSON_AddNumberToObject(timer, "time", config.time_mn);
    cJSON_AddNumberToObject(timer, "work_time", config.work_time_mn);
    cJSON_AddNumberToObject(timer, "rest_time", config.rest_time_mn);
    cJSON_AddNumberToObject(timer, "cycle_count", config.cycle_count);
    cJSON_AddBoolToObject(timer, "enable_autostart", config.enable_autostart);
    cJSON_AddBoolToObject(timer, "enable_demo_mode", config.enable_demo_mode);
    char* text = vorn_timer_json_print(root, true);
    cJSON_Delete(root);
    return text;
}

bool vorn_timer_settings_load(VornTimerSettings* settings, VornTimerProfileId profile_id) {
    kivo_check(settings);
    const char* path = vorn_timer_settings_get_path(profile_id);
    size_t size = 0;
    char* text = json_file_read(static_cast<Storage*>(kivo_record_open(RECORD_STORAGE)), path, &size);
    kivo_record_close(RECORD_STORAGE);
    bool result = text && vorn_timer_settings_parse(settings, text);
    kivo_free(text);
    return result;
}

bool vorn_timer_settings_save(const VornTimerSettings* settings, VornTimerProfileId profile_id) {
    kivo_check(settings);
    const char* path = vorn_timer_settings_get_path(profile_id);
    char* text = vorn_timer_settings_print(settings);
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    // Through a temporary file, so that a reset while saving keeps the old settings.
    bool result = json_file_write(storage, path, text) == JsonFileWriteOk;
    kivo_record_close(RECORD_STORAGE);
    kivo_free(text);
    if(!result) KIVO_LOG_E(TAG, "Failed to save %s", path);
    return result;
}
