/*
 * Runs a focus countdown as a service on its own thread and tells subscribers about each change
 * through a pubsub. The public calls pack a request into a message, put it in a queue and block
 * until the event loop has run the matching handler, so the timer's fields are changed on the
 * service thread and need no lock. A periodic poll turns elapsed clock time into whole-second
 * steps, and an interval that runs out moves the state on between work, rest and idle. User
 * actions also yield a timestamped snapshot, published after a debounce delay, and a newer
 * snapshot from elsewhere can replace the running state.
 */
#include "vorn_timer_i.h"

#include <kivo_hal_rtc.h>

#include <atomic>
#include <cstring>

#define TAG "VornTimer"

namespace {

// Indexed directly by the VornTimerMode value, so the order has to follow that enum; state_names
// depends on VornTimerState in the same way.
constexpr const char* mode_names[] = {"Off", "Simple", "Interval"};
constexpr const char* state_names[] = {"Idle", "Work", "Rest"};

// Bounds for the remaining time after handle_add_time: 300 s to 86400 s.
constexpr uint32_t add_time_min_s = 5 * 60;
constexpr uint32_t add_time_max_s = 24 * 60 * 60;
constexpr uint32_t infinite_to_simple_s = 5 * 60;

// Null until registered through the setters at the end. They are atomic because the setters store
// them directly on the caller's thread while the service thread reads them.
std::atomic<const VornTimerDesktopOps*> desktop_ops{nullptr};
std::atomic<const VornTimerAppOps*> app_ops{nullptr};

// Real-time clock, not a tick count: it can jump when the clock is set, which vorn_timer_update
// allows for, and its values can be compared with the timestamps inside snapshots.
int64_t now_ms() {
    return static_cast<int64_t>(kivo_hal_rtc_get_timestamp_ms());
}

const char* state_name(uint8_t state) {
    return vorn_timer_get_state_name(static_cast<VornTimerState>(state));
}

/* Publishing */

void publish(VornTimer* timer, VornTimerEvent* event) {
    kivo_pubsub_publish(timer->event_pubsub, event);
}

void publish_tick(VornTimer* timer) {
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeTick;
    event.time = timer->time;
    publish(timer, &event);
}

void publish_mode_changed(VornTimer* timer) {
    KIVO_LOG_D(TAG, "Mode changed: %s", vorn_timer_get_mode_name(static_cast<VornTimerMode>(timer->mode)));
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeModeChanged;
    event.mode = timer->mode;
    publish(timer, &event);
}

void publish_state_changed(VornTimer* timer) {
    KIVO_LOG_D(TAG, "State changed: %s", state_name(timer->state));
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeStateChanged;
    event.state = timer->state;
    publish(timer, &event);
}

void publish_interval_ended(VornTimer* timer, bool is_force_ended) {
    KIVO_LOG_D(TAG, "Interval ended: %s", state_name(timer->state));
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeIntervalEnded;
    event.is_force_ended = is_force_ended;
    publish(timer, &event);
}

// Serves for both pausing and resuming: is_paused is read from timer_running, so call this after
// start_counting or stop_counting has set the flag.
void publish_timer_paused(VornTimer* timer) {
    KIVO_LOG_D(TAG, "Paused: %s", state_name(timer->state));
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeTimerPaused;
    event.timer_paused.is_paused = !timer->timer_running;
    publish(timer, &event);
}

/* Counting */

void start_counting(VornTimer* timer) {
    // Infinite mode has no end time: nothing to count down.
    if(timer->mode != VornTimerModeInfinite) {
        kivo_event_loop_timer_start(timer->poll_timer, VORN_TIMER_POLL_PERIOD_MS);
    }
    // Counting restarts from the present moment, so time spent paused or waiting for a start is
    // not deducted at the next poll.
    timer->prev_tick_timestamp_ms = now_ms();
    timer->timer_running = true;
}

void stop_counting(VornTimer* timer) {
    kivo_event_loop_timer_stop(timer->poll_timer);
    timer->timer_running = false;
}

// Index of the interval that follows the current one. Work and rest intervals share one numbering,
// so even indexes are work and odd ones are rest; leaving idle, or any mode but Interval, gives 0.
uint32_t interval_index_to_come(const VornTimer* timer) {
    if(timer->state != VornTimerStateIdle && timer->mode == VornTimerModeInterval) {
        return timer->current_interval_index + 1;
    }
    return 0;
}

// State that follows the current one, where index is the result of interval_index_to_come. With 4
// cycles the limit is 2 * 4 - 1 = 7: the work interval at index 4 is followed by rest at 5, but
// the one at index 6 would lead to 7 and ends in idle. That makes four work intervals with three
// rests between them and no rest after the last.
uint8_t state_to_come(const VornTimer* timer, uint32_t index) {
    switch(timer->state) {
    case VornTimerStateIdle:
    case VornTimerStateRest:
        return VornTimerStateWork;
    case VornTimerStateWork:
        // Unsigned on purpose: a cycle count of 0 never ends.
        if(timer->mode == VornTimerModeInterval && index < 2U * timer->config.cycle_count - 1U) {
            return VornTimerStateRest;
        }
        return VornTimerStateIdle;
    default:
        kivo_crash("Invalid VornTimerState value");
    }
}

// Full length of the interval the timer is in now. Idle has no length and crashes, so callers must
// rule it out first.
uint32_t interval_length_s(const VornTimer* timer) {
    switch(timer->state) {
    case VornTimerStateWork:
        return (timer->mode == VornTimerModeInterval ? timer->config.work_time_mn : timer->config.time_mn) * 60U;
    case VornTimerStateRest:
        return timer->config.rest_time_mn * 60U;
    default:
        kivo_crash("Invalid VornTimerState value");
    }
}

// Seconds that one real second takes off the countdown. Demo mode shortens long stretches and
// slows near the end: from 1500 s it takes 24 steps of 60, then 30, 15, 5 and 5, then five single
// seconds, 33 steps in all. The strict comparisons keep the step below remain_s until the single
// seconds, so the countdown lands on exactly 0.
uint32_t step_size_s(const VornTimer* timer) {
    if(!timer->config.enable_demo_mode) return 1;
    uint32_t remain = timer->time.remain_s;
    if(remain > 60) return 60;
    if(remain > 30) return 30;
    if(remain > 15) return 15;
    if(remain > 5) return 5;
    return 1;
}

// Ends the current interval and enters the following one. With force the new interval starts
// counting even when autostart is off; without it, autostart decides.
void next_state(VornTimer* timer, bool force) {
    KIVO_LOG_I(TAG, "Current state: %s", state_name(timer->state));
    // Both lookups read the old state, so they must finish before the fields are overwritten,
    // while interval_length_s below needs the new state already in place.
    uint32_t index = interval_index_to_come(timer);
    uint8_t state = state_to_come(timer, index);
    timer->current_interval_index = index;
    timer->state = state;

    if(state != VornTimerStateIdle) {
        timer->time.elapsed_s = 0;
        timer->time.remain_s = interval_length_s(timer);
        if(timer->config.enable_autostart || force) {
            start_counting(timer);
            publish_state_changed(timer);
            publish_tick(timer);
        } else {
            // The next interval waits for vorn_timer_start.
            stop_counting(timer);
            // The state already names the interval to come, with its full time loaded, but no
            // StateChanged is sent yet; handle_start publishes it when the user starts the
            // interval.
            publish_interval_ended(timer, force);
        }
    } else {
        stop_counting(timer);
        publish_state_changed(timer);
        publish_interval_ended(timer, force);
    }
}

/* Snapshots */

void make_snapshot(const VornTimer* timer, VornTimerSnapshot* snapshot) {
    // Clears the whole union, so fields that the chosen type does not use read as zero. A
    // NotStarted snapshot carries just its type and timestamp.
    memset(snapshot, 0, sizeof(*snapshot));
    snapshot->timestamp_ms = now_ms();
    if(timer->state == VornTimerStateIdle) {
        snapshot->type = VornTimerSnapshotTypeNotStarted;
        return;
    }
    // The common part sits first in every member of the union.
    VornTimerSnapshotCommon* common = &snapshot->infinite.common;
    switch(timer->mode) {
    case VornTimerModeInfinite:
        snapshot->type = VornTimerSnapshotTypeInfinite;
        break;
    case VornTimerModeSimple:
        snapshot->type = VornTimerSnapshotTypeSimple;
        // Fits 32 bits with room to spare: the 24-hour cap of handle_add_time gives 86,400,000 ms.
        snapshot->simple.time_left_ms = timer->time.remain_s * 1000U;
        break;
    case VornTimerModeInterval: {
        snapshot->type = VornTimerSnapshotTypeInterval;
        VornTimerSnapshotInterval* interval = &snapshot->interval;
        interval->state.index = timer->current_interval_index;
        interval->state.time_left_ms = timer->time.remain_s * 1000U;
        // Length of this interval including added time, so it can differ from the configured one:
        // 300 s elapsed and 1200 s left of a 25-minute interval, plus 5 minutes, gives 1800 s here
        // against a work_time_ms of 1500 s.
        interval->state.time_total_ms = (timer->time.elapsed_s + timer->time.remain_s) * 1000U;
        interval->settings.work_time_ms = timer->config.work_time_mn * 60000U;
        interval->settings.rest_time_ms = timer->config.rest_time_mn * 60000U;
        interval->settings.cycles_count = timer->config.cycle_count;
        interval->settings.is_autostart_enabled = timer->config.enable_autostart;
        break;
    }
    default:
        kivo_crash("Invalid VornTimerMode value");
    }
    memcpy(common->card_id, VORN_TIMER_CARD_ID_LOCAL, sizeof(common->card_id));
    common->is_paused = !timer->timer_running;
}

// Call this after the change is complete. The snapshot is taken now and not when the debounce
// timer fires, so its timestamp is the moment of the interaction, which apply_snapshot later uses
// to tell stale snapshots from new ones. A further interaction before the event goes out
// overwrites it, so the newest one is published.
void announce_user_interaction(VornTimer* timer) {
    make_snapshot(timer, &timer->user_snapshot);
    kivo_event_loop_timer_start(timer->debounce_timer, VORN_TIMER_DEBOUNCE_MS);
}

void debounce_timer_callback(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    KIVO_LOG_D(TAG, "User interacted: %s", state_name(timer->state));
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeUserInteracted;
    event.user_interacted.snapshot = timer->user_snapshot;
    publish(timer, &event);
}

void poll_timer_callback(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    vorn_timer_update(timer, now_ms());
}

/* The focus application. Every wait here is bounded: the desktop or the
 * application may be busy, or blocked in a call to this service. */

bool wait_for_record(const char* name, uint32_t deadline_tick) {
    while(!kivo_record_exists(name)) {
        // The signed difference stays right when the tick counter wraps: at tick 0xFFFFFFFE with a
        // deadline of 5 it is -7, so the wait goes on. The record is checked before the deadline,
        // so a wait that begins late still gets one look.
        if(static_cast<int32_t>(kivo_get_tick() - deadline_tick) >= 0) return false;
        kivo_delay_ms(VORN_TIMER_FRONT_POLL_MS);
    }
    return true;
}

// Starts the focus application through the desktop if it is not running, then asks it to show the
// timer. All waits share one deadline, so a slow desktop leaves less time for the application.
// This runs on the service thread, so other requests wait meanwhile; seconds missed by the poll
// are caught up afterwards.
void bring_app_to_front(void) {
    uint32_t deadline = kivo_get_tick() + kivo_ms_to_ticks(VORN_TIMER_FRONT_WAIT_MS);

    if(!kivo_record_exists(VORN_TIMER_RECORD_VORN_APP)) {
        // Only the desktop can start the application; a running one is reached without it.
        const VornTimerDesktopOps* desktop_entry = desktop_ops.load();
        if(!desktop_entry) return;
        if(!wait_for_record(VORN_TIMER_RECORD_DESKTOP, deadline)) {
            KIVO_LOG_E(TAG, "No desktop to show the timer");
            return;
        }
        auto* desktop = static_cast<Desktop*>(kivo_record_open(VORN_TIMER_RECORD_DESKTOP));
        bool accepted = false;
        // Tried at least once, even if waiting for the desktop used up the time, and repeated
        // while the desktop refuses.
        while(!(accepted = desktop_entry->desktop_replace_current_app(desktop, "vorn", "timer"))) {
            if(static_cast<int32_t>(kivo_get_tick() - deadline) >= 0) break;
            kivo_delay_ms(VORN_TIMER_FRONT_POLL_MS);
        }
        kivo_record_close(VORN_TIMER_RECORD_DESKTOP);
        if(!accepted) {
            KIVO_LOG_E(TAG, "Desktop did not switch to the timer");
            return;
        }
        if(!wait_for_record(VORN_TIMER_RECORD_VORN_APP, deadline)) {
            KIVO_LOG_E(TAG, "Focus application did not start");
            return;
        }
    }
    // The focus application's entries may not be registered yet.
    const VornTimerAppOps* ops = app_ops.load();
    if(!ops || !ops->vorn_show_timer) return;
    // The application may have ended since the check: open with a limit.
    uint32_t now = kivo_get_tick();
    // Without the signed test a deadline already passed would wrap to a huge unsigned timeout.
    uint32_t left = static_cast<int32_t>(deadline - now) > 0 ? deadline - now : 0;
    auto* app = static_cast<VornApp*>(kivo_record_open_timeout(VORN_TIMER_RECORD_VORN_APP, left));
    if(!app) {
        KIVO_LOG_E(TAG, "Focus application ended before it showed the timer");
        return;
    }
    ops->vorn_show_timer(app);
    kivo_record_close(VORN_TIMER_RECORD_VORN_APP);
}

// Asks the application to exit only if its record can be opened at once; an application that is
// not running needs nothing.
void request_app_exit(void) {
    const VornTimerAppOps* ops = app_ops.load();
    if(!ops || !ops->vorn_request_exit) return;
    // Only if it runs now: it may end at any moment.
    auto* app = static_cast<VornApp*>(kivo_record_open_timeout(VORN_TIMER_RECORD_VORN_APP, 0));
    if(!app) return;
    ops->vorn_request_exit(app);
    kivo_record_close(VORN_TIMER_RECORD_VORN_APP);
}

/* Settings */

void load_settings(VornTimer* timer) {
    VornTimerSettings settings = {};
    auto profile_id = static_cast<VornTimerProfileId>(timer->profile_id);
    // When loading fails, the defaults are also written back for this profile. Only the
    // configuration is replaced here; the state and the time of a running interval stay as they
    // are.
    if(!vorn_timer_settings_load(&settings, profile_id)) {
        KIVO_LOG_W(TAG, "Loading default settings");
        vorn_timer_settings_set_default(&settings, profile_id);
        vorn_timer_settings_save(&settings, profile_id);
    }
    timer->config = settings.timer_config;
}

/* Message handlers */

void switch_infinite_to_simple(VornTimer* timer) {
    // The mode has to change before start_counting, which leaves the poll timer off in Infinite
    // mode. The configured mode is untouched, so the next handle_start returns to Infinite.
    timer->mode = VornTimerModeSimple;
    timer->time.remain_s = infinite_to_simple_s;
    timer->time.elapsed_s = 0;
    start_counting(timer);
    publish_mode_changed(timer);
    publish_state_changed(timer);
    publish_tick(timer);
}

// Starts from idle, or resumes an interval that was paused or is waiting for its start. The mode
// is taken over from the configuration here, so a mode set through handle_set_config takes effect
// at the next start.
void handle_start(VornTimer* timer, VornTimerMessage*) {
    KIVO_LOG_I(TAG, "Starting");
    timer->mode = timer->config.mode;
    publish_mode_changed(timer);
    if(timer->state == VornTimerStateIdle) {
        // Forced, because an explicit start must count even with autostart off.
        next_state(timer, true);
        KIVO_LOG_I(TAG, "Started");
    } else {
        start_counting(timer);
        publish_state_changed(timer);
        publish_tick(timer);
        KIVO_LOG_I(TAG, "Resumed");
    }
    announce_user_interaction(timer);
}

void handle_stop(VornTimer* timer, VornTimerMessage*) {
    stop_counting(timer);
    // The interval index and the times keep their old values; next_state resets them when the
    // timer leaves idle.
    timer->state = VornTimerStateIdle;
    KIVO_LOG_I(TAG, "Stopped");
    announce_user_interaction(timer);
}

void handle_get_config(VornTimer* timer, VornTimerMessage* message) {
    *message->data.config = timer->config;
}

void handle_set_config(VornTimer* timer, VornTimerMessage* message) {
    // The current remaining time is not recomputed: new lengths apply from the next interval, the
    // cycle count and autostart when the current one ends, and demo mode from the next step.
    timer->config = *message->data.config_in;
    VornTimerSettings settings = {.timer_config = timer->config};
    // A failed save keeps the new configuration for this run; it is logged.
    vorn_timer_settings_save(&settings, static_cast<VornTimerProfileId>(timer->profile_id));
}

void handle_get_state(VornTimer* timer, VornTimerMessage* message) {
    *message->data.state = static_cast<VornTimerState>(timer->state);
}

void handle_get_time(VornTimer* timer, VornTimerMessage* message) {
    *message->data.time = timer->time;
}

void handle_get_cycles(VornTimer* timer, VornTimerMessage* message) {
    // The index counts work and rest intervals, whereas the total counts cycles: with 4 cycles the
    // index runs from 0 to 6.
    message->data.cycles->current_idx = timer->current_interval_index;
    message->data.cycles->total_count = timer->config.cycle_count;
}

// Adds or removes minutes by moving to a multiple of the amount. With +5 (300 s), 1490 s left
// becomes 1500 and 1500 becomes 1800; with -5, 1490 becomes 1200 and 1200 becomes 900. A paused
// timer or an amount of 0 changes nothing.
void handle_add_time(VornTimer* timer, VornTimerMessage* message) {
    int32_t time_mn = message->data.add_time_mn;
    if(!timer->timer_running || time_mn == 0) return;
    if(timer->mode == VornTimerModeInfinite) {
        // There is no remaining time to extend, so any positive amount switches to a 5-minute
        // countdown, whatever its size; a negative one is ignored.
        if(time_mn > 0) switch_infinite_to_simple(timer);
        return;
    }
    // 64-bit: minutes times 60 may not fit 32 bits.
    int64_t inc = static_cast<int64_t>(time_mn) * 60;
    int64_t r = timer->time.remain_s;
    // Below the minimum, the clamp further down would turn a reduction into an increase.
    if(inc < 0 && r < add_time_min_s) return;
    // The remainder takes the sign of r, which is not negative, so it is 0 or positive for a
    // negative inc too. Dividing by zero is excluded by the time_mn check above.
    int64_t rem = r % inc;
    int64_t remain;
    if(rem == 0) {
        remain = r + inc;
    } else if(inc > 0) {
        remain = r + (inc - rem);
    } else {
        remain = r - rem;
    }
    if(remain < add_time_min_s) remain = add_time_min_s;
    if(remain > add_time_max_s) remain = add_time_max_s;
    timer->time.remain_s = static_cast<uint32_t>(remain);
    start_counting(timer);
    publish_tick(timer);
    announce_user_interaction(timer);
    KIVO_LOG_I(TAG, "Interval override");
}

// Pauses or resumes without touching the state or the remaining time.
void handle_toggle(VornTimer* timer, VornTimerMessage*) {
    if(timer->timer_running) {
        stop_counting(timer);
        KIVO_LOG_I(TAG, "Paused");
    } else {
        start_counting(timer);
        KIVO_LOG_I(TAG, "Resumed");
    }
    publish_timer_paused(timer);
    announce_user_interaction(timer);
}

void handle_skip(VornTimer* timer, VornTimerMessage*) {
    if(!timer->timer_running) return;
    // Forced, so the next interval starts at once even with autostart off.
    next_state(timer, true);
    announce_user_interaction(timer);
}

void handle_get_snapshot(VornTimer* timer, VornTimerMessage* message) {
    make_snapshot(timer, message->data.snapshot);
}

// Replaces the running state with a snapshot; returns false, with nothing changed, if it is stale
// or invalid.
bool apply_snapshot(VornTimer* timer, const VornTimerSnapshot* snapshot) {
    unsigned long long timestamp = static_cast<unsigned long long>(snapshot->timestamp_ms);
    // The bar is the last local user interaction. An equal timestamp is this timer's own snapshot
    // coming back, and an older one would undo what the user did since. Applying a snapshot does
    // not raise the bar.
    if(snapshot->timestamp_ms <= timer->user_snapshot.timestamp_ms) {
        KIVO_LOG_D(TAG, "Ignoring stale/own snapshot with timestamp %llu", timestamp);
        return false;
    }
    if(!vorn_timer_snapshot_is_valid(snapshot)) {
        KIVO_LOG_W(TAG, "Ignoring invalid snapshot with timestamp %llu", timestamp);
        return false;
    }
    stop_counting(timer);

    bool is_paused = false;
    switch(snapshot->type) {
    case VornTimerSnapshotTypeNotStarted:
        timer->state = VornTimerStateIdle;
        request_app_exit();
        return true;
    case VornTimerSnapshotTypeInfinite:
        // The configured mode follows as well, so that a later handle_start, which copies it,
        // stays in this mode. Configuration taken from a snapshot is kept in memory and not saved
        // here.
        timer->mode = timer->config.mode = VornTimerModeInfinite;
        timer->state = VornTimerStateWork;
        is_paused = snapshot->infinite.common.is_paused;
        break;
    case VornTimerSnapshotTypeSimple:
        timer->time.elapsed_s = 0;
        // Whole seconds, rounded down: 1500 ms becomes 1 s.
        timer->time.remain_s = snapshot->simple.time_left_ms / 1000U;
        timer->mode = timer->config.mode = VornTimerModeSimple;
        timer->state = VornTimerStateWork;
        is_paused = snapshot->simple.common.is_paused;
        break;
    case VornTimerSnapshotTypeInterval: {
        const VornTimerSnapshotInterval& interval = snapshot->interval;
        timer->current_interval_index = interval.state.index;
        timer->time.elapsed_s = (interval.state.time_total_ms - interval.state.time_left_ms) / 1000U;
        timer->time.remain_s = interval.state.time_left_ms / 1000U;
        timer->config.cycle_count = interval.settings.cycles_count;
        timer->config.work_time_mn = interval.settings.work_time_ms / 60000U;
        timer->config.rest_time_mn = interval.settings.rest_time_ms / 60000U;
        timer->config.enable_autostart = interval.settings.is_autostart_enabled;
        timer->mode = timer->config.mode = VornTimerModeInterval;
        // Matches the numbering of interval_index_to_come: index 0 is work, 1 is rest, 2 is work
        // again.
        timer->state = (interval.state.index % 2U) ? VornTimerStateRest : VornTimerStateWork;
        is_paused = interval.common.is_paused;
        break;
    }
    default:
        kivo_crash("Invalid VornTimerSnapshotType value");
    }

    // Must come before the timestamp below is set, because start_counting sets it to the present.
    // A snapshot with 10 s left, taken 3 s ago, thus drops to 7 s at the next poll, or further in
    // demo mode.
    if(!is_paused) start_counting(timer);
    // The next poll counts the time since the snapshot was taken.
    timer->prev_tick_timestamp_ms = snapshot->timestamp_ms;
    bring_app_to_front();
    publish_mode_changed(timer);
    publish_state_changed(timer);
    publish_tick(timer);
    publish_timer_paused(timer);
    return true;
}

void handle_set_snapshot(VornTimer* timer, VornTimerMessage* message) {
    VornTimerSnapshotRequest* request = message->data.snapshot_request;
    request->applied = apply_snapshot(timer, request->snapshot);
}

void handle_set_profile(VornTimer* timer, VornTimerMessage* message) {
    // Choosing the current profile again does not reload its settings.
    if(message->data.profile_id == timer->profile_id) return;
    timer->profile_id = message->data.profile_id;
    load_settings(timer);
}

using MessageHandler = void (*)(VornTimer*, VornTimerMessage*);
// Indexed by message.type, so the order must match VornTimerMessageType; a new message type needs
// its handler at the same position.
constexpr MessageHandler message_handlers[VornTimerMessageTypeCount] = {
    handle_start,
    handle_stop,
    handle_get_config,
    handle_set_config,
    handle_get_state,
    handle_get_time,
    handle_get_cycles,
    handle_add_time,
    handle_toggle,
    handle_skip,
    handle_get_snapshot,
    handle_set_snapshot,
    handle_set_profile,
};

// Runs on the service thread when the queue has messages and empties it in one go.
void message_queue_callback(void* object, void* context) {
    auto* queue = static_cast<KivoMessageQueue*>(object);
    auto* timer = static_cast<VornTimer*>(context);
    VornTimerMessage message;
    while(kivo_message_queue_get(queue, &message, 0) == KivoStatusOk) {
        kivo_check(message.type < VornTimerMessageTypeCount);
        message_handlers[message.type](timer, &message);
        // Must stay last: the handlers write through pointers into the waiting caller's variables,
        // and once unlocked the caller frees the lock and may return.
        api_lock_unlock(message.lock);
    }
}

// Queues a message and blocks until its handler has finished, which is why callers can pass
// pointers to their own locals. Calling this from the service thread would wait forever, since
// that thread is the one that answers.
void send_message(VornTimer* timer, VornTimerMessage* message) {
    kivo_check(timer);
    message->lock = api_lock_alloc_locked();
    kivo_check(kivo_message_queue_put(timer->message_queue, message, KivoWaitForever) == KivoStatusOk);
    api_lock_wait_unlock_and_free(message->lock);
}

} // namespace

