/* The device services in the whole simulator, driven through plumo-ctl:
 * light, USB and battery changes and the firmware's reactions in its log. */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {


// Changes to the simulated world are each followed by waits for the firmware's own log lines,
// because plumo-ctl returning does not show that the firmware has reacted. The steps build on each
// other: the return to 5 V at the end means something only after the 9 V mode was reached.
TEST(SimDevices, LightBatteryAndUsbThroughTheControlInterface) {
    std::string dir = make_temp_dir();
    std::string socket = dir + "/ctl.sock";
    SimProcess sim({"--sdcard", dir + "/sd", "--ctl-socket", socket, "--no-keys", "--debug"});
    ASSERT_TRUE(sim.wait_for("[PowerSrv] \033[0mRunning event loop")) << sim.output();
    ASSERT_TRUE(sim.wait_for("[917] in sync")) << sim.output();
    // The default 100 lux settles at level 3; the lights follow automatically.
    ASSERT_TRUE(sim.wait_for("Light level changed: 2 -> 3")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Status lights: preset off colour #000000 alpha 0 brightness 30%")) << sim.output();

    CtlRun light = run_ctl(socket, "light 20000");
    EXPECT_EQ(light.out, "");
    EXPECT_EQ(light.status, 0);
    // Only the end of the line is matched: the level may climb in several steps, and one of them
    // must reach 10.
    ASSERT_TRUE(sim.wait_for("-> 10\r\n")) << sim.output();
    ASSERT_TRUE(sim.wait_for("brightness 90%")) << sim.output();

    run_ctl(socket, "usb plug 9v");
    // Plugging in shows as three stages: the CC line change, the start of USB PD, then the agreed
    // 9 V at 3 A.
    ASSERT_TRUE(sim.wait_for("CC change line:1 level:3")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Initializing USB PD")) << sim.output();
    ASSERT_TRUE(sim.wait_for("USB PD Mode: 9.000V 3.000A")) << sim.output();

    // Read after those waits, so it holds the settled result: 9.000V and 3.000A reappear as 9000
    // mV and 3000 mA, and the brightness is the 90% that followed 20000 lux.
    std::string world = run_ctl(socket, "status").out;
    EXPECT_NE(world.find("lux: 20000.0\n"), std::string::npos) << world;
    EXPECT_NE(world.find("usb: plugged 9v, 9000 mV, 3000 mA, contract 2"), std::string::npos) << world;
    EXPECT_NE(world.find("battery: present"), std::string::npos) << world;
    EXPECT_NE(world.find("lights: preset off colour #000000 alpha 0 brightness 90%"), std::string::npos) << world;

    run_ctl(socket, "battery remove");
    ASSERT_TRUE(sim.wait_for("Battery is not present")) << sim.output();
    run_ctl(socket, "battery insert");
    ASSERT_TRUE(sim.wait_for("Battery is ready")) << sim.output();
    run_ctl(socket, "usb unplug");
    ASSERT_TRUE(sim.wait_for("CC change line:0 level:0")) << sim.output();
    ASSERT_TRUE(sim.wait_for("USB PD Mode: 5.000V 0.500A")) << sim.output();

    // Bad arguments are refused by the tool with the usage.
    CtlRun refused_run = run_ctl(socket, "usb plug 48v");
    std::string refused = refused_run.out;
    // The exact exit code is left open; any non-zero value counts as a refusal.
    EXPECT_NE(refused_run.status, 0);
    EXPECT_NE(refused.find("usage: usb plug [5v|9v|pps|legacy|hrst|9v-cc2] | usb unplug"), std::string::npos) << refused;
    sim.stop();
}

} // namespace
