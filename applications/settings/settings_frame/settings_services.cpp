/*
 * Holds the default service table and a pointer to the table in use. Callers load that pointer
 * through settings_services(); a test swaps it with settings_services_set().
 */
#include "settings_services.h"

#include <atomic>

namespace {

// Filled by position, so the entries must keep the field order of SettingsServices.
const SettingsServices settings_services_default = {
    audio_get_volume,
    audio_set_volume,
    audio_play_file,
    front_display_set_brightness,
    back_display_set_brightness,
    back_display_get_brightness,
    status_lights_set_brightness,
    status_lights_run_preset,
    desktop_replace_current_app,
    wifi_get_info,
    wifi_get_state,
    wifi_disconnect,
    matter_get_pubsub,
    matter_commissioned_fabrics,
    matter_enable_commissioning,
    matter_factory_reset,
    power_reboot,
    ble_start,
    ble_stop,
    ble_forget,
    updater_session_start,
    updater_session_stop,
    updater_download,
    updater_verify_bundle_sha,
    updater_unpack,
    updater_installation_prepare,
    updater_installation_apply,
    updater_check_for_update,
    updater_get_update_state,
    updater_get_check_state,
    updater_get_check_info,
    updater_get_active_version,
};

// Atomic, so one thread may swap tables while another loads the pointer.
std::atomic<const SettingsServices*> settings_services_current{&settings_services_default};

} // namespace

extern "C" const SettingsServices* settings_services(void) {
    return settings_services_current.load();
}

extern "C" void settings_services_set(const SettingsServices* services) {
    // Only the pointer is kept: the table must outlive its use. Null selects the default, so
    // settings_services() never answers null.
    settings_services_current.store(services ? services : &settings_services_default);
}
