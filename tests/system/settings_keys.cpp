/*
 * Drives the settings menu blind: taps go out over the control socket, and the feedback is the
 * loader's start lines in the simulator's log. Opening a row taps its way there, confirms with Ok,
 * then reads which application started and corrects its idea of the selected row. Both retry loops
 * stop after 40 attempts, so keys without effect end in false.
 */
#include "settings_keys.h"

#include "sim_helpers.h"

#include <iterator>

namespace {

const std::string loader_starting = "[Loader] \033[0mStarting ";

std::string last_started(const std::string& output) {
    // The last match wins, so a log ending in "Starting Sound settings\r\n" yields "Sound
    // settings".
    size_t at = output.rfind(loader_starting);
    if(at == std::string::npos) return "";
    at += loader_starting.size();
    return output.substr(at, output.find('\r', at) - at);
}

size_t started_count(const SimProcess& sim) {
    size_t count = 0;
    for(size_t at = sim.output().find(loader_starting); at != std::string::npos;
        at = sim.output().find(loader_starting, at + 1)) {
        count++;
    }
    return count;
}

} // namespace

const char* const settings_keys_rows[7] = {"Ble settings",        "Wifi settings",   "Matter settings", "Sound settings",
                                           "Brightness settings", "Firmware update", "Debug app list"};

bool settings_keys_tap_until(SimProcess& sim, const std::string& socket, const std::string& key, const std::string& text) {
    for(int attempt = 0; attempt < 40; attempt++) {
        if(run_ctl(socket, "key tap " + key).status != 0) return false;
        if(sim.wait_for(text, 500)) return true;
    }
    return false;
}

bool settings_keys_open_row(SimProcess& sim, const std::string& socket, size_t target) {
    if(run_ctl(socket, "switch settings").status != 0) return false;
    if(!sim.wait_for(loader_starting + "Settings menu\r\n")) return false;
    size_t selected = 0;
    for(int attempt = 0; attempt < 40; attempt++) {
        for(size_t i = selected; i < target; i++) run_ctl(socket, "key tap up");
        for(size_t i = target; i < selected; i++) run_ctl(socket, "key tap down");
        // Taken before Ok, because the log keeps earlier starts: with 2 already there, only a
        // third counts as this tap's result.
        size_t before = started_count(sim);
        run_ctl(socket, "key tap ok");
        if(!sim.wait_for_count(loader_starting, before + 1, 500)) {
            // Still on the title card (it took the Ok), or keys lost: again from the top.
            selected = 0;
            continue;
        }
        std::string started = last_started(sim.output());
        if(started == settings_keys_rows[target]) return true;
        // If one of three taps up is lost, row 2 starts instead of 3; selected becomes 2, and
        // after Back the next try needs a single tap up.
        for(size_t i = 0; i < std::size(settings_keys_rows); i++) {
            if(started == settings_keys_rows[i]) selected = i;
        }
        if(!settings_keys_tap_until(sim, socket, "back", loader_starting + "Settings menu\r\n")) return false;
    }
    return false;
}
