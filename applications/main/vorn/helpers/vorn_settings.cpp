/*
 * Turns the chosen theme into JSON and back, with one file for each profile. Loading reads the
 * whole file and hands the text to the parser; saving prints the settings and writes them out. A
 * failed load changes nothing and fills in no default, so the caller must have put usable settings
 * in place beforehand.
 */
#include "vorn_settings.h"

#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/json/json_file.h>
#include <vorn_timer_json_i.h>

#include <cJSON.h>

#include <cstdio>
#include <cstring>

#define TAG "Vorn"

namespace {

/* cJSON matches member names without regard to case. */
bool parse(VornSettings* settings, const cJSON* root) {
    if(!cJSON_IsObject(root)) return false;
    const cJSON* version = cJSON_GetObjectItem(root, "version");
    if(!cJSON_IsNumber(version) || vorn_timer_json_to_i64(version->valuedouble) != 0) return false;
    const cJSON* theme = cJSON_GetObjectItem(root, "theme");
    // The length is counted in bytes and checked before the copy, so the text fits the buffer with
    // its terminator and is never cut short. An empty name passes.
    if(!cJSON_IsString(theme) || strlen(theme->valuestring) > VORN_THEME_NAME_MAX_LEN) return false;
    snprintf(settings->theme_name, sizeof(settings->theme_name), "%s", theme->valuestring);
    return true;
}

} // namespace

extern "C" {

const char* vorn_settings_get_path(VornSettingsProfileId profile_id) {
    // Stops on any other id, so the choice below needs to test only one of the two.
    kivo_check(profile_id <= VornSettingsProfileIdCustom);
    return profile_id == VornSettingsProfileIdVorn ? VORN_SETTINGS_PATH_VORN : VORN_SETTINGS_PATH_CUSTOM;
}

const char* vorn_settings_get_default_theme_name(VornSettingsProfileId profile_id) {
    kivo_check(profile_id <= VornSettingsProfileIdCustom);
    return profile_id == VornSettingsProfileIdVorn ? VORN_THEME_DEFAULT_NAME : "keep_out";
}

bool vorn_settings_parse(VornSettings* settings, const char* json_text) {
    kivo_check(settings);
    kivo_check(json_text);
    cJSON* root = cJSON_Parse(json_text);
    // Parsing fills a copy, which replaces the settings only on success.
    VornSettings copy = *settings;
    bool result = root && parse(&copy, root);
    if(result) *settings = copy;
    cJSON_Delete(root);
    return result;
}

char* vorn_settings_print(const VornSettings* settings) {
    kivo_check(settings);
    cJSON* root = cJSON_CreateObject();
    // Must stay the version that parse accepts, or saved files could not be loaded again.
    cJSON_AddNumberToObject(root, "version", 0);
    cJSON_AddStringToObject(root, "theme", settings->theme_name);
    char* text = vorn_timer_json_print(root, true);
    cJSON_Delete(root);
    return text;
}

bool vorn_settings_load(VornSettings* settings, VornSettingsProfileId profile_id) {
    kivo_check(settings);
    const char* path = vorn_settings_get_path(profile_id);
    size_t size = 0;
    char* text = json_file_read(static_cast<Storage*>(kivo_record_open(RECORD_STORAGE)), path, &size);
    kivo_record_close(RECORD_STORAGE);
    // Null text is caught here because vorn_settings_parse stops the program on it.
    bool result = text && vorn_settings_parse(settings, text);
    kivo_free(text);
    return result;
}

bool vorn_settings_save(const VornSettings* settings, VornSettingsProfileId profile_id) {
    kivo_check(settings);
    const char* path = vorn_settings_get_path(profile_id);
    char* text = vorn_settings_print(settings);
    auto* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    // Any result other than JsonFileWriteOk is logged and returned as false.
    bool result = json_file_write(storage, path, text) == JsonFileWriteOk;
    kivo_record_close(RECORD_STORAGE);
    kivo_free(text);
    if(!result) KIVO_LOG_E(TAG, "Failed to save %s", path);
    return result;
}

} // extern "C"
