/* The time settings: "/data/settings.json" through the settings provider,
 * version 1. A value out of its range, or a zone name the table does not
 * know, reads as its default. */
#include "sntp_i.h"

#include <toolbox/settings/setting_provider.h>

#include <stddef.h>
#include <string.h>

#define TAG SNTP_TAG

namespace {

// Inclusive bounds in seconds, handed to in_range through a setting's context pointer.
struct Range {
    int min;
    int max;
};

const Range kBootDelay = {SNTP_BOOT_DELAY_MIN, SNTP_BOOT_DELAY_MAX};
const Range kBackground = {SNTP_BACKGROUND_SYNC_INTERVAL_MIN, SNTP_BACKGROUND_SYNC_INTERVAL_MAX};
const Range kRetry = {SNTP_RETRY_SYNC_INTERVAL_MIN, SNTP_RETRY_SYNC_INTERVAL_MAX};

// Shared by the three interval settings: each member row brings its own Range, so the check itself
// knows no limits. For boot_delay, 60 and 600 pass while 59 and 601 are refused.
bool in_range(const SettingProviderSetting* setting, int value) {
    const auto* range = static_cast<const Range*>(setting->context);
    return value >= range->min && value <= range->max;
}

// The table lookup decides, so a name that is well formed but absent from it is refused too, with
// a warning in the log.
bool zone_known(const SettingProviderSetting*, const char* value) {
    if(utz_zone_find(value) != nullptr) return true;
    KIVO_LOG_W(TAG, "Unknown time zone \"%s\"", value);
    return false;
}

const SettingProviderBoolInterface kEnabled = {true};
// The size counts the terminating zero and has to match the array in SntpSettingsV1: 64 characters
// plus one.
const SettingProviderStringInterface kServer = {SNTP_DEFAULT_SERVER_ADDRESS, nullptr, SNTP_SERVER_ADDRESS_MAX_LENGTH + 1};
const SettingProviderStringInterface kZone = {SNTP_DEFAULT_TIMEZONE, zone_known, SNTP_TIMEZONE_SIZE};
const SettingProviderIntInterface kBootDelayInt = {SNTP_BOOT_DELAY_DEFAULT, in_range};
const SettingProviderIntInterface kBackgroundInt = {SNTP_BACKGROUND_SYNC_INTERVAL_DEFAULT, in_range};
const SettingProviderIntInterface kRetryInt = {SNTP_RETRY_SYNC_INTERVAL_DEFAULT, in_range};

// Each row ties a JSON key to a field by its offset, so a row's type and interface must fit that
// field. The int rows also need a Range as context, because in_range reads it without a null
// check.
const SettingProviderSetting kMembers[] = {
    {"is_enabled", &kEnabled, nullptr, offsetof(SntpSettingsV1, is_enabled), SettingProviderSettingTypeBool},
    {"server_address", &kServer, nullptr, offsetof(SntpSettingsV1, server_address), SettingProviderSettingTypeString},
    {"timezone", &kZone, nullptr, offsetof(SntpSettingsV1, timezone), SettingProviderSettingTypeString},
    {"boot_delay", &kBootDelayInt, const_cast<Range*>(&kBootDelay), offsetof(SntpSettingsV1, boot_delay),
     SettingProviderSettingTypeInt},
    {"background_sync_interval", &kBackgroundInt, const_cast<Range*>(&kBackground),
     offsetof(SntpSettingsV1, background_sync_interval), SettingProviderSettingTypeInt},
    {"retry_sync_interval", &kRetryInt, const_cast<Range*>(&kRetry), offsetof(SntpSettingsV1, retry_sync_interval),
     SettingProviderSettingTypeInt},
};
const SettingProviderStructureInterface kRecord = {kMembers, KIVO_COUNT_OF(kMembers), nullptr};
// The root has no name and offset 0, which makes the member offsets count from the start of
// SntpSettingsV1.
const SettingProviderSetting kSettings = {nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStructure};

} // namespace

extern "C" {

void sntp_settings_default(SntpSettingsV1* settings) {
    // Clearing first also terminates the strings: strncpy adds no zero when the source fills its
    // limit, and each copy below stops one byte short of its array.
    memset(settings, 0, sizeof(*settings));
    settings->is_enabled = true;
    strncpy(settings->server_address, SNTP_DEFAULT_SERVER_ADDRESS, SNTP_SERVER_ADDRESS_MAX_LENGTH);
    strncpy(settings->timezone, SNTP_DEFAULT_TIMEZONE, SNTP_TIMEZONE_SIZE - 1);
    settings->boot_delay = SNTP_BOOT_DELAY_DEFAULT;
    settings->background_sync_interval = SNTP_BACKGROUND_SYNC_INTERVAL_DEFAULT;
    settings->retry_sync_interval = SNTP_RETRY_SYNC_INTERVAL_DEFAULT;
}

void sntp_settings_load(SntpSettingsV1* settings) {
    // Defaults go in before the provider runs, so a field it leaves untouched still holds a usable
    // value.
    sntp_settings_default(settings);
    SettingProvider* provider = setting_provider_alloc(SNTP_SETTINGS_PATH, SNTP_SETTINGS_VERSION, nullptr, 0);
    setting_provider_open(provider);
    setting_provider_load(provider, &kSettings, settings);
    setting_provider_close(provider);
    setting_provider_free(provider);
}

bool sntp_settings_save(const SntpSettingsV1* settings) {
    SettingProvider* provider = setting_provider_alloc(SNTP_SETTINGS_PATH, SNTP_SETTINGS_VERSION, nullptr, 0);
    setting_provider_open(provider);
    // Nothing is written unless every value is taken.
    bool ok = setting_provider_save(provider, &kSettings, settings) && setting_provider_close(provider);
    setting_provider_free(provider);
    return ok;
}

} // extern "C"
