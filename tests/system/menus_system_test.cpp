/* The device's own screens in a whole simulator: every switch position
 * starts its application, the apps menu opens the clock, and the
 * supervisor's warnings come and go with the world's conditions. */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

const std::string loader_starting = "[Loader] \033[0mStarting ";

/* The name of the application the loader started last. */
std::string last_started(const std::string& output) {
    size_t at = output.rfind(loader_starting);
    if(at == std::string::npos) return "";
    at += loader_starting.size();
    return output.substr(at, output.find('\r', at) - at);
}

/* Waits until the loader has started one more application than `before`. */
std::string next_started(SimProcess& sim, size_t before) {
    if(!sim.wait_for_count(loader_starting, before + 1)) return "";
    return last_started(sim.output());
}

/* Taps a key until `text` shows in the log: a key that arrives before its
 * screen is set up changes nothing, so the tap is repeated (bounded). */
bool tap_until(SimProcess& sim, const std::string& socket, const std::string& key, const std::string& text) {
    for(int attempt = 0; attempt < 40; attempt++) {
        if(run_ctl(socket, "key tap " + key).status != 0) return false;
        if(sim.wait_for(text, 500)) return true;
    }
    return false;
}

size_t started_count(const SimProcess& sim) {
    size_t count = 0;
    for(size_t at = sim.output().find(loader_starting); at != std::string::npos;
        at = sim.output().find(loader_starting, at + 1)) {
        count++;
    }
    return count;
}

TEST(MenusSystem, EverySwitchPositionStartsItsApplication) {
    std::string dir = make_temp_dir();
    std::string socket = dir + "/ctl.sock";
    SimProcess sim({"--sdcard", dir + "/sd", "--ctl-socket", socket, "--no-keys", "--switch", "3"});
    ASSERT_TRUE(sim.wait_for(loader_starting + "Power On\r\n")) << sim.output();
    // A fresh card has no first-run marker: the power-on screen waits for Start.
    ASSERT_TRUE(tap_until(sim, socket, "start", loader_starting + "AppsMenu\r\n")) << sim.output();
    EXPECT_EQ(sim.output().find("Application \"power_on\" not found"), std::string::npos);

    // Ok leaves the title card for the menu, Ok again opens the clock, Back ends it.
    ASSERT_TRUE(tap_until(sim, socket, "ok", loader_starting + "Clock\r\n")) << sim.output();
    size_t before = started_count(sim);
    run_ctl(socket, "key tap back");
    EXPECT_EQ(next_started(sim, before), "AppsMenu") << sim.output();

    struct Position {
        const char* name;
        const char* application;
    };
    const Position positions[] = {
        {"settings", "Settings menu"},
        {"off", "Software Power Off"},
        {"apps", "AppsMenu"},
    };
    for(const Position& position : positions) {
        before = started_count(sim);
        EXPECT_EQ(run_ctl(socket, std::string("switch ") + position.name).status, 0);
        EXPECT_EQ(next_started(sim, before), position.application) << position.name << "\n" << sim.output();
    }
    // The focus positions start the focus application, or show why it could not start.
    for(const char* name : {"vorn", "status"}) {
        before = started_count(sim);
        EXPECT_EQ(run_ctl(socket, std::string("switch ") + name).status, 0);
        std::string started = next_started(sim, before);
        EXPECT_TRUE(started == "Vorn" || started == "Message") << name << ": " << started << "\n" << sim.output();
    }
    EXPECT_EQ(sim.output().find("Application \"apps_menu\" not found"), std::string::npos);
}

TEST(MenusSystem, CriticalBatteryCountsDownAndPowersOff) {
    std::string dir = make_temp_dir();
    std::string socket = dir + "/ctl.sock";
    SimProcess sim({"--sdcard", dir + "/sd", "--ctl-socket", socket, "--no-keys", "--switch", "3"});
    ASSERT_TRUE(sim.wait_for("[Supervisor] \033[0mAll partitions are OK")) << sim.output();
    EXPECT_EQ(run_ctl(socket, "battery 2").status, 0);
    ASSERT_TRUE(sim.wait_for("[Supervisor] \033[0mBattery critical warning received", 60000)) << sim.output();
    // Thirty seconds later the device turns itself off (no USB: nothing refuses).
    ASSERT_TRUE(sim.wait_for("[Supervisor] \033[0mBattery critical timeout reached", 60000)) << sim.output();
    EXPECT_EQ(sim.output().find("Power off failed"), std::string::npos);
}

TEST(MenusSystem, CorruptVolumeShowsThePartitionWarningAndOkRecoversIt) {
    std::string dir = make_temp_dir();
    std::string socket = dir + "/ctl.sock";
    std::string card = dir + "/sd";
    {
        SimProcess first({"--sdcard", card, "--ctl-socket", socket, "--no-keys"});
        ASSERT_TRUE(first.wait_for("[Supervisor] \033[0mAll partitions are OK")) << first.output();
        first.stop();
    }
    // The main volume's file system is gone (its folder on the card).
    std::filesystem::remove_all(card + "/ext");
    SimProcess sim({"--sdcard", card, "--ctl-socket", socket, "--no-keys"});
    ASSERT_TRUE(sim.wait_for("[E][Supervisor] \033[0mExternal partition not found")) << sim.output();
    ASSERT_TRUE(tap_until(sim, socket, "ok", "[Supervisor] \033[0mFormatting external partition...")) << sim.output();
    ASSERT_TRUE(sim.wait_for("[Supervisor] \033[0mExternal partition formatted successfully")) << sim.output();
    ASSERT_TRUE(sim.wait_for("[Supervisor] \033[0mRebooting...")) << sim.output();
    // The device comes back with both volumes.
    ASSERT_TRUE(sim.wait_for("[Supervisor] \033[0mAll partitions are OK")) << sim.output();
    EXPECT_TRUE(std::filesystem::is_directory(card + "/ext"));
}

TEST(MenusSystem, BadFramesOnTheLinkShowTheIntercomWarning) {
    std::string dir = make_temp_dir();
    std::string socket = dir + "/ctl.sock";
    SimProcess sim({"--sdcard", dir + "/sd", "--ctl-socket", socket, "--no-keys", "--switch", "4"});
    ASSERT_TRUE(sim.wait_for("[Supervisor] \033[0mAll partitions are OK")) << sim.output();
    ASSERT_TRUE(sim.wait_for("[917] in sync")) << sim.output();
    EXPECT_EQ(run_ctl(socket, "fault crc").status, 0);
    ASSERT_TRUE(sim.wait_for("[E][Supervisor] \033[0mIntercom error received: Corrupted frame received\r\n"))
        << sim.output();
}

} // namespace
