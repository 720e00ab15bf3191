/* The back display service on the simulated OLED: frames at the frame
 * signal, contrast, sleep holders, the settings file. */
#include "display_test_env.h"

#include <fatfs_host.h>

namespace display_test {
namespace {

// Checks the contrast arithmetic, then follows frames, brightness settings and sleep requests
// through the running service to the simulated OLED. A drawn frame first becomes pending, seen as
// back_->dirty, and is sent at the next frame signal, so tests wait for dirty before they advance
// the clock by this many ticks. Counting data bytes shows how many frames went out, and comparing
// the display RAM shows which one.
constexpr uint32_t frame_signal_ticks = 16;

// Each step of seed adds 16, which moves the upper four bits by one. Frames with neighbouring
// seeds therefore differ at every pixel even after the reduction to 4 bits: pixel 0 is 16 for seed
// 1 and 32 for seed 2, shown as 1 and 2.
Bytes back_frame(uint8_t seed) {
    Bytes frame(SSD1320_WIDTH * SSD1320_HEIGHT);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 3 + seed * 16);
    return frame;
}

// The RAM holds the upper four bits of each frame byte, so 0xF3 is expected as 15.
void expect_back_shows(const Bytes& frame) {
    auto ram = sim::back_oled().ram();
    for(size_t i = 0; i < frame.size(); i++) ASSERT_EQ(ram[i], frame[i] >> 4) << "pixel " << i;
}

TEST(BackDisplayContrast, LightLevelTableAndSettings) {
    const uint8_t table[11] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
    for(uint8_t level = 0; level <= 10; level++) {
        EXPECT_EQ(back_display_light_level_to_contrast(level), table[level]) << int(level);
    }
    // Levels above 10 use the last table entry.
    EXPECT_EQ(back_display_light_level_to_contrast(42), 118);
    EXPECT_EQ(back_display_contrast_for(0, 50), 1);
    EXPECT_EQ(back_display_contrast_for(100, 50), 118);
    // A fixed setting maps to setting * 117 / 100 + 1 in whole numbers: 50 gives 58 + 1 = 59. Zero
    // still gives 1, and settings over 100 count as 100.
    EXPECT_EQ(back_display_contrast_for(50, 50), 59);
    EXPECT_EQ(back_display_contrast_for(180, 50), 118);
    // With the automatic setting the second argument, the contrast for the light, is passed
    // through unchanged.
    EXPECT_EQ(back_display_contrast_for(BACK_DISPLAY_BRIGHTNESS_AUTO, 50), 50);
    EXPECT_EQ(back_display_get_width(), 160u);
    EXPECT_EQ(back_display_get_height(), 80u);
}

using BackDisplayTest = DisplayTest;

TEST_F(BackDisplayTest, OneFramePerFrameSignalAndOnlyTheNewest) {
    use_test_clock();
    sim::Oled& oled = sim::back_oled();
    start_back();
    EXPECT_TRUE(oled.lit());
    EXPECT_EQ(oled.contrast(), 7); // automatic at light level 0
    EXPECT_EQ(oled.unknown_commands(), 0u);

    uint32_t sent = oled.data_bytes();
    Bytes first = back_frame(1);
    Bytes second = back_frame(2);
    back_display_draw(back_, first.data());
    back_display_draw(back_, second.data());
    ASSERT_TRUE(kivo_test::wait_until([&] { return back_->dirty; })); // swapped, waiting for the signal
    EXPECT_EQ(oled.data_bytes(), sent); // nothing before the frame signal
    advance(frame_signal_ticks);
    EXPECT_TRUE(kivo_test::wait_until([&] { return oled.data_bytes() == sent + SSD1320_FRAME_SIZE; }));
    expect_back_shows(second);

    // A swap request can come again after its frame was swapped in (a draw lands while the swap
    // waits for the buffers): it must not swap the stale buffer in.
    kivo_event_loop_set_custom_event(back_->event_loop, BackDisplayEventSwap);
    settle();
    EXPECT_FALSE(back_->dirty);

    // A frame signal without a new frame sends nothing (each tick of the test clock returns once
    // every thread it woke, the frame timer's too, waits again).
    advance(frame_signal_ticks * 3);
    EXPECT_EQ(oled.data_bytes(), sent + SSD1320_FRAME_SIZE);

    Bytes third = back_frame(3);
    back_display_draw(back_, third.data());
    ASSERT_TRUE(kivo_test::wait_until([&] { return back_->dirty; }));
    advance(frame_signal_ticks);
    EXPECT_TRUE(kivo_test::wait_until([&] { return oled.data_bytes() == sent + 2 * SSD1320_FRAME_SIZE; }));
    expect_back_shows(third);
}

TEST_F(BackDisplayTest, ContrastFromSettingOrLightLevelAndPersisted) {
    use_test_clock();
    sim::Oled& oled = sim::back_oled();
    start_back();
    struct Step {
        uint8_t brightness;
        uint8_t contrast;
    };
    for(Step step : {Step{0, 1}, Step{100, 118}, Step{50, 59}, Step{BACK_DISPLAY_BRIGHTNESS_AUTO, 7}}) {
        back_display_set_brightness(back_, step.brightness);
        EXPECT_TRUE(kivo_test::wait_until([&] { return oled.contrast() == step.contrast; })) << int(step.brightness);
        EXPECT_EQ(back_display_get_brightness(back_), step.brightness);
    }
    publish_light_level(10);
    EXPECT_TRUE(kivo_test::wait_until([&] { return oled.contrast() == 118; }));
    // Level 4 would give contrast 21, so staying at 118 shows that the event was ignored.
    publish_light_level(4, 1); // not a level change
    settle();
    EXPECT_EQ(oled.contrast(), 118);

    back_display_set_brightness(back_, 30);
    // 30 * 117 / 100 is 35 in whole numbers, so the contrast is 36. Level 2 below would make it 12
    // if the light still counted.
    EXPECT_TRUE(kivo_test::wait_until([&] { return oled.contrast() == 30 * 117 / 100 + 1; }));
    publish_light_level(2); // a fixed setting ignores the light
    settle();
    EXPECT_EQ(oled.contrast(), 30 * 117 / 100 + 1);
    // The service saves on its own thread; stopping it comes only after the file holds the new
    // value.
    EXPECT_TRUE(kivo_test::wait_until([&] { return config_text("back_display").find("30") != std::string::npos; }));
    stop_back();
    start_back();
    EXPECT_EQ(back_display_get_brightness(back_), 30);
    EXPECT_EQ(oled.contrast(), 36);
}

TEST_F(BackDisplayTest, SleepHoldersCountAndAnUnmatchedWakeDoesNotWrap) {
    use_test_clock();
    sim::Oled& oled = sim::back_oled();
    start_back();
    kivo_test::LogCapture log;
    back_display_sleep_mode(back_, true);
    back_display_sleep_mode(back_, true);
    // Two requests and one release leave one holder, so the display must stay off. A plain on/off
    // flag would light it here.
    back_display_sleep_mode(back_, false);
    EXPECT_TRUE(kivo_test::wait_until([&] { return !oled.display_on(); }));
    settle();
    EXPECT_FALSE(oled.display_on()); // one holder left
    back_display_sleep_mode(back_, false);
    EXPECT_TRUE(kivo_test::wait_until([&] { return oled.display_on(); }));

    back_display_sleep_mode(back_, false); // nobody holds it
    settle();
    EXPECT_TRUE(oled.display_on());
    EXPECT_EQ(back_->sleep_holders, 0u);
    EXPECT_NE(log.text().find("Wake without a sleep request"), std::string::npos);
    // Shows that counting still starts from zero. Had the extra wake wrapped the unsigned count,
    // this pair would not switch the display off and on.
    back_display_sleep_mode(back_, true);
    EXPECT_TRUE(kivo_test::wait_until([&] { return !oled.display_on(); }));
    back_display_sleep_mode(back_, false);
    EXPECT_TRUE(kivo_test::wait_until([&] { return oled.display_on(); }));
}

TEST_F(BackDisplayTest, FailedSettingsWriteIsLogged) {
    use_test_clock();
    start_back();
    kivo_test::LogCapture log;
    fatfs_host_set_card_inserted(false);
    back_display_set_brightness(back_, 80);
    bool logged =
        kivo_test::wait_until([&] { return log.text().find("Failed to save brightness 80") != std::string::npos; });
    // The card goes back in before the result is checked, so a failed expectation does not leave
    // it out.
    fatfs_host_set_card_inserted(true);
    EXPECT_TRUE(logged) << log.text();
    // The setting takes effect although it could not be saved: 80 * 117 / 100 is 93, plus 1 is 94.
    EXPECT_EQ(sim::back_oled().contrast(), 80 * 117 / 100 + 1);
}

} // namespace
} // namespace display_test
