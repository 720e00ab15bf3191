/*
 * Keeps typed settings in a JSON tree and copies them between that tree and the caller's records
 * by field offset. Opening reads, checks and migrates the tree, or builds an empty one at the
 * current version when a step fails. Load, reset and save pick a row of functions by setting type,
 * and the structure row goes through the same dispatch for its inner settings. The shared state is
 * the tree and is_write_pending: edits only mark it, and close writes the file. Open therefore
 * comes before load, reset, save and close, and freeing without a close drops the edits.
 */
#include "setting_provider.h"

#include "../json/json_file.h"

#include <cJSON.h>
#include <kivo.h>
#include <storage/storage.h>

#include <cstring>

#define TAG "SettingProvider"

// Owns file_path and json_root. The migrations table is borrowed from the caller and has to
// outlive the provider.
struct SettingProvider {
    char* file_path;
    const SettingProviderMigration* migrations;
    size_t migrations_count;
    int settings_version;
    cJSON* json_root;
    // json_version and json_values point into json_root and are not owned. Whatever replaces the
    // root or one of these members must set them again, as reset_tree and check_structure do.
    cJSON* json_version;
    cJSON* json_values;
    // Set by each edit of the tree, even when the new value equals the old one; close skips the
    // file while it is false.
    bool is_write_pending;
};

namespace {

// For log lines only: a structure may have a null name, which must not reach a "%s".
const char* name_of(const SettingProviderSetting* setting) {
    return setting->name ? setting->name : "anonymous";
}

/* The setting's field inside `record`, or null without a record. */
void* field_of(void* record, const SettingProviderSetting* setting) {
    // The null result lets a reset run without a record: a structure hands it on to its inner
    // settings, and each leaf then updates the tree alone.
    return record ? static_cast<uint8_t*>(record) + setting->field_offset : nullptr;
}

// Picked for the const records of the save path. It has no null case, because
// setting_provider_save demands a value before any save action runs.
const void* field_of(const void* record, const SettingProviderSetting* setting) {
    return static_cast<const uint8_t*>(record) + setting->field_offset;
}

// The cast is unchecked, so the interface object must be of the struct that belongs to
// setting->type; only a null pointer is caught here.
template <class T> const T* interface_of(const SettingProviderSetting* setting) {
    kivo_check(setting->interface);
    return static_cast<const T*>(setting->interface);
}

// cJSON has separate types for true and false, so without the first test a flip from true to false
// would count as a change of kind and move the member to the end.
bool same_kind(const cJSON* a, const cJSON* b) {
    if(cJSON_IsBool(a) && cJSON_IsBool(b)) return true;
    // The low byte holds the type proper; the higher bits are cJSON flags about ownership, which
    // must not make two numbers look different.
    return (a->type & 0xFF) == (b->type & 0xFF);
}

/* A member of the right kind is replaced where it stands; any other is
 * dropped and the new one added at the end. */
void put_member(SettingProvider* provider, cJSON* parent, const char* name, cJSON* item) {
    // Catches a failed cJSON_Create call. From here the item belongs to the parent, so callers
    // must not delete it.
    kivo_check(item);
    cJSON* existing = cJSON_GetObjectItemCaseSensitive(parent, name);
    if(existing && same_kind(existing, item)) {
        // The old member is freed by the replacement, and any pointer still held to it or to its
        // children dangles afterwards.
        cJSON_ReplaceItemInObjectCaseSensitive(parent, name, item);
    } else {
        if(existing) cJSON_DeleteItemFromObjectCaseSensitive(parent, name);
        cJSON_AddItemToObject(parent, name, item);
    }
    provider->is_write_pending = true;
}

// Needs max_length of at least 1, or the subtraction wraps around. Both callers have already shown
// that a text is shorter than max_length, which implies it. With max_length 8 at most 7 characters
// are copied and the terminator lands at index 7 or before.
void copy_text(char* out, const char* text, size_t max_length) {
    size_t length = kivo_strnlen(text, max_length - 1);
    memcpy(out, text, length);
    out[length] = '\0';
}

/* ---- actions per type ---- */

typedef void (*ResetAction)(SettingProvider*, cJSON*, const SettingProviderSetting*, void*);
typedef bool (*LoadAction)(SettingProvider*, cJSON*, const SettingProviderSetting*, void*);
typedef bool (*SaveAction)(SettingProvider*, cJSON*, const SettingProviderSetting*, const void*);

// One row per setting type. Reset stores the default in the tree, and in the record if there is
// one. Load fills the record and, when the stored value is unusable, resets and returns false.
// Save returns false for a refused value and leaves the parent's members as they were.
struct SettingTypeActions {
    ResetAction reset;
    LoadAction load;
    SaveAction save;
};

// Declared ahead because the structure actions below call them for inner settings, while their
// definitions need the action table, which names the structure actions.
void setting_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record);
bool setting_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record);
bool setting_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, const void* record);

