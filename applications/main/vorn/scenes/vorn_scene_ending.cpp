/*
 * Slides a summary into place, plays an animation once, then goes on to the Finish scene. on_enter
 * builds both widgets but leaves the animation stopped and hidden until the summary reports that
 * it is done. The animation's end and a short Start press are both posted as events, so on_event
 * changes the scene rather than a GUI callback.
 */
#include "vorn_scene_i.h"

#include "../widgets/summary_view.h"

#include <anim_image.h>

using namespace vorn_scene;

namespace {

struct EndingData {
    SummaryView* summary;
    AnimImage* anim;
};

EndingData* data(VornApp* app) {
    return data_of<EndingData>(app, VornAppSceneEnding);
}

// Serves both to place the summary at once and to drive the LVGL animation; on_exit passes the
// same function and object to lv_anim_delete to find that animation.
void slide_exec(void* var, int32_t value) {
    lv_obj_align(static_cast<lv_obj_t*>(var), LV_ALIGN_CENTER, 0, value);
}

/* GUI thread, lock held. */
void summary_completed(void* context) {
    EndingData* d = data(app_of(context));
    widget_set_visible(anim_image_get_base(d->anim), true);
    anim_image_rewind(d->anim);
    anim_image_start(d->anim);
}

void anim_completed(AnimImage* anim, void* context) {
    (void)anim;
    vorn_app_post_event(app_of(context), VornCustomEventAnimationCompleted);
}

bool input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyStart) return false;
    vorn_app_post_event(app_of(context), VornCustomEventStartShortPressed);
    return true;
}

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneEnding);
    EndingData* d = data(app);
    VornTimerCycles cycles;
    app->services->timer_get_cycles(app->services_context, &cycles);
    {
        GuiLock lock(app);
        d->summary = summary_view_alloc(app->front_window);
        lv_obj_t* summary = widget_get_obj(summary_view_get_base(d->summary));
        // The same offset as the animation's first value, so the summary is already there during
        // the 10 ms delay.
        slide_exec(summary, -6);
        summary_view_set_completed_callback(d->summary, summary_completed, app);
        summary_view_set_cycles_count(d->summary, cycles_or_one(cycles.total_count));
        lv_anim_t anim;
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, summary);
        lv_anim_set_exec_cb(&anim, slide_exec);
        lv_anim_set_values(&anim, -6, 0);
        lv_anim_set_duration(&anim, 500);
        lv_anim_set_delay(&anim, 10);
        lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
        // Control points are in 1/1024 units: the second y, 2560, is 2.5, so the curve runs past
        // the end value and the summary dips below the centre before settling.
        lv_anim_set_bezier3_param(&anim, 512, 0, 512, 2560);
        lv_anim_start(&anim);

        d->anim = anim_image_alloc(app->front_window);
        anim_image_set_source(d->anim, "/ext/apps_assets/vorn/animations/vorn_ending_72x16.anim");
        // One pass, because its end is what leads to Finish.
        anim_image_set_loop(d->anim, false);
        anim_image_stop(d->anim);
        anim_image_set_completed_callback(d->anim, anim_completed, app);
        widget_set_visible(anim_image_get_base(d->anim), false);
        gui_layer_add_input_callback(main_layer(app), input_callback, app);
    }
    vorn_app_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    VornApp* app = app_of(context);
    if(is_back(event) || is_custom(event, VornCustomEventReturnToStart)) {
        // Prepared before the scene changes, since the on_enter of the scene that follows is what
        // starts the transition.
        vorn_app_prepare_transition(app, VornTransitionTypeDefault);
        vorn_app_return_to_start_or_exit(app);
        return true;
    }
    if(is_custom(event, VornCustomEventAnimationCompleted)) {
        vorn_app_prepare_transition(app, VornTransitionTypeEnding);
        scene_manager_next_scene(app->scene_manager, VornAppSceneFinish);
        return true;
    }
    if(is_custom(event, VornCustomEventStartShortPressed)) {
        vorn_app_prepare_transition(app, VornTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, VornAppSceneFinish);
        return true;
    }
    return false;
}

// Input goes first, so no press arrives while the widgets are being freed. The slide is deleted
// while the summary still exists, as its object is looked up through the view.
void on_exit(void* context) {
    VornApp* app = app_of(context);
    EndingData* d = data(app);
    GuiLock lock(app);
    gui_layer_remove_input_callback(main_layer(app), input_callback);
    lv_anim_delete(widget_get_obj(summary_view_get_base(d->summary)), slide_exec);
    anim_image_free(d->anim);
    summary_view_free(d->summary);
    *d = {};
}

} // namespace

const Scene vorn_scene_ending = {on_enter, on_exit, on_event, sizeof(EndingData)};
