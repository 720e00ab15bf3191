/*
 * Shows one warning at a time over both displays and runs the repair or power-off that belongs to
 * it. Power and intercom callbacks and the GUI input callback turn what they see into queued
 * events, which the event loop's thread handles one by one; the two timers feed the same handler
 * directly. Handling an event sets or clears a bit in a mask, and the lowest set bit picks the
 * table row that supplies the texts, the input lock and the OK action. Labels and mask change
 * under the GUI lock, while the lock flag and the OK action are atomics because the input callback
 * reads them without it.
 */
#include "supervisor_i.h"

#include <intercom.h>
#include <lvgl.h>
#include <power.h>

#include <new>

#define TAG "Supervisor"

namespace {

const Color supervisor_label_background = {0x00, 0x00, 0x00, 0xE5};

// Declared ahead because the table below stores their addresses before they are defined.
void supervisor_ok_create_filesystem(Supervisor* supervisor);
void supervisor_ok_format_backup(Supervisor* supervisor);
void supervisor_ok_format_external(Supervisor* supervisor);

} // namespace

// Indexed by SupervisorWarningType, so the rows must stay in enum order. That order is also the
// priority: a lower index hides a higher one. The 30 seconds in the critical row stand until the
// first tick rewrites them, so they must agree with SUPERVISOR_BATTERY_CRITICAL_TICKS.
const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax] = {
    {"Battery not present\nConnect battery", "Battery not present\nPlease connect battery\n>_<", true, nullptr},
    {"Connect charger\nPower off in 30 sec.",
     "Battery critical\nPlease connect charger\nPower off in 30 sec.",
     false,
     nullptr},
    {"No partitions\nPress OK to format",
     "Incorrect partitions\nPress OK to format\nDevice will reboot",
     true,
     supervisor_ok_create_filesystem},
    {"Backup corrupted\nPress OK to format",
     "Backup partition corrupted\nPress OK to format\nDevice will reboot",
     true,
     supervisor_ok_format_backup},
    {"Partition corrupted\nPress OK to format",
     "Main partition corrupted\nPress OK to format\nDevice will reboot",
     true,
     supervisor_ok_format_external},
    {"Battery low", "Battery low", false, nullptr},
    {"Intercom error\nUpdate firmware", "Intercom error\nPlease update firmware", true, nullptr},
};

namespace {

/* ---- the warning on both displays ---- */

Label* supervisor_label_alloc(Gui* gui, GuiDisplayId display) {
    // The label goes on the system layer's root for the given display. It is sized from that root,
    // so a root 100 wide gives a padding of 50 on the left and 50 on the right.
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display);
    lv_obj_t* root_obj = reinterpret_cast<lv_obj_t*>(root);
    int32_t width = lv_obj_get_width(root_obj);
    int32_t height = lv_obj_get_height(root_obj);
    Label* label = label_alloc(root);
    Widget* base = label_get_base(label);
    // The padding spreads the dimmed background over the whole display.
    widget_set_padding(base, width / 2, width / 2, height / 2, height / 2);
    widget_set_align(base, AlignCenter);
    widget_set_background_color(base, supervisor_label_background);
    label_set_text_align(label, 2);
    return label;
}

/* The GUI lock is held. */
void supervisor_gui_update(SupervisorGui* gui) {
    // This test must come first, since __builtin_ctz is undefined for 0. With no warning left the
    // labels are freed and their pointers nulled, so the next warning allocates new ones, and
    // input passes again.
    if(gui->current_warnings == 0) {
        if(gui->front_label) label_free(gui->front_label);
        if(gui->back_label) label_free(gui->back_label);
        gui->front_label = nullptr;
        gui->back_label = nullptr;
        gui->input_locked.store(false);
        gui->ok_callback.store(nullptr);
        return;
    }
    // The lowest set bit wins. With critical (bit 1) and low (bit 5) raised the mask is 34 and row
    // 1 is shown; once critical is cleared the mask is 32 and row 5 appears.
    const SupervisorWarning& row = supervisor_warnings[__builtin_ctz(gui->current_warnings)];
    gui->input_locked.store(row.input_locked);
    gui->ok_callback.store(row.ok_callback);
    // Labels are created on the first warning and reused while any warning stays up, so going from
    // one warning to another only changes the text.
    if(!gui->back_label) {
        gui->back_label = supervisor_label_alloc(gui->gui, GuiDisplayIdBack);
        label_set_line_spacing(gui->back_label, 4);
    }
    if(!gui->front_label) gui->front_label = supervisor_label_alloc(gui->gui, GuiDisplayIdFront);
    // Each update puts the table's text back, replacing a countdown, progress or intercom text
    // written since the last one.
    label_set_text(gui->front_label, row.front_text);
    label_set_text(gui->back_label, row.back_text);
}