/* bool */

void bool_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    bool value = interface_of<SettingProviderBoolInterface>(setting)->default_value;
    KIVO_LOG_D(TAG, "Loading default for \"%s\": %s", name_of(setting), value ? "true" : "false");
    put_member(provider, parent, setting->name, cJSON_CreateBool(value));
    if(record) *static_cast<bool*>(field_of(record, setting)) = value;
}

// A good value is only copied to the record, so loading it marks no write. A missing member gives
// a null item, which cJSON_IsBool rejects like a wrong type, and the default then goes into both
// tree and record.
bool bool_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(cJSON_IsBool(item)) {
        *static_cast<bool*>(field_of(record, setting)) = cJSON_IsTrue(item);
        return true;
    }
    KIVO_LOG_W(TAG, "Failed to load \"%s\" as bool...", name_of(setting));
    bool_reset(provider, parent, setting, record);
    return false;
}

// Has no validator and so cannot refuse a value.
bool bool_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, const void* record) {
    bool value = *static_cast<const bool*>(field_of(record, setting));
    put_member(provider, parent, setting->name, cJSON_CreateBool(value));
    return true;
}

/* int */

void int_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    int value = interface_of<SettingProviderIntInterface>(setting)->default_value;
    KIVO_LOG_D(TAG, "Loading default for \"%s\": %d", name_of(setting), value);
    put_member(provider, parent, setting->name, cJSON_CreateNumber(value));
    if(record) *static_cast<int*>(field_of(record, setting)) = value;
}

// Works on valueint, so a stored 3.7 loads as 3 and 1e12 as the largest int; the validator sees
// that converted number. Absent, non-numeric and refused values all end in int_reset, which
// replaces the stored one.
bool int_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    const SettingProviderIntInterface* interface = interface_of<SettingProviderIntInterface>(setting);
    cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsNumber(item)) {
        KIVO_LOG_W(TAG, "Failed to load \"%s\" as int...", name_of(setting));
    } else if(interface->is_valid_callback && !interface->is_valid_callback(setting, item->valueint)) {
        KIVO_LOG_W(TAG, "Invalid \"%s\" value: %d...", name_of(setting), item->valueint);
    } else {
        *static_cast<int*>(field_of(record, setting)) = item->valueint;
        return true;
    }
    int_reset(provider, parent, setting, record);
    return false;
}

// Validates before touching the tree, so a refused value leaves the previous member and the
// pending flag alone.
bool int_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, const void* record) {
    const SettingProviderIntInterface* interface = interface_of<SettingProviderIntInterface>(setting);
    int value = *static_cast<const int*>(field_of(record, setting));
    if(interface->is_valid_callback && !interface->is_valid_callback(setting, value)) {
        KIVO_LOG_W(TAG, "Invalid \"%s\" save attempt with value: %d", name_of(setting), value);
        return false;
    }
    put_member(provider, parent, setting->name, cJSON_CreateNumber(value));
    return true;
}

/* float */

