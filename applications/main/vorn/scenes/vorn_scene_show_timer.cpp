/*
 * A stepping stone to the timer screen: behind an automatic transition it switches back to an
 * earlier timer scene if there is one, and otherwise hides the navigation bar, shows the timer
 * card and puts a timer scene in its own place.
 */
#include "vorn_scene_i.h"

using namespace vorn_scene;

namespace {

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneShowTimer);
    vorn_app_prepare_transition(app, VornTransitionTypeAutomatic);
    if(scene_manager_search_and_switch_to_previous_scene(app->scene_manager, VornAppSceneTimer)) return;
    {
        GuiLock lock(app);
        vorn_app_show_nav_bar(app, false);
        vorn_app_show_timer_card(app, false, false);
    }
    scene_manager_replace_current_scene(app->scene_manager, VornAppSceneTimer);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return false;
}

void on_exit(void* context) {
    (void)context;
}

} // namespace

const Scene vorn_scene_show_timer = {on_enter, on_exit, on_event, 0};
