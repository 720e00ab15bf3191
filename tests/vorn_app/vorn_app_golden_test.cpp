// Reference pictures of every scene of the focus application on both
// displays, in the built-in theme and in the card's "keep_out" theme.
#include "vorn_app_fixture.h"

namespace vorn_test {
namespace {

// The parameter is a theme's name. It goes into the settings file and starts each picture's name,
// as in "keep_out_timer_work_front".
class VornAppGolden : public VornAppTest, public ::testing::WithParamInterface<const char*> {
protected:
    /* Lets transitions and entry animations end, then compares both displays. */
    void expect_scene(VornAppSceneId wanted, const std::string& name) {
        ASSERT_TRUE(wait_scene(wanted)) << name << ": shows " << scene();
        // Moves the toolkit's clock only. The kernel clock stands still, so a scene that leaves
        // after a time, like the overview, stays for its picture.
        advance(1500);
        settle();
        refresh();
        const std::string prefix = std::string(GetParam()) + "_" + name;
        EXPECT_TRUE(lvtest::matches_golden(prefix + "_front", *front, VORN_TEST_GOLDEN_DIR));
        EXPECT_TRUE(lvtest::matches_golden(prefix + "_back", *back, VORN_TEST_GOLDEN_DIR));
    }
    void running(VornTimerMode mode, VornTimerState state, uint32_t elapsed, uint32_t remain) {
        publish_mode(mode);
        publish_state(state);
        publish_tick(elapsed, remain);
    }
};

TEST_P(VornAppGolden, EveryScene) {
    // Written before start_app, so that the theme is there when the application loads its
    // settings.
    write_card_file("apps_data/vorn/settings_vorn.json",
                    std::string("{\"version\": 0, \"theme\": \"") + GetParam() + "\"}");
    {
        std::lock_guard<std::mutex> lock(fake()->mutex);
        fake()->config = {VornTimerModeInterval, 25, 90, 5, 3, false, false};
        fake()->cycles = {1, 3};
    }
    start_app();
    expect_scene(VornAppSceneStart, "start");

    tap(InputKeyUp);
    tap(InputKeyOk);
    expect_scene(VornAppSceneSetup, "setup");
    tap(InputKeyOk);
    expect_scene(VornAppSceneSetupTimer, "setup_timer");
    tap(InputKeyBack);
    tap(InputKeyUp);
    tap(InputKeyOk);
    expect_scene(VornAppSceneSetupTheme, "setup_theme");
    tap(InputKeyBack);
    tap(InputKeyBack);
    ASSERT_TRUE(wait_scene(VornAppSceneStart));
    tap(InputKeyDown);

    tap(InputKeyStart);
    expect_scene(VornAppSceneOverview, "overview");
    advance_kernel(2250);
    // The configured 90 minutes of work are 5400 s: 4166 s have passed and 1234 s remain.
    running(VornTimerModeInterval, VornTimerStateWork, 5400 - 1234, 1234);
    expect_scene(VornAppSceneTimer, "timer_work");
    publish_paused(true);
    expect_scene(VornAppSceneTimer, "timer_paused");
    publish_paused(false);

    {
        std::lock_guard<std::mutex> lock(fake()->mutex);
        // Set without an event: the timer screen stays as it is, and only the interval's end that
        // follows finds rest as the state.
        fake()->state = VornTimerStateRest;
    }
    publish_interval_ended(false);
    expect_scene(VornAppSceneProgress, "progress");
    advance_kernel(2000);
    expect_scene(VornAppSceneNext, "next");
    tap(InputKeyStart);
    // 60 s and 240 s add up to the 5 minutes of rest configured above.
    running(VornTimerModeInterval, VornTimerStateRest, 60, 240);
    expect_scene(VornAppSceneTimer, "timer_rest");

    // Idle before the end marks the last interval, which leads to the summary and not to the
    // progress.
    publish_state(VornTimerStateIdle);
    publish_interval_ended(false);
    expect_scene(VornAppSceneEnding, "ending");
    tap(InputKeyStart);
    expect_scene(VornAppSceneFinish, "finish");
}

// The names become part of the test names, where only letters, digits and underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Themes, VornAppGolden, ::testing::Values("default", "keep_out"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace vorn_test
