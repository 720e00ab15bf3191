#pragma once
/* The focus application on its own thread, over fake services it reports
 * to, both displays of the device's sizes with their themes, the card's
 * assets on a temporary SD card and the Lottie service. Keys go through the
 * GUI's layers as the GUI thread sends them; the kernel clock and the
 * toolkit's clock move only when the test says. */
#include <gtest/gtest.h>

#include <gui_i.h>
#include <gui_themes.h>
#include <kivo_test.h>
#include <lottie_i.h>
#include <lvgl_test_env.hpp>
#include <storage_test_env.h>
#include <vorn_app_i.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn_test {

namespace fs = std::filesystem;

/* What the fake services were asked, and what they answer. */
struct FakeServices {
    std::mutex mutex;
    std::vector<std::string> calls;
    VornTimerState state = VornTimerStateIdle;
    VornTimerCycles cycles = {1, 3};
    VornTimerConfig config = {VornTimerModeInterval, 20, 20, 5, 3, false, false};
    VornTimerConfig saved_config = {};
    KivoPubSub* pubsub = nullptr;
    /* While set, timer_start waits for the gate (the service is busy). */
    std::atomic<bool> hold_start{false};
    std::atomic<bool> in_start{false};
    KivoEventFlag* start_gate = nullptr;

    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    size_t count(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
    std::string last_starting_with(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        for(auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if(it->rfind(prefix, 0) == 0) return *it;
        }
        return "";
    }
};

const VornAppServices* fake_services_table();
FakeServices* fake();

class VornAppTest : public lvtest::LvglTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Starts the application with these arguments; returns once it shows its first scene. */
    void start_app(const char* args = nullptr);
    /* Waits until the application's thread has ended. */
    void wait_app_ended();
    bool app_running() const;

    void key(InputKey key, InputType type);
    /* Press, release and short press, as the input service sends a tap. */
    void tap(InputKey key);
    /* The application's thread has handled everything sent to it. */
    void settle();
    bool wait_scene(VornAppSceneId scene);
    VornAppSceneId scene();

    /* As the timer service announces them. */
    void publish_tick(uint32_t elapsed_s, uint32_t remain_s);
    void publish_mode(VornTimerMode mode);
    void publish_state(VornTimerState state);
    void publish_interval_ended(bool forced);
    void publish_paused(bool paused);

    /* Moves the kernel clock (event-loop timers) and lets the application run. */
    void advance_kernel(uint32_t ms);
    /* Renders both displays now. */
    void refresh();
    void write_card_file(const std::string& ext_path, const std::string& data);
    std::string read_card_file(const std::string& ext_path);

    std::unique_ptr<storage_test::StorageService> storage;
    std::unique_ptr<kivo_test::ManualClock> clock;
    Gui gui = {};
    std::unique_ptr<lvtest::TestDisplay> front, back;
    lv_theme_t* front_theme = nullptr;
    lv_theme_t* back_theme = nullptr;
    VornApp* app = nullptr;
    KivoThread* app_thread = nullptr;
    KivoThread* lottie_thread = nullptr;
    std::atomic<LottieService*> lottie{nullptr};
    char args_buffer[32] = {};
};

} // namespace vorn_test
