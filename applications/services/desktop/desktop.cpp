#include "desktop_i.h"

#include <cstring>
#include <new>

#define TAG "Desktop"

extern "C" const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX] = {
    {"vorn", nullptr},
    {"vorn", "custom"},
    {"soft_off", nullptr},
    {"apps_menu", nullptr},
    {"settings_menu", nullptr},
};

namespace {

// Copies both strings, so the caller's buffers may go once this returns. Null args become an empty
// string, which desktop_start_current_request turns back into null for the loader.
DesktopStartRequest* desktop_request_alloc(const char* name, const char* args) {
    auto* request = static_cast<DesktopStartRequest*>(kivo_malloc(sizeof(DesktopStartRequest)));
    request->name = kivo_string_alloc_set_str(name);
    request->args = kivo_string_alloc_set_str(args ? args : "");
    return request;
}

void desktop_request_free(DesktopStartRequest* request) {
    if(!request) return;
    kivo_string_free(request->name);
    kivo_string_free(request->args);
    kivo_free(request);
}

// Takes ownership of the request and frees the one it replaces, so pointers into the old request's
// strings end here.
void desktop_set_current_request(Desktop* desktop, DesktopStartRequest* request) {
    desktop_request_free(desktop->current_request);
    desktop->current_request = request;
}

void desktop_set_default_request(Desktop* desktop) {
    // Before the first position arrives switch_pos is InputSwitchPositionMAX, one past the table,
    // and the current request stays as it is.
    if(desktop->switch_pos >= InputSwitchPositionMAX) return;
    const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
    desktop_set_current_request(desktop, desktop_request_alloc(app.name, app.args));
}

bool desktop_boot_app_in_front(Desktop* desktop) {
    KivoString* name = kivo_string_alloc();
    // While its end is being handled the boot application is still the one in front.
    if(!loader_get_application_name(desktop->loader, name)) kivo_string_set(name, desktop->started_name);
    bool boot_app = kivo_string_equal_str(name, DESKTOP_BOOT_APP_THREAD_NAME);
    kivo_string_free(name);
    return boot_app;
}

// False while the overlay is up, so a change already in transition gets no second fade, and false
// while the boot application is in front, whose successor starts without one.
bool desktop_switch_interaction_may_start(Desktop* desktop) {
    return !desktop->overlay.show_requested && !desktop_boot_app_in_front(desktop);
}

void desktop_switch_interaction_start(Desktop* desktop) {
    KIVO_LOG_D(TAG, "Switch interaction started");
    desktop->stop_requested = true; // an application may end on AboutToExit
    desktop_overlay_show(&desktop->overlay, static_cast<DesktopOverlayTransitionType>(desktop->switch_direction));
    loader_send_signal(desktop->loader, KivoSignalAboutToExit, nullptr);
}

void desktop_overlay_hide_for_switch(Desktop* desktop) {
    desktop_overlay_hide(
        &desktop->overlay,
        desktop->switch_pos == InputSwitchPositionOff
            ? DesktopOverlayTransitionTypeNone
            : static_cast<DesktopOverlayTransitionType>(desktop->switch_direction));
}

void desktop_start_current_request(Desktop* desktop) {
    DesktopStartRequest* request = desktop->current_request;
    kivo_check(request && !kivo_string_empty(request->name));
    const char* name = kivo_string_get_cstr(request->name);
    const char* args = kivo_string_empty(request->args) ? nullptr : kivo_string_get_cstr(request->args);
    if(args) {
        KIVO_LOG_D(TAG, "Starting application '%s' with args '%s'", name, args);
    } else {
        KIVO_LOG_D(TAG, "Starting application '%s' with no args", name);
    }
    LoaderStatus status = loader_start(desktop->loader, name, args, desktop->error_message);
    if(status != LoaderStatusOk) {
        const char* text = kivo_string_get_cstr(desktop->error_message);
        KIVO_LOG_D(TAG, "Error starting app: %s", text);
        if(strcmp(name, DESKTOP_MESSAGE_APP) == 0) {
            // The message application itself cannot start: asking for it again
            // would loop for ever. The text stays in the log and the front
            // display is given back.
            KIVO_LOG_E(TAG, "Cannot show: %s", text);
            desktop_overlay_hide_for_switch(desktop);
        } else if(!desktop_replace_current_app(desktop, DESKTOP_MESSAGE_APP, text)) {
            KIVO_LOG_E(TAG, "Cannot show: %s", text);
            desktop_overlay_hide_for_switch(desktop);
        }
        return;
    }
    kivo_string_set(desktop->started_name, request->name);
    desktop_request_free(desktop->started_request);
    desktop->started_request = desktop_request_alloc(name, args);
    desktop->started_tick = kivo_get_tick();
    desktop->stop_requested = false;
    KivoString* thread_name = kivo_string_alloc();
    if(loader_get_application_name(desktop->loader, thread_name)) kivo_string_set(desktop->started_name, thread_name);
    kivo_string_free(thread_name);
    KIVO_LOG_D(TAG, "Switch interaction finished");
    desktop_overlay_hide_for_switch(desktop);
}

void desktop_do_replace_current_app(Desktop* desktop) {
    for(int attempt = 0; attempt < 2; attempt++) {
        LoaderStatus status = loader_stop(desktop->loader);
        switch(status) {
        case LoaderStatusOk:
            // The start follows once the loader reports the application stopped.
            desktop->stop_requested = true;
            return;
        case LoaderStatusErrorAppNotRunning:
            desktop_start_current_request(desktop);
            // An application started on request hands back to the switch's one when it ends.
            desktop_set_default_request(desktop);
            return;
        case LoaderStatusErrorNoSignalHandler:
            KIVO_LOG_W(TAG, "no signal handler installed");
            break;
        default:
            kivo_crash("Unexpected loader status");
        }
    }
}

/* Interaction first when it may start (the start then waits for the
 * transition), otherwise at once. */
void desktop_replace_or_interact(Desktop* desktop) {
    // The start delay matches the overlay's fade, both 100 ms, so the display is due to be black
    // when the change is made. After a switch movement the overlay is normally up already, the
    // debounce having given the fade its time, and the other branch runs.
    if(desktop_switch_interaction_may_start(desktop)) {
        desktop_switch_interaction_start(desktop);
        kivo_event_loop_timer_start(desktop->start_timer, DESKTOP_START_DELAY_MS);
    } else {
        desktop_do_replace_current_app(desktop);
    }
}

/* ---- event loop callbacks ---- */

void desktop_input_queue_callback(void* object, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    auto* queue = static_cast<KivoMessageQueue*>(object);
    uint8_t position;
    while(kivo_message_queue_get(queue, &position, 0) == KivoStatusOk) {
        // Computed before switch_pos is overwritten: from 1 to 3 gives Down, from 3 to 0 gives Up.
        // The first position gives Up, as no valid position is above InputSwitchPositionMAX.
        desktop->switch_direction =
            position > desktop->switch_pos ? DesktopSwitchDirectionDown : DesktopSwitchDirectionUp;
        if(desktop_switch_interaction_may_start(desktop)) desktop_switch_interaction_start(desktop);
        desktop->switch_pos = position;
        KIVO_LOG_D(TAG, "Switch position updated");
    }
    // The fade starts with the movement but the application waits for the switch to rest: moving
    // through 1 and 2 to 3 within 100 ms requests just the application at 3.
    kivo_event_loop_timer_start(desktop->switch_timer, DESKTOP_SWITCH_DEBOUNCE_MS);
}

void desktop_switch_timer_callback(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if(desktop->switch_pos >= InputSwitchPositionMAX) return;
    const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
    if(!desktop_replace_current_app(desktop, app.name, app.args)) {
        KIVO_LOG_W(TAG, "Start queue full, switch request dropped");
    }
}

void desktop_start_timer_callback(void* context) {
    desktop_do_replace_current_app(static_cast<Desktop*>(context));
}

void desktop_start_queue_callback(void* object, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    auto* queue = static_cast<KivoMessageQueue*>(object);
    DesktopStartRequest* request;
    // The newest request wins.
    while(kivo_message_queue_get(queue, &request, 0) == KivoStatusOk) {
        desktop_set_current_request(desktop, request);
    }
    desktop_replace_or_interact(desktop);
}

/* The application that stopped ended by itself right after we started it, and
 * would be started again: it would only end again, about every 100 ms. */
bool desktop_ended_at_once(Desktop* desktop) {
    DesktopStartRequest* started = desktop->started_request;
    DesktopStartRequest* next = desktop->current_request;
    bool quick = !desktop->stop_requested && started && next &&
                 kivo_get_tick() - desktop->started_tick < kivo_ms_to_ticks(DESKTOP_QUICK_END_MS) &&
                 kivo_string_equal(started->name, next->name) && kivo_string_equal(started->args, next->args);
    desktop->quick_ends = quick ? desktop->quick_ends + 1 : 0;
    if(desktop->quick_ends < DESKTOP_QUICK_ENDS_IN_A_ROW) return false;
    desktop->quick_ends = 0;
    return true;
}

void desktop_exit_semaphore_callback(void* object, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    // Released first: an application started below that ends at once is
    // then reported again instead of merged into this news.
    kivo_check(kivo_semaphore_release(static_cast<KivoSemaphore*>(object)) == KivoStatusOk);
    bool ended_at_once = desktop_ended_at_once(desktop);
    desktop_request_free(desktop->started_request);
    desktop->started_request = nullptr;
    if(ended_at_once) {
        KIVO_LOG_W(
            TAG,
            "Application '%s' ended at once: waiting for the switch or a request",
            kivo_string_get_cstr(desktop->current_request->name));
        kivo_string_reset(desktop->started_name);
        return;
    }
    bool interact = desktop_switch_interaction_may_start(desktop);
    // The application that stopped is no longer the one in front.
    kivo_string_reset(desktop->started_name);
    if(interact) {
        desktop_switch_interaction_start(desktop);
        kivo_event_loop_timer_start(desktop->start_timer, DESKTOP_START_DELAY_MS);
    } else {
        desktop_do_replace_current_app(desktop);
    }
}

/* Loader thread: hands the news to the desktop thread. It must not wait:
 * the desktop may be calling the loader meanwhile. Ends that come before
 * the desktop has looked are one piece of news: nothing runs any more. */
void desktop_loader_callback(const void* message, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    auto* event = static_cast<const LoaderEvent*>(message);
    if(event->type != LoaderEventTypeApplicationStopped) return;
    // The semaphore starts full at 1, and taking it raises the Out event that
    // desktop_exit_semaphore_callback answers by releasing it. At zero a report is already
    // pending, so a failed acquire is ignored.
    kivo_semaphore_acquire(desktop->exit_semaphore, 0);
}

/* Input thread (or ours, on subscribing). */
void desktop_switch_pos_callback(const void* value, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    // Movements made while pinned are dropped, not kept for later: switch_pos stays at the old
    // position until a new value arrives after unpinning.
    if(desktop->pin_current_app.load()) return;
    kivo_check(kivo_message_queue_put(desktop->input_queue, value, KivoWaitForever) == KivoStatusOk);
}

} // namespace

