/*
 * Converts timer snapshots to compact JSON and back, judges whether their values are acceptable,
 * and supplies the number and print helpers that the settings code uses too. Reading has two
 * stages: vorn_timer_snapshot_deserialize checks that the expected fields exist with the right
 * JSON types and that the card id has the right length, and vorn_timer_snapshot_is_valid
 * separately checks the id's form, the times, the counts and the interval index. A snapshot's type
 * selects which of its parts is read, written or checked.
 */
#include "vorn_timer_snapshot.h"
#include "vorn_timer_json_i.h"

#include <kivo.h>

#include <cJSON.h>

#include <cstdio>
#include <cstring>

namespace {

// Indexed by the snapshot type when writing and searched when reading, so the order has to follow
// VornTimerSnapshotType.
constexpr const char* snapshot_type_names[] = {"NOT_STARTED", "INFINITE", "SIMPLE", "INTERVAL"};

constexpr uint32_t max_time_left_simple_ms = 24U * 60U * 60U * 1000U;
constexpr uint32_t min_interval_ms = 5U * 60U * 1000U;
constexpr uint32_t max_interval_ms = 8U * 60U * 60U * 1000U;
constexpr uint32_t min_cycles = 2;
constexpr uint32_t max_cycles = 35;
// Equals 2 * max_cycles - 2: 35 work intervals with 34 rests between them make 69, numbered 0 to
// 68.
constexpr uint32_t max_interval_index = 68;

// cJSON prints numbers with 15 significant digits, which loses large
// timestamps; integers are written exactly instead.
void add_integer(cJSON* object, const char* key, long long value) {
    // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 24 bytes
    // hold it. cJSON copies the raw text, so the buffer may end with this function.
    char text[24];
    snprintf(text, sizeof(text), "%lld", value);
    cJSON_AddRawToObject(object, key, text);
}

void add_common(cJSON* object, const VornTimerSnapshotCommon& common) {
    // The card id is written as far as its terminator, never past the field.
    char card_id[sizeof(common.card_id)];
    memcpy(card_id, common.card_id, sizeof(card_id));
    // A field without a terminator gives up its last byte for one, because cJSON reads the string
    // up to a zero byte.
    card_id[sizeof(card_id) - 1] = '\0';
    cJSON_AddStringToObject(object, "card_id", card_id);
    cJSON_AddBoolToObject(object, "is_paused", common.is_paused);
}

bool read_common(const cJSON* object, VornTimerSnapshotCommon* common) {
    const cJSON* card_id = cJSON_GetObjectItem(object, "card_id");
    const cJSON* is_paused = cJSON_GetObjectItem(object, "is_paused");
    // With the exact length required, the copy below moves the whole text and its terminator and
    // nothing more. Hyphens and hex digits are left to vorn_timer_snapshot_is_valid.
    if(!cJSON_IsString(card_id) || strlen(card_id->valuestring) != VORN_TIMER_CARD_ID_LEN) return false;
    if(!cJSON_IsBool(is_paused)) return false;
    memcpy(common->card_id, card_id->valuestring, VORN_TIMER_CARD_ID_LEN + 1);
    common->is_paused = cJSON_IsTrue(is_paused);
    return true;
}

bool read_u32(const cJSON* object, const char* key, uint32_t* value) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if(!cJSON_IsNumber(item)) return false;
    *value = vorn_timer_json_to_u32(item->valuedouble);
    return true;
}