void float_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    // The default is not passed through is_valid_callback; the same holds for the other resets of
    // single values.
    float value = interface_of<SettingProviderFloatInterface>(setting)->default_value;
    KIVO_LOG_D(TAG, "Loading default for \"%s\": %f", name_of(setting), static_cast<double>(value));
    put_member(provider, parent, setting->name, cJSON_CreateNumber(value));
    if(record) *static_cast<float*>(field_of(record, setting)) = value;
}

bool float_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    const SettingProviderFloatInterface* interface = interface_of<SettingProviderFloatInterface>(setting);
    cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsNumber(item)) {
        KIVO_LOG_W(TAG, "Failed to load \"%s\" as float...", name_of(setting));
    } else {
        // Narrowed before validation, so the callback judges exactly the value that the record
        // will hold, not the more precise double from the file.
        float value = static_cast<float>(item->valuedouble);
        if(interface->is_valid_callback && !interface->is_valid_callback(setting, value)) {
            KIVO_LOG_W(TAG, "Invalid \"%s\" value: %f...", name_of(setting), static_cast<double>(value));
        } else {
            *static_cast<float*>(field_of(record, setting)) = value;
            return true;
        }
    }
    float_reset(provider, parent, setting, record);
    return false;
}

bool float_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, const void* record) {
    const SettingProviderFloatInterface* interface = interface_of<SettingProviderFloatInterface>(setting);
    float value = *static_cast<const float*>(field_of(record, setting));
    if(interface->is_valid_callback && !interface->is_valid_callback(setting, value)) {
        KIVO_LOG_W(TAG, "Invalid \"%s\" save attempt with value: %f", name_of(setting), static_cast<double>(value));
        return false;
    }
    // Widening float to double is exact, so narrowing on the next load gives back the same float.
    put_member(provider, parent, setting->name, cJSON_CreateNumber(value));
    return true;
}

/* string in a char array */

void string_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    const SettingProviderStringInterface* interface = interface_of<SettingProviderStringInterface>(setting);
    // Strictly less, to leave room for the terminator: with max_length 8 a default of 7 characters
    // passes and one of 8 does not.
    kivo_check(interface->default_value && strlen(interface->default_value) < interface->max_length);
    KIVO_LOG_D(TAG, "Loading default for \"%s\": \"%s\"", name_of(setting), interface->default_value);
    put_member(provider, parent, setting->name, cJSON_CreateString(interface->default_value));
    if(record)
        copy_text(static_cast<char*>(field_of(record, setting)), interface->default_value, interface->max_length);
}

// The length is tested before the validator runs, so the callback only sees text that fits the
// array. Text that is too long is not cut but replaced by the default, in the tree as well.
bool string_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    const SettingProviderStringInterface* interface = interface_of<SettingProviderStringInterface>(setting);
    cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsString(item)) {
        KIVO_LOG_W(TAG, "Failed to load \"%s\" as string...", name_of(setting));
    } else if(
        strlen(item->valuestring) >= interface->max_length ||
        (interface->is_valid_callback && !interface->is_valid_callback(setting, item->valuestring))) {
        KIVO_LOG_W(TAG, "Invalid \"%s\" value: %s...", name_of(setting), item->valuestring);
    } else {
        copy_text(static_cast<char*>(field_of(record, setting)), item->valuestring, interface->max_length);
        return true;
    }
    string_reset(provider, parent, setting, record);
    return false;
}

bool string_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, const void* record) {
    const SettingProviderStringInterface* interface = interface_of<SettingProviderStringInterface>(setting);
    const char* value = static_cast<const char*>(field_of(record, setting));
    // The scan is bounded because the array may hold no terminator. A result equal to max_length
    // means none was found, and the value is refused before the validator or cJSON could read past
    // the end.
    size_t length = kivo_strnlen(value, interface->max_length);
    if(length >= interface->max_length ||
       (interface->is_valid_callback && !interface->is_valid_callback(setting, value))) {
        // The precision limits the output to the bytes scanned, since the value may be
        // unterminated here.
        KIVO_LOG_W(
            TAG, "Invalid \"%s\" save attempt with value: %.*s", name_of(setting), static_cast<int>(length), value);
        return false;
    }
    put_member(provider, parent, setting->name, cJSON_CreateString(value));
    return true;
}

