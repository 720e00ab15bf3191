/*
 * Describes a sample record to the settings provider through tables that tie a key, a default, an
 * optional validator and a byte offset to each field. The provider receives kRecordSetting, which
 * leads to kRecordSettings and from there to the nested kServerSettings. Offsets, types and
 * element counts are not checked by the compiler against the structs, so a changed field needs its
 * table row changed with it. OwnedRecord supplies the allocated string that a plain Record lacks.
 */
#pragma once
/* A settings record with one setting of every type, as services declare them. */
#include <toolbox/settings/setting_provider.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace settings_test {

struct Color {
    uint8_t r, g, b;
};

struct Server {
    int port;
    bool secure;
};

struct Record {
    bool enabled;
    int volume;
    float gain;
    // Stored inline, so the text may have at most 7 characters plus the terminator.
    char name[8];
    KivoString* host;
    Color color;
    Server server;
};

// Both ends are allowed: 0 and 100 pass, -1 and 101 do not.
inline bool volume_valid(const SettingProviderSetting*, int value) {
    return value >= 0 && value <= 100;
}

inline bool host_valid(const SettingProviderSetting*, const KivoString* value) {
    return !kivo_string_empty(value);
}

inline bool port_valid(const SettingProviderSetting*, int value) {
    return value > 0 && value < 65536;
}

/* Encryption on the plain-text port is refused. */
inline bool server_valid(const SettingProviderSetting*, const void* record) {
    // The pointer is to the nested Server, not to the whole Record, because this check hangs on
    // kServer. It judges the two fields together: port 80 passes with secure off and fails with it
    // on.
    const Server* server = static_cast<const Server*>(record);
    return !(server->secure && server->port == 80);
}

inline bool color_serialize(const SettingProviderSetting*, KivoString* out, const void* value) {
    const Color* color = static_cast<const Color*>(value);
    // Always 7 characters, which the reader below requires; the default colour becomes "#102030".
    kivo_string_printf(out, "#%02x%02x%02x", color->r, color->g, color->b);
    return true;
}

inline bool color_deserialize(const SettingProviderSetting*, void* out, const KivoString* in) {
    unsigned r, g, b;
    char tail;
    // The tail conversion must fail for the count to be 3. "#10203g" has the right length, but its
    // last pair yields only the digit 3, then 'g' lands in tail, the count is 4 and the text is
    // refused.
    if(kivo_string_size(in) != 7 || sscanf(kivo_string_get_cstr(in), "#%2x%2x%2x%c", &r, &g, &b, &tail) != 3)
        return false;
    *static_cast<Color*>(out) = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    return true;
}

inline const Color kDefaultColor = {0x10, 0x20, 0x30};

inline const SettingProviderBoolInterface kEnabled = {true};
inline const SettingProviderIntInterface kVolume = {50, volume_valid};
inline const SettingProviderFloatInterface kGain = {1.5f, nullptr};
// The size comes from the field itself, so the limit follows when the array is resized.
inline const SettingProviderStringInterface kName = {"plumo", nullptr, sizeof(Record::name)};
inline const SettingProviderKivoStringInterface kHost = {"example.org", host_valid};
inline const SettingProviderCustomInterface kColor = {
    &kDefaultColor, color_serialize, color_deserialize, sizeof(Color)};
inline const SettingProviderIntInterface kPort = {443, port_valid};
inline const SettingProviderBoolInterface kSecure = {true};

// Offsets count from the start of Server; the "server" row of the outer table adds the position
// inside Record.
inline const SettingProviderSetting kServerSettings[] = {
    {"port", &kPort, nullptr, offsetof(Server, port), SettingProviderSettingTypeInt},
    {"secure", &kSecure, nullptr, offsetof(Server, secure), SettingProviderSettingTypeBool},
};
inline const SettingProviderStructureInterface kServer = {kServerSettings, 2, server_valid};

inline const SettingProviderSetting kRecordSettings[] = {
    {"enabled", &kEnabled, nullptr, offsetof(Record, enabled), SettingProviderSettingTypeBool},
    {"volume", &kVolume, nullptr, offsetof(Record, volume), SettingProviderSettingTypeInt},
    {"gain", &kGain, nullptr, offsetof(Record, gain), SettingProviderSettingTypeFloat},
    {"name", &kName, nullptr, offsetof(Record, name), SettingProviderSettingTypeString},
    {"host", &kHost, nullptr, offsetof(Record, host), SettingProviderSettingTypeKivoString},
    {"color", &kColor, nullptr, offsetof(Record, color), SettingProviderSettingTypeCustom},
    {"server", &kServer, nullptr, offsetof(Record, server), SettingProviderSettingTypeStructure},
};
inline const SettingProviderStructureInterface kRecord = {kRecordSettings, 7, nullptr};
/* The whole record, its members directly in "values". */
inline const SettingProviderSetting kRecordSetting = {
    nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStructure};

/* Owns the KivoString member. */
struct OwnedRecord : Record {
    // Record{} zeroes the plain fields, so they have defined values before a load.
    OwnedRecord() : Record{} {
        host = kivo_string_alloc();
    }
    ~OwnedRecord() {
        kivo_string_free(host);
    }
    // A copy would share the host pointer, and both destructors would free it.
    OwnedRecord(const OwnedRecord&) = delete;
    OwnedRecord& operator=(const OwnedRecord&) = delete;
};

} // namespace settings_test
