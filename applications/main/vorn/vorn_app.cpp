/*
 * Builds the application, runs its event loop and takes it down, and holds what the scenes share:
 * windows, queues, theme, settings and the last timer status. Scenes run on the loop's thread, and
 * other threads hand it work through queues or a request slot. The timer service's thread first
 * records each announcement in the status under a mutex and then queues a bare event number, so
 * handlers read the values from the status. GUI objects are guarded separately by the GUI lock.
 * The application is published for other callers once it is complete and withdrawn before anything
 * is freed.
 */
#include "vorn_app_i.h"

#include <desktop.h>

#include <cstdio>
#include <cstring>
#include <new>

#define TAG "Vorn"

namespace {

// Indexed by the global preset id, so the order must follow that enum. Each entry ties the
// pictures to the timer and settings profiles that belong with them.
constexpr VornAppGlobalPreset global_presets[] = {
    {
        "/ext/apps_assets/vorn/images/header_vorn_41x16.bin",
        "/ext/apps_assets/vorn/animations/start_logo_vorn_41x16.anim",
        VornTimerProfileIdVorn,
        VornSettingsProfileIdVorn,
    },
    {
        "/ext/apps_assets/vorn/images/header_custom_41x16.bin",
        "/ext/apps_assets/vorn/animations/start_logo_custom_41x16.anim",
        VornTimerProfileIdCustom,
        VornSettingsProfileIdCustom,
    },
};

TransitionOverlayPreset mask_preset(TransitionOverlayBlendMode blend, uint32_t in_ms, uint32_t out_ms,
                                    TransitionOverlayEffect effect, const char* path) {
    TransitionOverlayPreset preset = {};
    preset.type = TransitionOverlayTypeMask;
    preset.blend_mode = blend;
    preset.timings = {in_ms, out_ms};
    preset.effect = effect;
    preset.mask.anim_path = path;
    return preset;
}

TransitionOverlayPreset color_preset() {
    TransitionOverlayPreset preset = {};
    preset.type = TransitionOverlayTypeColor;
    preset.blend_mode = TransitionOverlayBlendModeNormal;
    preset.timings = {200, 200};
    preset.effect = TransitionOverlayEffectNone;
    preset.mask.color = Color{0, 0, 0, 255};
    return preset;
}

// Indexed by transition type: entries must follow the enum's order. A new type without an entry
// here would compile and get a zeroed preset.
const TransitionOverlayPreset transition_presets[VornTransitionTypeCount] = {
    color_preset(),
    mask_preset(TransitionOverlayBlendModeMultiply, 340, 340, TransitionOverlayEffectNone,
                "/ext/apps_assets/vorn/animations/transition_oval_72x16.anim"),
    mask_preset(TransitionOverlayBlendModeAdd, 250, 250, TransitionOverlayEffectNone,
                "/ext/apps_assets/vorn/animations/transition_skip_72x16.anim"),
    mask_preset(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
                "/ext/apps_assets/vorn/animations/transition_select_72x16.anim"),
    mask_preset(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
                "/ext/apps_assets/vorn/animations/transition_select_red_72x16.anim"),
    mask_preset(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
                "/ext/apps_assets/vorn/animations/transition_select_green_72x16.anim"),
    mask_preset(TransitionOverlayBlendModeAdd, 134, 500, TransitionOverlayEffectNone,
                "/ext/apps_assets/vorn/animations/transition_done_vorn_72x16.anim"),
    mask_preset(TransitionOverlayBlendModeAdd, 134, 500, TransitionOverlayEffectNone,
                "/ext/apps_assets/vorn/animations/transition_done_rest_72x16.anim"),
    mask_preset(TransitionOverlayBlendModeAdd, 125, 125, TransitionOverlayEffectNone,
                "/ext/apps_assets/vorn/animations/transition_flash_72x16.anim"),
};

/* Red, green, blue as the status lights take them (b, g, r, a). */
constexpr Color work_light = {0, 0, 150, 255};
// Mostly green: blue 5, green 150, red 10.
constexpr Color rest_light = {5, 150, 10, 255};

/* The loop's custom event: a request of the timer service is waiting. */
constexpr uint32_t async_request_event = 1U << 0;

// Guards the timer status, the forwarding switch and the queued-tick flag between the service's
// thread and the application's. It is held just for copies and for puts that do not wait, so
// neither thread keeps the other for long.
class TimerLock {
public:
    explicit TimerLock(VornApp* app)
        : app_(app) {
        kivo_check(kivo_mutex_acquire(app_->timer_mutex, KivoWaitForever) == KivoStatusOk);
    }
    ~TimerLock() {
        kivo_mutex_release(app_->timer_mutex);
    }
    TimerLock(const TimerLock&) = delete;
    TimerLock& operator=(const TimerLock&) = delete;

private:
    VornApp* app_;
};

/* ---- Threads other than the application's ---- */

/* The GUI thread, with the toolkit's lock held: never waits for this thread. */
bool input_callback(const InputEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    // Takes short presses of Back alone. Such a press counts as consumed even when the queue is
    // full and it is dropped.
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    if(kivo_message_queue_put(app->input_queue, event, 0) != KivoStatusOk) {
        KIVO_LOG_W(TAG, "Busy: Back dropped");
    }
    return true;
}

// Called with the timer mutex held, which protects tick_queued. At most one tick is marked as
// waiting: if three arrive while the application is busy, the first is queued, the other two only
// update the status, and on_tick then reads the newest times.
void queue_timer_event(VornApp* app, uint32_t event) {
    if(event == VornCustomEventTimerTick) {
        if(app->tick_queued) return;
        app->tick_queued = true;
    }
    // The service's thread never waits for this one: the application may be waiting for the service.
    if(kivo_message_queue_put(app->timer_queue, &event, 0) != KivoStatusOk) {
        KIVO_LOG_E(TAG, "Timer event %lu dropped", static_cast<unsigned long>(event));
        // The tick never reached the queue, so nothing would clear the flag later, and each
        // following tick would be held back.
        if(event == VornCustomEventTimerTick) app->tick_queued = false;
    }
}

/* On the timer service's thread. */
void timer_event_callback(const void* message, void* context) {
    auto* app = static_cast<VornApp*>(context);
    const auto* event = static_cast<const VornTimerEvent*>(message);
    TimerLock lock(app);
    VornAppTimerStatus& status = app->timer_status;
    uint32_t custom = 0;
    switch(event->type) {
    case VornTimerEventTypeTick:
        status.elapsed_s = event->time.elapsed_s;
        status.remain_s = event->time.remain_s;
        custom = VornCustomEventTimerTick;
        break;
    case VornTimerEventTypeModeChanged:
        // The old mode has to be saved before the next line overwrites it.
        status.prev_mode = status.mode;
        status.mode = event->mode;
        custom = VornCustomEventTimerModeChanged;
        break;
    case VornTimerEventTypeStateChanged:
        status.state = event->state;
        custom = VornCustomEventTimerStateChanged;
        break;
    case VornTimerEventTypeIntervalEnded:
        status.is_force_ended = event->is_force_ended;
        custom = VornCustomEventTimerIntervalEnded;
        break;
    case VornTimerEventTypeTimerPaused:
        status.is_paused = event->timer_paused.is_paused;
        custom = VornCustomEventTimerPaused;
        break;
    default:
        return;
    }
    // The status above is kept up to date even when forwarding is off; that is what lets a timer
    // screen opened later catch up.
    if(app->timer_events_forwarded) queue_timer_event(app, custom);
}

// There is one slot for the request: a later call replaces one not yet taken. The request is
// stored before the loop is woken so that async_callback finds it. The caller does not wait for
// the handling.
void post_async(VornApp* app, VornAppAsync request) {
    kivo_check(app);
    app->async_request.store(request);
    kivo_event_loop_set_custom_event(app->event_loop, async_request_event);
}

// Returns once the loop has handled the message. It must not be called on the application's own
// thread, which would then wait for itself.
void post_and_wait(VornApp* app, VornApiMessageType type) {
    kivo_check(app);
    VornApiMessage message = {type, api_lock_alloc_locked()};
    kivo_check(kivo_message_queue_put(app->api_queue, &message, KivoWaitForever) == KivoStatusOk);
    api_lock_wait_unlock_and_free(message.lock);
}

/* ---- The application's thread ---- */

void go_to_show_timer(VornApp* app) {
    // Set before the scene changes, because both sides read it: the setup scene's exit then leaves
    // the running timer's settings alone, and the timer scene joins the timer instead of starting
    // it.
    app->show_timer_requested = true;
    scene_manager_next_scene(app->scene_manager, VornAppSceneShowTimer);
}

void handle_show_timer(VornApp* app) {
    // The current scene is tested first, as the id is of use only when there is one. If the timer
    // is already on screen, the request changes nothing.
    bool shown = scene_manager_get_current_scene(app->scene_manager) &&
                 scene_manager_get_current_scene_id(app->scene_manager) == VornAppSceneTimer;
    if(!shown) go_to_show_timer(app);
}

// A run opened just for the timer ends altogether. In a normal run the current scene receives an
// event, and the timer scene answers it by returning to the start.
void handle_request_exit(VornApp* app) {
    if(app->run_mode == VornAppRunModeTimer) {
        vorn_app_exit(app);
    } else {
        vorn_app_post_event(app, VornCustomEventReturnToStart);
    }
}

void api_queue_callback(void* object, void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornApiMessage message;
    // The loop calls this when the queue has a message, so a get without waiting must succeed; the
    // other queue callbacks rely on the same rule.
    kivo_check(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &message, 0) == KivoStatusOk);
    if(message.type == VornApiMessageTypeShowTimer) {
        handle_show_timer(app);
    } else if(message.type == VornApiMessageTypeRequestExit) {
        handle_request_exit(app);
    } else {
        kivo_crash("Invalid VornApiMessageType value");
    }
    // Released after the handler has run, so a scene change it made is done before the waiting
    // caller goes on.
    if(message.lock) api_lock_unlock(message.lock);
}

