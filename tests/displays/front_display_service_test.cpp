/* The front display service on the simulated panel: start-up, loads and
 * their collapsing, brightness, the supply, the settings file. */
#include "display_test_env.h"

#include <fatfs_host.h>
#include <sim_charger.h>

namespace display_test {

// Follows frames, brightness settings and supply faults through the front display service to the
// simulated LED matrix. A test draws or changes a setting, moves the clock until the service has
// started the expected number of loads and is idle, then compares the latched values with the
// frame after gamma correction. The load count tells a reload from a collapsed or ignored request.
// This object is registered during static initialisation, before the tests run, and GoogleTest
// then owns it and calls its TearDown after the last one.
const ::testing::Environment* const board_services = ::testing::AddGlobalTestEnvironment(new BoardServices);

namespace {

class FrontDisplayTest : public DisplayTest {
protected:
    // Counts loads when they start, so tests pair it with idle() to know that the last one has
    // also finished.
    uint32_t loads() const {
        return front_->loads_started;
    }
    bool idle() const {
        return !front_->send_in_progress;
    }
};

TEST(FrontDisplayBrightness, AutomaticTableAndFixedSettings) {
    const uint32_t table[11] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100};
    for(uint8_t level = 0; level <= 10; level++) {
        EXPECT_EQ(front_display_light_sensor_level_to_brightness(level), table[level]) << int(level);
        EXPECT_EQ(front_display_get_brightness(FRONT_DISPLAY_BRIGHTNESS_AUTO, level), table[level]);
    }
    // Levels above 10 are treated as 10.
    EXPECT_EQ(front_display_light_sensor_level_to_brightness(200), 100);
    // A fixed setting is used as it stands, whatever the light level: 0 stays 0 even at level 10.
    EXPECT_EQ(front_display_get_brightness(0, 10), 0u);
    EXPECT_EQ(front_display_get_brightness(60, 0), 60u);
}

TEST_F(FrontDisplayTest, StartUpWritesRegistersThenElevenBlackLoads) {
    use_test_clock();
    sim::LedMatrix& matrix = sim::front_matrix();
    // Created before the service so that the start-up line is captured.
    kivo_test::LogCapture log;
    start_front();
    ASSERT_TRUE(advance_until([&] { return matrix.lit(); }));
    EXPECT_NE(log.text().find("Front Display Service started"), std::string::npos);
    // A fresh power-up: the counts are the start's own.
    EXPECT_EQ(matrix.vsync_count(), 10u);
    EXPECT_EQ(matrix.frames_completed(), 11u);
    EXPECT_EQ(matrix.rejected_writes(), 0u);
    auto regs = matrix.registers(2);
    EXPECT_TRUE(regs.output_enabled);
    EXPECT_EQ(regs.cfg[1][0], 0x7FFF);
    EXPECT_EQ(regs.cfg[1][2], 0x5FFF);
    // The OR is zero only when all three channels are, so one comparison covers the pixel.
    for(const auto& pixel : matrix.shown()) ASSERT_EQ(pixel.r | pixel.g | pixel.b, 0);
    // The black loads of start-up are not in this count, which therefore begins with the first
    // drawn frame.
    EXPECT_EQ(loads(), 0u);

    // Automatic at light level 0: 25 %.
    Bytes frame = front_frame(1);
    front_display_draw(front_, frame.data());
    ASSERT_TRUE(advance_until([&] { return idle(); }));
    EXPECT_EQ(loads(), 1u);
    expect_front_shows(frame, 25);
    EXPECT_EQ(matrix.vsync_count(), 10u); // later loads go without VSYNC
}

TEST_F(FrontDisplayTest, FramesDrawnDuringALoadCollapseIntoOneLoadOfTheLast) {
    use_test_clock();
    start_front();
    uint32_t overwritten = sim::front_link_overwritten_loads();
    Bytes first = front_frame(1);
    front_display_draw(front_, first.data());
    EXPECT_EQ(loads(), 1u);
    Bytes last;
    for(uint32_t i = 0; i < 10; i++) {
        last = front_frame(10 + i);
        front_display_draw(front_, last.data()); // returns once copied; the clock stands still
    }
    EXPECT_EQ(loads(), 1u);
    ASSERT_TRUE(advance_until([&] { return loads() == 2u && idle(); }));
    advance(30);
    EXPECT_EQ(loads(), 2u);
    expect_front_shows(last, 25);
    // None of those draws touched the buffer of the load in flight.
    EXPECT_EQ(sim::front_link_overwritten_loads(), overwritten);
}

TEST_F(FrontDisplayTest, ThePanelModelShowsAWriteDuringALoad) {
    use_test_clock();
    start_front();
    uint32_t overwritten = sim::front_link_overwritten_loads();
    kivo_test::LogCapture log;
    Bytes frame = front_frame(2);
    front_display_draw(front_, frame.data());
    ASSERT_TRUE(front_->send_in_progress);
    advance(2); // the transfer began at the line interrupt, a tick after the request, and takes 3
    ASSERT_TRUE(front_->send_in_progress);
    front_display_driver.spi_buf[100] ^= 0xFF; // as a stray write into the buffer being sent would
    ASSERT_TRUE(advance_until([&] { return idle(); }));
    EXPECT_EQ(sim::front_link_overwritten_loads(), overwritten + 1);
    EXPECT_NE(log.text().find("Buffer written during a load"), std::string::npos);
}

TEST_F(FrontDisplayTest, BrightnessReloadsTheFramePersistsAndFollowsTheLight) {
    use_test_clock();
    start_front();
    Bytes frame = front_frame(3);
    front_display_draw(front_, frame.data());
    ASSERT_TRUE(advance_until([&] { return idle(); }));

    // A change with no new frame reloads the same frame with the new table.
    front_display_set_brightness(front_, 100);
    ASSERT_TRUE(advance_until([&] { return loads() == 2u && idle(); }));
    expect_front_shows(frame, 100);
    EXPECT_EQ(front_display_get_brightness_setting(front_), 100);
    EXPECT_NE(config_text("front_display").find("\"brightness\""), std::string::npos);
    EXPECT_NE(config_text("front_display").find("100"), std::string::npos);

    // A fixed setting ignores the light level; 0 is dark but still scans.
    publish_light_level(9);
    // The light event still causes a load, but with the table for 100, not the 85 that level 9
    // would give.
    ASSERT_TRUE(advance_until([&] { return loads() == 3u && idle(); }));
    expect_front_shows(frame, 100);
    front_display_set_brightness(front_, 0);
    ASSERT_TRUE(advance_until([&] { return loads() == 4u && idle(); }));
    expect_front_shows(frame, 0);
    EXPECT_TRUE(sim::front_matrix().lit());

    // Automatic follows the last level; other event types change nothing.
    front_display_set_brightness(front_, FRONT_DISPLAY_BRIGHTNESS_AUTO);
    ASSERT_TRUE(advance_until([&] { return loads() == 5u && idle(); }));
    // Level 9 was published while the setting was fixed, yet it was remembered: its table entry is
    // 85.
    expect_front_shows(frame, 85);
    // Had this event counted, level 10 would have raised the brightness to 100 and started a sixth
    // load.
    publish_light_level(10, 1);
    advance(10);
    EXPECT_EQ(loads(), 5u);
    publish_light_level(10);
    ASSERT_TRUE(advance_until([&] { return loads() == 6u && idle(); }));
    expect_front_shows(frame, 100);

    // The setting survives a restart.
    front_display_set_brightness(front_, 40);
    // The reload shows that the service has taken the new setting before it is stopped.
    ASSERT_TRUE(advance_until([&] { return loads() == 7u && idle(); }));
    stop_front();
    start_front();
    EXPECT_EQ(front_display_get_brightness_setting(front_), 40);
}

TEST_F(FrontDisplayTest, FailedSettingsWriteIsLogged) {
    use_test_clock();
    start_front();
    kivo_test::LogCapture log;
    fatfs_host_set_card_inserted(false);
    front_display_set_brightness(front_, 70);
    bool logged = advance_until([&] { return log.text().find("Failed to save brightness 70") != std::string::npos; }, 50);
    // Reinserted before the check, so the card is back even if the message never came.
    fatfs_host_set_card_inserted(true);
    EXPECT_TRUE(logged) << log.text();
    // The failed write does not undo the setting held in memory.
    EXPECT_EQ(front_display_get_brightness_setting(front_), 70);
}

TEST_F(FrontDisplayTest, SupplyOffThenOnRestartsAndShowsTheNewestFrame) {
    use_test_clock();
    start_front();
    sim::LedMatrix& matrix = sim::front_matrix();
    Bytes frame = front_frame(4);
    front_display_draw(front_, frame.data());
    ASSERT_TRUE(advance_until([&] { return idle(); }));

    sim::front_supply_set_fault(true);
    ASSERT_TRUE(advance_until([&] { return !front_->enabled; }));
    EXPECT_FALSE(matrix.lit());
    // The loads so far are the baseline: none may start while the supply is off, whatever is
    // drawn.
    uint32_t loads_before = loads();
    Bytes newest;
    for(uint32_t i = 0; i < 3; i++) {
        newest = front_frame(20 + i);
        front_display_draw(front_, newest.data()); // held while dark
    }
    advance(20);
    EXPECT_EQ(loads(), loads_before);

    sim::front_supply_set_fault(false);
    // Exactly one load is allowed after the restart. Of the three frames drawn in the dark only
    // the last, seed 22, is shown.
    ASSERT_TRUE(advance_until([&] { return front_->enabled && loads() == loads_before + 1 && idle(); }));
    EXPECT_TRUE(matrix.lit());
    EXPECT_EQ(matrix.vsync_count(), 10u); // the chips were powered up anew
    expect_front_shows(newest, 25);
}

TEST_F(FrontDisplayTest, SupplyInterruptWithAFullQueueIsNotLost) {
    use_test_clock();
    start_front();
    sim::LedMatrix& matrix = sim::front_matrix();
    sim::front_supply_set_fault(true);
    ASSERT_TRUE(advance_until([&] { return !front_->enabled; }));
    sim::front_supply_set_fault(false);
    // The service is busy restarting the panel (its black loads run) ...
    ASSERT_TRUE(advance_until([&] { return matrix.registers(0).output_enabled; }));
    ASSERT_FALSE(front_->enabled);
    // ... while its queue fills up ...
    for(uint8_t i = 0; i < FRONT_DISPLAY_QUEUE_SIZE; i++) front_display_set_brightness(front_, 10 + i);
    EXPECT_EQ(kivo_message_queue_get_space(front_->message_queue), 0u);
    // ... and the supply fails again: the interrupt must still get through.
    sim::front_supply_set_fault(true);
    // The panel was not enabled to begin with, so that flag alone would prove nothing. An empty
    // queue shows that the service has finished the restart and got through its messages; the
    // ticks after it would expose a late switch-on.
    ASSERT_TRUE(advance_until([&] {
        return kivo_message_queue_get_count(front_->message_queue) == 0 && !front_->enabled;
    }));
    advance(20);
    EXPECT_FALSE(front_->enabled);
    EXPECT_FALSE(matrix.lit());
    // The queued settings are applied in order, so the last one sent, 10 plus the queue size minus
    // 1, remains.
    EXPECT_EQ(front_display_get_brightness_setting(front_), 10 + FRONT_DISPLAY_QUEUE_SIZE - 1);
    sim::front_supply_set_fault(false);
    ASSERT_TRUE(advance_until([&] { return front_->enabled && matrix.lit(); }));
}

TEST_F(FrontDisplayTest, WithoutAReadyBatteryThePanelWaitsForTheBattery) {
    auto* power = static_cast<Power*>(kivo_record_open(RECORD_POWER));
    sim::charger_chip().set_battery_present(false);
    use_test_clock();
    ASSERT_TRUE(advance_until([&] { return !power_is_battery_ready(power); }, 3000));
    start_front();
    Bytes frame = front_frame(5);
    front_display_draw(front_, frame.data());
    advance(20);
    EXPECT_FALSE(front_->enabled);
    EXPECT_FALSE(sim::front_matrix().lit());
    EXPECT_EQ(loads(), 0u);

    // A supply that comes back does not start it either ...
    sim::front_supply_set_fault(true);
    sim::front_supply_set_fault(false);
    advance(200);
    EXPECT_FALSE(front_->enabled);

    // ... the battery's arrival does, and the held frame shows.
    sim::charger_chip().set_battery_present(true);
    ASSERT_TRUE(advance_until([&] { return front_->enabled && loads() == 1u && idle(); }, 5000));
    EXPECT_TRUE(power_is_battery_ready(power));
    expect_front_shows(frame, 25);
    kivo_record_close(RECORD_POWER);
}

TEST_F(FrontDisplayTest, ASupplyBadAtStartStartsThePanelWhenItRecovers) {
    use_test_clock();
    sim::front_supply_set_fault(true);
    start_front();
    Bytes frame = front_frame(6);
    front_display_draw(front_, frame.data());
    advance(20);
    EXPECT_FALSE(front_->enabled);
    sim::front_supply_set_fault(false);
    ASSERT_TRUE(advance_until([&] { return front_->enabled && loads() == 1u && idle(); }));
    EXPECT_TRUE(sim::front_matrix().lit());
    expect_front_shows(frame, 25);
}

} // namespace
} // namespace display_test
