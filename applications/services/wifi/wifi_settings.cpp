/* The remembered network: "/data/settings.json" through the settings provider. */
#include "wifi_i.h"

#include <toolbox/settings/setting_provider.h>

#include <stdio.h>
#include <string.h>
#include <strings.h>

// Maps the remembered network to named settings in a file and back, and supplies the security mode
// names used elsewhere. Nested tables describe the record: each entry gives a key, a type and an
// offset, and custom entries add a pair of functions that convert between the value and its text.
// The setting provider walks these tables for load, save and reset, so the three functions only
// differ in the call they make. The passphrase passes through the secret backend on its way in and
// out.
#define TAG WIFI_TAG
#define WIFI_SETTINGS_PATH "/data/settings.json"
#define WIFI_SETTINGS_VERSION 1

namespace {

// The position is the mode's numeric value, and the names are what the file holds and what the
// command accepts. Add new ones at the end in step with the enumeration; a name put in the middle
// would shift the later modes, and existing files would load as another mode.
const char* const kSecurityNames[] = {"open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition"};
const char* const kManagementNames[] = {"static", "dhcp"};
const char* const kTypeNames[] = {"v4", "v6"};

// Handed to the enumeration converters as a setting's context, so one pair of functions serves all
// three name tables.
struct EnumNames {
    const char* const* names;
    size_t count;
};
const EnumNames kSecurity = {kSecurityNames, KIVO_COUNT_OF(kSecurityNames)};
const EnumNames kManagement = {kManagementNames, KIVO_COUNT_OF(kManagementNames)};
const EnumNames kType = {kTypeNames, KIVO_COUNT_OF(kTypeNames)};

/* Enumerations: the name at the value's index; read without regard to case. */
bool enum_serialize(const SettingProviderSetting* setting, KivoString* out, const void* value) {
    const auto* names = static_cast<const EnumNames*>(setting->context);
    uint8_t index = *static_cast<const uint8_t*>(value);
    // An index beyond the table has no name, for example 7 with the seven security names, so the
    // conversion fails instead of reading past the array.
    if(index >= names->count) return false;
    kivo_string_set_str(out, names->names[index]);
    return true;
}

bool enum_deserialize(const SettingProviderSetting* setting, void* out, const KivoString* in) {
    const auto* names = static_cast<const EnumNames*>(setting->context);
    // "WPA2" matches "wpa2" and stores 2. Text that matches no name fails and leaves the output as
    // it was.
    for(size_t i = 0; i < names->count; i++) {
        if(strcasecmp(kivo_string_get_cstr(in), names->names[i]) == 0) {
            *static_cast<uint8_t*>(out) = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

// Writes the bytes in memory order, first octet first, which is the order that quad_deserialize
// reads them in.
bool quad_serialize(const SettingProviderSetting*, KivoString* out, const void* value) {
    const uint8_t* b = static_cast<const WifiIpv4Address*>(value)->bytes;
    kivo_string_printf(out, "%hhu.%hhu.%hhu.%hhu", b[0], b[1], b[2], b[3]);
    return true;
}

bool quad_deserialize(const SettingProviderSetting*, void* out, const KivoString* in) {
    unsigned parts[4];
    int consumed = 0;
    const char* text = kivo_string_get_cstr(in);
    // %n stores how many characters were read and does not count as a conversion, so a full match
    // returns 4. "10.0.0" returns 3 and is refused.
    if(sscanf(text, "%u.%u.%u.%u%n", &parts[0], &parts[1], &parts[2], &parts[3], &consumed) != 4) return false;
    if(text[consumed] != '\0') return false;
    auto* address = static_cast<WifiIpv4Address*>(out);
    for(int i = 0; i < 4; i++) {
        // Parsed as unsigned, so "256" and also "-1", which wraps to a huge value, are refused
        // before the narrowing cast.
        if(parts[i] > 255) return false;
        address->bytes[i] = static_cast<uint8_t>(parts[i]);
    }
    return true;
}

bool ipv6_serialize(const SettingProviderSetting*, KivoString* out, const void*) {
    kivo_string_set_str(out, "not implemented");
    return true;
}

bool ipv6_deserialize(const SettingProviderSetting*, void* out, const KivoString*) {
    memset(out, 0, 16);
    return true;
}

bool passphrase_serialize(const SettingProviderSetting*, KivoString* out, const void* value) {
    const char* passphrase = static_cast<const char*>(value);
    // An empty passphrase, as an open network has, is not sealed.
    if(passphrase[0] == '\0') {
        kivo_string_set_str(out, "");
        return true;
    }
    // Must hold the prefix, the Base64 text and the terminator. The sealed blob adds 12 bytes of
    // nonce and 16 of tag: an 8-character passphrase gives 36 bytes, 48 Base64 characters and 54
    // bytes in all. If the buffer is too small, sealing fails.
    char sealed[192];
    if(!wifi_secret_seal(passphrase, sealed, sizeof(sealed))) return false;
    kivo_string_set_str(out, sealed);
    memset(sealed, 0, sizeof(sealed));
    return true;
}

// Also accepts clear text from an older file; the next save writes it sealed. The output is zeroed
// before anything is decoded, so a failure leaves it empty and a success leaves it terminated.
bool passphrase_deserialize(const SettingProviderSetting*, void* out, const KivoString* in) {
    return wifi_secret_open(kivo_string_get_cstr(in), static_cast<char*>(out), WIFI_PASSPHRASE_SIZE);
}

// Shared by the passphrase, the IPv4 quads and the IPv6 fields, so it must stay at least as long
// as the largest of them.
const uint8_t kZero[WIFI_PASSPHRASE_SIZE] = {};
// These three repeat what wifi_settings_default sets; change both places together.
const uint8_t kSecurityDefault = WifiSecurityModeOpen;
const uint8_t kManagementDefault = WifiIpManagementDynamic;
const uint8_t kTypeDefault = WifiIpTypeV4;

const SettingProviderStringInterface kSsid = {"", nullptr, WIFI_SSID_SIZE};
const SettingProviderCustomInterface kPassphrase = {
    kZero, passphrase_serialize, passphrase_deserialize, WIFI_PASSPHRASE_SIZE};
const SettingProviderCustomInterface kEnumSecurity = {&kSecurityDefault, enum_serialize, enum_deserialize, 1};
const SettingProviderCustomInterface kEnumManagement = {&kManagementDefault, enum_serialize, enum_deserialize, 1};
const SettingProviderCustomInterface kEnumType = {&kTypeDefault, enum_serialize, enum_deserialize, 1};
// The size is that of the in-memory address, not of its text.
const SettingProviderCustomInterface kQuad = {kZero, quad_serialize, quad_deserialize, sizeof(WifiIpv4Address)};
const SettingProviderCustomInterface kIpv6 = {kZero, ipv6_serialize, ipv6_deserialize, 16};

// The offsets count from the start of WifiCredentials, not of the whole record; the entry for
// "credentials" further down carries the offset of this part. The keys are the names in the file,
// so renaming one loses the stored value.
const SettingProviderSetting kCredentialsSettings[] = {
    {"ssid", &kSsid, nullptr, offsetof(WifiCredentials, ssid), SettingProviderSettingTypeString},
    {"passphrase", &kPassphrase, nullptr, offsetof(WifiCredentials, passphrase), SettingProviderSettingTypeCustom},
    {"security",
     &kEnumSecurity,
     const_cast<EnumNames*>(&kSecurity),
     offsetof(WifiCredentials, security_mode),
     SettingProviderSettingTypeCustom},
};
// The 3 is the number of entries in the table above and has to change with it; the same goes for
// the other structure records.
const SettingProviderStructureInterface kCredentials = {kCredentialsSettings, 3, nullptr};

const SettingProviderSetting kIpv4Settings[] = {
    {"address", &kQuad, nullptr, offsetof(WifiIpv4Settings, address), SettingProviderSettingTypeCustom},
    {"mask", &kQuad, nullptr, offsetof(WifiIpv4Settings, mask), SettingProviderSettingTypeCustom},
    {"gateway", &kQuad, nullptr, offsetof(WifiIpv4Settings, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderStructureInterface kIpv4 = {kIpv4Settings, 3, nullptr};

const SettingProviderSetting kIpv6Settings[] = {
    {"local", &kIpv6, nullptr, offsetof(WifiIpv6Settings, local), SettingProviderSettingTypeCustom},
    {"global", &kIpv6, nullptr, offsetof(WifiIpv6Settings, global), SettingProviderSettingTypeCustom},
    {"gateway", &kIpv6, nullptr, offsetof(WifiIpv6Settings, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderStructureInterface kIpv6Record = {kIpv6Settings, 3, nullptr};

// The context pointer is not const, hence the casts; the converters read the tables back as const.
// Both address families have their entries here whichever one "type" selects.
const SettingProviderSetting kIpConfigSettings[] = {
    {"management",
     &kEnumManagement,
     const_cast<EnumNames*>(&kManagement),
     offsetof(WifiIpConfig, mgmt),
     SettingProviderSettingTypeCustom},
    {"type", &kEnumType, const_cast<EnumNames*>(&kType), offsetof(WifiIpConfig, type), SettingProviderSettingTypeCustom},
    {"ipv4", &kIpv4, nullptr, offsetof(WifiIpConfig, ip4), SettingProviderSettingTypeStructure},
    {"ipv6", &kIpv6Record, nullptr, offsetof(WifiIpConfig, ip6), SettingProviderSettingTypeStructure},
};
const SettingProviderStructureInterface kIpConfig = {kIpConfigSettings, 4, nullptr};

const SettingProviderSetting kSettingsMembers[] = {
    {"credentials", &kCredentials, nullptr, offsetof(WifiSettings, credentials), SettingProviderSettingTypeStructure},
    {"ip_config", &kIpConfig, nullptr, offsetof(WifiSettings, ip_config), SettingProviderSettingTypeStructure},
};
const SettingProviderStructureInterface kSettingsRecord = {kSettingsMembers, 2, nullptr};
// The root has no key and starts at offset 0, so the offsets of its members apply directly to a
// WifiSettings.
const SettingProviderSetting kSettings = {nullptr, &kSettingsRecord, nullptr, 0, SettingProviderSettingTypeStructure};

} // namespace

extern "C" {

// Clears the whole record first, so the SSID, the passphrase and the addresses are empty, then
// sets the enumerations by name.
void wifi_settings_default(WifiSettings* settings) {
    memset(settings, 0, sizeof(*settings));
    settings->credentials.security_mode = WifiSecurityModeOpen;
    settings->ip_config.mgmt = WifiIpManagementDynamic;
    settings->ip_config.type = WifiIpTypeV4;
}

// Returns nullptr from the first number past the table on. Callers rely on this both to detect an
// unsupported mode and to end a loop over the modes.
const char* wifi_security_mode_name(uint8_t mode) {
    return mode < KIVO_COUNT_OF(kSecurityNames) ? kSecurityNames[mode] : nullptr;
}

bool wifi_settings_load(WifiSettings* settings) {
    // Filled before the file is read, so the caller starts from defined values whatever the load
    // finds.
    wifi_settings_default(settings);
    SettingProvider* provider = setting_provider_alloc(WIFI_SETTINGS_PATH, WIFI_SETTINGS_VERSION, nullptr, 0);
    setting_provider_open(provider);
    bool stored = setting_provider_load(provider, &kSettings, settings);
    setting_provider_close(provider);
    setting_provider_free(provider);
    return stored;
}

void wifi_settings_save(const WifiSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(WIFI_SETTINGS_PATH, WIFI_SETTINGS_VERSION, nullptr, 0);
    setting_provider_open(provider);
    // A failure is only logged; the function returns nothing, so the caller cannot tell.
    if(!setting_provider_save(provider, &kSettings, settings)) KIVO_LOG_E(TAG, "Cannot save the network");
    setting_provider_close(provider);
    setting_provider_free(provider);
}

void wifi_settings_reset(void) {
    SettingProvider* provider = setting_provider_alloc(WIFI_SETTINGS_PATH, WIFI_SETTINGS_VERSION, nullptr, 0);
    setting_provider_open(provider);
    // Passes no settings record, only the description of the layout.
    setting_provider_reset(provider, &kSettings, nullptr);
    setting_provider_close(provider);
    setting_provider_free(provider);
}

} // extern "C"
