/*
 * Runs the setup menu on both displays and opens the timer or theme setup. The two menus hold the
 * same two entries in the same order, so one index fits both. The front menu's callback posts the
 * chosen index as a custom event, and on_event turns it into a scene and a location in the
 * navigation bar. The selection is kept in the application, so it survives a visit to either
 * scene.
 */
#include "vorn_scene_i.h"

#include <menu.h>

using namespace vorn_scene;

namespace {

struct SetupData {
    Menu* front_menu;
    Menu* back_menu;
};

SetupData* data(VornApp* app) {
    return data_of<SetupData>(app, VornAppSceneSetup);
}

// The item index is itself the event value: 0 opens the timer setup, 1 the theme setup.
void menu_callback(void* context, uint32_t index) {
    vorn_app_post_event(app_of(context), index);
}

/* GUI thread: both menus move together; only the front one chooses. */
bool input_callback(const InputEvent* event, void* context) {
    SetupData* d = data(app_of(context));
    if(event->type != InputTypeShort || event->key == InputKeyBack) return false;
    // The back menu follows only the moves; its items have no callback, so choosing is left to the
    // front one.
    if(event->key == InputKeyUp || event->key == InputKeyDown) widget_input(menu_get_base(d->back_menu), event);
    return widget_input(menu_get_base(d->front_menu), event);
}

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneSetup);
    SetupData* d = data(app);
    VornTimerConfig config;
    vorn_app_get_timer_config(app, &config);
    // The mode is tested before the cast, so a value past the last known mode gives an empty text
    // instead of a name lookup.
    const char* mode_name =
        config.mode <= VornTimerModeInterval ? vorn_timer_get_mode_name(static_cast<VornTimerMode>(config.mode)) : "";
    GuiLock lock(app);
    d->front_menu = menu_alloc(app->front_window);
    menu_add_item(d->front_menu, "Timer", mode_name, "/ext/apps_assets/vorn/images/timer_8x8.bin", 0, menu_callback, app);
    menu_add_item(d->front_menu, "Theme", "", "/ext/apps_assets/vorn/images/theme_8x8.bin", 1, menu_callback, app);
    d->back_menu = menu_alloc(app->back_window);
    menu_add_item(d->back_menu, "TIMER", "", "/ext/apps_assets/vorn/images/timer_12x12.bin", 0, nullptr, nullptr);
    menu_add_item(d->back_menu, "THEME", "", "/ext/apps_assets/vorn/images/theme_12x12.bin", 1, nullptr, nullptr);
    // Both menus get the stored index, as they stay in step only if they start on the same item.
    menu_set_selected_item_index(d->front_menu, app->setup_selected_item);
    menu_set_selected_item_index(d->back_menu, app->setup_selected_item);
    gui_layer_add_input_callback(main_layer(app), input_callback, app);
}

// The lock is released on return, before on_event changes the scene and the next on_enter takes
// it.
void push(VornApp* app, const char* location) {
    GuiLock lock(app);
    nav_bar_push_location(app->nav_bar, location);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    VornApp* app = app_of(context);
    if(is_back(event)) {
        // Leaving the menu forgets the selection, so the next visit starts at the first item.
        app->setup_selected_item = 0;
        GuiLock lock(app);
        nav_bar_pop_location(app->nav_bar);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == 0) {
        app->setup_selected_item = 0;
        push(app, "TIMER");
        scene_manager_next_scene(app->scene_manager, VornAppSceneSetupTimer);
        return true;
    }
    if(event->event == 1) {
        app->setup_selected_item = 1;
        push(app, "THEME");
        scene_manager_next_scene(app->scene_manager, VornAppSceneSetupTheme);
        return true;
    }
    // Item indexes and the application's own events share one number range: whatever is not an
    // item here must lie above 127.
    kivo_check(event->event > 127);
    return false;
}

void on_exit(void* context) {
    VornApp* app = app_of(context);
    SetupData* d = data(app);
    GuiLock lock(app);
    gui_layer_remove_input_callback(main_layer(app), input_callback);
    menu_free(d->back_menu);
    menu_free(d->front_menu);
    *d = {};
}

} // namespace

const Scene vorn_scene_setup = {on_enter, on_exit, on_event, sizeof(SetupData)};
