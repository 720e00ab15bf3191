#pragma once
/* Smart home settings: pairing the device with a Matter controller from its
 * codes, or forgetting every pairing. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MATTER_SETTINGS_APPID "matter_settings"
#define MATTER_SETTINGS_ASSETS "/ext/apps_assets/matter_settings"

/* With a SettingsAppDescriptor: fills it and returns. Without: runs the application. */
int32_t matter_settings_entry(void* context);

#ifdef __cplusplus
}
#endif
