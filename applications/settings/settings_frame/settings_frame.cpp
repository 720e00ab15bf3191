/*
 * Gives a settings application its common skeleton: windows on both displays, a scene manager and
 * an event loop fed by two message queues. Callbacks on other threads only put a Back press or an
 * event number into a queue; the loop takes them out on the application thread, where the scenes
 * run. A custom event goes first to the application's routing function and reaches the scene only
 * if that declines it. The order is alloc, run, free, and run returns once the exit signal has
 * stopped the loop.
 */
#include "settings_frame.h"

#include <lvgl.h>

#include <new>

#define TAG "SettingsFrame"

namespace {

constexpr Color settings_frame_black = {0, 0, 0, 0xFF};

bool settings_frame_signal_callback(uint32_t signal, void* arg, void* context) {
    KIVO_UNUSED(arg);
    kivo_check(context);
    auto* frame = static_cast<SettingsFrame*>(context);
    if(signal == KivoSignalExit) {
        kivo_event_loop_stop(frame->event_loop);
        return true;
    }
    if(signal == KivoSignalAboutToExit) {
        // The loader's thread: never wait for room.
        settings_frame_post_custom_event(frame, SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT);
        return true;
    }
    return false;
}

void settings_frame_input_queue_callback(void* object, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    InputEvent event;
    while(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &event, 0) == KivoStatusOk) {
        // The event's content is not looked at, because settings_frame_input_callback queues
        // nothing but a short Back. The loop empties the queue, since one wake-up may stand for
        // several presses.
        scene_manager_handle_back_event(frame->scene_manager);
    }
}

void settings_frame_event_queue_callback(void* object, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    uint32_t event;
    while(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &event, 0) == KivoStatusOk) {
        if(frame->config->route_event && frame->config->route_event(frame, event, frame->context)) continue;
        scene_manager_handle_custom_event(frame->scene_manager, event);
    }
}

} // namespace

/* GUI thread, lock held: only a short Back, handed over without waiting. */
bool settings_frame_input_callback(const InputEvent* event, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    // The GUI thread must not wait here, as the application thread may itself be waiting for the
    // GUI lock. A press that finds the queue full is counted and still reported as handled.
    if(kivo_message_queue_put(frame->input_queue, event, 0) != KivoStatusOk) frame->dropped++;
    return true;
}

bool settings_frame_ok_start_callback(const InputEvent* event, void* context) {
    // The context names the frame and the event to post, so it must stay valid while the callback
    // is registered.
    auto* key_event = static_cast<SettingsFrameKeyEvent*>(context);
    if(event->type != InputTypeShort) return false;
    if(event->key != InputKeyOk && event->key != InputKeyStart) return false;
    settings_frame_post_custom_event(key_event->frame, key_event->event);
    return true;
}

// Blocks until the queue has room, so the event is not dropped. Callers that hold a lock or must
// not wait use settings_frame_post_custom_event.
void settings_frame_send_custom_event(SettingsFrame* frame, uint32_t event) {
    kivo_check(frame);
    kivo_check(kivo_message_queue_put(frame->event_queue, &event, KivoWaitForever) == KivoStatusOk);
}

bool settings_frame_post_custom_event(SettingsFrame* frame, uint32_t event) {
    kivo_check(frame);
    if(kivo_message_queue_put(frame->event_queue, &event, 0) == KivoStatusOk) return true;
    // Atomic, as several threads may drop events; the total is logged in settings_frame_free.
    frame->dropped++;
    return false;
}

void settings_frame_leave(SettingsFrame* frame) {
    // Only a request to the desktop. If it is refused, a warning is logged and the application
    // carries on with its current scene.
    if(!settings_services()->desktop_replace_current_app(frame->desktop, SETTINGS_FRAME_MENU_APPID, frame->config->appid)) {
        KIVO_LOG_W(TAG, "Desktop busy, settings menu not started");
    }
}

bool settings_frame_leave_on_back(SettingsFrame* frame, const SceneManagerEvent* event) {
    if(event->type == SceneManagerEventTypeBack) settings_frame_leave(frame);
    return false;
}

void settings_frame_add_input_callback(SettingsFrame* frame, GuiInputCallback callback, void* context) {
    gui_lock(frame->gui);
    gui_layer_add_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), callback, context);
    gui_unlock(frame->gui);
}

// Input callbacks run with the GUI lock held, so once this returns the callback is not running and
// its context may be released.
void settings_frame_remove_input_callback(SettingsFrame* frame, GuiInputCallback callback) {
    gui_lock(frame->gui);
    gui_layer_remove_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), callback);
    gui_unlock(frame->gui);
}

void settings_frame_show_nav_bar(SettingsFrame* frame, bool show) {
    gui_lock(frame->gui);
    widget_set_visible(nav_bar_get_base(frame->back_nav_bar), show);
    gui_unlock(frame->gui);
}

