/* The panels seen from outside: plumo-ctl reads what the simulated glass
 * shows over the control socket and writes screenshots. */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

/* Width and height from a PNG's header, or 0 x 0. */
std::pair<uint32_t, uint32_t> png_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof(header));
    if(!in || header[1] != 'P' || header[2] != 'N' || header[3] != 'G') return {0, 0};
    auto word = [&](int at) {
        return (uint32_t(header[at]) << 24) | (uint32_t(header[at + 1]) << 16) | (uint32_t(header[at + 2]) << 8) |
               header[at + 3];
    };
    return {word(16), word(20)};
}

TEST(SimDisplay, ControlSocketShowsTheGlassAndWritesScreenshots) {
    std::string dir = make_temp_dir();
    std::string socket = dir + "/ctl.sock";
    // Without the test screen, and once the power-on screen's animation has ended with the switch
    // off, the GUI leaves the panels still, so they settle.
    SimProcess sim({"--sdcard", dir + "/sdcard", "--ctl-socket", socket, "--no-keys", "--no-test-screen", "--switch", "2"});
    ASSERT_TRUE(sim.wait_for("Front Display Service started")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Starting Power On")) << sim.output();
    bool ended = false;
    for(int i = 0; i < 100 && !ended; i++) {
        run_ctl(socket, "key tap start");
        ended = sim.wait_for("Starting Software Power Off", 200);
    }
    ASSERT_TRUE(ended) << sim.output();

    CtlRun front;
    for(int i = 0; i < 600; i++) {
        front = run_ctl(socket, "display front");
        if(front.status == 0 && front.out.find("frame front") == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(front.status, 0) << front.out;
    std::istringstream lines(front.out);
    std::string header, row;
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_EQ(header.rfind("frame front ", 0), 0u) << header;
    EXPECT_EQ(row.size(), 72u * 6);

    // Asked with its own generation, an unchanged panel answers briefly (the
    // light sensor's first readings may still change the brightness).
    std::istringstream words(header);
    std::string frame, panel, generation;
    words >> frame >> panel >> generation;
    CtlRun again;
    for(int i = 0; i < 600; i++) {
        again = run_ctl(socket, "display front " + generation);
        if(again.out.rfind("frame front ", 0) != 0) break;
        std::istringstream next(again.out);
        next >> frame >> panel >> generation;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(again.out, "unchanged " + generation + "\n");

    CtlRun shot = run_ctl(socket, "screenshot front " + dir + "/front.png");
    EXPECT_EQ(shot.status, 0) << shot.out;
    EXPECT_EQ(png_size(dir + "/front.png"), std::make_pair(720u, 160u));
    shot = run_ctl(socket, "screenshot back " + dir + "/back.png");
    EXPECT_EQ(shot.status, 0) << shot.out;
    EXPECT_EQ(png_size(dir + "/back.png"), std::make_pair(640u, 320u));
    CtlRun wrong = run_ctl(socket, "screenshot side " + dir + "/side.png");
    EXPECT_NE(wrong.status, 0);
}

} // namespace
