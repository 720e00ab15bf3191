// Sound, Brightness and Debug apps in their own threads, as the loader runs
// them, over both displays with the themes and the default card's pictures.
#include "settings_fixture.h"

#include <ble_settings.h>
#include <brightness_settings.h>
#include <debug_app_list_i.h>
#include <models/brightness_model.h>
#include <models/volume_model.h>
#include <settings_menu.h>
#include <sound_settings.h>

#include <cmath>

using namespace settings_test;

namespace {

// Given a descriptor, the entry fills in its strings and returns 0 on the calling thread; start()
// passes the same entry nullptr to run it as an application. The text is copied into extra before
// the strings are freed, because kivo_string_get_cstr points into them.
std::string describe(KivoThreadCallback entry, std::string* front_icon = nullptr) {
    SettingsAppDescriptor descriptor = {
        kivo_string_alloc(), kivo_string_alloc(), kivo_string_alloc(), kivo_string_alloc(), kivo_string_alloc()};
    EXPECT_EQ(entry(&descriptor), 0);
    std::string extra = kivo_string_get_cstr(descriptor.menu_extra);
    if(front_icon) *front_icon = kivo_string_get_cstr(descriptor.front_icon);
    kivo_string_free(descriptor.front_title);
    kivo_string_free(descriptor.back_title);
    kivo_string_free(descriptor.menu_extra);
    kivo_string_free(descriptor.front_icon);
    kivo_string_free(descriptor.back_icon);
    return extra;
}

// The call expected when an application leaves: the menu's name, with the application's own id as
// argument so that the menu can open on that row.
const std::pair<std::string, std::string> back_to_menu(const char* appid) {
    return {"settings_menu", appid};
}

} // namespace

/* ---- models ---- */

TEST(VolumeModel, PercentRoundsTheWholePercentUpToAMultipleOfFive) {
    const struct {
        float volume;
        uint8_t percent;
    } cases[] = {{0.42f, 45}, {0.40f, 40}, {0.0f, 0}, {0.01f, 5}, {0.999f, 100}, {1.0f, 100}};
    // 0.42 is 42 %, which goes up to 45, and even 1 % becomes 5. An exact multiple must stay where
    // it is: 0.40 reads 40, not 45.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_EQ(volume_model_percent(c.volume), c.percent);
    }
    // What the model sets reads back as the same step.
    for(unsigned p = 0; p <= 100; p += 5) {
        // A product such as 35 * 0.01f is not exact in binary. If a tiny excess were rounded up as
        // well, a stored 35 would read back as 40 and the level would creep.
        EXPECT_EQ(volume_model_percent(static_cast<float>(p) * 0.01f), p) << p;
    }
}

TEST(BrightnessModel, PercentMapsOntoTheThreeOutputsAndReadsBack) {
    const struct {
        uint8_t percent, back, front, lights;
    } outputs[] = {{0, 5, 25, 1}, {100, 100, 100, 100}, {50, 52, 62, 50}};
    // The results fit straight lines from 5, 25 and 1 up to 100, with the fraction dropped. At 50
    // % the back display gets 5 + 47.5 = 52, the front 25 + 37.5 = 62 and the lights 1 + 49.5 =
    // 50.
    for(const auto& c : outputs) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(brightness_model_back_setting(c.percent), c.back);
        EXPECT_EQ(brightness_model_front_setting(c.percent), c.front);
        EXPECT_EQ(brightness_model_lights_setting(c.percent), c.lights);
    }
    const struct {
        uint8_t setting, percent;
    } back[] = {{5, 0}, {100, 100}, {50, 50}, {0, 0}, {52, 50}, {200, 100}};
    // The inverse lands on a step of five: 52 gives (52 - 5) * 100 / 95 = 49.5, read as 50.
    // Settings outside 5 to 100 are held at the ends, so 0 reads 0 and 200 reads 100.
    for(const auto& c : back) {
        EXPECT_EQ(brightness_model_percent(c.setting), c.percent) << int(c.setting);
    }
    // Every step the screen offers survives the trip through the back display.
    for(unsigned p = 0; p <= 100; p += 5) {
        EXPECT_EQ(brightness_model_percent(brightness_model_back_setting(static_cast<uint8_t>(p))), p) << p;
    }
}