// Sets or clears one bit and redraws within a single hold of the GUI lock, so the mask and the
// labels change together. Raising a warning twice leaves the mask as it was, and so does clearing
// one that is not set.
void supervisor_warning_set(Supervisor* supervisor, SupervisorWarningType type, bool raised) {
    SupervisorGui* gui = &supervisor->gui;
    gui_lock(gui->gui);
    if(raised) {
        gui->current_warnings |= 1U << type;
    } else {
        gui->current_warnings &= ~(1U << type);
    }
    supervisor_gui_update(gui);
    gui_unlock(gui->gui);
}

// Tells whether the labels now show this warning. Callers ask before writing their own text, so as
// not to overwrite a warning of higher priority. An empty mask gives false before __builtin_ctz is
// reached.
bool supervisor_warning_is_topmost(Supervisor* supervisor, SupervisorWarningType type) {
    uint32_t warnings = supervisor->gui.current_warnings;
    return warnings != 0 && static_cast<uint32_t>(__builtin_ctz(warnings)) == static_cast<uint32_t>(type);
}

// Replaces the shown text without touching the mask. A null text leaves that display as it is, and
// nothing happens on a display that has no label.
void supervisor_set_texts(Supervisor* supervisor, const char* front, const char* back) {
    SupervisorGui* gui = &supervisor->gui;
    gui_lock(gui->gui);
    if(gui->front_label && front) label_set_text(gui->front_label, front);
    if(gui->back_label && back) label_set_text(gui->back_label, back);
    gui_unlock(gui->gui);
}

/* ---- OK actions ---- */

void supervisor_reset(Supervisor* supervisor) {
    const SupervisorPlatform* platform = supervisor->config.platform;
    // Both repairs end here whether they succeeded or failed; the volumes are then judged afresh
    // by the checks at the next start. The flags are cleared first because the reboot has to be
    // the last step.
    platform->clear_persistent_flags(supervisor->config.platform_context);
    KIVO_LOG_I(TAG, "Rebooting...");
    platform->delay_ms(SUPERVISOR_REBOOT_DELAY_MS, supervisor->config.platform_context);
    platform->reboot(supervisor->config.platform_context);
}

// Runs in the event loop's thread and holds it until the file system is made. Events meanwhile
// collect in the queue of 8; once it is full, power and intercom posts wait and OK presses are
// dropped.
void supervisor_ok_create_filesystem(Supervisor* supervisor) {
    const SupervisorPlatform* platform = supervisor->config.platform;
    void* context = supervisor->config.platform_context;
    supervisor_set_texts(supervisor, "Creating filesystem...\nPlease wait", "Creating filesystem...\nPlease wait");
    KIVO_LOG_I(TAG, "Creating filesystem...");
    FS_Error error = platform->make_filesystem(context);
    if(error == FSE_OK) {
        KIVO_LOG_I(TAG, "Filesystem was successfully created");
    } else {
        KIVO_LOG_E(TAG, "Failed to make filesystem: %s", platform->error_description(error, context));
    }
    supervisor_reset(supervisor);
}

