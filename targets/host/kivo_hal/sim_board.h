#pragma once
/* Configuration of the simulated board, set by the simulator entry (and by
 * tests) before the firmware starts. Host-side only. */
#include <string>
#include <vector>

namespace sim {

struct BoardConfig {
    std::string state_dir = "./sdcard"; // SD card folder; also holds the retained record
    std::string log_file;               // empty: the terminal
    bool halt_on_crash = false;
    bool set_debug_flag = false;        // set the retained Debug flag at start         // keep a crashed device halted instead of the watchdog reset
    std::vector<std::string> argv;      // for re-executing the firmware on reset
    void (*before_exit)(void) = nullptr; // runs before a reset or power-off ends the process
    std::string defaults_dir;           // default card content (ext/, bkp/) written onto a fresh card
    bool write_defaults = false;        // write the defaults also onto a card that has files
};

BoardConfig& board_config();

/* Puts the simulated chips on their buses (once; later calls do nothing). */
void board_devices_init();

} // namespace sim