/* string in a KivoString */

void kivo_string_reset_action(
    SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    const SettingProviderKivoStringInterface* interface = interface_of<SettingProviderKivoStringInterface>(setting);
    kivo_check(interface->default_value);
    KIVO_LOG_D(TAG, "Loading default for \"%s\": \"%s\"", name_of(setting), interface->default_value);
    put_member(provider, parent, setting->name, cJSON_CreateString(interface->default_value));
    if(record) {
        // The record holds a pointer, so field_of yields the address of that pointer. The string
        // must have been allocated by the record's owner beforehand; it is filled here, not
        // created.
        KivoString* field = *static_cast<KivoString**>(field_of(record, setting));
        kivo_check(field);
        kivo_string_set_str(field, interface->default_value);
    }
}

bool kivo_string_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    const SettingProviderKivoStringInterface* interface = interface_of<SettingProviderKivoStringInterface>(setting);
    cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsString(item)) {
        KIVO_LOG_W(TAG, "Failed to load \"%s\" as string...", name_of(setting));
    } else {
        // The text goes into a temporary first, so the validator can refuse it before the record's
        // own string is changed.
        KivoString* value = kivo_string_alloc_set_str(item->valuestring);
        bool valid = !interface->is_valid_callback || interface->is_valid_callback(setting, value);
        if(valid) {
            KivoString* field = *static_cast<KivoString**>(field_of(record, setting));
            kivo_check(field);
            // Hands the temporary over to the field, which is why this path returns without
            // freeing it; the refused path below frees it itself.
            kivo_string_move(field, value);
            return true;
        }
        KIVO_LOG_W(TAG, "Invalid \"%s\" value: %s...", name_of(setting), kivo_string_get_cstr(value));
        kivo_string_free(value);
    }
    kivo_string_reset_action(provider, parent, setting, record);
    return false;
}

bool kivo_string_save(
    SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, const void* record) {
    const SettingProviderKivoStringInterface* interface = interface_of<SettingProviderKivoStringInterface>(setting);
    const KivoString* value = *static_cast<KivoString* const*>(field_of(record, setting));
    kivo_check(value);
    if(interface->is_valid_callback && !interface->is_valid_callback(setting, value)) {
        KIVO_LOG_W(TAG, "Invalid \"%s\" save attempt with value: %s", name_of(setting), kivo_string_get_cstr(value));
        return false;
    }
    // cJSON_CreateString copies the text, so the tree does not depend on the record's string
    // staying alive.
    put_member(provider, parent, setting->name, cJSON_CreateString(kivo_string_get_cstr(value)));
    return true;
}

/* custom */

void custom_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    // The default is kept in two forms: its serialized text goes into the tree and its raw bytes
    // into the record. Both callbacks are required, as they are called without the null test that
    // is_valid_callback gets elsewhere.
    const SettingProviderCustomInterface* interface = interface_of<SettingProviderCustomInterface>(setting);
    kivo_check(interface->default_value);
    KivoString* text = kivo_string_alloc();
    // A default that its own callback cannot serialize is a programming error, not a bad file, so
    // it is checked instead of reported.
    kivo_check(interface->serialize_callback(setting, text, interface->default_value));
    KIVO_LOG_D(TAG, "Loading default for \"%s\": %s", name_of(setting), kivo_string_get_cstr(text));
    put_member(provider, parent, setting->name, cJSON_CreateString(kivo_string_get_cstr(text)));
    kivo_string_free(text);
    // A plain byte copy: a pointer inside the default value ends up shared between the default and
    // the record.
    if(record) memcpy(field_of(record, setting), interface->default_value, interface->default_value_size);
}

