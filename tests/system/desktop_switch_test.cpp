/* The switch through the control interface, as a person moves it, reaches
 * the desktop of a running simulator, which starts the position's
 * application through the loader. */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(DesktopSwitch, SwitchMovesStartTheSwitchApplication) {
    std::string dir = make_temp_dir();
    std::string socket = dir + "/ctl.sock";
    SimProcess sim({"--sdcard", dir, "--ctl-socket", socket, "--no-keys", "--switch", "2"});
    ASSERT_TRUE(sim.wait_for("[I][Loader] \033[0mStarting Power On\r\n")) << sim.output();
    // Power On holds a fresh device's first-run screen until Start.
    for(int attempt = 0; attempt < 40 && !sim.wait_for("Starting Software Power Off", 500); attempt++) {
        run_ctl(socket, "key tap start");
    }
    ASSERT_NE(sim.output().find("Starting Software Power Off"), std::string::npos) << sim.output();

    EXPECT_EQ(run_ctl(socket, "switch apps").status, 0);
    EXPECT_TRUE(sim.wait_for("[I][Loader] \033[0mStarting AppsMenu\r\n")) << sim.output();
    EXPECT_EQ(run_ctl(socket, "switch settings").status, 0);
    EXPECT_TRUE(sim.wait_for("[I][Loader] \033[0mStarting Settings menu\r\n")) << sim.output();
    // Still alive and still answering.
    EXPECT_EQ(run_ctl(socket, "switch off").status, 0);
    EXPECT_TRUE(sim.wait_for_count("[I][Loader] \033[0mStarting Software Power Off\r\n", 2)) << sim.output();
}