extern "C" {

Desktop* desktop_alloc_ex(const DesktopConfig* config) {
    kivo_check(config && config->switch_pos);
    auto* desktop = static_cast<Desktop*>(kivo_malloc(sizeof(Desktop))); // zero-filled
    new(&desktop->pin_current_app) std::atomic<bool>(false);
    desktop->config = *config;
    desktop->event_loop = kivo_event_loop_alloc();
    desktop->exit_semaphore = kivo_semaphore_alloc(1, 1);
    desktop->input_queue = kivo_message_queue_alloc(DESKTOP_INPUT_QUEUE_SIZE, sizeof(uint8_t));
    desktop->start_queue = kivo_message_queue_alloc(DESKTOP_START_QUEUE_SIZE, sizeof(DesktopStartRequest*));
    desktop->switch_timer = kivo_event_loop_timer_alloc(
        desktop->event_loop, desktop_switch_timer_callback, KivoEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = kivo_event_loop_timer_alloc(
        desktop->event_loop, desktop_start_timer_callback, KivoEventLoopTimerTypeOnce, desktop);
    desktop->error_message = kivo_string_alloc();
    desktop->started_name = kivo_string_alloc();
    desktop->switch_pos = InputSwitchPositionMAX;
    desktop->switch_direction = DesktopSwitchDirectionUp;
    desktop->loader = static_cast<Loader*>(kivo_record_open(RECORD_LOADER));

    desktop_overlay_init(&desktop->overlay, config->overlay_view, config->overlay_view_context);

    kivo_event_loop_subscribe_message_queue(
        desktop->event_loop, desktop->input_queue, KivoEventLoopEventIn, desktop_input_queue_callback, desktop);
    kivo_event_loop_subscribe_message_queue(
        desktop->event_loop, desktop->start_queue, KivoEventLoopEventIn, desktop_start_queue_callback, desktop);
    kivo_event_loop_subscribe_semaphore(
        desktop->event_loop,
        desktop->exit_semaphore,
        KivoEventLoopEventOut,
        desktop_exit_semaphore_callback,
        desktop);
    desktop->loader_subscription =
        kivo_pubsub_subscribe(loader_get_pubsub(desktop->loader), desktop_loader_callback, desktop);

    desktop->current_request = desktop_request_alloc(DESKTOP_BOOT_APP, nullptr);
    if(!loader_is_locked(desktop->loader)) desktop_start_current_request(desktop);

    desktop->switch_subscription = kivo_state_subscribe(config->switch_pos, desktop_switch_pos_callback, desktop);
    kivo_record_create(RECORD_DESKTOP, desktop);
    return desktop;
}

void desktop_free(Desktop* desktop) {
    kivo_check(desktop);
    kivo_check(kivo_record_destroy(RECORD_DESKTOP));
    kivo_state_unsubscribe(desktop->switch_subscription);
    kivo_pubsub_unsubscribe(loader_get_pubsub(desktop->loader), desktop->loader_subscription);
    kivo_record_close(RECORD_LOADER);
    kivo_event_loop_unsubscribe(desktop->event_loop, desktop->input_queue);
    kivo_event_loop_unsubscribe(desktop->event_loop, desktop->start_queue);
    kivo_event_loop_unsubscribe(desktop->event_loop, desktop->exit_semaphore);
    kivo_event_loop_timer_free(desktop->switch_timer);
    kivo_event_loop_timer_free(desktop->start_timer);
    kivo_event_loop_free(desktop->event_loop);
    DesktopStartRequest* request;
    while(kivo_message_queue_get(desktop->start_queue, &request, 0) == KivoStatusOk) desktop_request_free(request);
    kivo_message_queue_free(desktop->start_queue);
    kivo_message_queue_free(desktop->input_queue);
    kivo_semaphore_free(desktop->exit_semaphore);
    desktop_request_free(desktop->current_request);
    desktop_request_free(desktop->started_request);
    kivo_string_free(desktop->error_message);
    kivo_string_free(desktop->started_name);
    desktop->pin_current_app.~atomic();
    kivo_free(desktop);
}

// Once queued, the request belongs to the desktop thread; true means it was accepted, not that the
// application started. When the queue is full it is still owned here and freed.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    kivo_check(desktop);
    kivo_check(name);
    DesktopStartRequest* request = desktop_request_alloc(name, args);
    if(kivo_message_queue_put(desktop->start_queue, &request, 0) != KivoStatusOk) {
        desktop_request_free(request);
        return false;
    }
    return true;
}

void desktop_pin_current_app(Desktop* desktop, bool pin) {
    kivo_check(desktop);
    // Read in desktop_switch_pos_callback; requests made through desktop_replace_current_app still
    // go ahead.
    desktop->pin_current_app.store(pin);
}

} // extern "C"
