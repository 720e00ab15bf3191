/*
 * Lets the user pick manual or automatic brightness and a manual level, and applies each change to
 * the brightness model at once. The front list has callbacks; they store the new value in the
 * scene's atomics and post an event without a payload, and the scene's event handler reads the
 * atomics and updates the model. The back list gets the same starting values but no callbacks. The
 * model is allocated before the frame runs and freed after it, because the scene reads it on entry
 * and writes it on events.
 */
#include "brightness_settings.h"

#include <lvgl.h>
#include <settings_frame.h>
#include <settings_menu.h>
#include <var_item_list.h>

#include <atomic>
#include <initializer_list>
#include <new>

#include "models/brightness_model.h"

namespace {

typedef enum {
    BrightnessSettingsEventModeChanged = 1,
    BrightnessSettingsEventLevelChanged = 2,
} BrightnessSettingsEvent;

// In automatic mode the scene takes no level from the model, so the spinbox starts from this
// value, which is also what a switch to manual then applies.
constexpr uint8_t brightness_auto_start_percent = 50;
constexpr Color brightness_white = {0xFF, 0xFF, 0xFF, 0xFF};
const char* const brightness_mode_texts[BrightnessModesCount] = {"Manual", "Auto"};

struct SettingsSceneBrightness {
    VarItemList* front_list;
    VarItemList* back_list;
    VarItem* front_mode;
    VarItem* front_level;
    VarItem* back_mode;
    VarItem* back_level;
    // Written by the item callbacks and read by the event handler. Events carry only their kind,
    // so these atomics are the sole path for the values; after several quick changes, a handler
    // sees the latest one.
    std::atomic<BrightnessMode> mode;
    std::atomic<uint8_t> brightness;
};

struct BrightnessSettings {
    SettingsFrame* frame;
    BrightnessModel* model;
    SettingsSceneBrightness* scene;
};

// Hides or shows the level row on both displays. Both items must already exist, and the caller
// holds the GUI lock because LVGL objects are changed directly.
void brightness_level_visible(SettingsSceneBrightness* scene, bool visible) {
    for(VarItem* item : {scene->front_level, scene->back_level}) {
        auto* obj = reinterpret_cast<lv_obj_t*>(item);
        if(visible) {
            lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
        } else {
            lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
        }
    }
}

/* GUI thread, lock held. */
void brightness_mode_changed(VarItem* item, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    auto mode = static_cast<BrightnessMode>(var_item_get_value(item));
    // Stored before the event is posted; the other way round, the handler could run first and
    // apply the previous mode.
    app->scene->mode.store(mode);
    brightness_level_visible(app->scene, mode == BrightnessModeManual);
    settings_frame_post_custom_event(app->frame, BrightnessSettingsEventModeChanged);
}

void brightness_level_changed(VarItem* item, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    // The spinbox range of 0 to 100 fits the uint8_t, so the cast loses nothing.
    app->scene->brightness.store(static_cast<uint8_t>(var_item_get_value(item)));
    settings_frame_post_custom_event(app->frame, BrightnessSettingsEventLevelChanged);
}

VarItemList* brightness_list(
    Widget* parent,
    BrightnessSettings* app,
    bool with_callbacks,
    VarItem** mode_item,
    VarItem** level_item) {
    VarItemList* list = var_item_list_alloc(parent);
    *mode_item = var_item_list_add_selector(
        list,
        "Mode",
        nullptr,
        brightness_mode_texts,
        BrightnessModesCount,
        with_callbacks ? brightness_mode_changed : nullptr,
        with_callbacks ? app : nullptr);
    *level_item = var_item_list_add_spinbox(
        list,
        "Level",
        "%",
        0,
        100,
        5,
        with_callbacks ? brightness_level_changed : nullptr,
        with_callbacks ? app : nullptr);
    // Both rows start from the scene's atomics, so these must be filled before a list is built.
    var_item_set_value(*mode_item, app->scene->mode.load());
    var_item_set_value(*level_item, app->scene->brightness.load());
    return list;
}

void brightness_scene_enter(void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    // The scene manager hands out plain storage, so placement new constructs the struct with its
    // atomics there. The exit handler ends its life with an explicit destructor call and leaves
    // the memory to the manager.
    auto* scene = new(scene_manager_get_scene_data(app->frame->scene_manager, 0)) SettingsSceneBrightness();
    app->scene = scene;
    BrightnessMode mode = brightness_model_get_mode(app->model);
    scene->mode.store(mode);
    // With the model in manual mode at 70 the spinbox starts at 70; in automatic mode it starts at
    // 50.
    scene->brightness.store(mode == BrightnessModeAuto ? brightness_auto_start_percent : brightness_model_get(app->model));
    gui_lock(app->frame->gui);
    scene->front_list = brightness_list(app->frame->front_scene_window, app, true, &scene->front_mode, &scene->front_level);
    scene->back_list = brightness_list(app->frame->back_scene_window, app, false, &scene->back_mode, &scene->back_level);
    // Runs after both lists are built, since it touches the level item of each.
    brightness_level_visible(scene, mode == BrightnessModeManual);
    gui_unlock(app->frame->gui);
    // The owner sees the lights' level while choosing it.
    settings_services()->status_lights_run_preset(app->frame->status_lights, StatusLightsPresetStaticColor, brightness_white);
}

bool brightness_scene_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return settings_frame_leave_on_back(app->frame, event);
    if(event->type != SceneManagerEventTypeCustom) return false;
    SettingsSceneBrightness* scene = app->scene;
    if(event->event == BrightnessSettingsEventModeChanged) {
        if(scene->mode.load() == BrightnessModeAuto) {
            brightness_model_set_auto_mode(app->model);
        } else {
            // Leaving automatic mode needs a concrete level, so the scene's own is applied.
            // Entering in automatic mode and choosing Manual sets 50; going from manual 70 to Auto
            // and back sets 70 again, because the mode change leaves the stored level alone.
            brightness_model_set(app->model, scene->brightness.load());
        }
        return true;
    }
    if(event->event == BrightnessSettingsEventLevelChanged) {
        brightness_model_set(app->model, scene->brightness.load());
        return true;
    }
    return false;
}

