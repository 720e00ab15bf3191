#pragma once
/* FW update settings: checks for a new firmware, downloads, verifies and
 * installs it, with its progress on both displays. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FW_UPDATE_APPID "fw_update"
#define FW_UPDATE_ASSETS "/ext/apps_assets/fw_update"

/* With a SettingsAppDescriptor: fills it and returns. Without: runs the application. */
int32_t fw_update_entry(void* context);

#ifdef __cplusplus
}
#endif
