#pragma once
/* The built-in co-processor in the simulator: wiring to the board and the
 * control commands that act on it. */
#include "copro.h"
#include "copro_input.h"
#include "copro_ble.h"
#include "copro_console.h"
#include "copro_wifi.h"
#include "copro_matter.h"
#include "copro_keystore.h"

namespace copro {

struct BuiltinOptions {
    Config config;
    uint8_t switch_position = InputSwitchPositionVorn;
    WifiOptions wifi;
    MatterOptions matter;
    BleOptions ble;
    /* The user-data area (key store) across runs; empty: in memory only. */
    std::string user_data_file;
    /* Where the boot loader keeps the images it installs; empty: no boot
     * loader line. */
    std::string image_dir;
};

/* A co-processor with every channel module built so far, wired to the
 * board's USART1 and lines (and, with an image folder, its boot loader to the
 * board's boot line); more modules may be added before it starts. */
std::unique_ptr<Copro> make_builtin(BuiltinOptions options = {});
/* The same, running. */
std::unique_ptr<Copro> start_builtin(BuiltinOptions options = {});

/* Adds the channel modules to a co-processor that is not started yet. */
void add_modules(Copro& copro, const BuiltinOptions& options);

/* The Wi-Fi radio of a co-processor made here. */
WifiControlChannel* wifi_of(Copro& copro);
/* The key store of a co-processor made here. */
KeyStore* keystore_of(Copro& copro);

/* The Matter stack of a co-processor made here. */
MatterChannel* matter_of(Copro& copro);

/* "key", "encoder", "switch", "fault", "wifi", "matter" and "ble" of the control interface act on
 * this co-processor until removed. */
void add_ctl_commands(Copro& copro);
void remove_ctl_commands();

} // namespace copro