// Common body of the two format actions. The backup flag chooses the texts and also the path, and
// so which volume is erased.
void supervisor_ok_format(Supervisor* supervisor, bool backup) {
    const SupervisorPlatform* platform = supervisor->config.platform;
    void* context = supervisor->config.platform_context;
    if(backup) {
        supervisor_set_texts(
            supervisor, "Formatting backup...\nPlease wait", "Formatting backup partition...\nPlease wait");
        KIVO_LOG_I(TAG, "Formatting backup partition...");
    } else {
        supervisor_set_texts(
            supervisor, "Formatting external...\nPlease wait", "Formatting external partition...\nPlease wait");
        KIVO_LOG_I(TAG, "Formatting external partition...");
    }
    FS_Error error = platform->format_volume(backup ? STORAGE_BKP_PATH_PREFIX : STORAGE_EXT_PATH_PREFIX, context);
    if(error == FSE_OK) {
        KIVO_LOG_I(TAG, backup ? "Backup partition formatted successfully" : "External partition formatted successfully");
    } else if(backup) {
        KIVO_LOG_E(TAG, "Failed to format backup partition: %s", platform->error_description(error, context));
    } else {
        KIVO_LOG_E(TAG, "Failed to format external partition: %s", platform->error_description(error, context));
    }
    supervisor_reset(supervisor);
}

// The table's callback type takes only the supervisor, so each volume gets its own function to fix
// the flag.
void supervisor_ok_format_backup(Supervisor* supervisor) {
    supervisor_ok_format(supervisor, true);
}

void supervisor_ok_format_external(Supervisor* supervisor) {
    supervisor_ok_format(supervisor, false);
}

/* ---- events ---- */

void supervisor_post(Supervisor* supervisor, SupervisorEventType type, KivoString* message = nullptr) {
    // The event takes ownership of the message, which is freed after handling or when
    // supervisor_free drains the queue. The put waits without limit on a full queue, so this must
    // not be called from the loop's thread: that thread is the one that empties it.
    SupervisorEvent event = {static_cast<uint8_t>(type), message};
    kivo_check(kivo_message_queue_put(supervisor->message_queue, &event, KivoWaitForever) == KivoStatusOk);
}

void supervisor_tick_to_die(Supervisor* supervisor) {
    // While the battery-not-ready warning (bit 0) covers this one the countdown pauses: the
    // counter keeps its value and no power-off is tried.
    if(!supervisor_warning_is_topmost(supervisor, SupervisorWarningTypeBatteryCritical)) return;
    size_t old = supervisor->battery_critical_counter;
    // Past the end the countdown stays at 0 while the power-off is retried.
    if(supervisor->battery_critical_counter < SUPERVISOR_BATTERY_CRITICAL_TICKS) supervisor->battery_critical_counter++;
    // The first tick has old = 0 and shows 29; the 30th has old = 29, shows 0 and goes on to the
    // power-off. The comparison keeps the unsigned subtraction from wrapping when old is 30 on
    // later ticks.
    size_t left = old < SUPERVISOR_BATTERY_CRITICAL_TICKS - 1 ? SUPERVISOR_BATTERY_CRITICAL_TICKS - 1 - old : 0;
    SupervisorGui* gui = &supervisor->gui;
    gui_lock(gui->gui);
    label_set_text_fmt(gui->front_label, "Connect charger\nPower off in %zu sec.", left);
    label_set_text_fmt(gui->back_label, "Battery critical\nPlease connect charger\nPower off in %zu sec.", left);
    gui_unlock(gui->gui);
    if(supervisor->battery_critical_counter < SUPERVISOR_BATTERY_CRITICAL_TICKS) return;
    // True just on the tick that reaches the limit, so the retries do not log the timeout again.
    if(old < SUPERVISOR_BATTERY_CRITICAL_TICKS) KIVO_LOG_I(TAG, "Battery critical timeout reached");
    // A refusal, as with USB connected, changes no state. The periodic timer brings the next
    // attempt a second later, until a critical-stop event stops it.
    if(!supervisor->config.platform->power_off(supervisor->config.platform_context)) {
        KIVO_LOG_E(TAG, "Power off failed");
    }
}

