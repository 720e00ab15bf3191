#pragma once
/* Bluetooth settings: turn BLE on or off, or forget the paired phone. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_SETTINGS_APPID "ble_settings"
#define BLE_SETTINGS_ASSETS "/ext/apps_assets/ble_settings"

/* With a SettingsAppDescriptor: fills it and returns. Without: runs the application. */
int32_t ble_settings_entry(void* context);

#ifdef __cplusplus
}
#endif
