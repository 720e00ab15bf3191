// The focus application's scenes, driven by keys and the timer service's
// events as they arrive on the device, against fake services.
#include "vorn_app_fixture.h"

#include <functional>

namespace vorn_test {
namespace {

/* One step of a case: a key, an event of the timer service, or time. */
struct Step {
    enum Kind { Tap, Tick, Mode, State, Ended, Paused, Kernel, ShowTimer, RequestExit } kind;
    // Holds the key, mode, state, flag or milliseconds as a plain number, which run() casts back
    // according to kind. For a tick it is the elapsed seconds, and b, unused by the other kinds,
    // the remaining ones.
    uint32_t a = 0;
    uint32_t b = 0;
};

Step key_tap(InputKey key) {
    return {Step::Tap, key, 0};
}
Step tick(uint32_t elapsed, uint32_t remain) {
    return {Step::Tick, elapsed, remain};
}
Step mode(VornTimerMode m) {
    return {Step::Mode, m, 0};
}
Step state(VornTimerState s) {
    return {Step::State, s, 0};
}
Step ended(bool forced) {
    return {Step::Ended, forced, 0};
}
Step paused(bool p) {
    return {Step::Paused, p, 0};
}
Step kernel(uint32_t ms) {
    return {Step::Kernel, ms, 0};
}
Step show_timer() {
    return {Step::ShowTimer, 0, 0};
}
Step request_exit() {
    return {Step::RequestExit, 0, 0};
}

// One run of the application from start_app to its end. config_mode and autostart go into the
// fake's configuration before the start, args to start_app, and the steps are then played in
// order.
struct Case {
    const char* name;
    const char* args;
    VornTimerMode config_mode;
    bool autostart;
    std::vector<Step> steps;
    VornAppSceneId scene; /* VornAppSceneCount: the application ended */
    // Calls that must occur at least once; their order and further calls are not checked. Those in
    // not_called must not occur at all up to the last step.
    std::vector<std::string> called;
    std::vector<std::string> not_called;
};

/* The timer screen of a running timer in that mode, as the service announces it. */
std::vector<Step> running(std::vector<Step> before, VornTimerMode m, const std::vector<Step>& then) {
    // Appended to the caller's steps, which come by value, so the original list stays as it was.
    // The 1200 s are the 20 minutes of the fixture's default configuration.
    for(const Step& step : {mode(m), state(VornTimerStateWork), tick(0, 1200)}) before.push_back(step);
    before.insert(before.end(), then.begin(), then.end());
    return before;
}

// For runs in which no key has to come first, such as those started with "timer".
std::vector<Step> running(VornTimerMode m, const std::vector<Step>& then) {
    return running({}, m, then);
}

class VornAppScenes : public VornAppTest {
protected:
    // Each branch settles before it returns, so a step finds the application done with the one
    // before it.
    void run(const Step& step) {
        switch(step.kind) {
        case Step::Tap:
            tap(static_cast<InputKey>(step.a));
            break;
        case Step::Tick:
            publish_tick(step.a, step.b);
            break;
        case Step::Mode:
            publish_mode(static_cast<VornTimerMode>(step.a));
            break;
        case Step::State:
            publish_state(static_cast<VornTimerState>(step.a));
            break;
        case Step::Ended:
            publish_interval_ended(step.a != 0);
            break;
        case Step::Paused:
            publish_paused(step.a != 0);
            break;
        case Step::Kernel:
            advance_kernel(step.a);
            break;
        case Step::ShowTimer:
            vorn_app_post_show_timer(app);
            // The post functions only queue a request, unlike the fixture's own methods, so the
            // wait is added here.
            settle();
            break;
        case Step::RequestExit:
            vorn_app_post_request_exit(app);
            settle();
            break;
        }
    }
};

TEST_F(VornAppScenes, KeysAndTimerEventsMoveThroughTheScenes) {
    // The times come in pairs around a limit: after 2249 ms the overview still shows and after
    // 2250 ms the timer does, and likewise 1999 and 2000 ms for the progress. In interval mode
    // Start is tapped twice to reach the timer, once to open the overview and once to skip it; the
    // simple and infinite modes need one tap. The case for the countdown's sounds ticks at 1197 s
    // with 3 s left and again at 1200 s with none, then announces idle before the end.
    const Case cases[] = {
        {"Back on the start screen does nothing", nullptr, VornTimerModeInterval, false, {key_tap(InputKeyBack)},
         VornAppSceneStart, {}, {"stop", "start"}},
        {"Start in interval mode shows the overview first", nullptr, VornTimerModeInterval, false,
         {key_tap(InputKeyStart), kernel(2249)}, VornAppSceneOverview, {}, {"start"}},
        {"The overview gives way to the timer after 2250 ms", nullptr, VornTimerModeInterval, false,
         {key_tap(InputKeyStart), kernel(2250)}, VornAppSceneTimer, {"start", "updates paused"}, {}},
        {"Start skips the overview", nullptr, VornTimerModeInterval, false, {key_tap(InputKeyStart), key_tap(InputKeyStart)},
         VornAppSceneTimer, {"start"}, {}},
        {"Back on the overview returns to the start screen", nullptr, VornTimerModeInterval, false,
         {key_tap(InputKeyStart), key_tap(InputKeyBack)}, VornAppSceneStart, {}, {"start"}},
        {"A simple countdown starts at once", nullptr, VornTimerModeSimple, false, {key_tap(InputKeyStart)},
         VornAppSceneTimer, {"start"}, {}},
        {"Back while paused resumes the timer", nullptr, VornTimerModeSimple, false,
         running({key_tap(InputKeyStart)}, VornTimerModeSimple, {paused(true), key_tap(InputKeyBack)}), VornAppSceneTimer,
         {"toggle"}, {"stop"}},
        {"Back while running stops the timer and returns to the start", nullptr, VornTimerModeSimple, false,
         running({key_tap(InputKeyStart)}, VornTimerModeSimple, {key_tap(InputKeyBack)}), VornAppSceneStart,
         {"stop", "updates resumed"}, {"toggle"}},
        {"Start pauses and resumes", nullptr, VornTimerModeSimple, false,
         running({key_tap(InputKeyStart)}, VornTimerModeSimple, {key_tap(InputKeyStart)}), VornAppSceneTimer, {"toggle"},
         {}},
        {"Ok in simple mode does nothing", nullptr, VornTimerModeSimple, false,
         running({key_tap(InputKeyStart)}, VornTimerModeSimple, {key_tap(InputKeyOk)}), VornAppSceneTimer, {}, {"skip"}},
        {"Ok while paused in interval mode does nothing", nullptr, VornTimerModeInterval, false,
         running({key_tap(InputKeyStart), key_tap(InputKeyStart)}, VornTimerModeInterval, {paused(true), key_tap(InputKeyOk)}),
         VornAppSceneTimer, {}, {"skip"}},
        {"Ok in interval mode skips the interval", nullptr, VornTimerModeInterval, false,
         running({key_tap(InputKeyStart), key_tap(InputKeyStart)}, VornTimerModeInterval, {key_tap(InputKeyOk)}),
         VornAppSceneTimer, {"skip"}, {}},
        {"Up and Down change the time by 5 minutes", nullptr, VornTimerModeInfinite, false,
         running({key_tap(InputKeyStart)}, VornTimerModeInfinite, {key_tap(InputKeyUp), key_tap(InputKeyDown)}),
         VornAppSceneTimer, {"add 5", "add -5"}, {}},
        {"With autostart the next interval runs on the timer screen", nullptr, VornTimerModeInterval, true,
         running({key_tap(InputKeyStart), key_tap(InputKeyStart)}, VornTimerModeInterval, {state(VornTimerStateRest), tick(0, 300)}),
         VornAppSceneTimer, {"lights 10,150,5"}, {}},
        {"Without autostart an interval's end shows the progress", nullptr, VornTimerModeInterval, false,
         running({key_tap(InputKeyStart), key_tap(InputKeyStart)}, VornTimerModeInterval, {ended(false), kernel(1999)}),
         VornAppSceneProgress, {}, {}},
        {"The progress gives way to the next interval's prompt after 2 s", nullptr, VornTimerModeInterval, false,
         running({key_tap(InputKeyStart), key_tap(InputKeyStart)}, VornTimerModeInterval, {ended(false), kernel(2000)}),
         VornAppSceneNext, {}, {}},
        {"Start on the prompt begins the next interval on the timer screen", nullptr, VornTimerModeInterval, false,
         running({key_tap(InputKeyStart), key_tap(InputKeyStart)}, VornTimerModeInterval, {ended(false), key_tap(InputKeyStart), key_tap(InputKeyStart)}),
         VornAppSceneTimer, {}, {}},
        {"Back on the prompt stops the timer", nullptr, VornTimerModeInterval, false,
         running({key_tap(InputKeyStart), key_tap(InputKeyStart)}, VornTimerModeInterval, {ended(false), key_tap(InputKeyStart), key_tap(InputKeyBack)}),
         VornAppSceneStart, {"stop"}, {}},
        {"The end of the cycles shows the summary", nullptr, VornTimerModeInterval, false,
         running({key_tap(InputKeyStart), key_tap(InputKeyStart)}, VornTimerModeInterval, {state(VornTimerStateIdle), ended(false)}),
         VornAppSceneEnding, {}, {}},
        {"Start on the summary finishes", nullptr, VornTimerModeInterval, false,
         running({key_tap(InputKeyStart), key_tap(InputKeyStart)}, VornTimerModeInterval, {state(VornTimerStateIdle), ended(false), key_tap(InputKeyStart)}),
         VornAppSceneFinish, {"sound /ext/apps_assets/vorn/sounds/session_completed.snd"}, {}},
        {"The end of a simple countdown finishes with its sounds", nullptr, VornTimerModeSimple, false,
         running({key_tap(InputKeyStart)}, VornTimerModeSimple,
                     {tick(1197, 3), tick(1200, 0), state(VornTimerStateIdle), ended(false)}),
         VornAppSceneFinish,
         {"sound /ext/apps_assets/vorn/sounds/countdown_tick.snd",
          "sound /ext/apps_assets/vorn/sounds/countdown_finish.snd",
          "sound /ext/apps_assets/vorn/sounds/session_completed.snd"},
         {}},
        {"Back on the finish returns to the start", nullptr, VornTimerModeSimple, false,
         running({key_tap(InputKeyStart)}, VornTimerModeSimple, {state(VornTimerStateIdle), ended(false), key_tap(InputKeyBack)}),
         VornAppSceneStart, {}, {}},
        {"A snapshot while the setup shows jumps to the timer without starting it", nullptr, VornTimerModeInterval,
         false, running({key_tap(InputKeyUp), key_tap(InputKeyOk)}, VornTimerModeSimple, {show_timer()}), VornAppSceneTimer,
         {"lights 150,0,0", "switch on"}, {"start"}},
        {"A snapshot leaving the timer set-up does not save it", nullptr, VornTimerModeInterval, false,
         running({key_tap(InputKeyUp), key_tap(InputKeyOk), key_tap(InputKeyOk)}, VornTimerModeSimple, {show_timer()}),
         VornAppSceneTimer, {}, {"set_config", "start"}},
        {"Back from the timer set-up saves it", nullptr, VornTimerModeInterval, false,
         {key_tap(InputKeyUp), key_tap(InputKeyOk), key_tap(InputKeyOk), key_tap(InputKeyBack)}, VornAppSceneSetup, {"set_config"},
         {}},
        {"An exit request returns a normal run to the start", nullptr, VornTimerModeSimple, false,
         running({key_tap(InputKeyStart)}, VornTimerModeSimple, {request_exit()}), VornAppSceneStart, {}, {}},
        {"Timer mode shows the service's timer without starting it", "timer", VornTimerModeSimple, false,
         running(VornTimerModeSimple, {}), VornAppSceneTimer, {"lights 150,0,0"}, {"start", "profile 0"}},
        {"Back in timer mode ends the application", "timer", VornTimerModeSimple, false,
         running(VornTimerModeSimple, {key_tap(InputKeyBack)}), VornAppSceneCount, {"stop"}, {}},
        {"An exit request ends timer mode", "timer", VornTimerModeSimple, false,
         running(VornTimerModeSimple, {request_exit()}), VornAppSceneCount, {}, {}},
        {"The custom preset uses the custom profile", "custom", VornTimerModeSimple, false, {}, VornAppSceneStart,
         {"profile 1"}, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The fixture is set up once for the whole table, so what an earlier case configured
            // is replaced here. The application is not running yet and reads these values when it
            // starts.
            std::lock_guard<std::mutex> lock(fake()->mutex);
            fake()->config.mode = c.config_mode;
            fake()->config.enable_autostart = c.autostart;
            fake()->state = VornTimerStateIdle;
            fake()->cycles = {1, 3};
        }
        start_app(c.args);
        for(const Step& step : c.steps) run(step);
        // These cases end the application by their last step. Waiting clears app_thread, so the
        // stop further down is skipped for them.
        if(c.scene == VornAppSceneCount) {
            wait_app_ended();
        } else {
            EXPECT_TRUE(wait_scene(c.scene)) << "shows " << scene();
        }
        // Checked while the application still runs, if the case leaves it running. Stopping it
        // with a running timer records a "stop" of its own, which would break cases that list
        // "stop" as not called.
        for(const std::string& call : c.called) EXPECT_GE(fake()->count(call), 1U) << call;
        for(const std::string& call : c.not_called) EXPECT_EQ(fake()->count(call), 0U) << call;
        if(app_running()) {
            kivo_event_loop_stop(app->event_loop);
            wait_app_ended();
        }
        // Emptied after the thread has ended, so that calls made on the way out do not count for
        // the next case.
        fake()->take();
    }
}

TEST_F(VornAppScenes, LightsAndSwitchFollowWorkRestAndPause) {
    // Set without the lock, as no application thread exists yet to read it.
    fake()->config.mode = VornTimerModeInterval;
    start_app();
    tap(InputKeyStart);
    tap(InputKeyStart);
    // Drops what the start recorded. The comparisons below are exact, in content and in order, and
    // each take() empties the log for the next one.
    fake()->take();
    publish_mode(VornTimerModeInterval);
    publish_state(VornTimerStateWork);
    EXPECT_EQ(fake()->take(), (std::vector<std::string>{"lights 150,0,0", "switch on"}));
    publish_paused(true);
    EXPECT_EQ(fake()->take(), (std::vector<std::string>{"lights off", "switch off"}));
    publish_paused(false);
    EXPECT_EQ(fake()->take(), (std::vector<std::string>{"lights 150,0,0", "switch on"}));
    publish_state(VornTimerStateRest);
    // Work is red with the switch on, rest is green with the switch off.
    EXPECT_EQ(fake()->take(), (std::vector<std::string>{"lights 10,150,5", "switch off"}));
    // Idle leaves the lights as they are.
    publish_state(VornTimerStateIdle);
    // The switch was already off during rest, yet it is set again: the call follows each state
    // event and not only a change.
    EXPECT_EQ(fake()->take(), (std::vector<std::string>{"switch off"}));
}

/* Infinite mode shows no time; Up makes it a 5-minute countdown, whose
 * mode change brings the label and the card's time. */
TEST_F(VornAppScenes, UpInInfiniteModeShowsTheCountdown) {
    fake()->config.mode = VornTimerModeInfinite;
    start_app();
    tap(InputKeyStart);
    publish_mode(VornTimerModeInfinite);
    publish_state(VornTimerStateWork);
    EXPECT_FALSE(vorn_scene_timer_label_is_shown(app));
    {
        // The card is a toolkit object that the application's thread also works on, so it is read
        // under the toolkit's lock.
        lv_lock();
        EXPECT_FALSE(timer_card_is_time_shown(app->timer_card));
        lv_unlock();
    }
    // The fake only records the request. No event follows by itself, so the test publishes the
    // service's answer: a simple countdown with 300 s left, the 5 minutes just added.
    tap(InputKeyUp);
    EXPECT_EQ(fake()->count("add 5"), 1U);
    // What the service then announces.
    publish_mode(VornTimerModeSimple);
    publish_state(VornTimerStateWork);
    publish_tick(0, 300);
    EXPECT_TRUE(vorn_scene_timer_label_is_shown(app));
    lv_lock();
    EXPECT_TRUE(timer_card_is_time_shown(app->timer_card));
    lv_unlock();
}

TEST_F(VornAppScenes, LeavingWhileTheTimerRunsStopsIt) {
    fake()->config.mode = VornTimerModeSimple;
    start_app();
    tap(InputKeyStart);
    publish_mode(VornTimerModeSimple);
    publish_state(VornTimerStateWork);
    // The loader replaces the application: its loop stops.
    kivo_event_loop_stop(app->event_loop);
    // The calls checked below are made on the application's thread while it leaves, so they are
    // complete only once it has ended.
    wait_app_ended();
    EXPECT_EQ(fake()->count("stop"), 1U);
    // Lights and switch went on when work began, so the last entry of each kind is what counts
    // here.
    EXPECT_EQ(fake()->last_starting_with("lights"), "lights off");
    EXPECT_EQ(fake()->last_starting_with("switch"), "switch off");
}

/* Values the editors cannot hold (a 7-minute work interval from a snapshot,
 * a hand-edited file) are shown rounded, and kept unless edited. */
TEST_F(VornAppScenes, TimerSetUpShowsConfiguredValuesItsEditorsCannotHold) {
    // In this order: time, work and rest in minutes, then the cycle count.
    fake()->config = {VornTimerModeInterval, 2000, 7, 481, 0, false, false};
    start_app();
    tap(InputKeyUp);
    tap(InputKeyOk);
    tap(InputKeyOk);
    ASSERT_TRUE(wait_scene(VornAppSceneSetupTimer));
    // Back saves although nothing was edited. The values must come through unchanged: writing back
    // what the editors show would turn the 7 minutes of work into a rounded number.
    tap(InputKeyBack);
    ASSERT_TRUE(wait_scene(VornAppSceneSetup));
    VornTimerConfig saved = fake()->saved_config;
    EXPECT_EQ(saved.time_mn, 2000U);
    EXPECT_EQ(saved.work_time_mn, 7U);
    EXPECT_EQ(saved.rest_time_mn, 481U);
    EXPECT_EQ(saved.cycle_count, 0U);

    // An edit changes that one value, from what the editor showed.
    tap(InputKeyOk);
    ASSERT_TRUE(wait_scene(VornAppSceneSetupTimer));
    tap(InputKeyUp); // focus Work (Time is hidden in interval mode)
    // Ok opens the focused editor, Up moves its value by one step, and the second Ok closes it
    // again. Back then leaves the scene, which saves.
    tap(InputKeyOk);
    tap(InputKeyUp);
    tap(InputKeyOk);
    tap(InputKeyBack);
    ASSERT_TRUE(wait_scene(VornAppSceneSetup));
    saved = fake()->saved_config;
    // Work went from 7 to 10 because it was edited, starting from the rounded value shown. Rest
    // keeps its 481, which its editor cannot hold either, because nobody touched it.
    EXPECT_EQ(saved.work_time_mn, 10U);
    EXPECT_EQ(saved.rest_time_mn, 481U);
}

TEST_F(VornAppScenes, CycleCountZeroNeverReachesTheProgressViewsCheck) {
    fake()->config.mode = VornTimerModeInterval;
    start_app();
    tap(InputKeyStart);
    tap(InputKeyStart);
    publish_mode(VornTimerModeInterval);
    publish_state(VornTimerStateWork);
    {
        std::lock_guard<std::mutex> lock(fake()->mutex);
        // Changed only once the timer is running, so the zeros are first met when the interval's
        // end asks for the cycles. The test passes if the application lives on through the
        // progress and the prompt, back to the start screen.
        fake()->cycles = {0, 0};
    }
    publish_interval_ended(false);
    ASSERT_TRUE(wait_scene(VornAppSceneProgress));
    advance_kernel(2000);
    ASSERT_TRUE(wait_scene(VornAppSceneNext));
    tap(InputKeyBack);
    EXPECT_TRUE(wait_scene(VornAppSceneStart));
}

TEST_F(VornAppScenes, ThemePickerChoosesAndSavesTheTheme) {
    start_app();
    // Up moves the start screen's focus to the set-up, which Ok opens. In there the same two keys
    // lead to the theme picker, while Ok alone would open the timer's set-up.
    tap(InputKeyUp);
    tap(InputKeyOk);
    ASSERT_TRUE(wait_scene(VornAppSceneSetup));
    tap(InputKeyUp);
    tap(InputKeyOk);
    ASSERT_TRUE(wait_scene(VornAppSceneSetupTheme));
    tap(InputKeyUp); // default -> keep_out
    tap(InputKeyOk);
    ASSERT_TRUE(wait_scene(VornAppSceneSetup));
    // The tab after the colon belongs to the text as the application writes it. A file written by
    // these tests has a space there, so a match also shows that the file was saved anew.
    EXPECT_NE(read_card_file("apps_data/vorn/settings_vorn.json").find("\"theme\":\t\"keep_out\""), std::string::npos)
        << read_card_file("apps_data/vorn/settings_vorn.json");
    // The choice has to reach the running application as well as the card.
    EXPECT_EQ(std::string(vorn_theme_get_name(app->theme)), "keep_out");
}

TEST_F(VornAppScenes, SettingsFallBackToTheProfilesDefaults) {
    // A null file means that the test writes none from this field, and args selects the profile.
    // theme is the one shown after the start.
    struct Fallback {
        const char* file;
        const char* args;
        const char* theme;
    };
    // 64 characters are one too many, so 63 is the longest name that is accepted.
    const std::string long_name(64, 'a');
    const Fallback cases[] = {
        {nullptr, nullptr, "default"},
        {nullptr, "custom", "keep_out"},
        {"{\"version\": 0, \"theme\": \"keep_out\"}", nullptr, "keep_out"},
        // A name one character too long is no name: the profile's default is written back.
        {nullptr, nullptr, "default"},
        // A theme that is not on the card leaves the settings but shows the built-in theme.
        {"{\"version\": 0, \"theme\": \"gone\"}", nullptr, "default"},
    };
    // Built at run time and therefore not part of the table. The row at index 3 has a null file
    // and gets this text by its position, so a row added before it means changing the index below
    // too.
    const std::string long_file = "{\"version\": 0, \"theme\": \"" + long_name + "\"}";
    int index = 0;
    for(const Fallback& c : cases) {
        SCOPED_TRACE(index);
        // Each profile has a settings file of its own.
        const char* path = c.args ? "apps_data/vorn/settings_custom.json" : "apps_data/vorn/settings_vorn.json";
        // Several rows share a path, and the file an earlier row left behind would hide the
        // fallback. Removing a file that is not there is no error.
        fs::remove(storage->ext() / path);
        if(index == 3) write_card_file(path, long_file);
        if(c.file) write_card_file(path, c.file);
        start_app(c.args);
        // Read before the stop, as wait_app_ended clears app.
        EXPECT_EQ(std::string(vorn_theme_get_name(app->theme)), c.theme);
        kivo_event_loop_stop(app->event_loop);
        wait_app_ended();
        // Covers the rows without a file and the one with the name too long: in each, the
        // profile's default must now stand in the file. For "custom" that is "keep_out", otherwise
        // "default". The file is read after the thread has ended, when nothing is left to write
        // it.
        if(!c.file) {
            std::string saved = read_card_file(path);
            EXPECT_NE(saved.find(std::string("\"theme\":\t\"") + c.theme + "\""), std::string::npos) << saved;
        }
        index++;
    }
}

} // namespace
} // namespace vorn_test
