/*
 * Declares a table of function pointers to the audio, display, status light, desktop, Wi-Fi,
 * Matter, power, Bluetooth and updater services. A caller fetches the table with
 * settings_services() and calls through a slot, passing the service handle it holds itself. A
 * swapped table therefore takes effect at the next fetch, while a caller that kept the old pointer
 * goes on using the old table.
 */
#pragma once
/* The service calls the settings applications make, gathered in one table
 * so that tests can stand in for the services. The default table calls the
 * services themselves. */
#include <audio.h>
#include <back_display.h>
#include <ble.h>
#include <desktop.h>
#include <front_display.h>
#include <matter.h>
#include <power.h>
#include <status_lights.h>
#include <updater.h>
#include <wifi.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The default table is initialised by position, so a slot added, moved or removed here needs the
   same change at the same place there. */
typedef struct {
    /* A fraction, not a percentage: VolumeModel turns 45 percent into 0.45 and back. */
    float (*audio_get_volume)(Audio* audio);
    void (*audio_set_volume)(Audio* audio, float volume);
    bool (*audio_play_file)(Audio* audio, const char* file_name);
    void (*front_display_set_brightness)(FrontDisplaySrv* srv, uint8_t brightness);
    void (*back_display_set_brightness)(BackDisplaySrv* srv, uint8_t brightness);
    uint8_t (*back_display_get_brightness)(BackDisplaySrv* srv);
    void (*status_lights_set_brightness)(StatusLights* lights, uint8_t brightness);
    void (*status_lights_run_preset)(StatusLights* lights, StatusLightsPreset preset, Color color);
    bool (*desktop_replace_current_app)(Desktop* desktop, const char* name, const char* args);
    WifiStatus (*wifi_get_info)(Wifi* wifi, WifiInfo* info);
    KivoState* (*wifi_get_state)(Wifi* wifi);
    WifiStatus (*wifi_disconnect)(Wifi* wifi);
    KivoPubSub* (*matter_get_pubsub)(Matter* matter);
    /* Takes the result first and the service second, the reverse of wifi_get_info. */
    void (*matter_commissioned_fabrics)(MatterCommissionedFabrics* result, Matter* matter);
    size_t (*matter_enable_commissioning)(Matter* matter, KivoString* qr_code, KivoString* manual_code);
    bool (*matter_factory_reset)(Matter* matter);
    void (*power_reboot)(Power* power, PowerRebootMode mode);
    /* The three Bluetooth slots share one signature, so the compiler accepts them in the wrong
       order. */
    bool (*ble_start)(Ble* ble);
    bool (*ble_stop)(Ble* ble);
    bool (*ble_forget)(Ble* ble);
    UpdaterStatus (*updater_session_start)(Updater* updater);
    void (*updater_session_stop)(Updater* updater);
    UpdaterStatus (*updater_download)(Updater* updater, const char* url, const char* path, bool do_wait);
    UpdaterStatus (*updater_verify_bundle_sha)(Updater* updater, const char* tar_path, const char* sha, bool do_wait);
    UpdaterStatus (*updater_unpack)(
        Updater* updater, const char* tar_path, const char* staging_path, KivoString* manifest_path_out, bool do_wait);
    UpdaterStatus (*updater_installation_prepare)(Updater* updater, const char* manifest_path, bool do_wait);
    UpdaterStatus (*updater_installation_apply)(Updater* updater, bool do_wait);
    UpdaterStatus (*updater_check_for_update)(Updater* updater);
    KivoState* (*updater_get_update_state)(Updater* updater);
    KivoState* (*updater_get_check_state)(Updater* updater);
    void (*updater_get_check_info)(Updater* updater, UpdateCheckInfo* info);
    /* The one slot that takes no service handle. */
    const char* (*updater_get_active_version)(void);
} SettingsServices;

/* The table in use. */
const SettingsServices* settings_services(void);
/* Tests: another table; none restores the services. */
void settings_services_set(const SettingsServices* services);

#ifdef __cplusplus
}
#endif