/* Service */

VornTimer* vorn_timer_alloc(void) {
    // Call this on the thread that will run the event loop, as that thread is recorded as the
    // timer's own.
    auto* timer = static_cast<VornTimer*>(kivo_malloc(sizeof(VornTimer)));
    timer->thread = kivo_thread_get_current();
    timer->event_loop = kivo_event_loop_alloc();
    timer->poll_timer =
        kivo_event_loop_timer_alloc(timer->event_loop, poll_timer_callback, KivoEventLoopTimerTypePeriodic, timer);
    timer->debounce_timer =
        kivo_event_loop_timer_alloc(timer->event_loop, debounce_timer_callback, KivoEventLoopTimerTypeOnce, timer);
    // Room for one message; further senders block in the put until the loop takes it.
    timer->message_queue = kivo_message_queue_alloc(1, sizeof(VornTimerMessage));
    kivo_event_loop_subscribe_message_queue(
        timer->event_loop, timer->message_queue, KivoEventLoopEventIn, message_queue_callback, timer);
    timer->event_pubsub = kivo_pubsub_alloc();
    // The profile must be set before load_settings, which reads it to choose what to load.
    timer->profile_id = VornTimerProfileIdVorn;
    load_settings(timer);
    return timer;
}

void vorn_timer_free(VornTimer* timer) {
    kivo_check(timer);
    // The subscription and both timers belong to the event loop, so they are released before it,
    // and the queue only after it is unsubscribed.
    kivo_event_loop_unsubscribe(timer->event_loop, timer->message_queue);
    kivo_event_loop_timer_free(timer->poll_timer);
    kivo_event_loop_timer_free(timer->debounce_timer);
    kivo_event_loop_free(timer->event_loop);
    kivo_message_queue_free(timer->message_queue);
    kivo_pubsub_free(timer->event_pubsub);
    kivo_free(timer);
}

