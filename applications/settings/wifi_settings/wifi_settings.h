#pragma once
/* Wi-Fi settings: whether the device is on a network, its address, and
 * forgetting the network. Joining is done from a computer or the phone. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_SETTINGS_APPID "wifi_settings"

/* With a SettingsAppDescriptor: fills it and returns. Without: runs the application. */
int32_t wifi_settings_entry(void* context);

#ifdef __cplusplus
}
#endif