void async_callback(uint32_t events, void* context) {
    auto* app = static_cast<VornApp*>(context);
    if(!(events & async_request_event)) return;
    // Takes the request and empties the slot in one step, so one stored by another thread at that
    // moment is not wiped out. If two posts were merged, a second wake-up finds the slot empty and
    // does nothing.
    switch(app->async_request.exchange(VornAppAsyncNone)) {
    case VornAppAsyncShowTimer:
        handle_show_timer(app);
        break;
    case VornAppAsyncRequestExit:
        handle_request_exit(app);
        break;
    default:
        break;
    }
}

void input_queue_callback(void* object, void* context) {
    auto* app = static_cast<VornApp*>(context);
    InputEvent event;
    kivo_check(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &event, 0) == KivoStatusOk);
    // The event's contents are not looked at, because input_callback queues nothing but Back.
    scene_manager_handle_back_event(app->scene_manager);
}

// Serves both the scene event queue and the timer queue; object is the one that has a message.
void event_queue_callback(void* object, void* context) {
    auto* app = static_cast<VornApp*>(context);
    uint32_t event = 0;
    kivo_check(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &event, 0) == KivoStatusOk);
    scene_manager_handle_custom_event(app->scene_manager, event);
}

// Matches the word anywhere in the arguments, even inside a longer word. Null arguments contain
// nothing.
bool contains(const char* args, const char* word) {
    return args && strstr(args, word);
}