TEST(VolumeModelDeathTest, MoreThanHundredIsFatal) {
    // The statement runs in a child process, so the record it creates is not there for later
    // tests. The empty pattern accepts whatever the dying process prints.
    EXPECT_DEATH(
        {
            kivo_record_create(RECORD_AUDIO, reinterpret_cast<void*>(1));
            volume_model_set(volume_model_alloc(), 101);
        },
        "");
}

/* ---- descriptors ---- */

class SettingsApps : public SettingsWorld {};

// No application thread is started here, so thread stays null and TearDown has nothing to end.
TEST_F(SettingsApps, DescriptorsCarryTheCurrentValues) {
    services.volume = 0.42f;
    EXPECT_EQ(describe(sound_settings_entry), "45%");
    // 255 stands for automatic brightness and must be told apart before the level is turned into a
    // percentage; otherwise it would be held at 100 and shown as "100%".
    services.back_brightness = 255;
    EXPECT_EQ(describe(brightness_settings_entry), "Auto");
    services.back_brightness = 100;
    EXPECT_EQ(describe(brightness_settings_entry), "100%");
    std::string icon;
    EXPECT_EQ(describe(debug_app_list_entry, &icon), "");
    EXPECT_EQ(icon, "/ext/apps_assets/debug_app_list/images/bug_front_7x7.bin");
}

/* ---- Sound ---- */

TEST_F(SettingsApps, SoundSetsTheVolumeInStepsOfFiveAndPlaysTheChime) {
    services.volume = 0.42f;
    start("sound_settings", sound_settings_entry);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "45%"));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "45%"));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "SETTINGS"));
    EXPECT_TRUE(shows_part(GuiDisplayIdBack, " SOUND "));
    EXPECT_TRUE(golden("sound_front", *front));
    EXPECT_TRUE(golden("sound_back", *back));
    // The step starts from the 45 on the screen, not from the stored 42, so one Up sets 0.5
    // exactly.
    EXPECT_TRUE(key(InputKeyUp));
    EXPECT_TRUE(shows(GuiDisplayIdFront, "50%"));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "50%"));
    {
        // The lock lives in its own block because the fake calls take the same mutex on the
        // application's thread. Held across the next key(), it would stop the application from
        // ever settling.
        std::lock_guard<std::mutex> guard(services.mutex);
        ASSERT_EQ(services.volumes_set.size(), 1u);
        EXPECT_FLOAT_EQ(services.volumes_set[0], 0.5f);
        ASSERT_EQ(services.played.size(), 1u);
        EXPECT_EQ(services.played[0], "/ext/apps_assets/sound_settings/sounds/volume_change.snd");
    }
    // Ten steps of five lead from 50 to 0. With the first Up that makes the eleven chimes counted
    // at the end, so the refused Down has to stay silent.
    for(int i = 0; i < 10; i++) EXPECT_TRUE(key(InputKeyDown));
    EXPECT_TRUE(shows(GuiDisplayIdFront, "0%"));
    EXPECT_TRUE(golden("sound_front_muted", *front));
    EXPECT_FALSE(key(InputKeyDown)); // nothing below 0
    std::lock_guard<std::mutex> guard(services.mutex);
    EXPECT_FLOAT_EQ(services.volume, 0.0f);
    EXPECT_EQ(services.played.size(), 11u);
}

TEST_F(SettingsApps, SoundUpAtHundredIsNotConsumedAndPlaysNothing) {
    services.volume = 1.0f;
    start("sound_settings", sound_settings_entry);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "100%"));
    EXPECT_FALSE(key(InputKeyUp));
    std::lock_guard<std::mutex> guard(services.mutex);
    EXPECT_TRUE(services.volumes_set.empty());
    EXPECT_TRUE(services.played.empty());
}

TEST_F(SettingsApps, SoundOkStartAndBackAllLeaveToTheMenuOnTheSoundRow) {
    // ends() clears thread at the end of a pass, which lets start() run the application again
    // within one test. reset() puts the volume back to 0.5, hence the "50%" that must have gone
    // after leaving.
    for(InputKey leave : {InputKeyOk, InputKeyStart, InputKeyBack}) {
        SCOPED_TRACE(leave);
        services.reset();
        start("sound_settings", sound_settings_entry);
        EXPECT_TRUE(key(leave));
        EXPECT_EQ(desktop_calls(), (std::vector<std::pair<std::string, std::string>>{back_to_menu("sound_settings")}));
        // The scene is gone; the application waits for the loader's Exit.
        EXPECT_FALSE(shows(GuiDisplayIdFront, "50%"));
        EXPECT_TRUE(ends());
        // Counted after the thread has been joined: the application must have taken its objects
        // off both displays by the time it returns.
        EXPECT_EQ(main_children(GuiDisplayIdFront), 0u);
        EXPECT_EQ(main_children(GuiDisplayIdBack), 0u);
    }
}

