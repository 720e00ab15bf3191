#pragma once
#include "vorn_timer.h"

#include <kivo.h>

#define VORN_TIMER_POLL_PERIOD_MS 33
#define VORN_TIMER_DEBOUNCE_MS 1000
/* How long the service waits for the desktop to accept the focus application
 * and for the application's record, before it gives up and logs. */
#define VORN_TIMER_FRONT_WAIT_MS 2000
#define VORN_TIMER_FRONT_POLL_MS 10

typedef enum {
    VornTimerMessageTypeStart = 0,
    VornTimerMessageTypeStop = 1,
    VornTimerMessageTypeGetConfig = 2,
    VornTimerMessageTypeSetConfig = 3,
    VornTimerMessageTypeGetState = 4,
    VornTimerMessageTypeGetTime = 5,
    VornTimerMessageTypeGetCycles = 6,
    VornTimerMessageTypeAddTime = 7,
    VornTimerMessageTypeToggle = 8,
    VornTimerMessageTypeSkip = 9,
    VornTimerMessageTypeGetSnapshot = 10,
    VornTimerMessageTypeSetSnapshot = 11,
    VornTimerMessageTypeSetProfile = 12,
    VornTimerMessageTypeCount,
} VornTimerMessageType;

/* A snapshot to apply and whether it was. */
typedef struct {
    const VornTimerSnapshot* snapshot;
    bool applied;
} VornTimerSnapshotRequest;

typedef struct {
    uint8_t type; /* VornTimerMessageType */
    union {
        VornTimerState* state;
        VornTimerTime* time;
        VornTimerCycles* cycles;
        VornTimerConfig* config;
        const VornTimerConfig* config_in;
        VornTimerSnapshot* snapshot;
        VornTimerSnapshotRequest* snapshot_request;
        int32_t add_time_mn;
        uint8_t profile_id;
    } data;
    KivoEventFlag* lock;
} VornTimerMessage;

struct VornTimer {
    KivoThread* thread;
    KivoEventLoop* event_loop;
    KivoEventLoopTimer* poll_timer;
    KivoEventLoopTimer* debounce_timer;
    KivoMessageQueue* message_queue;
    KivoPubSub* event_pubsub;
    int64_t prev_tick_timestamp_ms;
    uint32_t current_interval_index;
    VornTimerConfig config;
    VornTimerTime time;
    uint8_t mode; /* VornTimerMode */
    uint8_t state; /* VornTimerState */
    uint8_t profile_id; /* VornTimerProfileId */
    VornTimerSnapshot user_snapshot;
    bool timer_running;
};

VornTimer* vorn_timer_alloc(void);
void vorn_timer_free(VornTimer* instance);
/* One countdown step for the wall-clock time `now_ms` (what the poll timer runs). */
void vorn_timer_update(VornTimer* instance, int64_t now_ms);
