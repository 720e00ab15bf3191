/*
 * Lets the user turn through the themes on both displays and applies a theme as soon as the front
 * picker reports it. The picker's index travels as a custom event to on_event, which updates the
 * application's theme and the name in its settings; on_exit then saves them. Both pickers read one
 * model, built on entry and freed after them.
 */
#include "vorn_scene_i.h"

#include "../widgets/theme_picker.h"

#include <cstdio>

using namespace vorn_scene;

namespace {

struct SetupThemeData {
    ThemePickerModel* model;
    ThemePicker* pickers[2];
};

// Indexes up to this are posted as custom events, so they must not run into the application's own
// event values. An item at index 128 can be listed but not applied.
constexpr uint32_t max_theme_index = 127;

SetupThemeData* data(VornApp* app) {
    return data_of<SetupThemeData>(app, VornAppSceneSetupTheme);
}

void picker_callback(void* context, uint32_t index) {
    if(index <= max_theme_index) vorn_app_post_event(app_of(context), index);
}

/* GUI thread: both pickers turn together; only the front one chooses. */
bool input_callback(const InputEvent* event, void* context) {
    VornApp* app = app_of(context);
    SetupThemeData* d = data(app);
    if(event->type != InputTypeShort || event->key == InputKeyBack) return false;
    if(event->key == InputKeyOk || event->key == InputKeyStart) {
        vorn_app_post_event(app, VornCustomEventOkShortPressed);
        return true;
    }
    // The back picker's answer is ignored; the front one decides whether the event was handled.
    widget_input(theme_picker_get_base(d->pickers[1]), event);
    return widget_input(theme_picker_get_base(d->pickers[0]), event);
}

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneSetupTheme);
    SetupThemeData* d = data(app);
    d->model = theme_picker_model_alloc();
    // The card is read before the GUI lock is taken, so a slow read does not hold up the GUI.
    theme_picker_model_fill_from_card(d->model);
    int32_t current = theme_picker_model_get_item_index(d->model, app->theme);
    GuiLock lock(app);
    Widget* parents[2] = {app->front_window, app->back_window};
    for(uint32_t side = 0; side < 2; side++) {
        d->pickers[side] = theme_picker_alloc(parents[side]);
        widget_set_align(theme_picker_get_base(d->pickers[side]), AlignCenter);
        theme_picker_set_model(d->pickers[side], d->model);
        // The index is -1 when the current theme is not in the list, for instance because its
        // folder is gone; the pickers then keep their own starting item.
        if(current >= 0) theme_picker_set_current_item(d->pickers[side], static_cast<uint32_t>(current));
    }
    // Set after the starting item, so placing the picker on it cannot post an event.
    theme_picker_set_callback(d->pickers[0], picker_callback, app);
    gui_layer_add_input_callback(main_layer(app), input_callback, app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    VornApp* app = app_of(context);
    SetupThemeData* d = data(app);
    if(is_back(event)) {
        GuiLock lock(app);
        nav_bar_pop_location(app->nav_bar);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == VornCustomEventOkShortPressed) {
        {
            // This scope ends before the scene changes, because on_exit takes the lock again.
            GuiLock lock(app);
            nav_bar_pop_location(app->nav_bar);
        }
        scene_manager_previous_scene(app->scene_manager);
        return true;
    }
    // The count is tested too, so an index past the end of the model is never looked up.
    if(event->event <= max_theme_index && event->event < theme_picker_model_get_item_count(d->model)) {
        vorn_theme_set(app->theme, theme_picker_model_get_item(d->model, event->event));
        // The settings keep only the name; a name too long for the field is cut, still with its
        // terminator.
        snprintf(app->settings.theme_name, sizeof(app->settings.theme_name), "%s", vorn_theme_get_name(app->theme));
        return true;
    }
    return false;
}

void on_exit(void* context) {
    VornApp* app = app_of(context);
    SetupThemeData* d = data(app);
    {
        GuiLock lock(app);
        gui_layer_remove_input_callback(main_layer(app), input_callback);
        theme_picker_free(d->pickers[1]);
        theme_picker_free(d->pickers[0]);
    }
    theme_picker_model_free(d->model);
    *d = {};
    // Reached by Back as well as by Ok, so Back does not undo the theme picked last.
    vorn_settings_save(&app->settings, vorn_app_get_global_preset(app)->settings_profile_id);
}

} // namespace

const Scene vorn_scene_setup_theme = {on_enter, on_exit, on_event, sizeof(SetupThemeData)};
