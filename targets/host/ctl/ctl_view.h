#pragma once
/* plumo-ctl's picture commands: "view" draws both panels live in the
 * terminal and sends typed keys to the simulator; "screenshot front|back
 * FILE.png" writes what a panel shows. */
#include <string>
#include <vector>

namespace ctl_view {

/* True when `command` is one of these (then run() handles it). */
bool handles(const std::string& command);
/* Runs it over the connected control socket; returns the exit status. */
int run(int fd, const std::vector<std::string>& args);

} // namespace ctl_view