// Advances the countdown to now, one step per whole second since the last count, so a late poll
// catches up. With 2 s left and 5 s to count outside demo mode, two steps reach 0, the third
// enters the next interval and the last two count in it.
void vorn_timer_update(VornTimer* timer, int64_t now) {
    if(now < timer->prev_tick_timestamp_ms) {
        // The clock was set back: re-base without counting.
        timer->prev_tick_timestamp_ms = now;
        publish_tick(timer);
        return;
    }
    int64_t dt_s = (now - timer->prev_tick_timestamp_ms) / 1000;
    // Whole seconds only, so that fractions accumulate until the next one.
    if(dt_s == 0) return;
    for(int64_t i = 0; i < dt_s; i++) {
        bool last = (i == dt_s - 1);
        uint32_t step = step_size_s(timer);
        // True only once remain_s is 0, so an interval ends on the step after the one that reached
        // zero.
        if(timer->time.remain_s < step) {
            // Every interval that ends inside a catch-up but the last starts by itself.
            next_state(timer, !last);
            // The seconds left over are dropped; another next_state from idle would start a new
            // session.
            if(timer->state == VornTimerStateIdle) break;
        } else {
            timer->time.remain_s -= step;
            timer->time.elapsed_s += step;
            // One tick for the whole catch-up instead of one per counted second.
            if(last) publish_tick(timer);
        }
    }
    timer->prev_tick_timestamp_ms = now;
}