bool custom_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    const SettingProviderCustomInterface* interface = interface_of<SettingProviderCustomInterface>(setting);
    cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsString(item)) {
        KIVO_LOG_W(TAG, "Failed to load \"%s\" as custom...", name_of(setting));
    } else {
        KivoString* text = kivo_string_alloc_set_str(item->valuestring);
        // Deserializes straight into the record, so a failing callback may leave the field half
        // written. The custom_reset below then overwrites default_value_size bytes of it.
        bool valid = interface->deserialize_callback(setting, field_of(record, setting), text);
        kivo_string_free(text);
        if(valid) return true;
        KIVO_LOG_W(TAG, "Invalid \"%s\" value...", name_of(setting));
    }
    custom_reset(provider, parent, setting, record);
    return false;
}

bool custom_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, const void* record) {
    const SettingProviderCustomInterface* interface = interface_of<SettingProviderCustomInterface>(setting);
    KivoString* text = kivo_string_alloc();
    bool ok = interface->serialize_callback(setting, text, field_of(record, setting));
    if(ok) {
        // The text is copied into the new item, so it can be freed below on both outcomes.
        put_member(provider, parent, setting->name, cJSON_CreateString(kivo_string_get_cstr(text)));
    } else {
        KIVO_LOG_W(TAG, "Invalid \"%s\" save attempt", name_of(setting));
    }
    kivo_string_free(text);
    return ok;
}

/* structure */

/* The structure's own object: the named member (made when it is not an
 * object), or the parent itself for a null name. */
cJSON* structure_object(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting) {
    if(!setting->name) return parent;
    cJSON* object = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsObject(object)) {
        // Whatever non-object stood under this name is dropped. The object is looked up again
        // afterwards because put_member returns no pointer to it.
        put_member(provider, parent, setting->name, cJSON_CreateObject());
        object = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    }
    return object;
}

// Resets the inner settings one by one inside the existing object, so members that no inner
// setting names stay there.
void structure_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    const SettingProviderStructureInterface* interface = interface_of<SettingProviderStructureInterface>(setting);
    KIVO_LOG_D(TAG, "Loading default for \"%s\"", name_of(setting));
    cJSON* object = structure_object(provider, parent, setting);
    // Inner offsets count from the start of this structure. With the structure at offset 16 and an
    // inner field at 4, the inner action reaches byte 20 of the outer record.
    void* inner_record = field_of(record, setting);
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        setting_reset(provider, object, &interface->inner_settings[i], inner_record);
    }
    // Also covers a structure without inner settings, where no put_member call need have set the
    // flag.
    provider->is_write_pending = true;
}

// Each inner setting falls back by itself: if one of three members is missing, the other two keep
// their stored values and the result is false. Only a missing object or a refusal by the
// structure's own validator resets all of them.
bool structure_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    const SettingProviderStructureInterface* interface = interface_of<SettingProviderStructureInterface>(setting);
    cJSON* object = parent;
    if(setting->name) {
        object = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
        if(!cJSON_IsObject(object)) {
            KIVO_LOG_W(TAG, "Failed to load \"%s\" as structure...", name_of(setting));
            structure_reset(provider, parent, setting, record);
            return false;
        }
    }
    void* inner_record = field_of(record, setting);
    bool stored = true;
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        // The load stands left of && so that it runs even after an earlier failure. The other way
        // round, the first false would leave the remaining fields unfilled.
        stored = setting_load(provider, object, &interface->inner_settings[i], inner_record) && stored;
    }
    // Runs after the loop because it judges the complete record, such as fields that are valid
    // alone but not together. Inner defaults are already in place by then.
    if(interface->is_valid_callback && !interface->is_valid_callback(setting, inner_record)) {
        KIVO_LOG_W(TAG, "Invalid \"%s\" value...", name_of(setting));
        structure_reset(provider, parent, setting, record);
        return false;
    }
    return stored;
}

