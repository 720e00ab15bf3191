/* The switch through the control interface, as a person moves it, reaches
 * the desktop of a running simulator. No applications exist in this build
 * yet: each start is refused and the loader's text shows in the log. */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(DesktopSwitch, SwitchMovesAskForTheSwitchApplicationAndRefusalsAreLogged) {
    std::string dir = make_temp_dir();
    std::string socket = dir + "/ctl.sock";
    SimProcess sim({"--sdcard", dir, "--ctl-socket", socket, "--no-keys", "--switch", "0"});
    ASSERT_TRUE(sim.wait_for("[E][Loader] \033[0mStatus [3]: Application \"power_on\" not found\r\n")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Starting Vorn")) << sim.output();
    ASSERT_TRUE(sim.wait_for("[E][Desktop] \033[0mCannot show: Application \"message\" not found\r\n"));

    EXPECT_EQ(run_ctl(socket, "switch apps").status, 0);
    EXPECT_TRUE(sim.wait_for("Status [3]: Application \"apps_menu\" not found")) << sim.output();
    EXPECT_EQ(run_ctl(socket, "switch settings").status, 0);
    EXPECT_TRUE(sim.wait_for("Status [3]: Application \"settings_menu\" not found")) << sim.output();
    // Still alive and still answering.
    EXPECT_EQ(run_ctl(socket, "switch off").status, 0);
    EXPECT_TRUE(sim.wait_for("Status [3]: Application \"soft_off\" not found")) << sim.output();
}
