#pragma once
/* VornTimerSnapshot: the focus timer's complete running state at one instant,
 * and its JSON form shared by the HTTP API and the cloud link. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornTimerSnapshotTypeNotStarted = 0,
    VornTimerSnapshotTypeInfinite = 1,
    VornTimerSnapshotTypeSimple = 2,
    VornTimerSnapshotTypeInterval = 3,
} VornTimerSnapshotType;

#define VORN_TIMER_CARD_ID_LEN 36
/* The card id of every snapshot the device makes itself. */
#define VORN_TIMER_CARD_ID_LOCAL "00000000-0000-0000-0000-000000000000"

typedef struct {
    char card_id[VORN_TIMER_CARD_ID_LEN + 1];
    bool is_paused;
} VornTimerSnapshotCommon;

typedef struct {
    VornTimerSnapshotCommon common;
} VornTimerSnapshotInfinite;

typedef struct {
    VornTimerSnapshotCommon common;
    uint32_t time_left_ms;
} VornTimerSnapshotSimple;

typedef struct {
    uint32_t index; /* even: work interval, odd: rest interval */
    uint32_t time_total_ms;
    uint32_t time_left_ms;
} VornTimerIntervalState;

typedef struct {
    uint32_t work_time_ms;
    uint32_t rest_time_ms;
    uint32_t cycles_count;
    bool is_autostart_enabled;
} VornTimerIntervalSettings;

typedef struct {
    VornTimerSnapshotCommon common;
    VornTimerIntervalState state;
    VornTimerIntervalSettings settings;
} VornTimerSnapshotInterval;

typedef struct {
    uint8_t type; /* VornTimerSnapshotType: which member of the union is valid */
    int64_t timestamp_ms; /* wall clock, ms since the Unix epoch */
    union {
        VornTimerSnapshotInfinite infinite;
        VornTimerSnapshotSimple simple;
        VornTimerSnapshotInterval interval;
    };
} VornTimerSnapshot;

/* Compact JSON, members in a fixed order; the caller kivo_free()s the text. */
char* vorn_timer_snapshot_serialize(const VornTimerSnapshot* snapshot);
/* False when the text does not parse or lacks a member; `out` may then be
 * partly written. Only the shape is checked here, see _is_valid. */
bool vorn_timer_snapshot_deserialize(VornTimerSnapshot* out, const char* json_text);
bool vorn_timer_snapshot_is_valid(const VornTimerSnapshot* snapshot);

const char* vorn_timer_snapshot_get_type_name(VornTimerSnapshotType type);

#ifdef __cplusplus
}
#endif