// The two fallbacks are separate. If the settings cannot be loaded, the profile's default theme
// name is filled in and saved; if the named theme cannot be read, the default theme is used for
// this run and the saved name stays as it is.
void load_settings(VornApp* app) {
    VornSettingsProfileId profile = vorn_app_get_global_preset(app)->settings_profile_id;
    if(!vorn_settings_load(&app->settings, profile)) {
        KIVO_LOG_W(TAG, "Loading default settings");
        snprintf(app->settings.theme_name, sizeof(app->settings.theme_name), "%s",
                 vorn_settings_get_default_theme_name(profile));
        vorn_settings_save(&app->settings, profile);
    }
    if(!vorn_theme_read(app->theme, app->settings.theme_name)) {
        KIVO_LOG_W(TAG, "Setting default theme");
        vorn_theme_set_default(app->theme);
    }
}

// The caller holds the GUI lock. Creation order matters on both displays, since later siblings are
// drawn over earlier ones.
void build_windows(VornApp* app) {
    GuiLayer* main = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main, input_callback, app);
    app->front_root = gui_layer_get_root_widget(main, GuiDisplayIdFront);
    app->back_root = gui_layer_get_root_widget(main, GuiDisplayIdBack);

    app->front_window = widget_alloc(app->front_root);
    widget_set_size(app->front_window, LV_PCT(100), LV_PCT(100));
    widget_set_scrollbar_mode(app->front_window, WidgetScrollBarModeOff);
    widget_set_background_color(app->front_window, Color{0, 0, 0, 255});
    // Created after the front window on the same root, so it covers whatever the scenes put in
    // that window.
    app->transition_overlay = transition_overlay_alloc(app->front_root);
    transition_overlay_set_pressed_widget(app->transition_overlay, app->front_window);

    app->back_container = flex_layout_alloc(app->back_root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, 2);
    Widget* container = flex_layout_get_base(app->back_container);
    widget_set_size(container, LV_PCT(100), LV_PCT(100));
    // The screens below the applications stay hidden behind it.
    widget_set_background_color(container, Color{0, 0, 0, 255});
    app->nav_bar = nav_bar_alloc(container);
    Widget* bar = nav_bar_get_base(app->nav_bar);
    widget_set_height(bar, 20);
    widget_set_padding(bar, 2, 2, 0, 0);
    flex_layout_set_child_widget_grow(app->back_container, bar, 0);
    nav_bar_set_header_image(app->nav_bar, vorn_app_get_global_preset(app)->header_img_path);
    app->back_window = widget_alloc(container);
    widget_set_scrollbar_mode(app->back_window, WidgetScrollBarModeOff);
    // The bar keeps its height of 20 with a grow of 0, and the window takes the rest of the
    // column.
    flex_layout_set_child_widget_grow(app->back_container, app->back_window, 1);

    app->timer_card = timer_card_alloc(app->back_root);
    Widget* card = timer_card_get_base(app->timer_card);
    widget_set_align(card, AlignTopMid);
    widget_set_pos(card, 0, 2);
    // Hidden until a scene asks for it through vorn_app_show_timer_card.
    widget_set_visible(card, false);
}

