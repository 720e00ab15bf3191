/* The tables hold a row for each piece of code that exists in this build,
 * in the order the start-up and the menus rely on. */
#include "applications.h"

#include <storage/storage.h>
#include <storage/storage_cli.h>
#include <audio.h>
#include <ble.h>
#include <device_name.h>
#include <back_display.h>
#include <front_display.h>
#include <gui.h>
#include <lottie.h>
#include <input.h>
#include <loader.h>
#include <loader_cli.h>
#include <intercom.h>
#include <network.h>
#include <light_sensor.h>
#include <power.h>
#include <status_lights.h>
#include <sntp.h>
#include <usb_network.h>
#include <vorn_timer.h>
#include <cli_commands.h>
#include <cli_intercom.h>
#include <cli_socket.h>
#include <wifi.h>
#include <wifi_cli.h>
#include <desktop.h>
#include <web_server.h>
#include <canvas_app.h>
#include <tar_cli.h>
#include <fetch_cli.h>
#include <power_on.h>
#include <soft_off.h>
#include <message.h>
#include <apps_menu.h>
#include <settings_menu.h>
#include <clock.h>
#include <status_bar.h>
#include <supervisor.h>
#include <matter.h>
#include <vorn_app.h>
#include <ble_settings.h>
#include <wifi_settings.h>
#include <matter_settings.h>
#include <sound_settings.h>
#include <brightness_settings.h>
#include <fw_update.h>
#include <debug_app_list.h>
#include <updater.h>
#include <tls_crypto_client.h>
#include <mqtt_client.h>
#include <crypto_backup_client.h>

extern "C" {

const OrvanInternalApplication ORVAN_SERVICES[] = {
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048, OrvanInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, OrvanInternalApplicationFlagDefault},
    {usb_srv, "USBSrv", "usb_srv", 4096, OrvanInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, OrvanInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, OrvanInternalApplicationFlagDefault},
    {supervisor_start, "Supervisor", "supervisor", 4096, OrvanInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, OrvanInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, OrvanInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, OrvanInternalApplicationFlagDefault},
    {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024, OrvanInternalApplicationFlagDefault},
    {audio_srv, "AudioSrv", "audio", 2048, OrvanInternalApplicationFlagDefault},
    {wifi_srv, "WifiSrv", "wifi", 4096, OrvanInternalApplicationFlagDefault},
    {loader_srv, "LoaderSrv", "loader", 2048, OrvanInternalApplicationFlagDefault},
    {status_lights_srv, "StatusLightsSrv", "status_lights", STATUS_LIGHTS_SRV_STACK_SIZE, OrvanInternalApplicationFlagDefault},
    {ble_srv, "BleSrv", "ble", 2048, OrvanInternalApplicationFlagDefault},
    {sntp_srv, "SntpSrv", "sntp", SNTP_SRV_STACK_SIZE, OrvanInternalApplicationFlagDefault},
    {mqtt_client_start, "MqttClientSrv", "mqtt_client", 8192, OrvanInternalApplicationFlagDefault},
    {web_srv_start, "WebSrv", "web_server", 8192, OrvanInternalApplicationFlagDefault},
    {vorn_timer_srv, "VornTimer", "vorn_timer", 2048, OrvanInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, OrvanInternalApplicationFlagDefault},
    {lottie_srv, "LottieSrv", "lottie", 32768, OrvanInternalApplicationFlagDefault},
    {status_bar_srv, "StatusBarSrv", "status_bar", 2048, OrvanInternalApplicationFlagDefault},
    {desktop_srv, "DesktopSrv", "desktop", 8192, OrvanInternalApplicationFlagDefault},
    {matter_srv, "MatterSrv", "matter", 4096, OrvanInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 4096, OrvanInternalApplicationFlagDefault},
};
// Taken from the array itself, so a new row needs no second edit. In C++ a const at namespace
// scope has internal linkage unless an extern declaration came before it; the one in
// applications.h is what lets other files link to this symbol.
const size_t ORVAN_SERVICES_COUNT = KIVO_COUNT_OF(ORVAN_SERVICES);