// All or nothing: the members are built in a separate object that reaches the parent only once
// each inner save has succeeded. A refusal at the third setting therefore leaves the first two
// unchanged in the tree too.
bool structure_save(
    SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, const void* record) {
    const SettingProviderStructureInterface* interface = interface_of<SettingProviderStructureInterface>(setting);
    const void* inner_record = field_of(record, setting);
    if(interface->is_valid_callback && !interface->is_valid_callback(setting, inner_record)) {
        KIVO_LOG_W(TAG, "Invalid \"%s\" save attempt", name_of(setting));
        return false;
    }
    // Inner saves into the fresh object mark a write; a refused one undoes that.
    bool was_pending = provider->is_write_pending;
    cJSON* fresh = cJSON_CreateObject();
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        if(!setting_save(provider, fresh, &interface->inner_settings[i], inner_record)) {
            // The fresh object is not attached yet, so it has to be deleted here.
            cJSON_Delete(fresh);
            provider->is_write_pending = was_pending;
            return false;
        }
    }
    if(setting->name) {
        // Replaces the former object whole, so members that no inner setting writes are gone after
        // a save, unlike after a reset.
        put_member(provider, parent, setting->name, fresh);
    } else {
        // The record's members are the whole parent object.
        while(parent->child) cJSON_Delete(cJSON_DetachItemViaPointer(parent, parent->child));
        // Taking the first child each time keeps the order of the members. An item must be
        // detached before it is added elsewhere, since its list links belong to one parent.
        // Passing the item's own name is fine: cJSON copies the key before it frees the old one.
        while(fresh->child) {
            cJSON* item = cJSON_DetachItemViaPointer(fresh, fresh->child);
            cJSON_AddItemToObject(parent, item->string, item);
        }
        // Only the empty shell is left, as its members now belong to the parent.
        cJSON_Delete(fresh);
        // Set directly because the members were moved without put_member, and with no inner
        // settings nothing else would record that the parent was emptied.
        provider->is_write_pending = true;
    }
    return true;
}

/* In the order of SettingProviderSettingType. */
const SettingTypeActions setting_type_actions[] = {
    {bool_reset, bool_load, bool_save},
    {int_reset, int_load, int_save},
    {float_reset, float_load, float_save},
    {string_reset, string_load, string_save},
    {kivo_string_reset_action, kivo_string_load, kivo_string_save},
    {custom_reset, custom_load, custom_save},
    {structure_reset, structure_load, structure_save},
};
// Compares the number of rows only. A swapped pair of rows would still compile, so a new type
// needs its row at the index of its enum value.
static_assert(KIVO_COUNT_OF(setting_type_actions) == SettingProviderSettingTypeStructure + 1, "one row per type");

// Every load, reset and save passes here, inner settings included, so the descriptor is checked
// before any action uses it.
const SettingTypeActions* actions_of(const SettingProviderSetting* setting) {
    // The cast turns a negative type into a huge number, so one comparison covers both ends of the
    // range.
    kivo_check(setting && static_cast<size_t>(setting->type) < KIVO_COUNT_OF(setting_type_actions));
    // Only a structure may go without a name.
    kivo_check(setting->name || setting->type == SettingProviderSettingTypeStructure);
    return &setting_type_actions[setting->type];
}

void setting_reset(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    actions_of(setting)->reset(provider, parent, setting, record);
}

bool setting_load(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, void* record) {
    return actions_of(setting)->load(provider, parent, setting, record);
}

bool setting_save(SettingProvider* provider, cJSON* parent, const SettingProviderSetting* setting, const void* record) {
    return actions_of(setting)->save(provider, parent, setting, record);
}

/* ---- the file ---- */

void reset_tree(SettingProvider* provider) {
    // Drops the current tree, which may be null or half migrated, and starts one with the current
    // version and no values. The defaults come in later, as each load finds its member missing and
    // resets it.
    KIVO_LOG_I(TAG, "Resetting settings JSON, file: %s", provider->file_path);
    cJSON_Delete(provider->json_root);
    provider->json_root = cJSON_CreateObject();
    provider->json_version = cJSON_AddNumberToObject(provider->json_root, "version", provider->settings_version);
    provider->json_values = cJSON_AddObjectToObject(provider->json_root, "values");
    provider->is_write_pending = true;
}

