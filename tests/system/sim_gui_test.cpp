// The GUI on a booted simulator: the test screen's animation moves on the
// front panel and a key reaches the back panel, seen through plumo-ctl's
// pictures of the panel models.
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SimGui : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        socket = dir + "/ctl.sock";
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--sdcard", dir, "--no-keys", "--ctl-socket", socket});
        ASSERT_TRUE(sim->wait_for("Startup complete")) << sim->output();
    }
    int ctl(const std::string& args) {
        std::string command = std::string(PLUMO_CTL_PATH) + " --socket " + socket + " " + args + " > /dev/null";
        return std::system(command.c_str());
    }
    /* A picture of the panel, taken once it is no longer blank. */
    std::string shot(const char* panel, const std::string& name) {
        std::string path = dir + "/" + name + ".png";
        EXPECT_EQ(ctl(std::string("screenshot ") + panel + " " + path), 0);
        return read_file(path);
    }
    std::string dir, socket;
    std::unique_ptr<SimProcess> sim;
};

TEST_F(SimGui, AnimationPlaysOnTheFrontAndKeysReachTheBack) {
    // The first frames need the GUI, the card and the animation: allow them a moment.
    std::string front_a, front_b;
    bool moving = false;
    for(int i = 0; i < 50 && !moving; i++) {
        front_a = shot("front", "front_a");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        front_b = shot("front", "front_b");
        moving = !front_a.empty() && !front_b.empty() && front_a != front_b;
    }
    EXPECT_TRUE(moving) << "the front panel did not change";

    std::string before = shot("back", "back_before");
    ASSERT_EQ(ctl("key tap ok"), 0);
    bool changed = false;
    for(int i = 0; i < 50 && !changed; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        changed = shot("back", "back_after") != before;
    }
    EXPECT_TRUE(changed) << "the key did not reach the test screen";
    EXPECT_EQ(sim->output().find("CRASH"), std::string::npos) << sim->output();
}

} // namespace
