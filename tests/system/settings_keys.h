#pragma once
/* Opening a settings application from the keys of a running simulator. */
#include "sim_process.h"

#include <cstddef>
#include <string>

/* The settings menu's rows, in its order (the loader's names). */
extern const char* const settings_keys_rows[7];

/* Moves the switch to settings and opens row `target` with the keys: keys that
 * arrive before a screen is up change nothing, so each try is judged by what
 * starts; a wrong row hands back to the menu, which reopens on that row, and
 * the next try moves on from there. False (with the log) when it never got there. */
bool settings_keys_open_row(SimProcess& sim, const std::string& socket, size_t target);

/* Taps a key until `text` shows in the log (bounded). */
bool settings_keys_tap_until(SimProcess& sim, const std::string& socket, const std::string& key, const std::string& text);
