/*
 * Drives the timer service through its public calls and compares the events it publishes, as text
 * and in order, with the expected ones. The fixture tests start the service with a configuration,
 * act as the user, let time pass, and call take(), which returns what was published since the last
 * call and empties the list. A tick reads as elapsed/remaining seconds. Two clocks move
 * separately: the RTC, from which the countdown is taken, and the one moved by advance(), which
 * runs the debounce of the user announcement. pass_seconds() and pass_ms() make the countdown
 * progress.
 */
#include "vorn_timer_service_test.h"

#include <algorithm>
#include <atomic>

namespace vorn_timer_test {
namespace {

class VornTimerRunTest : public VornTimerServiceTest {
protected:
    /* Lets the announcement of the last user action out and returns it. */
    std::string flush_announcement() {
        // Earlier events are dropped first, so that the single event expected below can only be
        // the announcement. The RTC stands still meanwhile, so the countdown loses no time to the
        // debounce.
        take();
        advance(VORN_TIMER_DEBOUNCE_MS);
        Events events = take();
        EXPECT_EQ(events.size(), 1U);
        // EXPECT_EQ does not stop the test, so an empty list gets here and must not reach back().
        return events.empty() ? "" : events.back();
    }
};

TEST_F(VornTimerRunTest, SimpleRunCountsDownAndEnds) {
    start_service(config(VornTimerModeSimple, 1));
    vorn_timer_start(timer_);
    EXPECT_EQ(take(), (Events{"Mode Simple", "State Work", "Tick 0/60"}));
    EXPECT_EQ(
        flush_announcement(),
        "User {\"snapshot\":{\"type\":\"SIMPLE\",\"card_id\":\"00000000-0000-0000-0000-000000000000\","
        "\"is_paused\":false,\"time_left_ms\":60000},\"snapshot_timestamp_ms\":1765785600000}");

    // Part of a second does not count; its fraction is kept for the next poll.
    pass_ms(600);
    EXPECT_EQ(take(), Events{});
    pass_ms(400);
    EXPECT_EQ(take(), Events{"Tick 1/59"});
    pass_seconds(59);
    EXPECT_EQ(take(), ticks(60, 59));
    // The last tick was 60/0; the end is a step of its own one second later. That is why
    // one-minute intervals in the other tests take 61 seconds.
    pass_seconds(1);
    EXPECT_EQ(take(), (Events{"State Idle", "Ended by time"}));
    pass_seconds(2);
    EXPECT_EQ(take(), Events{});
    EXPECT_EQ(vorn_timer_get_state(timer_), VornTimerStateIdle);
}

TEST_F(VornTimerRunTest, StopGoesIdleQuietlyAndAnnouncesIt) {
    start_service(config(VornTimerModeInterval, 1));
    vorn_timer_start(timer_);
    pass_seconds(2);
    take();
    // Moves the clock without a poll, so the stop falls between two ticks: 2 s plus 500 ms gives
    // the timestamp ending in 2500, the moment of the action and not of the later announcement.
    set_rtc(rtc_ms_ + 500);
    vorn_timer_stop(timer_);
    EXPECT_EQ(take(), Events{}); // the caller updates its own display
    EXPECT_EQ(vorn_timer_get_state(timer_), VornTimerStateIdle);
    EXPECT_EQ(flush_announcement(), "User {\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":1765785602500}");
    pass_seconds(2);
    EXPECT_EQ(take(), Events{});
    // A new start begins at the first interval again.
    vorn_timer_start(timer_);
    EXPECT_EQ(take(), (Events{"Mode Interval", "State Work", "Tick 0/60"}));
    VornTimerCycles cycles;
    vorn_timer_get_cycles(timer_, &cycles);
    EXPECT_EQ(cycles.current_idx, 0U);
}

TEST_F(VornTimerRunTest, IntervalRunWithAutostart) {
    start_service(config(VornTimerModeInterval, 1, 3));
    vorn_timer_start(timer_);
    EXPECT_EQ(take(), (Events{"Mode Interval", "State Work", "Tick 0/60"}));
    flush_announcement();
    const char* next[] = {"State Rest", "State Work", "State Rest", "State Work"};
    // Three cycles make five intervals: three of work with two rests between them. This loop
    // crosses the four changes, and the fifth interval ends the run without a closing rest.
    // current_idx counts work and rest alike, so it reaches 4 while total_count stays 3.
    for(uint32_t index = 0; index < 4; index++) {
        pass_seconds(61);
        EXPECT_EQ(take(), concat({ticks(60, 60), {next[index], "Tick 0/60"}})) << index;
        VornTimerCycles cycles;
        vorn_timer_get_cycles(timer_, &cycles);
        EXPECT_EQ(cycles.current_idx, index + 1);
        EXPECT_EQ(cycles.total_count, 3U);
    }
    pass_seconds(61);
    EXPECT_EQ(take(), concat({ticks(60, 60), {"State Idle", "Ended by time"}}));
}

TEST_F(VornTimerRunTest, IntervalRunWithoutAutostartWaitsForStart) {
    start_service(config(VornTimerModeInterval, 1, 2, false));
    vorn_timer_start(timer_);
    flush_announcement();
    pass_seconds(61);
    // No state event comes with this end, unlike with autostart; a display learns of the next
    // interval only by asking, or from the events of the next start.
    EXPECT_EQ(take(), concat({ticks(60, 60), {"Ended by time"}}));
    // The state already names the next interval, at its full length, and waits.
    EXPECT_EQ(vorn_timer_get_state(timer_), VornTimerStateRest);
    VornTimerTime time;
    vorn_timer_get_time(timer_, &time);
    EXPECT_EQ(time.elapsed_s, 0U);
    EXPECT_EQ(time.remain_s, 60U);
    pass_seconds(3);
    EXPECT_EQ(take(), Events{});

    vorn_timer_start(timer_);
    EXPECT_EQ(take(), (Events{"Mode Interval", "State Rest", "Tick 0/60"}));
    pass_seconds(1);
    EXPECT_EQ(take(), Events{"Tick 1/59"});
}

TEST_F(VornTimerRunTest, PausedTimeIsNotCounted) {
    start_service(config(VornTimerModeSimple, 1));
    vorn_timer_start(timer_);
    pass_seconds(5);
    take();
    vorn_timer_toggle(timer_);
    EXPECT_EQ(take(), Events{"Paused yes"});
    pass_seconds(10);
    EXPECT_EQ(take(), Events{});
    vorn_timer_toggle(timer_);
    EXPECT_EQ(take(), Events{"Paused no"});
    pass_seconds(1);
    // 5 s before the pause and 1 s after it make 6; the 10 s between them are left out.
    EXPECT_EQ(take(), Events{"Tick 6/54"});
    // Start resumes a paused interval where it stood.
    vorn_timer_toggle(timer_);
    take();
    pass_seconds(4);
    vorn_timer_start(timer_);
    EXPECT_EQ(take(), (Events{"Mode Simple", "State Work", "Tick 6/54"}));
}

TEST_F(VornTimerRunTest, SkipOnlyWhileCounting) {
    start_service(config(VornTimerModeInterval, 1, 2, false));
    vorn_timer_skip(timer_); // idle
    vorn_timer_start(timer_);
    take();
    vorn_timer_toggle(timer_);
    vorn_timer_skip(timer_); // paused
    vorn_timer_toggle(timer_);
    // The take() above dropped whatever the idle skip published, so this list covers the paused
    // skip only. Skipping while idle is checked at the end of the test.
    EXPECT_EQ(take(), (Events{"Paused yes", "Paused no"}));

    // Forced ends start the next interval whatever the autostart setting.
    vorn_timer_skip(timer_);
    EXPECT_EQ(take(), (Events{"State Rest", "Tick 0/60"}));
    vorn_timer_skip(timer_);
    EXPECT_EQ(take(), (Events{"State Work", "Tick 0/60"}));
    // Two cycles are work, rest, work, so the third skip has no interval to go to and ends the
    // run. Only this last one reports an end.
    vorn_timer_skip(timer_);
    EXPECT_EQ(take(), (Events{"State Idle", "Ended forced"}));
    vorn_timer_skip(timer_);
    EXPECT_EQ(take(), Events{});
    EXPECT_EQ(vorn_timer_get_state(timer_), VornTimerStateIdle);
}

TEST_F(VornTimerRunTest, DemoModeCountsInLargeSteps) {
    VornTimerConfig demo = config(VornTimerModeSimple, 20);
    demo.enable_demo_mode = true;
    start_service(demo);
    vorn_timer_start(timer_);
    take();
    Events expected;
    std::vector<uint32_t> remains;
    // Each second polled takes one step down this list: 19 values from 1140 to 60, then 9 smaller
    // ones, 28 in all. One more second, the 29th, brings the end.
    for(uint32_t remain = 1140; remain >= 60; remain -= 60) remains.push_back(remain);
    for(uint32_t remain : {30U, 15U, 10U, 5U, 4U, 3U, 2U, 1U, 0U}) remains.push_back(remain);
    for(uint32_t remain : remains) expected.push_back("Tick " + std::to_string(1200 - remain) + "/" + std::to_string(remain));
    expected.push_back("State Idle");
    expected.push_back("Ended by time");
    pass_seconds(static_cast<uint32_t>(remains.size()) + 1);
    Events events = take();
    // The announcement of the start can fall anywhere among the ticks, depending on the debounce
    // time, so it is taken out before the order is compared.
    events.erase(std::remove_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("User"); }),
                 events.end());
    EXPECT_EQ(events, expected);
}