// Builds everything and enters the first scene before the loop runs. The order matters: queues,
// windows and theme must exist before the timer subscription and the first scene can use them.
VornApp* vorn_app_alloc(const char* args, const VornAppServices* services) {
    // Constructed in memory from kivo_malloc, so vorn_app_free has to call the destructor itself
    // and then kivo_free.
    auto* app = new(kivo_malloc(sizeof(VornApp))) VornApp();
    app->event_loop = kivo_event_loop_alloc();
    app->input_queue = kivo_message_queue_alloc(VORN_APP_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    app->event_queue = kivo_message_queue_alloc(VORN_APP_EVENT_QUEUE_SIZE, sizeof(uint32_t));
    app->timer_queue = kivo_message_queue_alloc(VORN_APP_TIMER_QUEUE_SIZE, sizeof(uint32_t));
    app->api_queue = kivo_message_queue_alloc(1, sizeof(VornApiMessage));
    app->scene_manager = scene_manager_alloc(vorn_scene_table, VornAppSceneCount, app);
    app->services = services;
    app->services_context = services->open();
    app->gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    app->theme = vorn_theme_alloc_default();
    app->timer_mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    // The mode and the state start as unknown, so the timer screen can tell that nothing has been
    // announced from a real value.
    app->timer_status = {0, 0, VORN_APP_TIMER_UNKNOWN, VORN_APP_TIMER_UNKNOWN, VORN_APP_TIMER_UNKNOWN, false, false};
    // The count is no valid scene id and stands for no scene being shown.
    app->shown_scene.store(VornAppSceneCount);
    app->run_mode = contains(args, "timer") ? VornAppRunModeTimer : VornAppRunModeNormal;
    app->global_preset_id = contains(args, "custom") ? VornAppGlobalPresetIdCustom : VornAppGlobalPresetIdVorn;

    gui_lock(app->gui);
    build_windows(app);
    gui_unlock(app->gui);

    kivo_event_loop_subscribe_message_queue(
        app->event_loop, app->input_queue, KivoEventLoopEventIn, input_queue_callback, app);
    kivo_event_loop_subscribe_message_queue(
        app->event_loop, app->event_queue, KivoEventLoopEventIn, event_queue_callback, app);
    kivo_event_loop_subscribe_message_queue(
        app->event_loop, app->timer_queue, KivoEventLoopEventIn, event_queue_callback, app);
    kivo_event_loop_subscribe_message_queue(
        app->event_loop, app->api_queue, KivoEventLoopEventIn, api_queue_callback, app);
    kivo_event_loop_set_custom_event_callback(app->event_loop, async_callback, app);
    // For the application's whole life, so that what the service announced
    // before the timer screen came up is known when it does.
    app->timer_subscription =
        kivo_pubsub_subscribe(services->timer_get_pubsub(app->services_context), timer_event_callback, app);

    // Needs the theme object and the global preset, and comes before the first scene so that the
    // scene sees the chosen theme.
    load_settings(app);
    // In timer mode the profile is left alone, since the application then joins a timer the
    // service already has.
    if(app->run_mode == VornAppRunModeNormal) {
        services->timer_set_profile(app->services_context, vorn_app_get_global_preset(app)->timer_profile_id);
    }

    if(app->run_mode == VornAppRunModeTimer) {
        go_to_show_timer(app);
    } else {
        scene_manager_next_scene(app->scene_manager, VornAppSceneStart);
    }
    vorn_app_set_status_lights(app, VornStatusLightsTypeOff);
    services->set_switch_state(app->services_context, false);
    // Published last, so whoever opens the record finds a finished application.
    kivo_record_create(RECORD_VORN_APP, app);
    return app;
}

void vorn_app_free(VornApp* app) {
    // The record is withdrawn first. Destroying it is tried again every millisecond until it
    // succeeds, and nothing is freed before that.
    app->shown_scene.store(VornAppSceneCount);
    while(!kivo_record_destroy(RECORD_VORN_APP)) kivo_delay_ms(1);
    const VornAppServices* services = app->services;
    void* context = app->services_context;
    // Stopped while the subscription, the mutex and the queues still exist, because stopping may
    // make the service announce something.
    if(services->timer_get_state(context) != VornTimerStateIdle) services->timer_stop(context);
    vorn_app_set_status_lights(app, VornStatusLightsTypeOff);
    services->set_switch_state(context, false);

    // The scenes allocate their widgets inside the two windows, so the scene manager goes before
    // the windows.
    scene_manager_free(app->scene_manager);
    // Comes before the timer queue and the mutex are freed, as timer_event_callback uses both.
    kivo_pubsub_unsubscribe(services->timer_get_pubsub(context), app->timer_subscription);

    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    transition_overlay_free(app->transition_overlay);
    widget_free(app->front_window);
    timer_card_free(app->timer_card);
    // The navigation bar and the back window are children of the container, so they are freed
    // before it.
    nav_bar_free(app->nav_bar);
    widget_free(app->back_window);
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);

    kivo_record_close(RECORD_GUI);
    services->close(context);

    // Each queue is detached from the loop before it is freed, and the loop goes after its queues.
    kivo_event_loop_unsubscribe(app->event_loop, app->input_queue);
    kivo_event_loop_unsubscribe(app->event_loop, app->event_queue);
    kivo_event_loop_unsubscribe(app->event_loop, app->timer_queue);
    kivo_event_loop_unsubscribe(app->event_loop, app->api_queue);
    kivo_message_queue_free(app->input_queue);
    kivo_message_queue_free(app->event_queue);
    kivo_message_queue_free(app->timer_queue);
    kivo_message_queue_free(app->api_queue);
    kivo_event_loop_free(app->event_loop);
    kivo_mutex_free(app->timer_mutex);
    vorn_theme_free(app->theme);
    app->~VornApp();
    kivo_free(app);
}

} // namespace

