#pragma once
/* Control commands of the simulated board's chips: light, battery, USB,
 * charger, and the world's "status" answer. */

namespace sim::ctl {

void add_board_commands();
void remove_board_commands();

} // namespace sim::ctl