TEST_F(VornTimerRunTest, AddTimeRoundsToTheStepAndClamps) {
    start_service(config(VornTimerModeSimple, 20));
    vorn_timer_start(timer_);
    struct Case {
        uint32_t remain_s;
        int32_t add_mn;
        int64_t expected_s; // -1: nothing happens
    };
    // The results fit one rule: add, round down to a multiple of 300 s, then clamp to 300..86400.
    // So 443 + 300 = 743 gives 600, and 443 - 300 = 143 gives 300. Taking time from 299, already
    // under the minimum, does nothing, and neither does adding 0, even though 1000 is no multiple
    // of 300.
    const Case cases[] = {
        {443, 5, 600},     {443, -5, 300},    {299, -5, -1},   {86280, 5, 86400}, {86400, 5, 86400},
        {600, -5, 300},    {301, -5, 300},    {600, 5, 900},   {1000, 0, -1},     {3000, -60, 300},
        {7200, 1440, 86400}, {0, 5, 300},
    };
    for(const Case& c : cases) {
        // Stamps each snapshot later than the one before; the case is only valid if the service
        // accepts it, hence the ASSERT. The snapshot sets the remaining time directly, without
        // running the timer down to it.
        set_rtc(rtc_ms_ + 1);
        VornTimerSnapshot snapshot = simple_snapshot(c.remain_s * 1000, rtc_ms_);
        ASSERT_TRUE(vorn_timer_set_snapshot(timer_, &snapshot));
        take();
        vorn_timer_add_time(timer_, c.add_mn);
        Events expected;
        if(c.expected_s >= 0) expected.push_back("Tick 0/" + std::to_string(c.expected_s));
        EXPECT_EQ(take(), expected) << c.remain_s << " " << c.add_mn;
    }
    // Paused timers are left alone.
    vorn_timer_toggle(timer_);
    take();
    vorn_timer_add_time(timer_, 5);
    EXPECT_EQ(take(), Events{});
}