extern "C" {

int32_t vorn_app(void* args) {
    // The timer service reaches this application without waiting for it; the
    // desktop registers its own entry.
    static const VornTimerAppOps app_ops = {
        vorn_app_post_show_timer,
        vorn_app_post_request_exit,
    };
    // The table is static because the service is given its address and may call through it after
    // this function has moved on.
    vorn_timer_set_app_ops(&app_ops);
    return vorn_app_run(static_cast<const char*>(args), vorn_app_services_default());
}

void vorn_show_timer(VornApp* app) {
    post_and_wait(app, VornApiMessageTypeShowTimer);
}

void vorn_request_exit(VornApp* app) {
    post_and_wait(app, VornApiMessageTypeRequestExit);
}

void vorn_app_post_show_timer(VornApp* app) {
    post_async(app, VornAppAsyncShowTimer);
}

void vorn_app_post_request_exit(VornApp* app) {
    post_async(app, VornAppAsyncRequestExit);
}

} // extern "C"

// Blocks until vorn_app_exit stops the loop, then frees everything. The services table must
// outlive the run, since just its pointer is kept.
int32_t vorn_app_run(const char* args, const VornAppServices* services) {
    kivo_check(services);
    VornApp* app = vorn_app_alloc(args, services);
    kivo_event_loop_run(app->event_loop);
    vorn_app_free(app);
    return 0;
}

