/* The desktop's transition overlay on a running simulator: moving the
 * switch through the control interface darkens the front panel (the black
 * fade, then the mask's wipe) and gives it back afterwards, between the two
 * menus of the switch. */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

long long shot(const std::string& socket, const std::string& dir) {
    std::string path = dir + "/front.png";
    if(run_ctl(socket, "screenshot front '" + path + "'").status != 0) return -1;
    return lit_pixels(path);
}

} // namespace

TEST(DesktopOverlay, SwitchDarkensTheFrontPanelDuringTheTransitionAndGivesItBack) {
    std::string dir = make_temp_dir();
    std::string socket = dir + "/ctl.sock";
    // Port 0: the host forwards take free ports, beside other simulators on this machine.
    sim_card_mark_set_up(dir);
    SimProcess sim({"--sdcard", dir, "--ctl-socket", socket, "--no-keys", "--switch", "3", "--wifi-http-port", "0",
                    "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0", "--usb-shell-port", "0"});
    ASSERT_TRUE(sim.wait_for("[I][Loader] \033[0mStarting AppsMenu\r\n")) << sim.output();

    // The menu's title card, as it looks without the overlay; wait for its first frames.
    std::vector<long long> before;
    for(int i = 0; i < 100 && before.size() < 8; i++) {
        long long lit = shot(socket, dir);
        if(lit > 0) before.push_back(lit);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_EQ(before.size(), 8u) << "no picture of the front panel";
    long long least_before = *std::min_element(before.begin(), before.end());

    // Each move runs one transition: black, then the wipe. A picture takes a
    // while on a busy machine (a third of a second when the cores are shared
    // with other simulators), so up to twelve moves are allowed to catch one.
    struct Move {
        const char* position;
        const char* app;
    };
    const Move moves[] = {{"settings", "Settings menu"}, {"apps", "AppsMenu"}};
    long long least_during = least_before;
    size_t pictures = 0;
    for(size_t round = 0; round < 4 * std::size(moves) && least_during * 2 >= least_before; round++) {
        const Move& move = moves[round % std::size(moves)];
        std::string started = std::string("[I][Loader] \033[0mStarting ") + move.app + "\r\n";
        size_t starts = 0;
        for(size_t at = 0; (at = sim.output().find(started, at)) != std::string::npos; at++) starts++;
        ASSERT_EQ(run_ctl(socket, std::string("switch ") + move.position).status, 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
        while(std::chrono::steady_clock::now() < until) {
            long long lit = shot(socket, dir);
            ASSERT_GE(lit, 0);
            least_during = std::min(least_during, lit);
            pictures++;
        }
        ASSERT_TRUE(sim.wait_for_count(started, starts + 1))
            << sim.output();
    }
    // Covered: most of the animation's LEDs went dark.
    EXPECT_LT(least_during * 2, least_before)
        << pictures << " pictures, least lit " << least_during << ", before " << least_before;

    // Afterwards the title card shows again (its icon has come in after two seconds).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    long long after = 0;
    for(int i = 0; i < 5; i++) {
        after = std::max(after, shot(socket, dir));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_GE(after * 10, least_before * 9) << "the panel stayed dark: " << after << " against " << least_before;
    EXPECT_EQ(sim.output().find("CRASH"), std::string::npos) << sim.output();
}