TEST_F(VornTimerRunTest, InfiniteModeOnlyTurnsIntoSimpleOnAddedTime) {
    start_service(config(VornTimerModeInfinite, 20));
    vorn_timer_start(timer_);
    EXPECT_EQ(take(), (Events{"Mode Off", "State Work", "Tick 0/1200"}));
    flush_announcement();
    pass_seconds(5);
    vorn_timer_add_time(timer_, -5);
    vorn_timer_add_time(timer_, 0);
    // Covers the 5 s as well as both calls: infinite mode publishes no ticks while it runs, and
    // zero or negative time does not switch it.
    EXPECT_EQ(take(), Events{});
    vorn_timer_add_time(timer_, 5);
    // The new countdown starts from nothing, so it is 300 s and not 1200 + 300.
    EXPECT_EQ(take(), (Events{"Mode Simple", "State Work", "Tick 0/300"}));
    pass_seconds(1);
    EXPECT_EQ(take(), Events{"Tick 1/299"});
    // No announcement follows the switch, and the configured mode stays.
    advance(VORN_TIMER_DEBOUNCE_MS);
    EXPECT_EQ(take(), Events{});
    VornTimerConfig stored;
    vorn_timer_get_config(timer_, &stored);
    EXPECT_EQ(stored.mode, VornTimerModeInfinite);
}

