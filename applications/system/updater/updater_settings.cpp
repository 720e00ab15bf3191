/* The updater's settings: "/data/settings.json" through the settings
 * provider, version 1. A value out of its range reads as its default. */
#include "updater_i.h"

#include <toolbox/settings/setting_provider.h>

#include <stddef.h>
#include <string.h>

namespace {

// Both ends are inclusive. A setting's table entry carries the address of one of these as its
// context, so a single check function serves several integer settings.
struct Range {
    int min;
    int max;
};

const Range kStartup = {UPDATER_CHECK_STARTUP_INTERVAL_MIN, UPDATER_CHECK_STARTUP_INTERVAL_MAX};
const Range kInterval = {UPDATER_CHECK_INTERVAL_MIN, UPDATER_CHECK_INTERVAL_MAX};
const Range kMinute = {0, UPDATER_MINUTE_OF_DAY_MAX};

// The provider reaches this through the integer interfaces below. It dereferences the context
// without a null check, so a member whose interface names in_range must also carry a Range in
// kMembers.
bool in_range(const SettingProviderSetting* setting, int value) {
    const auto* range = static_cast<const Range*>(setting->context);
    return value >= range->min && value <= range->max;
}

// The size is that of the whole field, terminator included: updater_settings_is_valid looks for
// the terminating zero within the same number of bytes.
const SettingProviderStringInterface kUrl = {UPDATER_DEFAULT_CHECK_URL, nullptr, UPDATER_CHECK_URL_SIZE};
const SettingProviderStringInterface kChannel = {UPDATER_DEFAULT_CHANNEL, nullptr, UPDATER_CHANNEL_ID_SIZE};
const SettingProviderIntInterface kStartupInt = {UPDATER_CHECK_STARTUP_INTERVAL_DEFAULT, in_range};
const SettingProviderIntInterface kIntervalInt = {UPDATER_CHECK_INTERVAL_DEFAULT, in_range};
const SettingProviderBoolInterface kEnabled = {true};
const SettingProviderIntInterface kStartInt = {UPDATER_AUTOUPDATE_START_DEFAULT, in_range};
const SettingProviderIntInterface kEndInt = {UPDATER_AUTOUPDATE_END_DEFAULT, in_range};

// Each entry ties a key to a field by its offset. The interface is an untyped pointer, so the type
// tag at the end has to agree with the interface given, and both with the field's own type. The
// const_cast is there because the context member is not const; in_range casts it back to const and
// only reads it.
const SettingProviderSetting kMembers[] = {
    {"check_url", &kUrl, nullptr, offsetof(UpdaterSettingsV1, check_url), SettingProviderSettingTypeString},
    {"check_channel_id", &kChannel, nullptr, offsetof(UpdaterSettingsV1, check_channel_id),
     SettingProviderSettingTypeString},
    {"check_startup_interval", &kStartupInt, const_cast<Range*>(&kStartup),
     offsetof(UpdaterSettingsV1, check_startup_interval), SettingProviderSettingTypeInt},
    {"check_interval", &kIntervalInt, const_cast<Range*>(&kInterval), offsetof(UpdaterSettingsV1, check_interval),
     SettingProviderSettingTypeInt},
    {"autoupdate_enabled", &kEnabled, nullptr, offsetof(UpdaterSettingsV1, autoupdate_enabled),
     SettingProviderSettingTypeBool},
    {"autoupdate_interval_start", &kStartInt, const_cast<Range*>(&kMinute),
     offsetof(UpdaterSettingsV1, autoupdate_interval_start), SettingProviderSettingTypeInt},
    {"autoupdate_interval_end", &kEndInt, const_cast<Range*>(&kMinute),
     offsetof(UpdaterSettingsV1, autoupdate_interval_end), SettingProviderSettingTypeInt},
};
const SettingProviderStructureInterface kRecord = {kMembers, KIVO_COUNT_OF(kMembers), nullptr};
const SettingProviderSetting kSettings = {nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStructure};

bool within(int value, int min, int max) {
    return value >= min && value <= max;
}

} // namespace

extern "C" {

// Clearing first matters: strncpy adds no terminator when the source fills its limit, so copying
// at most size - 1 bytes leaves the last byte at the zero set by memset.
void updater_settings_default(UpdaterSettingsV1* settings) {
    memset(settings, 0, sizeof(*settings));
    strncpy(settings->check_url, UPDATER_DEFAULT_CHECK_URL, UPDATER_CHECK_URL_SIZE - 1);
    strncpy(settings->check_channel_id, UPDATER_DEFAULT_CHANNEL, UPDATER_CHANNEL_ID_SIZE - 1);
    settings->check_startup_interval = UPDATER_CHECK_STARTUP_INTERVAL_DEFAULT;
    settings->check_interval = UPDATER_CHECK_INTERVAL_DEFAULT;
    settings->autoupdate_enabled = true;
    settings->autoupdate_interval_start = UPDATER_AUTOUPDATE_START_DEFAULT;
    settings->autoupdate_interval_end = UPDATER_AUTOUPDATE_END_DEFAULT;
}

// The defaults go in first because the results of open and load are not checked: a field the
// provider leaves alone keeps its default.
void updater_settings_load(UpdaterSettingsV1* settings) {
    updater_settings_default(settings);
    SettingProvider* provider = setting_provider_alloc(UPDATER_SETTINGS_PATH, UPDATER_SETTINGS_VERSION, nullptr, 0);
    setting_provider_open(provider);
    setting_provider_load(provider, &kSettings, settings);
    setting_provider_close(provider);
    setting_provider_free(provider);
}

// The bounds repeat those of the Range constants, so a new limit has to be changed in both places.
// The start and end minutes are checked one by one and not against each other, so a start later
// than the end passes. memchr stops at the field's size, so an unterminated string is refused
// without reading past it.
bool updater_settings_is_valid(const UpdaterSettingsV1* settings) {
    return within(settings->check_startup_interval, UPDATER_CHECK_STARTUP_INTERVAL_MIN, UPDATER_CHECK_STARTUP_INTERVAL_MAX) &&
           within(settings->check_interval, UPDATER_CHECK_INTERVAL_MIN, UPDATER_CHECK_INTERVAL_MAX) &&
           within(settings->autoupdate_interval_start, 0, UPDATER_MINUTE_OF_DAY_MAX) &&
           within(settings->autoupdate_interval_end, 0, UPDATER_MINUTE_OF_DAY_MAX) &&
           memchr(settings->check_url, '\0', UPDATER_CHECK_URL_SIZE) != nullptr &&
           memchr(settings->check_channel_id, '\0', UPDATER_CHANNEL_ID_SIZE) != nullptr;
}

// Invalid settings are refused before the provider is allocated, so the stored file is not
// touched. Success needs the close to succeed as well as the save.
bool updater_settings_save(const UpdaterSettingsV1* settings) {
    if(!updater_settings_is_valid(settings)) return false;
    SettingProvider* provider = setting_provider_alloc(UPDATER_SETTINGS_PATH, UPDATER_SETTINGS_VERSION, nullptr, 0);
    setting_provider_open(provider);
    bool ok = setting_provider_save(provider, &kSettings, settings) && setting_provider_close(provider);
    setting_provider_free(provider);
    return ok;
}

} // extern "C"
