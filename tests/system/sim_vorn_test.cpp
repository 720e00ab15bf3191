// The focus timer on a booted simulator, as its owner uses it: the switch to
// the focus position, Start, the timer on the front panel and the
// co-processor's status lights, pause, resume and skip; and a short simple
// countdown (the custom profile, in demo steps) that ends with its sounds in
// the speaker's WAV files.
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t wav_count(const std::string& dir) {
    size_t count = 0;
    for(const auto& entry : fs::directory_iterator(dir)) {
        if(entry.path().extension() == ".wav") count++;
    }
    return count;
}

class SimVorn : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        socket = dir + "/ctl.sock";
        audio = dir + "/audio";
        fs::create_directories(audio);
        // The custom profile: a one-minute simple countdown in demo steps.
        fs::create_directories(dir + "/ext/apps_data/vorn_timer");
        std::ofstream(dir + "/ext/apps_data/vorn_timer/settings_custom.json")
            << "{\"version\": 0, \"timer\": {\"mode\": \"simple\", \"time\": 1, \"work_time\": 20, \"rest_time\": 5, "
               "\"cycle_count\": 3, \"enable_autostart\": false, \"enable_demo_mode\": true}}";
        sim_card_mark_set_up(dir); // no first-run screen
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--sdcard", dir, "--write-defaults", "--no-keys",
                                                                    "--ctl-socket", socket, "--switch", "3",
                                                                    "--audio-dir", audio, "--wifi-join", "none"});
        ASSERT_TRUE(sim->wait_for("Startup complete")) << sim->output();
    }
    /* Polls the co-processor's Matter switch (bounded) until it is `state`. */
    bool matter_switch_is(const std::string& state) {
        for(int i = 0; i < 100; i++) {
            if(run_ctl(socket, "matter status").out.find("switch " + state + ",") != std::string::npos) return true;
            sim->wait_for("\x01 output only", 100);
        }
        return false;
    }
    void ctl_ok(const std::string& args) {
        CtlRun run = run_ctl(socket, args);
        ASSERT_EQ(run.status, 0) << args << ": " << run.out;
    }
    std::string shot() {
        std::string path = dir + "/front.png";
        EXPECT_EQ(run_ctl(socket, "screenshot front '" + path + "'").status, 0);
        return read_file(path);
    }
    /* The front panel shows something new within the time. */
    bool front_changes(int timeout_ms = 3000) {
        std::string before = shot();
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while(std::chrono::steady_clock::now() < until) {
            if(shot() != before) return true;
        }
        return false;
    }
    std::string dir, socket, audio;
    std::unique_ptr<SimProcess> sim;
};

TEST_F(SimVorn, FocusTimerRunsOnTheFrontWithTheStatusLights) {
    ctl_ok("switch vorn");
    ASSERT_TRUE(sim->wait_for("Starting Vorn")) << sim->output();
    ctl_ok("key tap start");
    // The default profile runs intervals: the overview first, then the work interval.
    ASSERT_TRUE(sim->wait_for("[VornTimer] \033[0mStarted")) << sim->output();
    EXPECT_TRUE(sim->wait_for("Status lights: preset static colour #960000")) << sim->output();
    // The smart home follows: Matter's switch is on exactly while a work interval runs.
    EXPECT_TRUE(matter_switch_is("on"));
    EXPECT_TRUE(front_changes());
    EXPECT_TRUE(front_changes()) << "the countdown and its animations move on";

    ctl_ok("key tap start");
    EXPECT_TRUE(sim->wait_for("[VornTimer] \033[0mPaused")) << sim->output();
    EXPECT_TRUE(sim->wait_for("Status lights: preset off")) << sim->output();
    EXPECT_TRUE(matter_switch_is("off"));
    ctl_ok("key tap start");
    EXPECT_TRUE(sim->wait_for("[VornTimer] \033[0mResumed")) << sim->output();
    EXPECT_TRUE(sim->wait_for_count("Status lights: preset static colour #960000", 2)) << sim->output();

    // Ok skips to the rest interval, in the rest colour.
    ctl_ok("key tap ok");
    EXPECT_TRUE(sim->wait_for("Status lights: preset static colour #0A9605")) << sim->output();
}

TEST_F(SimVorn, SimpleCountdownEndsWithItsSound) {
    size_t before = wav_count(audio);
    ctl_ok("switch status");
    ASSERT_TRUE(sim->wait_for("Starting Vorn")) << sim->output();
    ctl_ok("key tap start");
    ASSERT_TRUE(sim->wait_for("[VornTimer] \033[0mStarted")) << sim->output();
    // In demo steps a minute passes in a few seconds; the end plays the
    // countdown's last sounds and the run's chime.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while(wav_count(audio) < before + 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling the sink's folder
    }
    EXPECT_GE(wav_count(audio), before + 4) << "three ticks, the finish and the chime";
    bool sound = false;
    for(const auto& entry : fs::directory_iterator(audio)) {
        if(entry.path().extension() == ".wav" && fs::file_size(entry.path()) > 44 + 1000) sound = true;
    }
    EXPECT_TRUE(sound) << "a WAV file with samples";
}

} // namespace
