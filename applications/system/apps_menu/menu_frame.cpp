/*
 * Runs a two-scene menu on one event loop. The GUI thread's input callback puts keys into one
 * queue, and the signal callback puts events into another; the loop drains both into the scene
 * manager, which enters, leaves and informs the start and main scenes. The start scene is built
 * here, while the main scene is handed to the config's callbacks. Widgets are touched under the
 * GUI lock. The calls go alloc, run, free, with run blocking until the Exit signal.
 */
#include "menu_frame.h"

#include <anim_title_card.h>
#include <lvgl.h>
#include <title_card.h>

#include <new>

#define TAG "MenuFrame"

namespace {

/* The menus cover whatever lies below the main layer. */
constexpr Color menu_frame_black = {0, 0, 0, 0xFF};

lv_obj_t* menu_frame_obj(Widget* widget) {
    return reinterpret_cast<lv_obj_t*>(widget);
}

// Does not wait: a full queue trips the check instead of losing the event unnoticed, unlike keys,
// which may be dropped.
void menu_frame_post_event(MenuFrame* frame, uint32_t event) {
    kivo_check(kivo_message_queue_put(frame->event_queue, &event, 0) == KivoStatusOk);
}

/* ---- start scene ---- */

void menu_frame_wave_callback(void* context) {
    // The timer starts with the short first delay, and its first run restarts it with the long
    // period: waves come about 1000, 6000 and 11000 ms after entry. Later runs find the interval
    // already at 5000 and leave the timer alone.
    auto* frame = static_cast<MenuFrame*>(context);
    gui_lock(frame->gui);
    anim_title_card_run_background_anim(frame->front_card);
    gui_unlock(frame->gui);
    if(kivo_event_loop_timer_get_interval(frame->wave_timer) != MENU_FRAME_WAVE_PERIOD_MS) {
        kivo_event_loop_timer_start(frame->wave_timer, MENU_FRAME_WAVE_PERIOD_MS);
    }
}

void menu_frame_start_enter(void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    const MenuFrameConfig* config = frame->config;
    gui_lock(frame->gui);
    // The scene window below the bar has grow 1, so hiding the bar leaves the whole column to the
    // title card.
    widget_set_visible(nav_bar_get_base(frame->back_nav_bar), false);
    frame->back_card = title_card_alloc(frame->back_scene_window);
    title_card_set_icon(frame->back_card, config->back_icon_path);
    title_card_set_title(frame->back_card, config->title);
    widget_set_size(title_card_get_base(frame->back_card), lv_pct(100), lv_pct(100));
    frame->front_card = anim_title_card_alloc(frame->front_scene_window);
    anim_title_card_set_icon(frame->front_card, config->front_icon_path);
    anim_title_card_set_title(frame->front_card, config->title);
    widget_set_size(anim_title_card_get_base(frame->front_card), lv_pct(100), lv_pct(100));
    // The entrance, frames 0 to 59, plays once per frame object. Coming back from the main scene
    // runs the range 59 to 59, which shows the finished icon at rest.
    if(frame->start_entered) {
        anim_title_card_run_icon_anim(frame->front_card, MENU_FRAME_ICON_NONE_FRAME, MENU_FRAME_ICON_NONE_FRAME);
    } else {
        anim_title_card_run_icon_anim(frame->front_card, MENU_FRAME_ICON_ENTER_FIRST, MENU_FRAME_ICON_ENTER_LAST);
    }
    gui_unlock(frame->gui);
    frame->start_entered = true;
    // Started last because the wave callback uses front_card, which has to exist by then.
    kivo_event_loop_timer_start(frame->wave_timer, MENU_FRAME_WAVE_FIRST_MS);
}

void menu_frame_start_exit(void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    // Must come before the cards are freed, or a wave could run on a freed front_card.
    kivo_event_loop_timer_stop(frame->wave_timer);
    gui_lock(frame->gui);
    title_card_free(frame->back_card);
    anim_title_card_free(frame->front_card);
    frame->back_card = nullptr;
    frame->front_card = nullptr;
    gui_unlock(frame->gui);
}

bool menu_frame_start_event(const SceneManagerEvent* event, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    // Returning true marks Back as handled, so it goes no further from here.
    if(event->type == SceneManagerEventTypeBack) return true; // nothing before the start
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == MenuFrameEventOpenMain) {
        scene_manager_next_scene(frame->scene_manager, MenuFrameSceneMain);
        return true;
    }
    if(event->event == MenuFrameEventAboutToExit) {
        gui_lock(frame->gui);
        anim_title_card_run_icon_anim(frame->front_card, MENU_FRAME_ICON_EXIT_FIRST, MENU_FRAME_ICON_EXIT_LAST);
        gui_unlock(frame->gui);
        return true;
    }
    return false;
}

