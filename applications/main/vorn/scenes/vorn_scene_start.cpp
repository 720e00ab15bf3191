/*
 * Shows the first menu, START or SETUP, on both displays and opens the scene for the chosen entry.
 * Keys go to the front menu on the GUI thread, and the back menu merely copies its index. A choice
 * travels as a custom event whose number is the menu index, so the scene changes on the
 * application's thread and not inside the key callback. The widgets are built on entry and freed
 * on exit, both under the GUI lock.
 */
#include "vorn_scene_i.h"

#include "../widgets/anim_menu.h"

#include <anim_image.h>
#include <menu.h>

using namespace vorn_scene;

namespace {

struct StartData {
    Widget* row;
    AnimImage* logo;
    AnimMenu* menu;
    Menu* back_menu;
};

constexpr const char* start_menu_path = "/ext/apps_assets/vorn/animations/start_menu_31x16.anim";
constexpr uint32_t start_menu_idle_frames = 120;
constexpr uint32_t start_menu_transition_frames = 10;

StartData* data(VornApp* app) {
    return data_of<StartData>(app, VornAppSceneStart);
}

// The index is the event number that on_event compares with 0 for START and 1 for SETUP, so the
// front animation, the back items and those tests must keep one order.
void menu_callback(void* context, uint32_t index) {
    vorn_app_post_event(app_of(context), index);
}

/* GUI thread: the front menu chooses, the back one follows its moves. */
bool input_callback(const InputEvent* event, void* context) {
    VornApp* app = app_of(context);
    StartData* d = data(app);
    if(event->type != InputTypeShort || event->key == InputKeyBack) return false;
    bool consumed = widget_input(anim_menu_get_base(d->menu), event);
    if(consumed) menu_set_selected_item_index(d->back_menu, anim_menu_get_index(d->menu));
    return consumed;
}

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneStart);
    StartData* d = data(app);
    {
        GuiLock lock(app);
        nav_bar_reset_location(app->nav_bar);
        vorn_app_hide_timer_card(app);
        vorn_app_show_nav_bar(app, true);

        d->row = widget_alloc(app->front_window);
        lv_obj_t* row = widget_get_obj(d->row);
        lv_obj_remove_style_all(row);
        lv_obj_set_size(row, LV_PCT(100), LV_PCT(100));
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        d->logo = anim_image_alloc(d->row);
        anim_image_set_source(d->logo, vorn_app_get_global_preset(app)->start_anim_path);
        anim_image_set_loop(d->logo, false);
        d->menu = anim_menu_alloc(d->row);
        anim_menu_set_source(d->menu, start_menu_path, start_menu_idle_frames, start_menu_transition_frames);
        anim_menu_set_callback(d->menu, menu_callback, app);

        d->back_menu = menu_alloc(app->back_window);
        menu_add_item(d->back_menu, "START", "", "/ext/apps_assets/vorn/images/start_12x12.bin", 0, nullptr, nullptr);
        menu_add_item(d->back_menu, "SETUP", "", "/ext/apps_assets/vorn/images/setup_12x12.bin", 1, nullptr, nullptr);
        gui_layer_add_input_callback(main_layer(app), input_callback, app);
    }
    // Called after the scope above has ended, because it takes the GUI lock itself.
    vorn_app_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    VornApp* app = app_of(context);
    if(event->type != SceneManagerEventTypeCustom) return true; // Back does nothing here
    if(event->event == 0) {
        {
            GuiLock lock(app);
            vorn_app_show_nav_bar(app, false);
            vorn_app_show_timer_card(app, false, false);
        }
        // The overlay is shown before the scene changes, so it already covers the display while
        // this menu is freed; the timer scene sets it going once its own widgets exist.
        vorn_app_prepare_transition(app, VornTransitionTypeSelect);
        VornTimerConfig config;
        vorn_app_get_timer_config(app, &config);
        // Interval mode passes through the overview first; the other modes go straight to the
        // timer, which starts on entry.
        scene_manager_next_scene(
            app->scene_manager, config.mode == VornTimerModeInterval ? VornAppSceneOverview : VornAppSceneTimer);
    } else if(event->event == 1) {
        {
            GuiLock lock(app);
            nav_bar_push_location(app->nav_bar, "SETUP");
        }
        scene_manager_next_scene(app->scene_manager, VornAppSceneSetup);
    }
    return true;
}

void on_exit(void* context) {
    VornApp* app = app_of(context);
    StartData* d = data(app);
    GuiLock lock(app);
    gui_layer_remove_input_callback(main_layer(app), input_callback);
    // The menu and the logo were allocated inside the row, so the row is freed after them.
    menu_free(d->back_menu);
    anim_menu_free(d->menu);
    anim_image_free(d->logo);
    widget_free(d->row);
    *d = {};
}

} // namespace

const Scene vorn_scene_start = {on_enter, on_exit, on_event, sizeof(StartData)};
