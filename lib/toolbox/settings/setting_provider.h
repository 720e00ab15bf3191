#pragma once
/* SettingProvider: a versioned, typed settings file in JSON:
 *   {"version": <n>, "values": {<one member per setting>}}
 * A load never fails: a missing, broken, newer or unmigratable file falls back
 * to the defaults, which are written back at close. One provider serves one
 * load or save (alloc, open, load/save, close, free). */
#include <core/kivo_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SettingProvider SettingProvider;
typedef struct SettingProviderSetting SettingProviderSetting;
typedef struct cJSON cJSON;

typedef enum {
    SettingProviderSettingTypeBool = 0,
    SettingProviderSettingTypeInt = 1,
    SettingProviderSettingTypeFloat = 2,
    SettingProviderSettingTypeString = 3,
    SettingProviderSettingTypeKivoString = 4,
    SettingProviderSettingTypeCustom = 5,
    SettingProviderSettingTypeStructure = 6,
} SettingProviderSettingType;

typedef struct {
    bool default_value;
} SettingProviderBoolInterface;

typedef struct {
    int default_value;
    bool (*is_valid_callback)(const SettingProviderSetting* setting, int value);
} SettingProviderIntInterface;

typedef struct {
    float default_value;
    bool (*is_valid_callback)(const SettingProviderSetting* setting, float value);
} SettingProviderFloatInterface;

/* The value lives in a char array of `max_length` bytes. */
typedef struct {
    const char* default_value;
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const char* value);
    size_t max_length;
} SettingProviderStringInterface;

/* The value lives in a KivoString* field. */
typedef struct {
    const char* default_value;
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const KivoString* value);
} SettingProviderKivoStringInterface;

/* Any value kept as a JSON string. */
typedef struct {
    const void* default_value;
    bool (*serialize_callback)(const SettingProviderSetting* setting, KivoString* out, const void* value);
    bool (*deserialize_callback)(const SettingProviderSetting* setting, void* out_value, const KivoString* in);
    size_t default_value_size;
} SettingProviderCustomInterface;

/* A record of inner settings (their offsets within the record); a null name
 * keeps its members directly in the parent object. */
typedef struct {
    const SettingProviderSetting* inner_settings;
    size_t inner_settings_count;
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* record);
} SettingProviderStructureInterface;

struct SettingProviderSetting {
    const char* name;
    const void* interface;
    void* context;
    size_t field_offset;
    SettingProviderSettingType type;
};

typedef struct {
    int target_version;
    /* Turns the tree of target_version - 1 into target_version, in place. */
    bool (*callback)(SettingProvider* provider);
} SettingProviderMigration;

SettingProvider* setting_provider_alloc(
    const char* file_path, int settings_version, const SettingProviderMigration* migrations, size_t migrations_count);
void setting_provider_free(SettingProvider* provider);
void setting_provider_open(SettingProvider* provider);
/* Fills the record at `value`; true when the stored value was used, false
 * when the default was (and is now stored). */
bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* setting, void* value);
/* Stores the default, and copies it into the record when `value` is given. */
bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* setting, void* value);
/* False for a value the setting refuses; the tree keeps the old one. */
bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* setting, const void* value);
/* Writes the file when anything changed. */
bool setting_provider_close(SettingProvider* provider);

/* For migrations: the whole tree and its "values" object. */
cJSON* setting_provider_get_json_root(SettingProvider* provider);
cJSON* setting_provider_get_json_values(SettingProvider* provider);

#ifdef __cplusplus
}
#endif
