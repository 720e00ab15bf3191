/*
 * Shows for two seconds how many work or rest phases are done, then goes to the Next scene. The
 * timer has already moved on when the scene opens, so the counter and the status lights describe
 * the phase opposite to its current state. A progress view slides in below the counter. The
 * timeout and a short Start press lead to the same scene with different transitions, while Back or
 * a return event leaves for the start.
 */
#include "vorn_scene_i.h"

#include "../widgets/progress_counter.h"
#include "../widgets/progress_view.h"

using namespace vorn_scene;

namespace {

struct ProgressData {
    ProgressCounter* counter;
    ProgressView* view;
    KivoEventLoopTimer* timer;
};

constexpr uint32_t progress_time_ms = 2000;

ProgressData* data(VornApp* app) {
    return data_of<ProgressData>(app, VornAppSceneProgress);
}

// Sets the view's offset from the bottom edge, both for its first position and for the animation;
// on_exit needs the same function to delete it.
void slide_exec(void* var, int32_t value) {
    lv_obj_align(static_cast<lv_obj_t*>(var), LV_ALIGN_BOTTOM_MID, 0, value);
}

bool input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyStart) return false;
    vorn_app_post_event(app_of(context), VornCustomEventStartShortPressed);
    return true;
}

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneProgress);
    ProgressData* d = data(app);
    VornTimerState state = app->services->timer_get_state(app->services_context);
    VornTimerCycles cycles;
    app->services->timer_get_cycles(app->services_context, &cycles);
    uint32_t index = cycles.current_idx;
    // A count of 0 (from a settings file or a snapshot) never ends: shown as one.
    uint32_t count = cycles_or_one(cycles.total_count);
    uint32_t done = 0;
    uint32_t total = 0;
    switch(state) {
    case VornTimerStateRest:
    case VornTimerStateIdle:
        // Counts work phases: at index 3 with a count of 4 this gives 2 of 4. An idle timer is
        // counted the same way.
        done = (index + 1) / 2;
        total = count;
        vorn_app_set_status_lights(app, VornStatusLightsTypeWork);
        break;
    case VornTimerStateWork:
        // Counts the rests, one fewer than the work phases: at index 2 with a count of 4 this
        // gives 1 of 3. count is at least 1 here, so the subtraction below cannot wrap.
        done = index / 2;
        total = count - 1;
        vorn_app_set_status_lights(app, VornStatusLightsTypeRest);
        break;
    default:
        kivo_crash("Invalid VornTimerState value");
    }
    {
        GuiLock lock(app);
        d->counter = progress_counter_alloc(app->front_window);
        Widget* counter = progress_counter_get_base(d->counter);
        widget_set_align(counter, AlignTopMid);
        widget_set_pos(counter, 0, 3);
        // done is 0 at index 0, and in the work state at index 1 too; the counter then starts from
        // 1.
        progress_counter_set_values(d->counter, done ? done : 1, total);
        d->view = progress_view_alloc(app->front_window);
        lv_obj_t* view = widget_get_obj(progress_view_get_base(d->view));
        slide_exec(view, -6);
        progress_view_set_progress(d->view, index ? index - 1 : 0, count, false);
        lv_anim_t anim;
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, view);
        lv_anim_set_exec_cb(&anim, slide_exec);
        lv_anim_set_values(&anim, -6, 0);
        lv_anim_set_duration(&anim, 300);
        lv_anim_set_delay(&anim, 10);
        lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
        // The curve peaks at about 1.48 of the way, so the slide from -6 to 0 reaches +2 in whole
        // pixels before it comes back.
        lv_anim_set_bezier3_param(&anim, 512, 0, 512, 2560);
        lv_anim_start(&anim);
        gui_layer_add_input_callback(main_layer(app), input_callback, app);
    }
    d->timer = vorn_app_scene_timer_alloc(app, progress_time_ms);
    vorn_app_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    VornApp* app = app_of(context);
    if(is_back(event) || is_custom(event, VornCustomEventReturnToStart)) {
        vorn_app_prepare_transition(app, VornTransitionTypeDefault);
        vorn_app_return_to_start_or_exit(app);
        return true;
    }
    if(is_custom(event, VornCustomEventSceneTimeout)) {
        vorn_app_prepare_transition(app, VornTransitionTypeAutomatic);
        scene_manager_next_scene(app->scene_manager, VornAppSceneNext);
        return true;
    }
    if(is_custom(event, VornCustomEventStartShortPressed)) {
        vorn_app_prepare_transition(app, VornTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, VornAppSceneNext);
        return true;
    }
    return false;
}

void on_exit(void* context) {
    VornApp* app = app_of(context);
    ProgressData* d = data(app);
    // The timer goes first, then input, then the slide, and the view it moves only after that.
    kivo_event_loop_timer_free(d->timer);
    {
        GuiLock lock(app);
        gui_layer_remove_input_callback(main_layer(app), input_callback);
        lv_anim_delete(widget_get_obj(progress_view_get_base(d->view)), slide_exec);
        progress_view_free(d->view);
        progress_counter_free(d->counter);
    }
    *d = {};
    // on_enter turned the lights on, so they go off here whichever way the scene is left, after
    // the GUI lock is released.
    vorn_app_set_status_lights(app, VornStatusLightsTypeOff);
}

} // namespace

const Scene vorn_scene_progress = {on_enter, on_exit, on_event, sizeof(ProgressData)};