/* The GUI thread never waits for a busy application: with the application
 * thread held inside a service call, every further key returns at once and
 * what found the queue full is dropped and counted. */
TEST_F(SettingsApps, KeysNeverWaitForABusyApplication) {
    services.volume = 0.0f;
    services.hold_play = true;
    start("sound_settings", sound_settings_entry);
    // Sent without waiting: the application is about to block inside audio_play_file and could not
    // take the event that settle() queues, so waiting here would run into the time limit.
    EXPECT_TRUE(key(InputKeyUp, InputTypeShort, false));
    ASSERT_TRUE(kivo_test::wait_until([] { return services.plays_waiting.load() == 1; }));
    // Far more keys than both queues hold, from the GUI thread with the lock held.
    for(int i = 0; i < 40; i++) {
        // Even turns offer Up and odd ones Back, 20 of each. The results are ignored, since a key
        // may be dropped.
        key(i % 2 ? InputKeyBack : InputKeyUp, InputTypeShort, false);
    }
    // The release has to come before settle(), which needs a running loop to empty the queues.
    services.release_play();
    settle();
    EXPECT_TRUE(ends());
    std::lock_guard<std::mutex> guard(services.mutex);
    EXPECT_LT(services.played.size(), 21u); // some Up presses were dropped, not queued without end
    // At least the held chime and one from a press that was waiting in the queue.
    EXPECT_GE(services.played.size(), 2u);
}

/* ---- Brightness ---- */

TEST_F(SettingsApps, BrightnessManualLevelSetsAllThreeOutputs) {
    // A back display setting of 50 is (50 - 5) * 100 / 95 = 47.4, which the screen takes as the 50
    // % step.
    services.back_brightness = 50;
    start("brightness_settings", brightness_settings_entry);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Manual"));
    EXPECT_TRUE(shows_part(GuiDisplayIdBack, " BRIGHTNESS "));
    EXPECT_TRUE(golden("brightness_manual_front", *front));
    EXPECT_TRUE(golden("brightness_manual_back", *back));
    {
        std::lock_guard<std::mutex> guard(services.mutex);
        EXPECT_EQ(services.presets, (std::vector<int>{StatusLightsPresetStaticColor}));
    }
    // On to "Level" (Up moves down the list), edit, one step up.
    EXPECT_TRUE(key(InputKeyUp));
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_TRUE(key(InputKeyUp));
    {
        std::lock_guard<std::mutex> guard(services.mutex);
        // From 50 % one step up is 55 %: 5 + 52.25 = 57 for the back display, 25 + 41.25 = 66 for
        // the front and 1 + 54.45 = 55 for the lights. The order of the calls is checked too.
        EXPECT_EQ(services.brightness_set, (std::vector<std::vector<int>>{{0, 57}, {1, 66}, {2, 55}}));
    }
    // Back while editing only leaves editing.
    EXPECT_TRUE(key(InputKeyBack));
    EXPECT_TRUE(desktop_calls().empty());
    EXPECT_TRUE(key(InputKeyBack));
    EXPECT_EQ(desktop_calls(), (std::vector<std::pair<std::string, std::string>>{back_to_menu("brightness_settings")}));
    std::lock_guard<std::mutex> guard(services.mutex);
    // The static colour is started once on entry, and leaving turns the lights' preset off;
    // editing the level adds no preset.
    EXPECT_EQ(services.presets, (std::vector<int>{StatusLightsPresetStaticColor, StatusLightsPresetOff}));
}

