/* The shell's device commands on a running simulator, over the USB path:
 * what they print and what the simulated world then shows (the panels, the
 * status lights, the speaker, the settings on the card). */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test gets its own simulator process on a fresh temporary folder, plus a shell session to
// the host port that the simulator prints for device port 23. SetUp must start the simulator
// first, because the port is known only from its output. A test types lines through run(), which
// strips echo and prompt so that the answer can be compared exactly. It then looks for the effect
// elsewhere: in the simulator's output, in a screenshot taken over the control socket, or in files
// under dir_. Effects may come later than the prompt, so they are polled with a bound.
class DeviceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        socket_ = dir_ + "/ctl.sock";
        // The audio test calls is_empty() on this folder, which throws if the folder does not
        // exist.
        std::filesystem::create_directories(dir_ + "/audio");
        // A device that was set up: nothing of the first-run screen on the back.
        sim_card_mark_set_up(dir_ + "/sd");
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--sdcard", dir_ + "/sd", "--ctl-socket", socket_,
                                                                     "--no-keys", "--no-test-screen", "--audio-dir",
                                                                     dir_ + "/audio",
                                                                     // A position without an application: the panels stay dark.
                                                                     "--switch", "3"});
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs with a null
        // shell_.
        ASSERT_TRUE(sim_->wait_for("[USB] device port 23 is reachable at")) << sim_->output();
        std::smatch match;
        std::string out = sim_->output();
        ASSERT_TRUE(std::regex_search(out, match, std::regex("\\[USB\\] device port 23 is reachable at 127\\.0\\.0\\.1:(\\d+)")));
        ASSERT_TRUE(sim_->wait_for("[917] in sync")) << sim_->output();
        shell_ = std::make_unique<ShellSession>(static_cast<uint16_t>(std::stoi(match[1])));
        ASSERT_TRUE(shell_->connected());
        // The greeting's prompt has to be in before a test types, or run() could take it for the
        // end of its own command.
        ASSERT_TRUE(shell_->wait_for(prompt)) << shell_->output;
    }

    /* Types a command line; what the command printed (between its echo and
     * the next prompt). */
    std::string run(const std::string& line) {
        shell_->output.clear();
        shell_->write(line + "\r");
        // The marker matches no expected output, so the caller's comparison fails and shows what
        // did arrive.
        if(!shell_->wait_for(prompt)) return "<no prompt> " + shell_->output;
        std::string out = shell_->output;
        std::string echo = line + "\r\n";
        if(out.compare(0, echo.size(), echo) == 0) out.erase(0, echo.size());
        // The prompt is cut by length, so it must be the last thing received. For a silent
        // command, "audio stop\r\n\r\n>: " loses its echo, then the five characters of the prompt,
        // and "" is left.
        return out.substr(0, out.size() - std::string(prompt).size());
    }

    // A file that does not exist yet reads as an empty string, so callers can poll for it.
    std::string card_file(const std::string& path) {
        std::ifstream in(dir_ + "/sd" + path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    /* Waits until the card file's brightness setting is `value`. */
    bool wait_brightness(const std::string& path, int value) {
        // The closing \b keeps 20 from matching the start of 200.
        std::regex setting("\"brightness\":\\s*" + std::to_string(value) + "\\b");
        // 100 tries 50 ms apart give a save about five seconds to reach the card.
        for(int i = 0; i < 100; i++) {
            if(std::regex_search(card_file(path), setting)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Takes a new screenshot on each call, over the same file; -1 means the screenshot command
    // failed.
    long long back_panel_lit() {
        std::string path = dir_ + "/back.png";
        if(run_ctl(socket_, "screenshot back '" + path + "'").status != 0) return -1;
        return lit_pixels(path);
    }

    static constexpr const char* prompt = "\r\n>: ";
    std::string dir_;
    std::string socket_;
    // Declared before shell_, so it is destroyed after it: the session goes while the simulator
    // still exists.
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<ShellSession> shell_;
};

TEST_F(DeviceCommands, StatusLightsRunTheStaticColourAndRefuseBadChannels) {
    EXPECT_EQ(run("status_lights 10 20 30"), "");
    // The decimal channels appear in hex: 10, 20, 30 become 0A, 14, 1E.
    EXPECT_TRUE(sim_->wait_for("Status lights: preset static colour #0A141E alpha 255")) << sim_->output();

    const std::string usage = "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n";
    // One line per rule: above the range, too few, negative, not a number, too many.
    for(const char* line : {"status_lights 10 20 300", "status_lights 10 20", "status_lights -1 0 0",
                            "status_lights red 0 0", "status_lights 1 2 3 4"}) {
        EXPECT_EQ(run(line), usage) << line;
    }
}

TEST_F(DeviceCommands, LightSensorReadsTheChipOrSaysItCannotReachIt) {
    ASSERT_EQ(run_ctl(socket_, "light 500").status, 0);
    std::string out = run("light_sensor");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(out, match, std::regex("data0: (\\d+)\r\ndata1: (\\d+)\r\nlux  : (\\d+\\.\\d\\d)\r\n")))
        << out;
    EXPECT_GT(std::stoi(match[1]), 0);
    // Allows 5 per cent either way, 475 to 525 lux.
    EXPECT_NEAR(std::stod(match[3]), 500.0, 25.0) << out;

    ASSERT_EQ(run_ctl(socket_, "light fail on").status, 0);
    EXPECT_EQ(run("light_sensor"), "Error: Can't reach sensor via I2C.\r\n");
    ASSERT_EQ(run_ctl(socket_, "light fail off").status, 0);
    // The same session reads again once the fault is lifted, so the error does not stick.
    EXPECT_NE(run("light_sensor").find("data0: "), std::string::npos);
}

TEST_F(DeviceCommands, AudioPlaysStopsAndExplainsItsErrors) {
    // Half a second of a 440 Hz tone in the speaker's format.
    std::filesystem::create_directories(dir_ + "/sd/ext");
    {
        // Raw 16-bit samples without a header. The inner block closes the stream, so the whole
        // tone is on the card before it is played.
        std::ofstream tone(dir_ + "/sd/ext/tone.snd", std::ios::binary);
        for(int i = 0; i < 22050; i++) {
            auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
            tone.write(reinterpret_cast<const char*>(&sample), sizeof(sample));
        }
    }
    EXPECT_EQ(run("audio start /ext/tone.snd"), "");
    bool played = false;
    for(int i = 0; i < 100 && !played; i++) {
        played = !std::filesystem::is_empty(dir_ + "/audio");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(played) << "the speaker wrote nothing";
    EXPECT_EQ(run("audio stop"), "");

    const std::string usage = "Usage:\r\naudio start <path>\r\naudio stop\r\n";
    EXPECT_EQ(run("audio start /ext/missing.snd"), "File /ext/missing.snd does not exist\r\n");
    EXPECT_EQ(run("audio play /ext/tone.snd"), "Invalid command play\r\n" + usage);
    EXPECT_EQ(run("audio"), usage);
    EXPECT_EQ(run("audio start"), usage);
}

TEST_F(DeviceCommands, DisplayBrightnessIsStoredByEachDisplay) {
    EXPECT_EQ(run("display front brightness 50"), "");
    EXPECT_TRUE(wait_brightness("/ext/apps_data/front_display/config.json", 50))
        << card_file("/ext/apps_data/front_display/config.json");
    // A value above the range is accepted and stored as 100, while a negative one is refused
    // further down.
    EXPECT_EQ(run("display front brightness 150"), "");
    EXPECT_TRUE(wait_brightness("/ext/apps_data/front_display/config.json", 100));
    EXPECT_EQ(run("display back brightness 20"), "");
    EXPECT_TRUE(wait_brightness("/ext/apps_data/back_display/config.json", 20))
        << card_file("/ext/apps_data/back_display/config.json");
    // "auto" is stored as 255, outside the 0-100 a user can set.
    EXPECT_EQ(run("display back brightness auto"), "");
    EXPECT_TRUE(wait_brightness("/ext/apps_data/back_display/config.json", 255));

    EXPECT_EQ(run("display front brightness bright"), "Error! Unable to parse 'bright' as brightness value \r\n");
    EXPECT_EQ(run("display front brightness -3"), "Error! Unable to parse '-3' as brightness value \r\n");
    const std::string usage = "Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n"
                              "Actions:\r\n\tshow <path_file> - show image from path_file\r\n"
                              "\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n";
    for(const char* line : {"display", "display side brightness 5", "display front", "display front dim 5",
                            "display back brightness", "display back show"}) {
        EXPECT_EQ(run(line), usage) << line;
    }
}

TEST_F(DeviceCommands, DisplayShowHoldsThePictureUntilCtrlC) {
    EXPECT_EQ(run("display back show /ext/none.bin"), "Error! File not found '/ext/none.bin'\r\n");

    // Full contrast: the test card's grey ramp then lights most of the panel.
    EXPECT_EQ(run("display back brightness 100"), "");
    // The status bar's icons light up with the new contrast: wait until the panel settles.
    long long before = back_panel_lit();
    for(int i = 0; i < 30; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long long now = back_panel_lit();
        // Two equal counts in a row mean settled; requiring more than 0 keeps a dark panel or a
        // failed screenshot (-1) from passing as such.
        if(now == before && now > 0) break;
        before = now;
    }
    ASSERT_GE(before, 0);
    shell_->output.clear();
    // Written directly, since run() would wait for a prompt that comes only after Ctrl+C.
    shell_->write("display back show /ext/apps_assets/gui/images/test_card_148x80.bin\r");
    long long during = -1;
    // The margin of 1000 pixels keeps small changes, such as an icon, from counting as the
    // picture.
    for(int i = 0; i < 50 && during <= before + 1000; i++) {
        during = back_panel_lit();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(during, before + 1000) << "the test card did not appear";
    EXPECT_FALSE(shell_->wait_for(prompt, 5)) << "the command ended by itself";

    // Byte 3 is what Ctrl+C sends. No prompt had arrived up to here, so the one awaited next is
    // the answer to it.
    shell_->write("\x03");
    ASSERT_TRUE(shell_->wait_for(prompt)) << shell_->output;
    // Starting from the lit count makes the loop take at least one new screenshot.
    long long after = during;
    for(int i = 0; i < 50 && after > before + 1000; i++) {
        after = back_panel_lit();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LE(after, before + 1000) << "the picture stayed";
}

} // namespace