// Called from the queue callback and from both timer callbacks, all on the event loop, so the
// countdown needs no lock of its own. It also disposes of the event's message, whatever the type.
void supervisor_handle_event(Supervisor* supervisor, SupervisorEvent* event) {
    switch(event->type) {
    case SupervisorEventTypeBatteryCriticalStart:
        KIVO_LOG_I(TAG, "Battery critical warning received");
        supervisor_warning_set(supervisor, SupervisorWarningTypeBatteryCritical, true);
        kivo_event_loop_timer_start(supervisor->battery_critical_timer, SUPERVISOR_BATTERY_CRITICAL_TICK_MS);
        // A repeated start event begins the countdown again from the full 30 ticks.
        supervisor->battery_critical_counter = 0;
        break;
    case SupervisorEventTypeBatteryCriticalStop:
        KIVO_LOG_I(TAG, "Clearing battery critical warning");
        kivo_event_loop_timer_stop(supervisor->battery_critical_timer);
        supervisor_warning_set(supervisor, SupervisorWarningTypeBatteryCritical, false);
        break;
    case SupervisorEventTypeBatteryLowStart:
        KIVO_LOG_I(TAG, "Battery low warning received");
        supervisor_warning_set(supervisor, SupervisorWarningTypeBatteryLow, true);
        // The low warning goes away after 5000 ms or on the power service's stop event, whichever
        // comes first; both end in the stop case below.
        kivo_event_loop_timer_start(supervisor->battery_low_timer, SUPERVISOR_BATTERY_LOW_MS);
        break;
    case SupervisorEventTypeBatteryLowStop:
        KIVO_LOG_I(TAG, "Clearing battery low warning");
        kivo_event_loop_timer_stop(supervisor->battery_low_timer);
        supervisor_warning_set(supervisor, SupervisorWarningTypeBatteryLow, false);
        break;
    case SupervisorEventTypeBatteryNotPresent:
        KIVO_LOG_I(TAG, "Battery not present warning received");
        supervisor_warning_set(supervisor, SupervisorWarningTypeBatteryNotReady, true);
        break;
    case SupervisorEventTypeBatteryPresent:
        KIVO_LOG_I(TAG, "Battery present event received");
        supervisor_warning_set(supervisor, SupervisorWarningTypeBatteryNotReady, false);
        break;
    case SupervisorEventTypeTickToDie:
        supervisor_tick_to_die(supervisor);
        break;
    case SupervisorEventTypeIntercomError: {
        const char* text = event->message ? kivo_string_get_cstr(event->message) : "";
        KIVO_LOG_E(TAG, "Intercom error received: %s", text);
        supervisor_warning_set(supervisor, SupervisorWarningTypeIntercomError, true);
        // This is the last bit, so it is topmost only when no other warning is raised. The quoted
        // message goes on the back display alone; the front keeps the table's text.
        if(supervisor_warning_is_topmost(supervisor, SupervisorWarningTypeIntercomError)) {
            SupervisorGui* gui = &supervisor->gui;
            gui_lock(gui->gui);
            label_set_text_fmt(gui->back_label, "Intercom error\nPlease update firmware\n\"%s\"", text);
            gui_unlock(gui->gui);
        }
        break;
    }
    case SupervisorEventTypeOKPressed: {
        KIVO_LOG_I(TAG, "OK pressed event received");
        // The action is looked up now and not when the key was pressed, so it is the one of the
        // warning currently on top. If none is offered any more, the press does nothing.
        SupervisorOkCallback callback = supervisor->gui.ok_callback.load();
        if(callback) callback(supervisor);
        break;
    }
    default:
        break;
    }
    // Done after the switch so that every case, the default included, releases the string once.
    if(event->message) kivo_string_free(event->message);
    event->message = nullptr;
}

void supervisor_queue_callback(void* object, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorEvent event;
    // Takes events with no wait until the queue is empty, so one wake-up may handle several.
    while(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &event, 0) == KivoStatusOk) {
        supervisor_handle_event(supervisor, &event);
    }
}

void supervisor_battery_low_timer_callback(void* context) {
    // When the time is up the timer plays the part of a stop event, so the warning is cleared by
    // the same code as for a real one.
    SupervisorEvent event = {SupervisorEventTypeBatteryLowStop, nullptr};
    supervisor_handle_event(static_cast<Supervisor*>(context), &event);
}

