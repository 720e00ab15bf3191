#pragma once
/* Control commands of the simulated board's chips: light, battery, USB,
 * charger, and the world's "status" answer. */

#include "sim_ctl.h"

#include <string>
#include <vector>

namespace sim::ctl {

void add_board_commands();
/* The power side of "usb plug [PROFILE]" and "usb unplug": the power-delivery source on the cable. */
Reply usb_power_command(const std::vector<std::string>& args);
void remove_board_commands();

} // namespace sim::ctl