TEST_F(SettingsApps, BrightnessAutoHidesTheLevelAndManualAppliesFifty) {
    services.back_brightness = 255;
    start("brightness_settings", brightness_settings_entry);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Auto"));
    EXPECT_FALSE(shows(GuiDisplayIdFront, "Level"));
    EXPECT_FALSE(shows(GuiDisplayIdBack, "Level"));
    EXPECT_TRUE(golden("brightness_auto_back", *back));
    // Edit "Mode" and step to Manual: 50 % at once.
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_TRUE(key(InputKeyDown));
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Level"));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Level"));
    {
        std::lock_guard<std::mutex> guard(services.mutex);
        EXPECT_EQ(services.brightness_set, (std::vector<std::vector<int>>{{0, 52}, {1, 62}, {2, 50}}));
        // Emptied so that the last check sees just the calls made by the return to Auto.
        services.brightness_set.clear();
    }
    // And back to Auto: all three follow the light sensor again, back display first.
    EXPECT_TRUE(key(InputKeyUp));
    std::lock_guard<std::mutex> guard(services.mutex);
    // 255 goes to the three outputs as it is and does not pass through the percentage mapping.
    EXPECT_EQ(services.brightness_set, (std::vector<std::vector<int>>{{0, 255}, {1, 255}, {2, 255}}));
}

/* ---- Debug apps ---- */

namespace {
int32_t no_app(void*) {
    return 0;
}
// The desktop is asked for a row by its title, "Lottie Player", not by its id "lottie_player". The
// fake desktop starts nothing, so no_app is not run by the choice.
const OrvanInternalApplication debug_rows[] = {
    {no_app, "About", "about", 2048, 0},
    {no_app, "Lottie Player", "lottie_player", 4096, 0},
    {no_app, "Dummy", "dummy", 2048, 0},
};
} // namespace

TEST_F(SettingsApps, DebugAppsListsTheRowsAndChoosingOneStartsIt) {
    // The rows are set before the application starts and taken away after ends() has joined it, so
    // the list does not change under a running screen.
    debug_app_list_set_rows(debug_rows, 3);
    start("debug_app_list", debug_app_list_entry);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Lottie Player"));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "LOTTIE PLAYER"));
    EXPECT_TRUE(shows_part(GuiDisplayIdBack, " DEBUG APPS "));
    EXPECT_TRUE(golden("debug_apps_front", *front));
    EXPECT_TRUE(golden("debug_apps_back", *back));
    // Up moves one row down the list, from "About" to "Lottie Player".
    EXPECT_TRUE(key(InputKeyUp));
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_EQ(desktop_calls(), (std::vector<std::pair<std::string, std::string>>{{"Lottie Player", ""}}));
    EXPECT_TRUE(ends());
    debug_app_list_set_rows(nullptr, 0);
}

TEST_F(SettingsApps, DebugAppsBackReturnsToTheMenu) {
    start("debug_app_list", debug_app_list_entry);
    EXPECT_TRUE(key(InputKeyBack));
    EXPECT_EQ(desktop_calls(), (std::vector<std::pair<std::string, std::string>>{back_to_menu("debug_app_list")}));
}

/* ---- Bluetooth ---- */

TEST_F(SettingsApps, BluetoothEnablesDisablesAndForgetsFromTheFrontList) {
    start("ble_settings", ble_settings_entry);
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Forget pairing"));
    EXPECT_TRUE(shows_part(GuiDisplayIdBack, " Bluetooth "));
    EXPECT_FALSE(shows(GuiDisplayIdBack, "SETTINGS"));
    EXPECT_TRUE(golden("ble_front", *front));
    EXPECT_TRUE(golden("ble_back", *back));
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_TRUE(key(InputKeyUp));
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_TRUE(key(InputKeyUp));
    // A refused call shows nothing and changes nothing on the screen.
    services.ble_answer = false;
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Forget pairing"));
    {
        std::lock_guard<std::mutex> guard(services.mutex);
        EXPECT_EQ(services.ble_calls, (std::vector<std::string>{"start", "stop", "forget"}));
    }
    EXPECT_TRUE(key(InputKeyBack));
    EXPECT_EQ(desktop_calls(), (std::vector<std::pair<std::string, std::string>>{back_to_menu("ble_settings")}));
    EXPECT_TRUE(ends());
    // This guard lasts to the end of the test body. ends() was called before it, as the
    // application may still make service calls on its way out.
    std::lock_guard<std::mutex> guard(services.mutex);
    EXPECT_EQ(services.presets, (std::vector<int>{StatusLightsPresetOff}));
}