void supervisor_battery_critical_timer_callback(void* context) {
    SupervisorEvent event = {SupervisorEventTypeTickToDie, nullptr};
    supervisor_handle_event(static_cast<Supervisor*>(context), &event);
}

/* Power thread: only posts. */
void supervisor_power_callback(const void* message, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventBatteryLowStart:
        supervisor_post(supervisor, SupervisorEventTypeBatteryLowStart);
        break;
    case PowerEventBatteryLowStop:
        supervisor_post(supervisor, SupervisorEventTypeBatteryLowStop);
        break;
    case PowerEventBatteryCriticalStart:
        supervisor_post(supervisor, SupervisorEventTypeBatteryCriticalStart);
        break;
    case PowerEventBatteryCriticalStop:
        supervisor_post(supervisor, SupervisorEventTypeBatteryCriticalStop);
        break;
    case PowerEventBatteryNotPresent:
        supervisor_post(supervisor, SupervisorEventTypeBatteryNotPresent);
        break;
    case PowerEventBatteryPresent:
        supervisor_post(supervisor, SupervisorEventTypeBatteryPresent);
        break;
    default:
        break;
    }
}

/* Intercom thread: only posts (with a copy of the text). */
void supervisor_intercom_callback(const void* message, void* context) {
    auto* event = static_cast<const IntercomEvent*>(message);
    // Other intercom events leave before the string is allocated, so there is nothing to free for
    // them.
    if(event->type != IntercomEventTypeError) return;
    supervisor_post(
        static_cast<Supervisor*>(context),
        SupervisorEventTypeIntercomError,
        kivo_string_alloc_set_str(event->message ? event->message : ""));
}

void supervisor_check_volumes(Supervisor* supervisor) {
    const SupervisorPlatform* platform = supervisor->config.platform;
    void* context = supervisor->config.platform_context;
    // Any status but FSE_OK counts as a failed volume. Both are read before deciding, because two
    // failures call for making the whole file system while one calls for formatting just that
    // volume. At most one of the three storage warnings is raised.
    bool backup_ok = platform->volume_status(STORAGE_BKP_PATH_PREFIX, context) == FSE_OK;
    bool external_ok = platform->volume_status(STORAGE_EXT_PATH_PREFIX, context) == FSE_OK;
    if(!backup_ok && !external_ok) {
        KIVO_LOG_E(TAG, "No partitions found");
        supervisor_warning_set(supervisor, SupervisorWarningTypeStorageNoPartitions, true);
    } else if(!backup_ok) {
        KIVO_LOG_E(TAG, "Backup partition not found");
        supervisor_warning_set(supervisor, SupervisorWarningTypeStorageNoBackup, true);
    } else if(!external_ok) {
        KIVO_LOG_E(TAG, "External partition not found");
        supervisor_warning_set(supervisor, SupervisorWarningTypeStorageNoExternal, true);
    } else {
        KIVO_LOG_I(TAG, "All partitions are OK");
    }
}

} // namespace