int32_t vorn_timer_srv(void* context) {
    KIVO_UNUSED(context);
    VornTimer* timer = vorn_timer_alloc();
    // Published only after the allocation is complete, so a client that opens the record finds a
    // ready timer. At the end the record goes first, before the timer is freed.
    kivo_record_create(RECORD_VORN_TIMER, timer);
    kivo_event_loop_run(timer->event_loop);
    // Only tests stop the service.
    kivo_record_destroy(RECORD_VORN_TIMER);
    stop_counting(timer);
    kivo_event_loop_timer_stop(timer->debounce_timer);
    vorn_timer_free(timer);
    return 0;
}

/* API */

void vorn_timer_start(VornTimer* instance) {
    VornTimerMessage message = {.type = VornTimerMessageTypeStart, .data = {}, .lock = nullptr};
    send_message(instance, &message);
}

void vorn_timer_stop(VornTimer* instance) {
    VornTimerMessage message = {.type = VornTimerMessageTypeStop, .data = {}, .lock = nullptr};
    send_message(instance, &message);
}

void vorn_timer_toggle(VornTimer* instance) {
    VornTimerMessage message = {.type = VornTimerMessageTypeToggle, .data = {}, .lock = nullptr};
    send_message(instance, &message);
}

void vorn_timer_skip(VornTimer* instance) {
    VornTimerMessage message = {.type = VornTimerMessageTypeSkip, .data = {}, .lock = nullptr};
    send_message(instance, &message);
}

