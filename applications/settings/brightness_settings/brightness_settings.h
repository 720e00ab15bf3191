#pragma once
/* Brightness settings: manual level or automatic, for both displays and
 * the status lights at once. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRIGHTNESS_SETTINGS_APPID "brightness_settings"
#define BRIGHTNESS_SETTINGS_ASSETS "/ext/apps_assets/brightness_settings"

/* With a SettingsAppDescriptor: fills it and returns. Without: runs the application. */
int32_t brightness_settings_entry(void* context);

#ifdef __cplusplus
}
#endif