void brightness_scene_exit(void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    gui_lock(app->frame->gui);
    // The lists go first: their callbacks reach the atomics through app->scene, so the scene must
    // outlive them.
    var_item_list_free(app->scene->front_list);
    var_item_list_free(app->scene->back_list);
    gui_unlock(app->frame->gui);
    settings_services()->status_lights_run_preset(app->frame->status_lights, StatusLightsPresetOff, Color{0, 0, 0, 0});
    app->scene->~SettingsSceneBrightness();
    app->scene = nullptr;
}

// The size tells the scene manager how much storage to provide for the placement new on entry.
const Scene brightness_scene = {
    brightness_scene_enter, brightness_scene_exit, brightness_scene_event, sizeof(SettingsSceneBrightness)};
const Scene* const brightness_scenes[] = {&brightness_scene};

const SettingsFrameConfig brightness_frame_config = {
    BRIGHTNESS_SETTINGS_APPID,
    "SETTINGS",
    "BRIGHTNESS",
    SETTINGS_FRAME_QUEUE_SIZE,
    brightness_scenes,
    1,
    false,
    true,
    nullptr,
};

void brightness_settings_describe(SettingsAppDescriptor* descriptor) {
    kivo_string_set_str(descriptor->front_title, "Brightness");
    kivo_string_set_str(descriptor->back_title, "BRIGHTNESS");
    kivo_string_set_str(descriptor->front_icon, BRIGHTNESS_SETTINGS_ASSETS "/images/sun_front_7x7.bin");
    kivo_string_set_str(descriptor->back_icon, BRIGHTNESS_SETTINGS_ASSETS "/images/sun_back_12x12.bin");
    // The menu's extra text comes from a short-lived model, so describing the app needs neither a
    // frame nor a scene.
    BrightnessModel* model = brightness_model_alloc();
    brightness_model_format(model, descriptor->menu_extra);
    brightness_model_free(model);
}

} // namespace

extern "C" int32_t brightness_settings_entry(void* context) {
    if(context) {
        brightness_settings_describe(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    BrightnessSettings app = {};
    app.model = brightness_model_alloc();
    app.frame = settings_frame_alloc(&brightness_frame_config, &app);
    // Blocks while the application runs. The teardown below reverses the setup, so the model is
    // still there for any scene code run by the frame.
    settings_frame_run(app.frame, 0);
    settings_frame_free(app.frame);
    brightness_model_free(app.model);
    return 0;
}