/* ---- main scene: the menu's own, inside the frame ---- */

void menu_frame_main_enter(void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    gui_lock(frame->gui);
    // Undoes the hiding done by the start scene. The lock is released before main_enter, since the
    // menu's callback takes it itself.
    widget_set_visible(nav_bar_get_base(frame->back_nav_bar), true);
    gui_unlock(frame->gui);
    frame->config->main_enter(frame, frame->config->context);
}

void menu_frame_main_exit(void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    frame->config->main_exit(frame, frame->config->context);
}

bool menu_frame_main_event(const SceneManagerEvent* event, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    // Custom events are left unhandled here: another OpenMain does not stack a second main scene,
    // and AboutToExit plays no icon animation because the cards exist only in the start scene.
    if(event->type != SceneManagerEventTypeBack) return false;
    // Started straight on the main scene there is nothing under it: the start scene takes its place.
    if(!scene_manager_search_and_switch_to_previous_scene(frame->scene_manager, MenuFrameSceneStart)) {
        scene_manager_replace_current_scene(frame->scene_manager, MenuFrameSceneStart);
    }
    return true;
}

const Scene menu_frame_start_scene = {menu_frame_start_enter, menu_frame_start_exit, menu_frame_start_event, 0};
const Scene menu_frame_main_scene = {menu_frame_main_enter, menu_frame_main_exit, menu_frame_main_event, 0};
// Indexed by MenuFrameScene, so the order must follow the enum: start at 0, main at 1.
const Scene* const menu_frame_scenes[MenuFrameSceneCount] = {&menu_frame_start_scene, &menu_frame_main_scene};

/* ---- loop ---- */

bool menu_frame_signal_callback(uint32_t signal, void* arg, void* context) {
    KIVO_UNUSED(arg);
    kivo_check(context);
    auto* frame = static_cast<MenuFrame*>(context);
    if(signal == KivoSignalExit) {
        kivo_event_loop_stop(frame->event_loop);
        return true;
    }
    if(signal == KivoSignalAboutToExit) {
        menu_frame_post_event(frame, MenuFrameEventAboutToExit);
        return true;
    }
    return false;
}

void menu_frame_input_queue_callback(void* object, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    InputEvent event;
    // Drains the queue without waiting, so several keys queued before this call are handled in one
    // go, in order.
    while(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &event, 0) == KivoStatusOk) {
        if(event.key == InputKeyBack) {
            scene_manager_handle_back_event(frame->scene_manager);
        } else {
            // menu_frame_input_callback lets through just Back, Ok and Start, so this branch means
            // Ok or Start.
            scene_manager_handle_custom_event(frame->scene_manager, MenuFrameEventOpenMain);
        }
    }
}

void menu_frame_event_queue_callback(void* object, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    uint32_t event;
    while(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &event, 0) == KivoStatusOk) {
        scene_manager_handle_custom_event(frame->scene_manager, event);
    }
}

} // namespace

/* GUI thread: what the menus' widgets left. Puts never wait: a full queue
 * drops the key and counts it. */
bool menu_frame_input_callback(const InputEvent* event, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    if(event->type != InputTypeShort) return false;
    if(event->key != InputKeyBack && event->key != InputKeyOk && event->key != InputKeyStart) return false;
    // The key counts as consumed even when it is dropped, so the result is true in both cases.
    if(kivo_message_queue_put(frame->input_queue, event, 0) != KivoStatusOk) frame->input_dropped++;
    return true;
}

