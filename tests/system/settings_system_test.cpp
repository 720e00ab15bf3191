/* The settings applications in a whole simulator, driven by its keys: the
 * volume chosen on the Sound screen reaches the audio service's settings
 * file, and the Smart home screens pair the device with the co-processor's
 * simulated Matter controller. */
#include "sim_helpers.h"
#include "sim_process.h"
#include "settings_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string loader_starting = "[Loader] \033[0mStarting ";

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SettingsSystem : public testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        socket = dir + "/ctl.sock";
        sim_card_mark_set_up(dir + "/sd");
    }
    std::vector<std::string> args() {
        return {"--sdcard", dir + "/sd", "--ctl-socket", socket, "--no-keys", "--wifi-http-port", "0",
                "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0", "--usb-shell-port", "0"};
    }
    void open_settings_row(SimProcess& sim, size_t target) {
        ASSERT_TRUE(settings_keys_open_row(sim, socket, target)) << sim.output();
    }
    std::string dir, socket;
};

} // namespace

TEST_F(SettingsSystem, SoundScreenChangesTheAudioSettingsFile) {
    SimProcess sim(args());
    ASSERT_TRUE(sim.wait_for(loader_starting + "Power On\r\n")) << sim.output();
    const std::string file = dir + "/sd/ext/apps_data/audio/audio.json";
    std::string before = read_file(file);
    ASSERT_NO_FATAL_FAILURE(open_settings_row(sim, 3));
    // Down until the file changes (a key before the slider is up changes nothing).
    bool changed = false;
    for(int i = 0; i < 40 && !changed; i++) {
        ASSERT_EQ(run_ctl(socket, "key tap down").status, 0);
        sim.wait_for("\x01", 250); // a short poll of the file
        changed = read_file(file) != before && !read_file(file).empty();
    }
    EXPECT_NE(read_file(file).find("\"volume\""), std::string::npos) << read_file(file);
    EXPECT_TRUE(changed) << "before: " << before << "\nafter: " << read_file(file) << "\n" << sim.output();
    // Back hands over to the settings menu.
    ASSERT_TRUE(settings_keys_tap_until(sim, socket, "back", loader_starting + "Settings menu\r\n")) << sim.output();
}

TEST_F(SettingsSystem, SmartHomeScreensPairTheDeviceWithTheSimulatedController) {
    SimProcess sim(args());
    ASSERT_TRUE(sim.wait_for("backend ready", 60000)) << sim.output();
    ASSERT_NO_FATAL_FAILURE(open_settings_row(sim, 2));
    // No pairing yet: the codes, once the simulated network is up; the window opens.
    bool window = false;
    for(int i = 0; i < 100 && !window; i++) {
        window = run_ctl(socket, "matter commission").status == 0;
        if(!window) sim.wait_for("\x01", 100); // the codes need the network up first
    }
    ASSERT_TRUE(window) << sim.output();
    // The screen follows the controller's progress.
    ASSERT_TRUE(sim.wait_for("[MatterSettings] \033[0mCommissioning started")) << sim.output();
    ASSERT_TRUE(sim.wait_for("[MatterSettings] \033[0mCommissioning complete")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Fabric count 1")) << sim.output();
    ASSERT_TRUE(settings_keys_tap_until(sim, socket, "back", loader_starting + "Settings menu\r\n")) << sim.output();
}