void vorn_timer_add_time(VornTimer* instance, int32_t time_mn) {
    VornTimerMessage message = {.type = VornTimerMessageTypeAddTime, .data = {}, .lock = nullptr};
    message.data.add_time_mn = time_mn;
    send_message(instance, &message);
}

VornTimerState vorn_timer_get_state(VornTimer* instance) {
    // The handler overwrites this before send_message returns; the pointer is not used afterwards.
    VornTimerState state = VornTimerStateIdle;
    VornTimerMessage message = {.type = VornTimerMessageTypeGetState, .data = {}, .lock = nullptr};
    message.data.state = &state;
    send_message(instance, &message);
    return state;
}

void vorn_timer_get_time(VornTimer* instance, VornTimerTime* time) {
    kivo_check(time);
    VornTimerMessage message = {.type = VornTimerMessageTypeGetTime, .data = {}, .lock = nullptr};
    message.data.time = time;
    send_message(instance, &message);
}

void vorn_timer_get_cycles(VornTimer* instance, VornTimerCycles* cycles) {
    kivo_check(cycles);
    VornTimerMessage message = {.type = VornTimerMessageTypeGetCycles, .data = {}, .lock = nullptr};
    message.data.cycles = cycles;
    send_message(instance, &message);
}

void vorn_timer_get_config(VornTimer* instance, VornTimerConfig* config) {
    kivo_check(config);
    VornTimerMessage message = {.type = VornTimerMessageTypeGetConfig, .data = {}, .lock = nullptr};
    message.data.config = config;
    send_message(instance, &message);
}