const OrvanInternalApplication ORVAN_SYSTEM_APPS[] = {
    {soft_off_app, "Software Power Off", "soft_off", 2048, OrvanInternalApplicationFlagDefault},
    {power_on_app, "Power On", "power_on", 2048, OrvanInternalApplicationFlagDefault},
    {message_app, "Message", "message", 2048, OrvanInternalApplicationFlagDefault},
    {apps_menu_app, "AppsMenu", "apps_menu", 2048, OrvanInternalApplicationFlagDefault},
    {settings_app, "Settings menu", "settings_menu", 4096, OrvanInternalApplicationFlagDefault},
};
const size_t ORVAN_SYSTEM_APPS_COUNT = KIVO_COUNT_OF(ORVAN_SYSTEM_APPS);

const OrvanInternalApplication ORVAN_APPS[] = {
    {vorn_app, "Vorn", "vorn", 4096, OrvanInternalApplicationFlagDefault},
    {clock_app, "Clock", "clock", 2048, OrvanInternalApplicationFlagDefault},
    {canvas_app, "Canvas", "canvas", 2048, OrvanInternalApplicationFlagDefault},
};
const size_t ORVAN_APPS_COUNT = KIVO_COUNT_OF(ORVAN_APPS);

const OrvanInternalApplication ORVAN_DEBUG_APPS[] = {
    {nullptr, nullptr, nullptr, 0, 0},
};
const size_t ORVAN_DEBUG_APPS_COUNT = 0;

const OrvanInternalApplication ORVAN_SETTINGS_APPS[] = {
    {ble_settings_entry, "Ble settings", "ble_settings", 4096, OrvanInternalApplicationFlagDefault},
    {wifi_settings_entry, "Wifi settings", "wifi_settings", 4096, OrvanInternalApplicationFlagDefault},
    {matter_settings_entry, "Matter settings", "matter_settings", 4096, OrvanInternalApplicationFlagDefault},
    {sound_settings_entry, "Sound settings", "sound_settings", 4096, OrvanInternalApplicationFlagDefault},
    {brightness_settings_entry, "Brightness settings", "brightness_settings", 4096, OrvanInternalApplicationFlagDefault},
    {fw_update_entry, "Firmware update", "fw_update", 4096, OrvanInternalApplicationFlagDefault},
    {debug_app_list_entry, "Debug app list", "debug_app_list", 4096, OrvanInternalApplicationFlagDefault},
};
const size_t ORVAN_SETTINGS_APPS_COUNT = KIVO_COUNT_OF(ORVAN_SETTINGS_APPS);

const OrvanInternalOnStartHook ORVAN_ON_SYSTEM_START[] = {
    cli_on_system_start,
    tls_crypto_client_init,
    network_on_system_start,
    cli_socket_on_system_start,
    device_name_startup,
};
const size_t ORVAN_ON_SYSTEM_START_COUNT = KIVO_COUNT_OF(ORVAN_ON_SYSTEM_START);

const OrvanInternalCommandApplication ORVAN_CLI_COMMANDS[] = {
    {storage_command, "storage", 2048, 0},
    {input_cli_command, "input", 2048, 0},
    {cli_command_free_blocks, "free_blocks", 2048, 0},
    {tar_command, "tar", 2048, 0},
    {fetch_command, "fetch", 2048, 0},
    {loader_cli_command, "loader", 2048, 0},
    {power_cli_command, "power", 2048, 0},
    {cli_command_echo, "echo", 2048, 0},
    {crypto_backup_client_command, "crypto_backup", 4096, 0},
    {cli_command_top, "top", 2048, 0},
    {cli_command_log, "log", 2048, 0},
    {matter_cli_command, "matter", 2048, 0},
    {update_cli_command, "update", 2048, 0},
    {cli_command_free, "free", 2048, 0},
    {cli_command_uptime, "uptime", 2048, 0},
    {wifi_cli_command, "wifi", 4096, 0},
};
const size_t ORVAN_CLI_COMMANDS_COUNT = KIVO_COUNT_OF(ORVAN_CLI_COMMANDS);

const char ORVAN_AUTORUN_APP_NAME[] = "";

} // extern "C"
