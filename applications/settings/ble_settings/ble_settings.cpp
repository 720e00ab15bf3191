/*
 * Shows one three-item menu on both displays and turns a choice on the front one into a call to
 * the BLE service. The item callback runs on the GUI thread and only posts the item's index to the
 * frame; the scene's event handler then opens the BLE record and makes the call. The back menu
 * mirrors the items without callbacks. Called with a descriptor, the entry point just fills in
 * titles and icons and never builds the frame.
 */
#include "ble_settings.h"

#include <settings_frame.h>
#include <settings_menu.h>
#include <submenu.h>

#define TAG "BleSettings"

namespace {

// These values serve both as menu item indexes and as custom event numbers, so the callback can
// post its index unchanged.
typedef enum {
    BleSettingsEventEnable = 1,
    BleSettingsEventDisable = 2,
    BleSettingsEventForget = 3,
} BleSettingsEvent;

// Lives in storage held by the scene manager, sized by the last field of ble_scene; this code
// never frees it.
struct SettingsSceneBle {
    Submenu* front_menu;
    Submenu* back_menu;
};

struct BleSettings {
    SettingsFrame* frame;
    SettingsSceneBle* scene;
};

/* GUI thread (Ok on the front menu). */
void ble_settings_item_callback(void* context, uint32_t index) {
    settings_frame_post_custom_event(static_cast<BleSettings*>(context)->frame, index);
}

// A null app builds the display-only copy: the items look the same but have no callback.
void ble_settings_items(Submenu* menu, BleSettings* app) {
    SubmenuItemCallback callback = app ? ble_settings_item_callback : nullptr;
    submenu_add_item(menu, "Enable", BleSettingsEventEnable, callback, app);
    submenu_add_item(menu, "Disable", BleSettingsEventDisable, callback, app);
    submenu_add_item(menu, "Forget pairing", BleSettingsEventForget, callback, app);
}

void ble_scene_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    app->scene = static_cast<SettingsSceneBle*>(scene_manager_get_scene_data(app->frame->scene_manager, 0));
    // Widgets are created and freed under the GUI lock because the GUI thread works on the same
    // tree.
    gui_lock(app->frame->gui);
    app->scene->front_menu = submenu_alloc(app->frame->front_scene_window);
    ble_settings_items(app->scene->front_menu, app);
    app->scene->back_menu = submenu_alloc(app->frame->back_scene_window);
    ble_settings_items(app->scene->back_menu, nullptr);
    gui_unlock(app->frame->gui);
}

bool ble_scene_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return settings_frame_leave_on_back(app->frame, event);
    if(event->type != SceneManagerEventTypeCustom) return false;
    // The three operations share one signature, so the event only selects a pointer and the record
    // is opened and closed around a single call. An unknown event leaves the pointer null and
    // returns before the record is opened.
    bool (*call)(Ble*) = nullptr;
    if(event->event == BleSettingsEventEnable) call = settings_services()->ble_start;
    if(event->event == BleSettingsEventDisable) call = settings_services()->ble_stop;
    if(event->event == BleSettingsEventForget) call = settings_services()->ble_forget;
    if(!call) return false;
    auto* ble = static_cast<Ble*>(kivo_record_open(RECORD_BLE));
    bool done = call(ble);
    kivo_record_close(RECORD_BLE);
    if(!done) KIVO_LOG_W(TAG, "BLE refused (event %lu)", static_cast<unsigned long>(event->event));
    // A refusal by the service is logged and returned as false, the same result as for an event
    // that was not handled.
    return done;
}

void ble_scene_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    gui_lock(app->frame->gui);
    submenu_free(app->scene->front_menu);
    submenu_free(app->scene->back_menu);
    gui_unlock(app->frame->gui);
    settings_services()->status_lights_run_preset(app->frame->status_lights, StatusLightsPresetOff, Color{0, 0, 0, 0});
    app->scene = nullptr;
}

const Scene ble_scene = {ble_scene_enter, ble_scene_exit, ble_scene_event, sizeof(SettingsSceneBle)};
// The only scene has index 0, the number used both to fetch its data and to start the frame.
const Scene* const ble_scenes[] = {&ble_scene};

const SettingsFrameConfig ble_frame_config = {
    BLE_SETTINGS_APPID,
    nullptr,
    "Bluetooth",
    SETTINGS_FRAME_QUEUE_SIZE_SMALL,
    ble_scenes,
    1,
    false,
    true,
    nullptr,
};

} // namespace

extern "C" int32_t ble_settings_entry(void* context) {
    if(context) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(context);
        kivo_string_set_str(descriptor->front_title, "Bluetooth");
        kivo_string_set_str(descriptor->back_title, "Bluetooth");
        kivo_string_set_str(descriptor->front_icon, BLE_SETTINGS_ASSETS "/images/ble_front_8x8.bin");
        kivo_string_set_str(descriptor->back_icon, BLE_SETTINGS_ASSETS "/images/ble_back_12x12.bin");
        return 0;
    }
    // The app struct sits on this stack and its address is handed to the frame and the menu
    // callbacks, so the frame must be freed before this function returns.
    BleSettings app = {};
    app.frame = settings_frame_alloc(&ble_frame_config, &app);
    settings_frame_run(app.frame, 0);
    settings_frame_free(app.frame);
    return 0;
}