TEST_F(VornTimerRunTest, AnnouncementIsDebouncedToTheLastAction) {
    start_service(config(VornTimerModeSimple, 20));
    vorn_timer_start(timer_);
    flush_announcement();
    // Toggles at 0, 300 and 600 ms. Each restarts the debounce, which must be longer than 300 ms
    // for none of the earlier ones to be announced.
    for(int i = 0; i < 3; i++) {
        if(i > 0) {
            set_rtc(rtc_ms_ + 300);
            advance(300);
        }
        vorn_timer_toggle(timer_);
    }
    advance(VORN_TIMER_DEBOUNCE_MS - 1);
    EXPECT_EQ(take(), (Events{"Paused yes", "Paused no", "Paused yes"}));
    advance(1);
    // The timer ran only from 300 to 600 ms, less than a second, so the full 1200000 ms are still
    // left. The timestamp is that of the third toggle.
    VornTimerSnapshot last = simple_snapshot(1200000, kStartMs + 600, true);
    strcpy(last.simple.common.card_id, VORN_TIMER_CARD_ID_LOCAL);
    VornTimerEvent expected = {};
    expected.type = VornTimerEventTypeUserInteracted;
    expected.user_interacted.snapshot = last;
    EXPECT_EQ(take(), Events{describe(expected)});
}

TEST_F(VornTimerRunTest, ClockSetBackReBasesWithoutCounting) {
    start_service(config(VornTimerModeSimple, 20));
    vorn_timer_start(timer_);
    pass_seconds(2);
    take();
    // The step back repeats the tick 2/1198 and makes the new time the base. With the old base
    // kept, the next second would not count until the clock had caught up.
    pass_ms(-5000);
    EXPECT_EQ(take(), Events{"Tick 2/1198"});
    pass_seconds(1);
    EXPECT_EQ(take(), Events{"Tick 3/1197"});
}

TEST_F(VornTimerRunTest, ZeroCyclesAlternateWithoutEnd) {
    start_service(config(VornTimerModeInterval, 1, 0));
    vorn_timer_start(timer_);
    take();
    Events states;
    for(int i = 0; i < 7; i++) {
        pass_seconds(61);
        for(const std::string& event : take()) {
            if(event.starts_with("State") || event.starts_with("Ended")) states.push_back(event);
        }
    }
    EXPECT_EQ(states, (Events{"State Rest", "State Work", "State Rest", "State Work", "State Rest", "State Work",
                              "State Rest"}));
    VornTimerCycles cycles;
    vorn_timer_get_cycles(timer_, &cycles);
    // With 0 cycles the index keeps growing past any total. Work has the even indexes and rest the
    // odd ones, so 7 is a rest, as in the last state above.
    EXPECT_EQ(cycles.current_idx, 7U);
    EXPECT_EQ(cycles.total_count, 0U);
}

TEST(VornTimerDeathTest, OutOfRangeValuesAreFatal) {
    EXPECT_STREQ(vorn_timer_get_mode_names()[0], "Off");
    EXPECT_STREQ(vorn_timer_get_mode_name(VornTimerModeInterval), "Interval");
    EXPECT_STREQ(vorn_timer_get_state_name(VornTimerStateRest), "Rest");
    // The call runs in a child process, so its abort does not end the test run; the empty pattern
    // accepts any message.
    EXPECT_DEATH(vorn_timer_get_mode_name(static_cast<VornTimerMode>(3)), "");
    EXPECT_DEATH(vorn_timer_get_state_name(static_cast<VornTimerState>(3)), "");
    VornTimerSettings settings;
    EXPECT_DEATH(vorn_timer_settings_set_default(&settings, static_cast<VornTimerProfileId>(2)), "");
}

} // namespace
} // namespace vorn_timer_test