// The value is atomic, so other threads may ask. VornAppSceneCount is returned when no scene is
// shown, such as during shutdown.
uint32_t vorn_app_get_shown_scene(VornApp* app) {
    kivo_check(app);
    return app->shown_scene.load();
}

// The check keeps the index inside the two-entry table above.
const VornAppGlobalPreset* vorn_app_get_global_preset(VornApp* app) {
    kivo_check(app->global_preset_id <= VornAppGlobalPresetIdCustom);
    return &global_presets[app->global_preset_id];
}

void vorn_app_scene_entered(VornApp* app, VornAppSceneId scene) {
    app->shown_scene.store(scene);
}

void vorn_app_post_event(VornApp* app, uint32_t event) {
    kivo_check(app);
    // Key callbacks run on the GUI thread with the toolkit's lock held, which
    // this thread may be waiting for: a full queue drops the key.
    if(kivo_message_queue_put(app->event_queue, &event, 0) != KivoStatusOk) {
        KIVO_LOG_W(TAG, "Busy: event %lu dropped", static_cast<unsigned long>(event));
    }
}

const TransitionOverlayPreset* vorn_app_get_transition_preset(VornTransitionType type) {
    kivo_check(static_cast<uint32_t>(type) < VornTransitionTypeCount);
    return &transition_presets[type];
}

