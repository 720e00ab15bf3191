#pragma once
/* `plumo-ctl shell`: the device's shell in this terminal. */

namespace ctl {

/* Arguments after "shell"; returns the exit status. */
int shell_main(int argc, char** argv);

} // namespace ctl
