/* "/data/settings.json" of the service: whether BLE is on after a start. */
#include "ble_i.h"

#include <toolbox/settings/setting_provider.h>

#include <stddef.h>

#define BLE_SETTINGS_PATH "/data/settings.json"
#define BLE_SETTINGS_VERSION 1

namespace {

struct BleSettings {
    bool enabled;
};

const SettingProviderBoolInterface kEnabled = {false};
const SettingProviderSetting kMembers[] = {
    {"enabled", &kEnabled, nullptr, offsetof(BleSettings, enabled), SettingProviderSettingTypeBool},
};
const SettingProviderStructureInterface kRecord = {kMembers, 1, nullptr};
const SettingProviderSetting kSettings = {nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStructure};

} // namespace

extern "C" {

bool ble_settings_load_enabled(void) {
    BleSettings settings = {false};
    SettingProvider* provider = setting_provider_alloc(BLE_SETTINGS_PATH, BLE_SETTINGS_VERSION, nullptr, 0);
    setting_provider_open(provider);
    setting_provider_load(provider, &kSettings, &settings);
    setting_provider_close(provider);
    setting_provider_free(provider);
    return settings.enabled;
}

void ble_settings_save_enabled(bool enabled) {
    BleSettings settings = {enabled};
    SettingProvider* provider = setting_provider_alloc(BLE_SETTINGS_PATH, BLE_SETTINGS_VERSION, nullptr, 0);
    setting_provider_open(provider);
    if(!setting_provider_save(provider, &kSettings, &settings)) KIVO_LOG_E(BLE_TAG, "Cannot save the settings");
    setting_provider_close(provider);
    setting_provider_free(provider);
}

} // extern "C"
