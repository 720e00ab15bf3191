/*
 * Starts the Wi-Fi settings, or only describes them for a menu, depending on whether the entry
 * gets a descriptor. When run, it ties together a frame, which shows the scenes, and a model,
 * whose updates are posted to the frame as events. The app struct lives on the entry's stack and
 * is the context of both, so both are gone before it returns.
 */
#include "wifi_settings_i.h"

#include <settings_menu.h>

namespace {

/* The Wi-Fi service's thread: the event only asks to look at the state again,
 * so a full queue (which already holds one) drops it rather than waiting. */
void wifi_settings_state_callback(WifiModelState state, void* context) {
    KIVO_UNUSED(state);
    // The state is not passed on, because the scenes read the model when they handle the event and
    // so show the newest one.
    settings_frame_post_custom_event(static_cast<WifiSettingsApp*>(context)->frame, WifiSettingsEventStateChanged);
}

const SettingsFrameConfig wifi_frame_config = {
    WIFI_SETTINGS_APPID,
    nullptr,
    "Wi-Fi",
    SETTINGS_FRAME_QUEUE_SIZE_SMALL,
    wifi_settings_scenes,
    WifiSceneCount,
    false,
    false,
    nullptr,
};

// Opens a model just for one reading and needs no callback, so the icons show the state at the
// time of the call.
void wifi_settings_describe(SettingsAppDescriptor* descriptor) {
    kivo_string_set_str(descriptor->front_title, "Wi-Fi");
    kivo_string_set_str(descriptor->back_title, "Wi-Fi");
    WifiModel* model = wifi_model_alloc();
    WifiModelState state = wifi_model_get_state(model);
    wifi_model_free(model);
    // The error pictures stand for WifiModelStateDisconnected; the other two states replace them
    // below.
    const char* front = WIFI_SETTINGS_ASSETS "/images/wifi_front_error_8x8.bin";
    const char* back = WIFI_SETTINGS_ASSETS "/images/wifi_back_error_12x12.bin";
    if(state == WifiModelStateConnected) {
        front = WIFI_SETTINGS_ASSETS "/images/wifi_front_ok_8x8.bin";
        back = WIFI_SETTINGS_ASSETS "/images/wifi_back_ok_12x12.bin";
    } else if(state == WifiModelStateNotConfigured) {
        front = WIFI_SETTINGS_ASSETS "/images/wifi_front_gray_8x8.bin";
        back = WIFI_SETTINGS_ASSETS "/images/wifi_back_12x12.bin";
    }
    kivo_string_set_str(descriptor->front_icon, front);
    kivo_string_set_str(descriptor->back_icon, back);
}

} // namespace

extern "C" int32_t wifi_settings_entry(void* context) {
    if(context) {
        wifi_settings_describe(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    WifiSettingsApp app = {};
    app.frame = settings_frame_alloc(&wifi_frame_config, &app);
    // Needs the frame, so it is filled after the frame exists. Scenes register its address with
    // the frame.
    app.ok_key = {app.frame, WifiSettingsEventOk};
    app.model = wifi_model_alloc();
    // Set before the first scene is chosen, so a change after that reading still posts an event.
    wifi_model_set_state_callback(app.model, wifi_settings_state_callback, &app);
    uint32_t first = wifi_model_get_state(app.model) == WifiModelStateNotConfigured ? WifiSceneNotConnected : WifiSceneState;
    settings_frame_run(app.frame, first);
    // The frame first (its scene reads the model), then the model.
    wifi_model_set_state_callback(app.model, nullptr, nullptr);
    // Clearing the callback above waited for a running one to end, so no update can post to the
    // freed frame.
    settings_frame_free(app.frame);
    wifi_model_free(app.model);
    return 0;
}