void vorn_timer_set_config(VornTimer* instance, const VornTimerConfig* config) {
    kivo_check(config);
    VornTimerMessage message = {.type = VornTimerMessageTypeSetConfig, .data = {}, .lock = nullptr};
    message.data.config_in = config;
    send_message(instance, &message);
}

void vorn_timer_get_snapshot(VornTimer* instance, VornTimerSnapshot* snapshot) {
    kivo_check(snapshot);
    VornTimerMessage message = {.type = VornTimerMessageTypeGetSnapshot, .data = {}, .lock = nullptr};
    message.data.snapshot = snapshot;
    send_message(instance, &message);
}

// Returns whether the snapshot was applied. The call can take as long as bringing the application
// to the front, because the handler does that before it answers.
bool vorn_timer_set_snapshot(VornTimer* instance, const VornTimerSnapshot* snapshot) {
    kivo_check(snapshot);
    VornTimerSnapshotRequest request = {.snapshot = snapshot, .applied = false};
    VornTimerMessage message = {.type = VornTimerMessageTypeSetSnapshot, .data = {}, .lock = nullptr};
    message.data.snapshot_request = &request;
    send_message(instance, &message);
    return request.applied;
}

void vorn_timer_set_profile(VornTimer* instance, VornTimerProfileId profile_id) {
    // Also keeps the value within the uint8_t it is narrowed to below.
    kivo_check(profile_id <= VornTimerProfileIdCustom);
    VornTimerMessage message = {.type = VornTimerMessageTypeSetProfile, .data = {}, .lock = nullptr};
    message.data.profile_id = static_cast<uint8_t>(profile_id);
    send_message(instance, &message);
}

// Answers without a message, since the pointer is set in vorn_timer_alloc and stays the same until
// the timer is freed.
KivoPubSub* vorn_timer_get_pubsub(VornTimer* instance) {
    kivo_check(instance);
    return instance->event_pubsub;
}

// The array has no terminator; callers must limit their index to the VornTimerMode values.
const char* const* vorn_timer_get_mode_names(void) {
    return mode_names;
}

const char* vorn_timer_get_mode_name(VornTimerMode mode) {
    kivo_check(static_cast<uint32_t>(mode) < KIVO_COUNT_OF(mode_names));
    return mode_names[mode];
}

const char* vorn_timer_get_state_name(VornTimerState state) {
    kivo_check(static_cast<uint32_t>(state) < KIVO_COUNT_OF(state_names));
    return state_names[state];
}

// Only the pointer is kept, so the table must outlive its use by the service. With null, the
// service no longer starts the application itself but can still reach a running one.
void vorn_timer_set_desktop_ops(const VornTimerDesktopOps* ops) {
    desktop_ops.store(ops);
}

void vorn_timer_set_app_ops(const VornTimerAppOps* ops) {
    app_ops.store(ops);
}
