#pragma once
/* The focus timer service: owns the device's one focus timer (idle, work or
 * rest; time left; mode) and announces every change on its pubsub. Other
 * threads use the blocking API below; a pubsub subscriber must not call it
 * from its callback (the service would wait for itself). */
#include <core/base.h>
#include <core/pubsub.h>

#include "vorn_timer_settings.h"
#include "vorn_timer_snapshot.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_VORN_TIMER "vorn_timer"

typedef enum {
    VornTimerStateIdle = 0,
    VornTimerStateWork = 1,
    VornTimerStateRest = 2,
} VornTimerState;

typedef struct {
    uint32_t elapsed_s;
    uint32_t remain_s;
} VornTimerTime;

typedef struct {
    uint32_t current_idx;
    uint32_t total_count;
} VornTimerCycles;

typedef enum {
    VornTimerEventTypeTick = 0,
    VornTimerEventTypeModeChanged = 1,
    VornTimerEventTypeStateChanged = 2,
    VornTimerEventTypeIntervalEnded = 3,
    VornTimerEventTypeTimerPaused = 4,
    VornTimerEventTypeUserInteracted = 5,
} VornTimerEventType;

typedef struct {
    uint8_t type; /* VornTimerEventType */
    union {
        VornTimerTime time;
        uint8_t mode; /* VornTimerMode */
        uint8_t state; /* VornTimerState */
        bool is_force_ended;
        struct {
            bool is_paused;
        } timer_paused;
        struct {
            VornTimerSnapshot snapshot;
        } user_interacted;
    };
} VornTimerEvent;

typedef struct VornTimer VornTimer;

int32_t vorn_timer_srv(void* context);

void vorn_timer_start(VornTimer* instance);
void vorn_timer_stop(VornTimer* instance);
void vorn_timer_toggle(VornTimer* instance);
void vorn_timer_skip(VornTimer* instance);
/* Lengthens or shortens a counting timer to the next multiple of the step;
 * 0 does nothing. */
void vorn_timer_add_time(VornTimer* instance, int32_t time_mn);
VornTimerState vorn_timer_get_state(VornTimer* instance);
void vorn_timer_get_time(VornTimer* instance, VornTimerTime* time);
void vorn_timer_get_cycles(VornTimer* instance, VornTimerCycles* cycles);
void vorn_timer_get_config(VornTimer* instance, VornTimerConfig* config);
/* Replaces the configuration of the active profile and saves it. */
void vorn_timer_set_config(VornTimer* instance, const VornTimerConfig* config);
void vorn_timer_get_snapshot(VornTimer* instance, VornTimerSnapshot* snapshot);
/* True when applied; stale, echoed and invalid snapshots are refused. */
bool vorn_timer_set_snapshot(VornTimer* instance, const VornTimerSnapshot* snapshot);
void vorn_timer_set_profile(VornTimer* instance, VornTimerProfileId profile_id);

KivoPubSub* vorn_timer_get_pubsub(VornTimer* instance);
const char* const* vorn_timer_get_mode_names(void);
const char* vorn_timer_get_mode_name(VornTimerMode mode);
const char* vorn_timer_get_state_name(VornTimerState state);

/* The desktop and the focus application, which bring the timer to the front.
 * They register their entry points here when they exist; until then the
 * timer only counts. Each call must return without waiting for the focus
 * application's thread, which may itself be blocked in a call to the timer. */
typedef struct Desktop Desktop;
typedef struct VornApp VornApp;

#define VORN_TIMER_RECORD_DESKTOP "desktop"
#define VORN_TIMER_RECORD_VORN_APP "vorn_app"

typedef struct {
    bool (*desktop_replace_current_app)(Desktop* desktop, const char* app_name, const char* args);
} VornTimerDesktopOps;

typedef struct {
    void (*vorn_show_timer)(VornApp* app);
    void (*vorn_request_exit)(VornApp* app);
} VornTimerAppOps;

/* Each owner registers its own table, so neither can drop the other's. Null
 * unregisters; a table must outlive its registration. */
void vorn_timer_set_desktop_ops(const VornTimerDesktopOps* ops);
void vorn_timer_set_app_ops(const VornTimerAppOps* ops);

#ifdef __cplusplus
}
#endif
