/*
 * Checks how a profile's timer settings get their defaults, are written as JSON and are read back,
 * with one file per profile on a simulated card. The tests reach a file from two sides: load and
 * save go through the settings code under the application's id, while host_read and host_write
 * touch the same file directly. That makes it possible to compare the exact saved text and to
 * plant broken files for the loader to refuse.
 */
#include <vorn_timer_settings.h>

#include <gtest/gtest.h>
#include <kivo.h>
#include <storage_test_env.h>

#include <string>

namespace {

using storage_test::host_read;
using storage_test::host_write;

class VornTimerSettingsTest : public ::testing::Test {
protected:
    storage_test::StorageService storage;

    std::filesystem::path host_path(const char* name) {
        // The directory name has to equal the id given to run_as_app below, or the two sides would
        // look at different files.
        return storage.ext() / "apps_data" / "vorn_timer" / name;
    }

    bool load(VornTimerSettings* settings, VornTimerProfileId profile) {
        // The bool travels through run_as_app as an int32_t, and a non-zero result turns back into
        // true.
        return storage_test::run_as_app("vorn_timer", [&] { return int32_t(vorn_timer_settings_load(settings, profile)); });
    }
    bool save(const VornTimerSettings* settings, VornTimerProfileId profile) {
        return storage_test::run_as_app("vorn_timer", [&] { return int32_t(vorn_timer_settings_save(settings, profile)); });
    }
};

// The version goes in without quotes, so a caller can pass 0.7 as a number or "\"0\"" with its own
// quotes as a string. The numbers differ from one another, so a loader that mixed up two fields
// would be caught.
std::string file_text(const char* mode, const char* demo_key = "enable_demo_mode", const char* version = "0") {
    return std::string("{\"version\":") + version + ",\"timer\":{\"mode\":\"" + mode +
           "\",\"time\":25.9,\"work_time\":50,\"rest_time\":10,\"cycle_count\":4,"
           "\"enable_autostart\":true,\"" + demo_key + "\":true}}";
}

TEST_F(VornTimerSettingsTest, DefaultsPerProfile) {
    VornTimerSettings vorn, custom;
    vorn_timer_settings_set_default(&vorn, VornTimerProfileIdVorn);
    vorn_timer_settings_set_default(&custom, VornTimerProfileIdCustom);
    const VornTimerConfig& c = vorn.timer_config;
    EXPECT_EQ(c.mode, VornTimerModeInterval);
    EXPECT_EQ(custom.timer_config.mode, VornTimerModeInfinite);
    // Apart from the mode checked above, both profiles share the same defaults.
    for(const VornTimerConfig& config : {vorn.timer_config, custom.timer_config}) {
        EXPECT_EQ(config.time_mn, 20U);
        EXPECT_EQ(config.work_time_mn, 20U);
        EXPECT_EQ(config.rest_time_mn, 5U);
        EXPECT_EQ(config.cycle_count, 3U);
        EXPECT_FALSE(config.enable_autostart);
        EXPECT_FALSE(config.enable_demo_mode);
    }
}

TEST_F(VornTimerSettingsTest, SavesIndentedFileInOrderAndLoadsItBack) {
    VornTimerSettings settings;
    vorn_timer_settings_set_default(&settings, VornTimerProfileIdCustom);
    settings.timer_config.cycle_count = 7;
    settings.timer_config.enable_demo_mode = true;
    ASSERT_TRUE(save(&settings, VornTimerProfileIdCustom));
    // The whole text is compared, so key order, tabs, the tab after each colon and the lack of a
    // final line break are all part of the format.
    EXPECT_EQ(
        host_read(host_path("settings_custom.json")),
        "{\n\t\"version\":\t0,\n\t\"timer\":\t{\n\t\t\"mode\":\t\"infinite\",\n\t\t\"time\":\t20,\n"
        "\t\t\"work_time\":\t20,\n\t\t\"rest_time\":\t5,\n\t\t\"cycle_count\":\t7,\n"
        "\t\t\"enable_autostart\":\tfalse,\n\t\t\"enable_demo_mode\":\ttrue\n\t}\n}");
    // Saving one profile must not create or touch the other profile's file.
    EXPECT_FALSE(std::filesystem::exists(host_path("settings_vorn.json")));

    // Starts zeroed, so the 7 cycles and the demo flag can only have come from the file.
    VornTimerSettings read = {};
    ASSERT_TRUE(load(&read, VornTimerProfileIdCustom));
    EXPECT_EQ(read.timer_config.cycle_count, 7U);
    EXPECT_TRUE(read.timer_config.enable_demo_mode);
    EXPECT_EQ(read.timer_config.mode, VornTimerModeInfinite);
}

TEST_F(VornTimerSettingsTest, LoadAcceptsOnlyWholeVersionZeroFiles) {
    struct Case {
        std::string text;
        bool loads;
    };
    // Mode names and keys match in any letter case, and version 0.7 counts as 0 because the
    // fraction is dropped. A missing key, another version, a version given as a string, an unknown
    // mode, a timer that is not an object, cut-off JSON and an empty file are each refused.
    const Case cases[] = {
        {file_text("Interval"), true},
        {file_text("SIMPLE", "ENABLE_DEMO_MODE", "0.7"), true},
        {file_text("interval", "enable_demo"), false},
        {file_text("interval", "enable_demo_mode", "1"), false},
        {file_text("interval", "enable_demo_mode", "\"0\""), false},
        {file_text("pomodoro"), false},
        {"{\"version\":0,\"timer\":[]}", false},
        {"[]", false},
        {"{\"version\":0,", false},
        {"", false},
    };
    for(const Case& c : cases) {
        host_write(host_path("settings_vorn.json"), c.text);
        VornTimerSettings settings = {};
        EXPECT_EQ(load(&settings, VornTimerProfileIdVorn), c.loads) << c.text;
        if(c.loads) {
            // The file says 25.9: minutes lose their fraction and are not rounded up to 26.
            EXPECT_EQ(settings.timer_config.time_mn, 25U);
            EXPECT_EQ(settings.timer_config.work_time_mn, 50U);
            EXPECT_EQ(settings.timer_config.rest_time_mn, 10U);
            EXPECT_EQ(settings.timer_config.cycle_count, 4U);
            EXPECT_TRUE(settings.timer_config.enable_autostart);
            EXPECT_TRUE(settings.timer_config.enable_demo_mode);
        }
    }
    VornTimerSettings settings = {};
    // The last case left an empty file behind, so a good one is written again; the custom profile
    // must then still fail instead of falling back to this file.
    host_write(host_path("settings_vorn.json"), file_text("Interval"));
    ASSERT_TRUE(load(&settings, VornTimerProfileIdVorn));
    EXPECT_EQ(settings.timer_config.mode, VornTimerModeInterval);
    EXPECT_FALSE(load(&settings, VornTimerProfileIdCustom)); // no such file
}

} // namespace
