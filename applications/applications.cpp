/* The tables hold a row for each piece of code that exists in this build,
 * in the order the start-up and the menus rely on. */
#include "applications.h"

#include <storage/storage.h>
#include <storage/storage_cli.h>
#include <input.h>
#include <loader.h>
#include <intercom.h>
#include <network.h>
#include <usb_network.h>
#include <vorn_timer.h>
#include <web_server.h>
#include <wifi.h>
#include <wifi_cli.h>

extern "C" {

const OrvanInternalApplication ORVAN_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, OrvanInternalApplicationFlagDefault},
    {usb_srv, "USBSrv", "usb_srv", 4096, OrvanInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, OrvanInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, OrvanInternalApplicationFlagDefault},
    {wifi_srv, "WifiSrv", "wifi", 4096, OrvanInternalApplicationFlagDefault},
    {loader_srv, "LoaderSrv", "loader", 2048, OrvanInternalApplicationFlagDefault},
    {vorn_timer_srv, "VornTimer", "vorn_timer", 2048, OrvanInternalApplicationFlagDefault},
    {web_srv_start, "WebSrv", "web_server", 8192, OrvanInternalApplicationFlagDefault},
};
const size_t ORVAN_SERVICES_COUNT = KIVO_COUNT_OF(ORVAN_SERVICES);

const OrvanInternalApplication ORVAN_SYSTEM_APPS[] = {
    {nullptr, nullptr, nullptr, 0, 0},
};
const size_t ORVAN_SYSTEM_APPS_COUNT = 0;

const OrvanInternalApplication ORVAN_APPS[] = {
    {nullptr, nullptr, nullptr, 0, 0},
};
const size_t ORVAN_APPS_COUNT = 0;

const OrvanInternalApplication ORVAN_DEBUG_APPS[] = {
    {nullptr, nullptr, nullptr, 0, 0},
};
const size_t ORVAN_DEBUG_APPS_COUNT = 0;

const OrvanInternalApplication ORVAN_SETTINGS_APPS[] = {
    {nullptr, nullptr, nullptr, 0, 0},
};
const size_t ORVAN_SETTINGS_APPS_COUNT = 0;

const OrvanInternalOnStartHook ORVAN_ON_SYSTEM_START[] = {
    network_on_system_start,
};
const size_t ORVAN_ON_SYSTEM_START_COUNT = KIVO_COUNT_OF(ORVAN_ON_SYSTEM_START);

const OrvanInternalCommandApplication ORVAN_CLI_COMMANDS[] = {
    {storage_command, "storage", 2048, 0},
    {input_cli_command, "input", 2048, 0},
    {wifi_cli_command, "wifi", 4096, 0},
};
const size_t ORVAN_CLI_COMMANDS_COUNT = KIVO_COUNT_OF(ORVAN_CLI_COMMANDS);

const char ORVAN_AUTORUN_APP_NAME[] = "";

} // extern "C"