extern "C" {

/* GUI thread: never waits. A full queue drops the press and counts it. */
bool supervisor_input_callback(const InputEvent* event, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    // With a repair on offer, an OK press becomes an event and is reported as handled even if the
    // queue was full. Other keys, and other event types of OK, get the lock state of the current
    // warning.
    if(supervisor->gui.ok_callback.load() && event->key == InputKeyOk && event->type == InputTypePress) {
        SupervisorEvent ok = {SupervisorEventTypeOKPressed, nullptr};
        if(kivo_message_queue_put(supervisor->message_queue, &ok, 0) != KivoStatusOk) supervisor->input_dropped++;
        return true;
    }
    return supervisor->gui.input_locked.load();
}

Supervisor* supervisor_alloc_ex(const SupervisorConfig* config) {
    kivo_check(config && config->gui && config->platform && config->power_events && config->intercom_events);
    auto* supervisor = static_cast<Supervisor*>(kivo_malloc(sizeof(Supervisor)));
    // kivo_malloc runs no constructors, so the atomics are built in place before anything can use
    // them. supervisor_free ends them by explicit destructor calls.
    new(&supervisor->gui.input_locked) std::atomic<bool>(false);
    new(&supervisor->gui.ok_callback) std::atomic<SupervisorOkCallback>(nullptr);
    new(&supervisor->input_dropped) std::atomic<uint32_t>(0);
    // The structure is copied but what it points to is not: the GUI, both channels, the platform
    // and its context must outlive the supervisor.
    supervisor->config = *config;
    supervisor->gui.gui = config->gui;
    supervisor->event_loop = kivo_event_loop_alloc();
    supervisor->message_queue = kivo_message_queue_alloc(SUPERVISOR_QUEUE_SIZE, sizeof(SupervisorEvent));
    supervisor->battery_low_timer = kivo_event_loop_timer_alloc(
        supervisor->event_loop, supervisor_battery_low_timer_callback, KivoEventLoopTimerTypeOnce, supervisor);
    supervisor->battery_critical_timer = kivo_event_loop_timer_alloc(
        supervisor->event_loop,
        supervisor_battery_critical_timer_callback,
        KivoEventLoopTimerTypePeriodic,
        supervisor);
    kivo_event_loop_subscribe_message_queue(
        supervisor->event_loop, supervisor->message_queue, KivoEventLoopEventIn, supervisor_queue_callback, supervisor);
    // Subscribed only once the queue exists, since the callbacks post to it from other threads.
    supervisor->power_subscription = kivo_pubsub_subscribe(config->power_events, supervisor_power_callback, supervisor);
    supervisor->intercom_subscription =
        kivo_pubsub_subscribe(config->intercom_events, supervisor_intercom_callback, supervisor);
    gui_lock(config->gui);
    gui_layer_add_input_callback(gui_get_layer(config->gui, GuiLayerIdSystem), supervisor_input_callback, supervisor);
    gui_unlock(config->gui);

    // The start checks raise their warnings directly instead of posting, so they are on the
    // displays before the loop handles its first event.
    if(!config->platform->is_battery_ready(config->platform_context)) {
        supervisor_warning_set(supervisor, SupervisorWarningTypeBatteryNotReady, true);
    }
    supervisor_check_volumes(supervisor);
    return supervisor;
}

void supervisor_free(Supervisor* supervisor) {
    kivo_check(supervisor);
    // The sources of events go first: input here, then the two subscriptions. Clearing the mask
    // makes the update free both labels and unlock input under the same lock.
    gui_lock(supervisor->gui.gui);
    gui_layer_remove_input_callback(gui_get_layer(supervisor->gui.gui, GuiLayerIdSystem), supervisor_input_callback);
    supervisor->gui.current_warnings = 0;
    supervisor_gui_update(&supervisor->gui);
    gui_unlock(supervisor->gui.gui);
    kivo_pubsub_unsubscribe(supervisor->config.power_events, supervisor->power_subscription);
    kivo_pubsub_unsubscribe(supervisor->config.intercom_events, supervisor->intercom_subscription);
    // The queue and the timers are detached from the loop before the loop itself is freed.
    kivo_event_loop_unsubscribe(supervisor->event_loop, supervisor->message_queue);
    kivo_event_loop_timer_free(supervisor->battery_low_timer);
    kivo_event_loop_timer_free(supervisor->battery_critical_timer);
    kivo_event_loop_free(supervisor->event_loop);
    SupervisorEvent event;
    // Events that were never handled may still own an intercom message, which freeing the queue
    // alone would leak.
    while(kivo_message_queue_get(supervisor->message_queue, &event, 0) == KivoStatusOk) {
        if(event.message) kivo_string_free(event.message);
    }
    kivo_message_queue_free(supervisor->message_queue);
    supervisor->gui.input_locked.~atomic();
    supervisor->gui.ok_callback.~atomic();
    supervisor->input_dropped.~atomic();
    kivo_free(supervisor);
}

} // extern "C"