// First half of a scene change: shows the overlay in the chosen style, and
// vorn_app_start_transition sets it going once the new screen is built. Both take the GUI lock
// themselves.
void vorn_app_prepare_transition(VornApp* app, VornTransitionType type) {
    gui_lock(app->gui);
    transition_overlay_set_preset(app->transition_overlay, vorn_app_get_transition_preset(type));
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

void vorn_app_start_transition(VornApp* app) {
    gui_lock(app->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

void vorn_app_set_status_lights(VornApp* app, VornStatusLightsType type) {
    switch(type) {
    case VornStatusLightsTypeOff:
        app->services->run_lights(app->services_context, StatusLightsPresetOff, Color{0, 0, 0, 0});
        break;
    case VornStatusLightsTypeWork:
        app->services->run_lights(app->services_context, StatusLightsPresetStaticColor, work_light);
        break;
    case VornStatusLightsTypeRest:
        app->services->run_lights(app->services_context, StatusLightsPresetStaticColor, rest_light);
        break;
    default:
        kivo_crash("Invalid VornStatusLightsType value");
    }
}

// A pause turns the lights off whatever the state. Idle without a pause leaves them as they were.
// The switch is on during running work only, so paused work and rest both turn it off.
void vorn_app_apply_timer_status_outputs(VornApp* app, const VornAppTimerStatus* status) {
    if(status->is_paused) {
        vorn_app_set_status_lights(app, VornStatusLightsTypeOff);
    } else if(status->state == VornTimerStateWork) {
        vorn_app_set_status_lights(app, VornStatusLightsTypeWork);
    } else if(status->state == VornTimerStateRest) {
        vorn_app_set_status_lights(app, VornStatusLightsTypeRest);
    }
    app->services->set_switch_state(app->services_context, status->state == VornTimerStateWork && !status->is_paused);
}

// Returns false when the start scene is not among the earlier ones, as in timer mode, which begins
// with another scene; the next function then ends the application.
bool vorn_app_return_to_start(VornApp* app) {
    return scene_manager_search_and_switch_to_previous_scene(app->scene_manager, VornAppSceneStart);
}

void vorn_app_return_to_start_or_exit(VornApp* app) {
    if(!vorn_app_return_to_start(app)) vorn_app_exit(app);
}

void vorn_app_exit(VornApp* app) {
    kivo_event_loop_stop(app->event_loop);
}

// Takes the lock the service's callback holds, so once this returns with forwarding off no further
// event is queued. Those queued earlier stay in the queue.
void vorn_app_forward_timer_events(VornApp* app, bool forward) {
    TimerLock lock(app);
    app->timer_events_forwarded = forward;
    // A tick still marked as waiting would keep the next timer screen from getting its first one.
    if(!forward) app->tick_queued = false;
}

void vorn_app_get_timer_status(VornApp* app, VornAppTimerStatus* status) {
    TimerLock lock(app);
    *status = app->timer_status;
}

// Clears the flag and copies the status under one hold of the lock. A tick that comes later
// therefore queues a new event, and its times are not lost.
void vorn_app_take_tick(VornApp* app, VornAppTimerStatus* status) {
    TimerLock lock(app);
    app->tick_queued = false;
    *status = app->timer_status;
}

// Keeps a pause or a forced end from carrying over to the next visit. The mode and the state are
// kept.
void vorn_app_clear_timer_flags(VornApp* app) {
    TimerLock lock(app);
    app->timer_status.is_paused = false;
    app->timer_status.is_force_ended = false;
}

// Unlike the transition functions, this one and the next two take no lock: the caller must hold
// the GUI lock.
void vorn_app_show_timer_card(VornApp* app, bool header, bool time) {
    Widget* card = timer_card_get_base(app->timer_card);
    widget_set_visible(card, true);
    timer_card_show_header(app->timer_card, header);
    timer_card_show_time(app->timer_card, time);
}

void vorn_app_hide_timer_card(VornApp* app) {
    widget_set_visible(timer_card_get_base(app->timer_card), false);
}

void vorn_app_show_nav_bar(VornApp* app, bool show) {
    widget_set_visible(nav_bar_get_base(app->nav_bar), show);
}

void vorn_app_get_timer_config(VornApp* app, VornTimerConfig* config) {
    app->services->timer_get_config(app->services_context, config);
}

// Fires once and posts the timeout as an ordinary scene event, which is dropped if the queue is
// full. The timer is already running when returned, and the caller has to free it, since no other
// pointer to it is kept here.
KivoEventLoopTimer* vorn_app_scene_timer_alloc(VornApp* app, uint32_t timeout_ms) {
    KivoEventLoopTimer* timer = kivo_event_loop_timer_alloc(
        app->event_loop,
        [](void* context) { vorn_app_post_event(static_cast<VornApp*>(context), VornCustomEventSceneTimeout); },
        KivoEventLoopTimerTypeOnce,
        app);
    kivo_event_loop_timer_start(timer, timeout_ms);
    return timer;
}