// Keeps the config pointer without copying, so the config must outlive the frame. Both main scene
// callbacks are required and are called later without a further check.
MenuFrame* menu_frame_alloc(const MenuFrameConfig* config) {
    kivo_check(config && config->main_enter && config->main_exit);
    auto* frame = static_cast<MenuFrame*>(kivo_malloc(sizeof(MenuFrame)));
    // kivo_malloc returns raw memory and runs no constructor, so the atomic is constructed in
    // place; menu_frame_free destroys it by hand.
    new(&frame->input_dropped) std::atomic<uint32_t>(0);
    frame->config = config;
    frame->event_loop = kivo_event_loop_alloc();
    frame->input_queue = kivo_message_queue_alloc(MENU_FRAME_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    frame->event_queue = kivo_message_queue_alloc(MENU_FRAME_EVENT_QUEUE_SIZE, sizeof(uint32_t));
    frame->desktop = static_cast<Desktop*>(kivo_record_open(RECORD_DESKTOP));
    frame->gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    frame->scene_manager = scene_manager_alloc(menu_frame_scenes, MenuFrameSceneCount, frame);
    // Only allocated here; the start scene starts and stops it.
    frame->wave_timer =
        kivo_event_loop_timer_alloc(frame->event_loop, menu_frame_wave_callback, KivoEventLoopTimerTypePeriodic, frame);
    kivo_event_loop_subscribe_message_queue(
        frame->event_loop, frame->input_queue, KivoEventLoopEventIn, menu_frame_input_queue_callback, frame);
    kivo_event_loop_subscribe_message_queue(
        frame->event_loop, frame->event_queue, KivoEventLoopEventIn, menu_frame_event_queue_callback, frame);

    GuiLayer* main_layer = gui_get_layer(frame->gui, GuiLayerIdMain);
    gui_lock(frame->gui);
    frame->front_scene_window = widget_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
    widget_set_size(frame->front_scene_window, lv_pct(100), lv_pct(100));
    widget_set_background_color(frame->front_scene_window, menu_frame_black);
    frame->back_container =
        flex_layout_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(frame->back_container);
    widget_set_size(column, lv_pct(100), lv_pct(100));
    widget_set_background_color(column, menu_frame_black);
    frame->back_nav_bar = nav_bar_alloc(column);
    Widget* bar = nav_bar_get_base(frame->back_nav_bar);
    nav_bar_set_header_image(frame->back_nav_bar, config->nav_icon_path);
    nav_bar_set_header_text(frame->back_nav_bar, config->title);
    widget_set_height(bar, config->nav_height);
    lv_obj_set_style_pad_column(menu_frame_obj(bar), config->nav_spacing, LV_PART_MAIN);
    frame->back_scene_window = widget_alloc(column);
    // The bar has a fixed height and the scene window takes what is left of the column.
    flex_layout_set_child_widget_grow(frame->back_container, frame->back_scene_window, 1);
    // Registered last, because the GUI thread may call it from now on and it needs the input
    // queue.
    gui_layer_add_input_callback(main_layer, menu_frame_input_callback, frame);
    gui_unlock(frame->gui);
    return frame;
}

void menu_frame_run(MenuFrame* frame, MenuFrameScene first_scene) {
    kivo_thread_set_signal_callback(kivo_thread_get_current(), menu_frame_signal_callback, frame);
    if(first_scene == MenuFrameSceneMain) {
        // The start scene lies under it without being shown first.
        frame->start_entered = true;
        // Only the main scene is pushed. The first Back finds no start scene below, so
        // menu_frame_main_event puts it in place; start_entered makes its icon appear at rest.
        scene_manager_next_scene(frame->scene_manager, MenuFrameSceneMain);
    } else {
        scene_manager_next_scene(frame->scene_manager, MenuFrameSceneStart);
    }
    kivo_event_loop_run(frame->event_loop);
    // Unhooked before the caller frees the frame, so a late signal cannot reach a freed context.
    kivo_thread_set_signal_callback(kivo_thread_get_current(), nullptr, nullptr);
}

// Order matters: scenes leave first, while their parent windows, the timer and the GUI still
// exist. The input callback goes before its queue, and the queues are unsubscribed before the loop
// and the queues themselves are freed.
void menu_frame_free(MenuFrame* frame) {
    kivo_check(frame);
    // Leaves the current scene (its widgets go) and empties the stack.
    while(scene_manager_get_current_scene(frame->scene_manager)) {
        if(!scene_manager_previous_scene(frame->scene_manager)) break;
    }
    GuiLayer* main_layer = gui_get_layer(frame->gui, GuiLayerIdMain);
    gui_lock(frame->gui);
    gui_layer_remove_input_callback(main_layer, menu_frame_input_callback);
    // The navigation bar and back scene window were created inside this column, so they are not
    // freed one by one.
    flex_layout_free(frame->back_container);
    widget_free(frame->front_scene_window);
    gui_unlock(frame->gui);
    // Read after the input callback is removed, so the count no longer changes.
    uint32_t dropped = frame->input_dropped.load();
    if(dropped) KIVO_LOG_W(TAG, "Keys dropped while busy: %lu", static_cast<unsigned long>(dropped));
    kivo_event_loop_timer_free(frame->wave_timer);
    kivo_event_loop_unsubscribe(frame->event_loop, frame->input_queue);
    kivo_event_loop_unsubscribe(frame->event_loop, frame->event_queue);
    scene_manager_free(frame->scene_manager);
    kivo_event_loop_free(frame->event_loop);
    kivo_message_queue_free(frame->input_queue);
    kivo_message_queue_free(frame->event_queue);
    kivo_record_close(RECORD_GUI);
    kivo_record_close(RECORD_DESKTOP);
    frame->input_dropped.~atomic();
    kivo_free(frame);
}
