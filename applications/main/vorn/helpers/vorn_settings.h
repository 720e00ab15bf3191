#pragma once
/* The focus application's own settings (the theme), one file per settings
 * profile in its data folder. */
#include <stdbool.h>
#include <stdint.h>

#include "vorn_theme.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_SETTINGS_PATH_VORN "/data/settings_vorn.json"
#define VORN_SETTINGS_PATH_CUSTOM "/data/settings_custom.json"

typedef enum {
    VornSettingsProfileIdVorn = 0,
    VornSettingsProfileIdCustom = 1,
} VornSettingsProfileId;

typedef struct {
    char theme_name[VORN_THEME_NAME_MAX_LEN + 1];
} VornSettings;

const char* vorn_settings_get_path(VornSettingsProfileId profile_id);
/* The theme a profile starts with. */
const char* vorn_settings_get_default_theme_name(VornSettingsProfileId profile_id);
/* False (settings unchanged) for anything but an object with "version" 0 and
 * a "theme" of at most VORN_THEME_NAME_MAX_LEN characters. */
bool vorn_settings_parse(VornSettings* settings, const char* json_text);
/* Indented JSON; the caller kivo_free()s it. */
char* vorn_settings_print(const VornSettings* settings);
bool vorn_settings_load(VornSettings* settings, VornSettingsProfileId profile_id);
bool vorn_settings_save(const VornSettings* settings, VornSettingsProfileId profile_id);

#ifdef __cplusplus
}
#endif
