/* The desktop's transition overlay on a running simulator: moving the
 * switch through the control interface darkens the front panel (the black
 * fade, then the mask's wipe) and gives it back afterwards. No applications
 * exist in this build yet: each start is refused, which still runs the whole
 * transition (the overlay is hidden when the refusal has been handled). */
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
    SimProcess sim({"--sdcard", dir, "--ctl-socket", socket, "--no-keys", "--switch", "0", "--wifi-http-port", "0",
                    "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0", "--usb-shell-port", "0"});
    ASSERT_TRUE(sim.wait_for("[E][Desktop] \033[0mCannot show: Application \"message\" not found\r\n")) << sim.output();

    // The test screen's animation, as it looks without the overlay; wait for its first frames.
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
    // Positions whose application is refused, so that each move leaves a line to wait for.
    const Move moves[] = {{"apps", "apps_menu"}, {"settings", "settings_menu"}};
    long long least_during = least_before;
    size_t pictures = 0;
    for(size_t round = 0; round < 4 * std::size(moves) && least_during * 2 >= least_before; round++) {
        const Move& move = moves[round % std::size(moves)];
        std::string refusal = std::string("Application \"") + move.app + "\" not found";
        size_t refused = 0;
        for(size_t at = 0; (at = sim.output().find(refusal, at)) != std::string::npos; at++) refused++;
        ASSERT_EQ(run_ctl(socket, std::string("switch ") + move.position).status, 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
        while(std::chrono::steady_clock::now() < until) {
            long long lit = shot(socket, dir);
            ASSERT_GE(lit, 0);
            least_during = std::min(least_during, lit);
            pictures++;
        }
        ASSERT_TRUE(sim.wait_for_count(refusal, refused + 1))
            << sim.output();
    }
    // Covered: most of the animation's LEDs went dark.
    EXPECT_LT(least_during * 2, least_before)
        << pictures << " pictures, least lit " << least_during << ", before " << least_before;

    // Afterwards the animation shows again.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    long long after = 0;
    for(int i = 0; i < 5; i++) {
        after = std::max(after, shot(socket, dir));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_GE(after * 10, least_before * 9) << "the panel stayed dark: " << after << " against " << least_before;
    EXPECT_EQ(sim.output().find("CRASH"), std::string::npos) << sim.output();
}