// Accepts hex digits in either case with hyphens at positions 8, 13, 18 and 23, the grouping of a
// textual UUID. The test for a zero byte ends the walk at a short id before anything after its
// terminator is read.
bool card_id_is_well_formed(const char* card_id) {
    for(size_t i = 0; i < VORN_TIMER_CARD_ID_LEN; i++) {
        char c = card_id[i];
        if(c == '\0') return false;
        if(i == 8 || i == 13 || i == 18 || i == 23) {
            if(c != '-') return false;
        } else if(!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// On false, out may already hold some newly read fields, while type and timestamp_ms still have
// their former values because they are stored last. A caller can rely on out only after true.
bool deserialize(VornTimerSnapshot* out, const cJSON* root) {
    if(!cJSON_IsObject(root)) return false;
    const cJSON* snapshot = cJSON_GetObjectItem(root, "snapshot");
    if(!cJSON_IsObject(snapshot)) return false;
    const cJSON* type_item = cJSON_GetObjectItem(snapshot, "type");
    if(!cJSON_IsString(type_item)) return false;

    // One past the last index stands for no match and ends in the default case. Names are compared
    // with regard to case, so "simple" is refused.
    uint8_t type = KIVO_COUNT_OF(snapshot_type_names);
    for(uint8_t i = 0; i < KIVO_COUNT_OF(snapshot_type_names); i++) {
        if(strcmp(type_item->valuestring, snapshot_type_names[i]) == 0) type = i;
    }

    switch(type) {
    // Only the type and timestamp are stored for this one; the other parts of out stay as they
    // were.
    case VornTimerSnapshotTypeNotStarted:
        break;
    case VornTimerSnapshotTypeInfinite:
        if(!read_common(snapshot, &out->infinite.common)) return false;
        break;
    case VornTimerSnapshotTypeSimple:
        if(!read_common(snapshot, &out->simple.common)) return false;
        if(!read_u32(snapshot, "time_left_ms", &out->simple.time_left_ms)) return false;
        break;
    case VornTimerSnapshotTypeInterval: {
        VornTimerSnapshotInterval* interval = &out->interval;
        if(!read_common(snapshot, &interval->common)) return false;
        if(!read_u32(snapshot, "current_interval", &interval->state.index)) return false;
        if(!read_u32(snapshot, "current_interval_time_total_ms", &interval->state.time_total_ms)) return false;
        if(!read_u32(snapshot, "current_interval_time_left_ms", &interval->state.time_left_ms)) return false;
        const cJSON* settings = cJSON_GetObjectItem(snapshot, "interval_settings");
        if(!cJSON_IsObject(settings)) return false;
        if(!read_u32(settings, "interval_work_ms", &interval->settings.work_time_ms)) return false;
        if(!read_u32(settings, "interval_rest_ms", &interval->settings.rest_time_ms)) return false;
        if(!read_u32(settings, "interval_work_cycles_count", &interval->settings.cycles_count)) return false;
        const cJSON* autostart = cJSON_GetObjectItem(settings, "is_autostart_enabled");
        if(!cJSON_IsBool(autostart)) return false;
        interval->settings.is_autostart_enabled = cJSON_IsTrue(autostart);
        break;
    }
    default:
        return false;
    }

    const cJSON* timestamp = cJSON_GetObjectItem(root, "snapshot_timestamp_ms");
    if(!cJSON_IsNumber(timestamp)) return false;
    out->timestamp_ms = vorn_timer_json_to_i64(timestamp->valuedouble);
    out->type = type;
    return true;
}

} // namespace

uint32_t vorn_timer_json_to_u32(double value) {
    if(!(value > 0)) return 0; // negatives and NaN
    // This limit is exact in a double, and the cast below would be undefined from 4294967296 on.
    // So 5000000000 gives 4294967295, while 2.9 reaches the cast and gives 2.
    if(value >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

int64_t vorn_timer_json_to_i64(double value) {
    // Out-of-range numbers would make the conversion undefined: saturate.
    if(value != value) return 0;
    // INT64_MAX has no exact double: the literal rounds up to 2^63, one more than fits. With >=
    // that value saturates; with > it would reach the cast.
    if(value >= 9223372036854775807.0) return INT64_MAX;
    if(value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

char* vorn_timer_json_print(cJSON* root, bool formatted) {
    char* printed = formatted ? cJSON_Print(root) : cJSON_PrintUnformatted(root);
    // cJSON gives null when printing fails, which strlen must not be handed.
    kivo_check(printed);
    size_t size = strlen(printed) + 1;
    char* text = static_cast<char*>(kivo_malloc(size));
    memcpy(text, printed, size);
    // The printed text came from cJSON's allocator, so it goes back through cJSON_free; the copy
    // is the caller's to kivo_free. root also stays with the caller.
    cJSON_free(printed);
    return text;
}

const char* vorn_timer_snapshot_get_type_name(VornTimerSnapshotType type) {
    if(static_cast<uint32_t>(type) >= KIVO_COUNT_OF(snapshot_type_names)) kivo_crash("Invalid VornTimerSnapshotType value");
    return snapshot_type_names[type];
}

char* vorn_timer_snapshot_serialize(const VornTimerSnapshot* snapshot) {
    kivo_check(snapshot);
    // Looked up before any JSON is built: an out-of-range type crashes here, which leaves
    // NotStarted as the one type that reaches the default case below.
    const char* type_name = vorn_timer_snapshot_get_type_name(static_cast<VornTimerSnapshotType>(snapshot->type));

    cJSON* root = cJSON_CreateObject();
    cJSON* object = cJSON_AddObjectToObject(root, "snapshot");
    cJSON_AddStringToObject(object, "type", type_name);

    switch(snapshot->type) {
    case VornTimerSnapshotTypeInfinite:
        add_common(object, snapshot->infinite.common);
        break;
    case VornTimerSnapshotTypeSimple:
        add_common(object, snapshot->simple.common);
        add_integer(object, "time_left_ms", snapshot->simple.time_left_ms);
        break;
    case VornTimerSnapshotTypeInterval: {
        const VornTimerSnapshotInterval& interval = snapshot->interval;
        add_common(object, interval.common);
        add_integer(object, "current_interval", interval.state.index);
        add_integer(object, "current_interval_time_total_ms", interval.state.time_total_ms);
        add_integer(object, "current_interval_time_left_ms", interval.state.time_left_ms);
        cJSON* settings = cJSON_AddObjectToObject(object, "interval_settings");
        // deserialize does not read this field back.
        cJSON_AddStringToObject(settings, "type", snapshot_type_names[VornTimerSnapshotTypeInterval]);
        add_integer(settings, "interval_work_ms", interval.settings.work_time_ms);
        add_integer(settings, "interval_rest_ms", interval.settings.rest_time_ms);
        add_integer(settings, "interval_work_cycles_count", interval.settings.cycles_count);
        cJSON_AddBoolToObject(settings, "is_autostart_enabled", interval.settings.is_autostart_enabled);
        break;
    }
    default:
        break;
    }
    add_integer(root, "snapshot_timestamp_ms", snapshot->timestamp_ms);

    char* text = vorn_timer_json_print(root, false);
    cJSON_Delete(root);
    return text;
}

bool vorn_timer_snapshot_deserialize(VornTimerSnapshot* out, const char* json_text) {
    kivo_check(out);
    kivo_check(json_text);
    cJSON* root = cJSON_Parse(json_text);
    bool result = root && deserialize(out, root);
    cJSON_Delete(root);
    return result;
}

bool vorn_timer_snapshot_is_valid(const VornTimerSnapshot* snapshot) {
    kivo_check(snapshot);
    switch(snapshot->type) {
    case VornTimerSnapshotTypeNotStarted:
        // Card id and times are not looked at, in keeping with deserialize, which does not fill
        // them for this type.
        return true;
    case VornTimerSnapshotTypeInfinite:
        return card_id_is_well_formed(snapshot->infinite.common.card_id);
    case VornTimerSnapshotTypeSimple:
        return card_id_is_well_formed(snapshot->simple.common.card_id) &&
               snapshot->simple.time_left_ms <= max_time_left_simple_ms;
    case VornTimerSnapshotTypeInterval: {
        const VornTimerSnapshotInterval& interval = snapshot->interval;
        // Limits are inclusive: a work time of 300000 ms passes, 299999 fails. The time left must
        // fit both the interval's total and the eight-hour limit, so 30000000 ms left of 40000000
        // is refused because the limit is 28800000.
        return card_id_is_well_formed(interval.common.card_id) &&
               interval.settings.cycles_count >= min_cycles && interval.settings.cycles_count <= max_cycles &&
               interval.settings.work_time_ms >= min_interval_ms && interval.settings.work_time_ms <= max_interval_ms &&
               interval.settings.rest_time_ms >= min_interval_ms && interval.settings.rest_time_ms <= max_interval_ms &&
               interval.state.index <= max_interval_index &&
               interval.state.time_left_ms <= interval.state.time_total_ms &&
               interval.state.time_left_ms <= max_interval_ms;
    }
    default:
        return false;
    }
}