// Besides checking, it points json_version and json_values at the current tree, so it must succeed
// before either is used. A null root, as left by a failed parse, is rejected by cJSON_IsObject.
bool check_structure(SettingProvider* provider) {
    if(!cJSON_IsObject(provider->json_root)) {
        KIVO_LOG_W(TAG, "Missing or invalid JSON root object, file: %s", provider->file_path);
        return false;
    }
    provider->json_version = cJSON_GetObjectItemCaseSensitive(provider->json_root, "version");
    if(!cJSON_IsNumber(provider->json_version)) {
        KIVO_LOG_W(TAG, "Missing or invalid \"version\" field, file: %s", provider->file_path);
        return false;
    }
    provider->json_values = cJSON_GetObjectItemCaseSensitive(provider->json_root, "values");
    if(!cJSON_IsObject(provider->json_values)) {
        KIVO_LOG_W(TAG, "Missing or invalid \"values\" field, file: %s", provider->file_path);
        return false;
    }
    return true;
}

// The table may be in any order; for duplicate targets the first entry wins.
const SettingProviderMigration* find_migration(SettingProvider* provider, int target_version) {
    for(size_t i = 0; i < provider->migrations_count; i++) {
        if(provider->migrations[i].target_version == target_version) return &provider->migrations[i];
    }
    return nullptr;
}

// Climbs one version at a time. With stored 1 and supported 3 it runs the migration to 2, then the
// one to 3, and a gap at either step fails the whole file. On false the caller discards the tree,
// so a partly applied migration is not kept.
bool migrate(SettingProvider* provider) {
    // valueint is the integer part, saturated to the range of int.
    int stored = provider->json_version->valueint;
    int version = provider->settings_version;
    if(stored == version) {
        KIVO_LOG_D(TAG, "Version is up to date: v%d, file: %s", version, provider->file_path);
        return true;
    }
    if(stored > version) {
        KIVO_LOG_W(
            TAG, "Stored version: v%d is newer than supported: v%d, file: %s", stored, version, provider->file_path);
        return false;
    }
    for(int target = stored + 1; target <= version; target++) {
        const SettingProviderMigration* migration = find_migration(provider, target);
        if(!migration) {
            KIVO_LOG_E(TAG, "Missing migration from: v%d to: v%d", target - 1, target);
            return false;
        }
        KIVO_LOG_D(TAG, "Migrating from: v%d to: v%d...", target - 1, target);
        // The callback works on the tree through the two json getters of the provider; the version
        // member need not be touched, as it is set after the last step.
        if(!migration->callback(provider)) {
            KIVO_LOG_E(TAG, "Migration from: v%d to: v%d failed, file: %s", target - 1, target, provider->file_path);
            return false;
        }
        // A migration may have rebuilt the tree.
        if(!check_structure(provider)) return false;
    }
    // Written only after all steps have passed, into the member that the last check_structure
    // found.
    cJSON_SetNumberValue(provider->json_version, version);
    provider->is_write_pending = true;
    return true;
}

/* Reads and parses the file; false when it must be reset. */
bool read_tree(SettingProvider* provider, Storage* storage) {
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, provider->file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KIVO_LOG_W(TAG, "Failed to open file for read: %s", provider->file_path);
    } else if(storage_file_size(file) > 0) {
        // Reached only for a non-empty file; an empty one returns false without a warning and is
        // reset like a missing one.
        size_t size = 0;
        char* text = json_file_read_open(file, &size);
        if(!text) {
            KIVO_LOG_W(TAG, "Failed to read file: %s", provider->file_path);
        } else {
            // The parser copies what it needs, so the text can be freed at once. Broken JSON gives
            // a null root while this function still returns true; check_structure is what turns
            // that into a reset.
            provider->json_root = cJSON_ParseWithLength(text, size);
            kivo_free(text);
            ok = true;
        }
    }
    storage_file_free(file);
    return ok;
}

} // namespace

