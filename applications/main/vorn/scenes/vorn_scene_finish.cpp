/*
 * Shows the end of a session until Back, a return event or a short Start press leads to the start
 * or out of the application. Start events other than the short press go to the prompt widget,
 * which in interval mode calls back to switch what the summary label displays. Input and the
 * prompt run on the GUI side, while leaving goes through an event to on_event.
 */
#include "vorn_scene_i.h"

#include "../widgets/prompt_overlay.h"
#include "../widgets/summary_label.h"

#include <anim_image.h>

using namespace vorn_scene;

namespace {

struct FinishData {
    AnimImage* confetti;
    SummaryLabel* label;
    PromptOverlay* prompt;
};

FinishData* data(VornApp* app) {
    return data_of<FinishData>(app, VornAppSceneFinish);
}

/* GUI thread, lock held. */
void prompt_callback(void* context) {
    summary_label_switch_display(data(app_of(context))->label);
}

// The short press is taken before the prompt sees it, as it ends the scene; the other Start events
// are the prompt's, and its answer decides whether they count as handled.
bool input_callback(const InputEvent* event, void* context) {
    VornApp* app = app_of(context);
    if(event->key != InputKeyStart) return false;
    if(event->type == InputTypeShort) {
        vorn_app_post_event(app, VornCustomEventStartShortPressed);
        return true;
    }
    return widget_input(prompt_overlay_get_base(data(app)->prompt), event);
}

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneFinish);
    FinishData* d = data(app);
    VornTimerConfig config;
    vorn_app_get_timer_config(app, &config);
    VornTimerCycles cycles;
    app->services->timer_get_cycles(app->services_context, &cycles);
    bool interval = config.mode == VornTimerModeInterval;
    {
        GuiLock lock(app);
        d->confetti = anim_image_alloc(app->front_window);
        anim_image_set_source(d->confetti, "/ext/apps_assets/vorn/animations/finished_confetti_72x16.anim");
        d->label = summary_label_alloc(app->front_window);
        Widget* label = summary_label_get_base(d->label);
        widget_set_align(label, AlignTopMid);
        widget_set_pos(label, 0, 5);
        d->prompt = prompt_overlay_alloc(app->front_window);
        // The label must outlive the prompt that targets it, so on_exit frees the prompt first.
        prompt_overlay_set_animation_target(d->prompt, label);
        // In other modes the label gets no cycle count and the prompt no callback, so there is
        // nothing to switch between.
        if(interval) {
            summary_label_set_cycles_count(d->label, cycles.total_count);
            prompt_overlay_set_callback(d->prompt, prompt_callback, app);
        }
        gui_layer_add_input_callback(main_layer(app), input_callback, app);
    }
    app->services->play_sound(app->services_context, "/ext/apps_assets/vorn/sounds/session_completed.snd");
    vorn_app_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    VornApp* app = app_of(context);
    if(is_back(event) || is_custom(event, VornCustomEventReturnToStart) ||
       is_custom(event, VornCustomEventStartShortPressed)) {
        vorn_app_prepare_transition(app, VornTransitionTypeDefault);
        vorn_app_return_to_start_or_exit(app);
        return true;
    }
    return false;
}

void on_exit(void* context) {
    VornApp* app = app_of(context);
    FinishData* d = data(app);
    GuiLock lock(app);
    gui_layer_remove_input_callback(main_layer(app), input_callback);
    prompt_overlay_free(d->prompt);
    summary_label_free(d->label);
    anim_image_free(d->confetti);
    *d = {};
}

} // namespace

const Scene vorn_scene_finish = {on_enter, on_exit, on_event, sizeof(FinishData)};