SettingsFrame* settings_frame_alloc(const SettingsFrameConfig* config, void* context) {
    kivo_check(config && config->appid && config->scenes && config->scene_count);
    auto* frame = static_cast<SettingsFrame*>(kivo_malloc(sizeof(SettingsFrame)));
    // kivo_malloc runs no constructor, so the atomic is built in place here and destroyed by hand
    // in settings_frame_free.
    new(&frame->dropped) std::atomic<uint32_t>(0);
    frame->config = config;
    frame->context = context;
    frame->event_loop = kivo_event_loop_alloc();
    frame->input_queue = kivo_message_queue_alloc(config->queue_size, sizeof(InputEvent));
    frame->event_queue = kivo_message_queue_alloc(config->queue_size, sizeof(uint32_t));
    frame->scene_manager = scene_manager_alloc(config->scenes, config->scene_count, context);
    frame->desktop = static_cast<Desktop*>(kivo_record_open(RECORD_DESKTOP));
    frame->gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    frame->front_display = static_cast<FrontDisplaySrv*>(kivo_record_open(RECORD_FRONT_DISPLAY));
    frame->back_display = static_cast<BackDisplaySrv*>(kivo_record_open(RECORD_BACK_DISPLAY));
    // Opened on request only; settings_frame_free tests the pointers of these two before closing
    // their records.
    if(config->open_audio) frame->audio = static_cast<Audio*>(kivo_record_open(RECORD_AUDIO));
    if(config->open_status_lights) {
        frame->status_lights = static_cast<StatusLights*>(kivo_record_open(RECORD_STATUS_LIGHTS));
    }

    GuiLayer* main_layer = gui_get_layer(frame->gui, GuiLayerIdMain);
    gui_lock(frame->gui);
    gui_layer_add_input_callback(main_layer, settings_frame_input_callback, frame);
    frame->front_scene_window = widget_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
    widget_set_size(frame->front_scene_window, lv_pct(100), lv_pct(100));
    widget_set_background_color(frame->front_scene_window, settings_frame_black);
    frame->back_container =
        flex_layout_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(frame->back_container);
    widget_set_size(column, lv_pct(100), lv_pct(100));
    widget_set_background_color(column, settings_frame_black);
    frame->back_nav_bar = nav_bar_alloc(column);
    Widget* bar = nav_bar_get_base(frame->back_nav_bar);
    widget_set_height(bar, SETTINGS_FRAME_NAV_HEIGHT);
    widget_set_padding(bar, SETTINGS_FRAME_NAV_PADDING, SETTINGS_FRAME_NAV_PADDING, 0, 0);
    nav_bar_set_header_image(frame->back_nav_bar, SETTINGS_FRAME_NAV_ICON);
    nav_bar_set_header_text(frame->back_nav_bar, config->header_text);
    nav_bar_push_location(frame->back_nav_bar, config->location);
    frame->back_scene_window = widget_alloc(column);
    // Growth 1 gives the scene window the height the nav bar leaves free.
    flex_layout_set_child_widget_grow(frame->back_container, frame->back_scene_window, 1);
    gui_unlock(frame->gui);

    kivo_event_loop_subscribe_message_queue(
        frame->event_loop, frame->input_queue, KivoEventLoopEventIn, settings_frame_input_queue_callback, frame);
    kivo_event_loop_subscribe_message_queue(
        frame->event_loop, frame->event_queue, KivoEventLoopEventIn, settings_frame_event_queue_callback, frame);
    return frame;
}

// Call on the application's thread, as the signal callback is set for the current one. Events the
// first scene sends while entering wait in the queue until the loop runs.
void settings_frame_run(SettingsFrame* frame, uint32_t first_scene) {
    kivo_thread_set_signal_callback(kivo_thread_get_current(), settings_frame_signal_callback, frame);
    scene_manager_next_scene(frame->scene_manager, first_scene);
    kivo_event_loop_run(frame->event_loop);
    // Cleared so that a later signal does not reach a frame about to be freed.
    kivo_thread_set_signal_callback(kivo_thread_get_current(), nullptr, nullptr);
}

// The scenes go first, while the windows, the GUI record and the queues still exist, because a
// scene's exit frees its views under the GUI lock.
void settings_frame_free(SettingsFrame* frame) {
    kivo_check(frame);
    // Runs the current scene's exit.
    scene_manager_free(frame->scene_manager);
    GuiLayer* main_layer = gui_get_layer(frame->gui, GuiLayerIdMain);
    gui_lock(frame->gui);
    gui_layer_remove_input_callback(main_layer, settings_frame_input_callback);
    // Takes the nav bar and the back scene window with it, as both are children of its column.
    flex_layout_free(frame->back_container);
    widget_free(frame->front_scene_window);
    gui_unlock(frame->gui);
    uint32_t dropped = frame->dropped.load();
    if(dropped) KIVO_LOG_W(TAG, "Events dropped while busy: %lu", static_cast<unsigned long>(dropped));
    if(frame->status_lights) kivo_record_close(RECORD_STATUS_LIGHTS);
    if(frame->audio) kivo_record_close(RECORD_AUDIO);
    kivo_record_close(RECORD_BACK_DISPLAY);
    kivo_record_close(RECORD_FRONT_DISPLAY);
    kivo_record_close(RECORD_GUI);
    kivo_record_close(RECORD_DESKTOP);
    // The loop must let go of both queues before they are freed, and is itself freed after them.
    kivo_event_loop_unsubscribe(frame->event_loop, frame->input_queue);
    kivo_event_loop_unsubscribe(frame->event_loop, frame->event_queue);
    kivo_message_queue_free(frame->input_queue);
    kivo_message_queue_free(frame->event_queue);
    kivo_event_loop_free(frame->event_loop);
    frame->dropped.~atomic();
    kivo_free(frame);
}
