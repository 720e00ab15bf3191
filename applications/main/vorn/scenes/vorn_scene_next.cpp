/*
 * Announces the phase about to begin, work or rest, and waits for Start. on_enter reads the
 * timer's state once and keeps it in the scene data, where it selects the words and colours, and
 * later the transition in on_event. A short Start press returns to the Timer scene, while Back or
 * a return event stops the timer and leaves. With an idle timer just the progress view is shown.
 */
#include "vorn_scene_i.h"

#include "../widgets/progress_view.h"
#include "../widgets/prompt_overlay.h"

#include <anim_image.h>

using namespace vorn_scene;

namespace {

// row, arrow and prompt stay null when the timer was idle on entry, so they are tested before use;
// view is set in both cases.
struct NextData {
    Widget* row;
    AnimImage* arrow;
    ProgressView* view;
    PromptOverlay* prompt;
    // The state as read on entry: the transition then matches the words on screen even if the
    // timer has changed since.
    VornTimerState state;
};

NextData* data(VornApp* app) {
    return data_of<NextData>(app, VornAppSceneNext);
}

/* GUI thread: presses nudge the prompt's target, a short press goes on. */
bool input_callback(const InputEvent* event, void* context) {
    VornApp* app = app_of(context);
    NextData* d = data(app);
    if(event->key != InputKeyStart) return false;
    if(event->type == InputTypeShort) {
        vorn_app_post_event(app, VornCustomEventStartShortPressed);
        return true;
    }
    // Without a prompt the event is left unhandled.
    return d->prompt && widget_input(prompt_overlay_get_base(d->prompt), event);
}

// The label becomes the last child of its parent, so in the flex row the order of calls is the
// order on screen.
lv_obj_t* word(lv_obj_t* parent, const char* text, lv_color_t color) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_color(label, color, LV_PART_MAIN);
    lv_label_set_text(label, text);
    return label;
}

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneNext);
    NextData* d = data(app);
    d->state = app->services->timer_get_state(app->services_context);
    VornTimerCycles cycles;
    app->services->timer_get_cycles(app->services_context, &cycles);
    {
        GuiLock lock(app);
        // An idle timer (stopped by a snapshot meanwhile) has nothing to begin: no prompt.
        if(d->state != VornTimerStateIdle) {
            bool work = d->state == VornTimerStateWork;
            d->row = widget_alloc(app->front_window);
            lv_obj_t* row = widget_get_obj(d->row);
            lv_obj_remove_style_all(row);
            lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
            lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
            lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
            lv_obj_set_style_pad_column(row, 2, LV_PART_MAIN);
            lv_obj_align(row, LV_ALIGN_TOP_MID, 0, 3);
            word(row, "Start", lv_color_white());
            // Created between the two words, which puts the arrow between them in the row.
            d->arrow = anim_image_alloc(d->row);
            anim_image_set_source(
                d->arrow,
                work ? "/ext/apps_assets/vorn/animations/arrow_red_5x5.anim"
                     : "/ext/apps_assets/vorn/animations/arrow_green_5x5.anim");
            word(row, work ? "VORN" : "REST", work ? lv_color_make(255, 60, 74) : lv_color_make(10, 233, 116));
        }
        d->view = progress_view_alloc(app->front_window);
        widget_set_align(progress_view_get_base(d->view), AlignBottomMid);
        uint32_t index = cycles.current_idx;
        // One less than the current index, so 3 is passed as 2; index 0 stays 0, because
        // subtracting from it would wrap the unsigned value.
        progress_view_set_progress(d->view, index ? index - 1 : 0, cycles_or_one(cycles.total_count), true);
        if(d->row) {
            d->prompt = prompt_overlay_alloc(app->front_window);
            // The row is the prompt's target, so on_exit frees the prompt before it.
            prompt_overlay_set_animation_target(d->prompt, d->row);
        }
        gui_layer_add_input_callback(main_layer(app), input_callback, app);
    }
    vorn_app_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    VornApp* app = app_of(context);
    NextData* d = data(app);
    if(is_back(event) || is_custom(event, VornCustomEventReturnToStart)) {
        // Leaving from here ends the session: the timer is stopped before the scene changes.
        app->services->timer_stop(app->services_context);
        vorn_app_prepare_transition(app, VornTransitionTypeDefault);
        vorn_app_return_to_start_or_exit(app);
        return true;
    }
    if(is_custom(event, VornCustomEventStartShortPressed)) {
        // Nothing can begin from an idle timer: the press counts as handled and the scene stays.
        if(d->state == VornTimerStateIdle) return true;
        vorn_app_prepare_transition(
            app, d->state == VornTimerStateWork ? VornTransitionTypeWork : VornTransitionTypeRest);
        // Goes back to the Timer scene already in the history instead of adding another one; the
        // check requires that there is one.
        kivo_check(scene_manager_search_and_switch_to_previous_scene(app->scene_manager, VornAppSceneTimer));
        return true;
    }
    return false;
}

void on_exit(void* context) {
    VornApp* app = app_of(context);
    NextData* d = data(app);
    GuiLock lock(app);
    gui_layer_remove_input_callback(main_layer(app), input_callback);
    if(d->prompt) prompt_overlay_free(d->prompt);
    progress_view_free(d->view);
    // The arrow was allocated inside the row, so the child is freed before its parent.
    if(d->arrow) anim_image_free(d->arrow);
    if(d->row) widget_free(d->row);
    *d = {};
}

} // namespace

const Scene vorn_scene_next = {on_enter, on_exit, on_event, sizeof(NextData)};
