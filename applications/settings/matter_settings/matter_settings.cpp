/*
 * Runs the smart home application: opens the Matter and power services, starts the Wi-Fi poller
 * and hands control to the settings frame until its event loop stops. Commissioning progress
 * arrives on the Matter service's thread and is queued; the routing function then turns it into a
 * scene change on the application thread, before the current scene sees it. Two helpers for the
 * scenes decide whether Back leaves the application and whether the link is up for pairing.
 */
#include "matter_settings_i.h"

#include <settings_menu.h>

#define TAG "MatterSettings"

namespace {

/* The Matter service's thread: commissioning progress becomes an event. */
void matter_settings_matter_callback(const void* message, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    const auto* event = static_cast<const MatterEvent*>(message);
    if(event->type != MatterEventTypeCommissioning) return;
    // Waits for room in the queue, so a progress step is not dropped while the application is
    // busy. The status number serves unchanged as the event number.
    settings_frame_send_custom_event(app->frame, event->commission_status);
}

/* Application thread, before the scenes: commissioning takes over the screen. */
bool matter_settings_route_event(SettingsFrame* frame, uint32_t event, void* context) {
    KIVO_UNUSED(context);
    switch(event) {
    case MatterSettingsEventCommissionStarted:
        KIVO_LOG_I(TAG, "Commissioning started");
        scene_manager_replace_current_scene(frame->scene_manager, MatterSettingsSceneCommissionStart);
        return true;
    case MatterSettingsEventCommissionComplete:
        KIVO_LOG_I(TAG, "Commissioning complete");
        scene_manager_replace_current_scene(frame->scene_manager, MatterSettingsSceneCommissionDone);
        return true;
    case MatterSettingsEventCommissionFailed:
        KIVO_LOG_I(TAG, "Commissioning failed");
        scene_manager_replace_current_scene(frame->scene_manager, MatterSettingsSceneCommissionFail);
        return true;
    case MatterSettingsEventWifiNeeded:
        // Pushed instead of replacing, so the pairing scene stays below and is entered again when
        // Wi-Fi comes up.
        scene_manager_next_scene(frame->scene_manager, MatterSettingsSceneConnectWifi);
        return true;
    default:
        return false;
    }
}

const SettingsFrameConfig matter_frame_config = {
    MATTER_SETTINGS_APPID,
    "SETTINGS",
    "SMART HOME",
    SETTINGS_FRAME_QUEUE_SIZE,
    matter_settings_scenes,
    MatterSettingsSceneCount,
    false,
    false,
    matter_settings_route_event,
};

} // namespace

bool matter_settings_exit_if_last(MatterSettings* app) {
    SceneManager* manager = app->frame->scene_manager;
    // False only with another scene above the main menu. Once the pairing scene has replaced the
    // main menu, the menu is no longer in the history and Back leaves the application.
    if(scene_manager_get_current_scene(manager) && scene_manager_get_current_scene_id(manager) != MatterSettingsSceneMain &&
       scene_manager_has_previous_scene(manager, MatterSettingsSceneMain)) {
        return false;
    }
    settings_frame_leave(app->frame);
    return true;
}

bool matter_settings_check_wifi_connectivity(MatterSettings* app) {
    if(wifi_poller_get_state(app->wifi_poller) & WifiPollerStateLinkUp) return true;
    settings_frame_send_custom_event(app->frame, MatterSettingsEventWifiNeeded);
    return false;
}

extern "C" int32_t matter_settings_entry(void* context) {
    if(context) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(context);
        kivo_string_set_str(descriptor->front_title, "Smart home");
        kivo_string_set_str(descriptor->back_title, "SMART HOME");
        kivo_string_set_str(descriptor->front_icon, MATTER_SETTINGS_ASSETS "/images/house_front_7x7.bin");
        kivo_string_set_str(descriptor->back_icon, MATTER_SETTINGS_ASSETS "/images/house_back_12x12.bin");
        return 0;
    }
    MatterSettings app = {};
    // The frame comes first, since the Matter callback sends into its queue as soon as the
    // subscription exists.
    app.frame = settings_frame_alloc(&matter_frame_config, &app);
    app.matter = static_cast<Matter*>(kivo_record_open(RECORD_MATTER));
    app.power = static_cast<Power*>(kivo_record_open(RECORD_POWER));
    app.subscription =
        kivo_pubsub_subscribe(settings_services()->matter_get_pubsub(app.matter), matter_settings_matter_callback, &app);
    app.wifi_poller = wifi_poller_alloc();
    settings_frame_run(app.frame, MatterSettingsSceneMain);
    // No more events into the frame's queue once it goes.
    kivo_pubsub_unsubscribe(settings_services()->matter_get_pubsub(app.matter), app.subscription);
    settings_frame_free(app.frame);
    // Freed after the frame, because freeing the frame runs the current scene's exit, and the
    // connect scene's exit still calls the poller.
    wifi_poller_free(app.wifi_poller);
    kivo_record_close(RECORD_POWER);
    kivo_record_close(RECORD_MATTER);
    return 0;
}
