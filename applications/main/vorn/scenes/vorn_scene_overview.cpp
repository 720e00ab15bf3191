/*
 * Shows the work and rest lengths over an animation that plays once, before the Timer scene. After
 * 2250 ms, or sooner on a short Start press, on_event moves on; the two ways differ only in their
 * transition. Widgets are built and freed under the GUI lock, the scene timer outside it.
 */
#include "vorn_scene_i.h"

#include "../widgets/overview_label.h"

#include <anim_image.h>

using namespace vorn_scene;

namespace {

struct OverviewData {
    AnimImage* anim;
    OverviewLabel* label;
    KivoEventLoopTimer* timer;
};

constexpr uint32_t overview_time_ms = 2250;

OverviewData* data(VornApp* app) {
    return data_of<OverviewData>(app, VornAppSceneOverview);
}

// Runs on the GUI side, so it only posts the event and leaves the scene change to on_event.
bool input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyStart) return false;
    vorn_app_post_event(app_of(context), VornCustomEventStartShortPressed);
    return true;
}

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneOverview);
    OverviewData* d = data(app);
    VornTimerConfig config;
    vorn_app_get_timer_config(app, &config);
    {
        GuiLock lock(app);
        d->anim = anim_image_alloc(app->front_window);
        anim_image_set_source(d->anim, "/ext/apps_assets/vorn/animations/overview_72x16.anim");
        anim_image_set_loop(d->anim, false);
        d->label = overview_label_alloc(app->front_window);
        widget_set_align(overview_label_get_base(d->label), AlignCenter);
        overview_label_set_intervals(d->label, config.work_time_mn, config.rest_time_mn);
        gui_layer_add_input_callback(main_layer(app), input_callback, app);
    }
    // Started once the widgets are ready, so the time spent building them does not shorten the
    // display.
    d->timer = vorn_app_scene_timer_alloc(app, overview_time_ms);
    vorn_app_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    VornApp* app = app_of(context);
    if(is_back(event)) {
        vorn_app_prepare_transition(app, VornTransitionTypeDefault);
        // Only the transition is chosen here: false leaves the step back itself to the scene
        // manager.
        return false;
    }
    if(is_custom(event, VornCustomEventSceneTimeout)) {
        vorn_app_prepare_transition(app, VornTransitionTypeAutomatic);
        scene_manager_next_scene(app->scene_manager, VornAppSceneTimer);
    } else if(is_custom(event, VornCustomEventStartShortPressed)) {
        vorn_app_prepare_transition(app, VornTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, VornAppSceneTimer);
    } else if(is_custom(event, VornCustomEventReturnToStart)) {
        vorn_app_prepare_transition(app, VornTransitionTypeAutomatic);
        // Unlike Back, this goes straight to the start, and the check requires it to succeed.
        kivo_check(vorn_app_return_to_start(app));
    }
    // An event that matched no branch also counts as handled.
    return true;
}

void on_exit(void* context) {
    VornApp* app = app_of(context);
    OverviewData* d = data(app);
    // Freed before the widgets and without the GUI lock, so the timer is gone by the time the
    // scene is taken apart.
    kivo_event_loop_timer_free(d->timer);
    GuiLock lock(app);
    gui_layer_remove_input_callback(main_layer(app), input_callback);
    overview_label_free(d->label);
    anim_image_free(d->anim);
    *d = {};
}

} // namespace

const Scene vorn_scene_overview = {on_enter, on_exit, on_event, sizeof(OverviewData)};