extern "C" {

SettingProvider* setting_provider_alloc(
    const char* file_path, int settings_version, const SettingProviderMigration* migrations, size_t migrations_count) {
    // Versions start at 1, and a null table is accepted only with a count of 0.
    kivo_check(file_path && settings_version >= 1 && (migrations_count == 0 || migrations));
    SettingProvider* provider = static_cast<SettingProvider*>(kivo_malloc(sizeof(SettingProvider)));
    // The path is copied, so the caller's string may go away; the migrations pointer is stored as
    // it is.
    provider->file_path = kivo_strdup(file_path);
    provider->settings_version = settings_version;
    provider->migrations = migrations;
    provider->migrations_count = migrations_count;
    return provider;
}

// Does not write: pending edits are lost unless close ran first. Deleting the root also frees what
// json_version and json_values point to.
void setting_provider_free(SettingProvider* provider) {
    kivo_check(provider);
    cJSON_Delete(provider->json_root);
    kivo_free(provider->file_path);
    kivo_free(provider);
}

void setting_provider_open(SettingProvider* provider) {
    kivo_check(provider);
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    json_file_recover(storage, provider->file_path);
    cJSON_Delete(provider->json_root);
    // Cleared because read_tree can return without assigning a root, and reset_tree would then
    // delete the old tree a second time.
    provider->json_root = nullptr;
    // The order matters: check_structure needs the parsed root, and migrate needs the version
    // member that it finds. The first failure skips the rest.
    bool usable = read_tree(provider, storage) && check_structure(provider) && migrate(provider);
    kivo_record_close(RECORD_STORAGE);
    // Needs no storage, as it only rebuilds the tree in memory and marks it for writing at close.
    if(!usable) reset_tree(provider);
}

// The json_values check enforces a prior open. The setting is usually a structure describing the
// whole record, with value as its base address.
bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* setting, void* value) {
    kivo_check(provider && provider->json_values && value);
    return setting_load(provider, provider->json_values, setting, value);
}

// With a null value only the tree gets the default. The result is true in every case, since a
// reset has no way to refuse.
bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* setting, void* value) {
    kivo_check(provider && provider->json_values);
    setting_reset(provider, provider->json_values, setting, value);
    return true;
}

bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* setting, const void* value) {
    kivo_check(provider && provider->json_values && value);
    return setting_save(provider, provider->json_values, setting, value);
}

// Returns true without opening storage when nothing changed. The tree survives the call and is
// released by setting_provider_free.
bool setting_provider_close(SettingProvider* provider) {
    kivo_check(provider && provider->json_root);
    if(!provider->is_write_pending) return true;
    provider->is_write_pending = false;
    char* text = cJSON_Print(provider->json_root);
    kivo_check(text);
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    JsonFileWriteResult result = json_file_write(storage, provider->file_path, text);
    kivo_record_close(RECORD_STORAGE);
    // The text comes from cJSON's allocator and so goes back through cJSON_free, not kivo_free.
    cJSON_free(text);
    if(result == JsonFileWriteOpenError) {
        KIVO_LOG_E(TAG, "Failed to open file for write: %s", provider->file_path);
    } else if(result != JsonFileWriteOk) {
        KIVO_LOG_E(TAG, "Failed to write file: %s", provider->file_path);
    }
    return result == JsonFileWriteOk;
}

// The provider keeps ownership: callers may edit the tree but must not delete the root. Edits made
// this way do not set is_write_pending; for migrations, migrate sets it at the end.
cJSON* setting_provider_get_json_root(SettingProvider* provider) {
    kivo_check(provider);
    return provider->json_root;
}

// Points into the root's tree, so it is valid only until the next open, reset of the tree or free.
cJSON* setting_provider_get_json_values(SettingProvider* provider) {
    kivo_check(provider);
    return provider->json_values;
}

} // extern "C"
