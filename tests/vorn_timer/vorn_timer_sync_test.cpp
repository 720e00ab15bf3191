/* Snapshots from elsewhere, the focus application brought to the front, and
 * the settings profiles of the service. */
#include "vorn_timer_service_test.h"

#include <atomic>

namespace vorn_timer_test {
namespace {

// Feeds the timer service snapshots as if from another device and checks what it accepts, which
// events it raises and what it asks of the desktop and the focus application. Snapshots go in
// through vorn_timer_set_snapshot; take() returns the events raised since the previous take(), so
// some tests call it just to drop earlier ones. The service finds the application by its record,
// which the fake desktop creates to play a successful start. The fakes count their calls in the
// FakeFront behind g_front, and the tests move the clock themselves.
constexpr const char* kCardId = "a0000000-0000-0000-0000-00000000000b";

/* Stand-ins for the desktop and the focus application. */
struct FakeFront {
    // Atomic because the fakes can run on a thread other than the test's, as in
    // WaitingForTheFrontIsBounded.
    std::atomic<int> replace_calls{0};
    std::atomic<int> show_calls{0};
    std::atomic<int> exit_calls{0};
    std::atomic<bool> desktop_accepts{true};
    std::atomic<bool> app_starts{true};
    int app = 0;
};
// The callbacks are captureless lambdas in C function tables, so they reach the running test's
// fakes through this pointer.
FakeFront* g_front = nullptr;

const VornTimerDesktopOps kFakeDesktopOps = {
    .desktop_replace_current_app =
        [](Desktop*, const char* app_name, const char* args) {
            EXPECT_STREQ(app_name, "vorn");
            EXPECT_STREQ(args, "timer");
            g_front->replace_calls++;
            if(!g_front->desktop_accepts) return false;
            // Creating the record before returning makes the application look started at once;
            // without it the service waits until its limit.
            if(g_front->app_starts) kivo_record_create(VORN_TIMER_RECORD_VORN_APP, &g_front->app);
            return true;
        },
};

const VornTimerAppOps kFakeAppOps = {
    .vorn_show_timer =
        [](VornApp* app) {
            EXPECT_EQ(static_cast<void*>(app), &g_front->app);
            g_front->show_calls++;
        },
    .vorn_request_exit = [](VornApp*) { g_front->exit_calls++; },
};

class VornTimerSyncTest : public VornTimerServiceTest {
protected:
    void SetUp() override {
        VornTimerServiceTest::SetUp();
        g_front = &front_;
        kivo_record_create(VORN_TIMER_RECORD_DESKTOP, &desktop_);
        vorn_timer_set_desktop_ops(&kFakeDesktopOps);
        vorn_timer_set_app_ops(&kFakeAppOps);
    }

    void TearDown() override {
        // The base fixture goes first, while the tables and g_front still stand, so a callback
        // made during its teardown finds its target.
        VornTimerServiceTest::TearDown();
        vorn_timer_set_desktop_ops(nullptr);
        vorn_timer_set_app_ops(nullptr);
        for(const char* name : {VORN_TIMER_RECORD_VORN_APP, VORN_TIMER_RECORD_DESKTOP}) {
            if(kivo_record_exists(name)) {
                EXPECT_TRUE(kivo_record_destroy(name));
            }
        }
        g_front = nullptr;
    }

    static VornTimerSnapshot interval_snapshot(int64_t timestamp_ms) {
        VornTimerSnapshot snapshot = {};
        snapshot.type = VornTimerSnapshotTypeInterval;
        snapshot.timestamp_ms = timestamp_ms;
        strcpy(snapshot.interval.common.card_id, kCardId);
        // Index 3 is the second rest: work 0, rest 1, work 2, rest 3. With 240.5 s of 300 left,
        // 59.5 s have passed, and the tick shows whole seconds, 59/240.
        snapshot.interval.state = {.index = 3, .time_total_ms = 300000, .time_left_ms = 240500};
        snapshot.interval.settings = {
            .work_time_ms = 1500000, .rest_time_ms = 300000, .cycles_count = 4, .is_autostart_enabled = false};
        return snapshot;
    }

    std::string host_settings(const char* name) {
        return storage_test::host_read(storage_.ext() / "apps_data" / "vorn_timer" / name);
    }

    FakeFront front_;
    int desktop_ = 0;
};

// A snapshot must be strictly later than the last local action. The start counts as one at
// kStartMs, so an equal or earlier timestamp is refused without an event, and one millisecond more
// is enough.
TEST_F(VornTimerSyncTest, OnlyNewerSnapshotsThanTheLastActionApply) {
    start_service(config(VornTimerModeSimple, 20));
    vorn_timer_start(timer_); // the last local action, at kStartMs
    take();
    VornTimerSnapshot snapshot = simple_snapshot(600000, kStartMs);
    EXPECT_FALSE(vorn_timer_set_snapshot(timer_, &snapshot)); // our own, echoed back
    snapshot.timestamp_ms = kStartMs - 1;
    EXPECT_FALSE(vorn_timer_set_snapshot(timer_, &snapshot));
    EXPECT_EQ(take(), Events{});
    snapshot.timestamp_ms = kStartMs + 1;
    EXPECT_TRUE(vorn_timer_set_snapshot(timer_, &snapshot));
    EXPECT_EQ(take(), (Events{"Mode Simple", "State Work", "Tick 0/600", "Paused no"}));
}

// No local action comes before these, and IntervalSnapshotTakesItsSettingsWithoutSavingThem has a
// snapshot at kStartMs accepted in that state, so the refusals here come from the contents and not
// from the timestamp.
TEST_F(VornTimerSyncTest, InvalidSnapshotsAreRefusedAndLogged) {
    start_service();
    kivo_test::LogCapture log;
    VornTimerSnapshot one_cycle = interval_snapshot(kStartMs);
    one_cycle.interval.settings.cycles_count = 1;
    VornTimerSnapshot short_work = interval_snapshot(kStartMs);
    short_work.interval.settings.work_time_ms = 240000;
    VornTimerSnapshot index_69 = interval_snapshot(kStartMs);
    index_69.interval.state.index = 69;
    VornTimerSnapshot bad_card = simple_snapshot(1000, kStartMs);
    bad_card.simple.common.card_id[9] = '-';
    // 86400001 is one millisecond over 24 hours (24 * 3600 * 1000 = 86400000).
    for(const VornTimerSnapshot& snapshot : {one_cycle, short_work, index_69, simple_snapshot(86400001, kStartMs), bad_card}) {
        EXPECT_FALSE(vorn_timer_set_snapshot(timer_, &snapshot));
    }
    EXPECT_EQ(take(), Events{});
    EXPECT_EQ(vorn_timer_get_state(timer_), VornTimerStateIdle);
    EXPECT_NE(log.text().find("Ignoring invalid snapshot with timestamp 1765785600000"), std::string::npos);
    EXPECT_EQ(front_.replace_calls, 0);
}

// The snapshot is 30 s old with 90 s left. Applying it first reports the position as sent, 0/90;
// the elapsed time is counted on the next pass, giving 30/60.
TEST_F(VornTimerSyncTest, SnapshotIsCaughtUpFromItsTimestamp) {
    start_service(config(VornTimerModeSimple, 20));
    VornTimerSnapshot snapshot = simple_snapshot(90000, kStartMs - 30000);
    ASSERT_TRUE(vorn_timer_set_snapshot(timer_, &snapshot));
    EXPECT_EQ(take(), (Events{"Mode Simple", "State Work", "Tick 0/90", "Paused no"}));
    // No application record exists yet, so the desktop is asked to switch first. Its fake creates
    // the record, and the application can then be asked to show the timer.
    EXPECT_EQ(front_.replace_calls, 1);
    EXPECT_EQ(front_.show_calls, 1);
    pass_ms(0);
    EXPECT_EQ(take(), Events{"Tick 30/60"});

    // With the application in front, the next snapshot only asks it to show the timer.
    set_rtc(rtc_ms_ + 1);
    // Stamped with the current clock, this snapshot is later than the first and has nothing to
    // catch up.
    snapshot = simple_snapshot(90000, rtc_ms_, true);
    ASSERT_TRUE(vorn_timer_set_snapshot(timer_, &snapshot));
    EXPECT_EQ(take(), (Events{"Mode Simple", "State Work", "Tick 0/90", "Paused yes"}));
    EXPECT_EQ(front_.replace_calls, 1);
    EXPECT_EQ(front_.show_calls, 2);
    pass_seconds(3);
    EXPECT_EQ(take(), Events{}); // paused
}

TEST_F(VornTimerSyncTest, TheFocusApplicationsEntriesLeaveTheDesktopsAlone) {
    start_service(config(VornTimerModeSimple, 20));
    // The focus application unregistered its entries (as when it ends): the desktop's stays.
    vorn_timer_set_app_ops(nullptr);
    VornTimerSnapshot snapshot = simple_snapshot(90000, kStartMs);
    snapshot.timestamp_ms = kStartMs + 1;
    ASSERT_TRUE(vorn_timer_set_snapshot(timer_, &snapshot));
    EXPECT_TRUE(kivo_test::wait_until([&] { return front_.replace_calls.load() == 1; }));
    EXPECT_EQ(front_.show_calls, 0);
}

TEST_F(VornTimerSyncTest, IntervalSnapshotTakesItsSettingsWithoutSavingThem) {
    start_service();
    const std::string saved = host_settings("settings_vorn.json");
    VornTimerSnapshot snapshot = interval_snapshot(kStartMs);
    ASSERT_TRUE(vorn_timer_set_snapshot(timer_, &snapshot));
    EXPECT_EQ(take(), (Events{"Mode Interval", "State Rest", "Tick 59/240", "Paused no"}));
    VornTimerConfig config;
    vorn_timer_get_config(timer_, &config);
    EXPECT_EQ(config.mode, VornTimerModeInterval);
    EXPECT_EQ(config.work_time_mn, 25U);
    EXPECT_EQ(config.rest_time_mn, 5U);
    EXPECT_EQ(config.cycle_count, 4U);
    EXPECT_FALSE(config.enable_autostart);
    EXPECT_EQ(host_settings("settings_vorn.json"), saved);

    // A snapshot made now carries what was applied, as the device's own.
    VornTimerSnapshot now;
    vorn_timer_get_snapshot(timer_, &now);
    char* text = vorn_timer_snapshot_serialize(&now);
    // The total equals the whole seconds shown, 59 + 240 = 299, so it reads 299000 and not the
    // 300000 that came in. The card id is not the kCardId received either.
    EXPECT_STREQ(
        text,
        "{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"00000000-0000-0000-0000-000000000000\",\"is_paused\":"
        "false,\"current_interval\":3,\"current_interval_time_total_ms\":299000,\"current_interval_time_left_ms\":"
        "240000,\"interval_settings\":{\"type\":\"INTERVAL\",\"interval_work_ms\":1500000,\"interval_rest_ms\":"
        "300000,\"interval_work_cycles_count\":4,\"is_autostart_enabled\":false}},\"snapshot_timestamp_ms\":"
        "1765785600000}");
    kivo_free(text);
}

// Catching up crosses an interval boundary here. The rest begins although interval_snapshot leaves
// autostart off, and only its first and final positions raise a tick, not the seconds between.
TEST_F(VornTimerSyncTest, CatchUpStartsEveryIntervalButTheLast) {
    start_service();
    VornTimerSnapshot snapshot = interval_snapshot(kStartMs - 20000);
    snapshot.interval.state = {.index = 0, .time_total_ms = 1500000, .time_left_ms = 10000};
    ASSERT_TRUE(vorn_timer_set_snapshot(timer_, &snapshot));
    EXPECT_EQ(take(), (Events{"Mode Interval", "State Work", "Tick 1490/10", "Paused no"}));
    pass_ms(0);
    // Ten seconds finish the work interval, the eleventh ends it, nine count into the rest.
    EXPECT_EQ(take(), (Events{"State Rest", "Tick 0/300", "Tick 9/291"}));
}

// A zeroed snapshot with a timestamp is the not-started kind. It stops a running timer without
// raising events, and it is accepted even when there is no application to send away.
TEST_F(VornTimerSyncTest, NotStartedSnapshotSendsTheApplicationAway) {
    start_service(config(VornTimerModeSimple, 20));
    VornTimerSnapshot idle = {};
    idle.timestamp_ms = kStartMs;
    EXPECT_TRUE(vorn_timer_set_snapshot(timer_, &idle)); // no application: nothing to ask
    EXPECT_EQ(front_.exit_calls, 0);

    vorn_timer_start(timer_);
    kivo_record_create(VORN_TIMER_RECORD_VORN_APP, &front_.app);
    take();
    set_rtc(rtc_ms_ + 1);
    idle.timestamp_ms = rtc_ms_;
    EXPECT_TRUE(vorn_timer_set_snapshot(timer_, &idle));
    EXPECT_EQ(front_.exit_calls, 1);
    EXPECT_EQ(take(), Events{});
    EXPECT_EQ(vorn_timer_get_state(timer_), VornTimerStateIdle);
    pass_seconds(2);
    EXPECT_EQ(take(), Events{});
}

// Covers a desktop that refuses and an application whose record never appears. In both cases the
// service logs the reason, stops waiting and still applies the snapshot.
TEST_F(VornTimerSyncTest, WaitingForTheFrontIsBounded) {
    start_service();
    struct Case {
        bool desktop_accepts;
        const char* log_line;
    };
    for(const Case& c : {Case{false, "Desktop did not switch to the timer"}, Case{true, "Focus application did not start"}}) {
        front_.desktop_accepts = c.desktop_accepts;
        front_.app_starts = false;
        front_.replace_calls = 0;
        kivo_test::LogCapture log;
        set_rtc(rtc_ms_ + 1);
        struct Call {
            VornTimer* timer;
            VornTimerSnapshot snapshot;
            std::atomic<bool> applied{false};
        } call{timer_, simple_snapshot(60000, rtc_ms_)};
        // vorn_timer_set_snapshot blocks while it waits for the front, so it runs on its own
        // thread and leaves this one free to move the clock. The thread uses call on this stack,
        // so it is joined before the scope ends.
        KivoThread* caller = kivo_thread_alloc_ex(
            "Caller", 4096,
            [](void* context) {
                auto* call = static_cast<Call*>(context);
                call->applied = vorn_timer_set_snapshot(call->timer, &call->snapshot);
                return int32_t(0);
            },
            &call);
        kivo_thread_start(caller);
        // The clock may move only once the service has asked the desktop; this is why
        // replace_calls is reset for each case.
        ASSERT_TRUE(kivo_test::wait_until([&] { return front_.replace_calls > 0; }));
        advance(VORN_TIMER_FRONT_WAIT_MS + VORN_TIMER_FRONT_POLL_MS);
        kivo_thread_join(caller);
        kivo_thread_free(caller);
        EXPECT_TRUE(call.applied);
        EXPECT_NE(log.text().find(c.log_line), std::string::npos) << c.log_line;
        // The timer goes on without the application.
        EXPECT_EQ(take(), (Events{"Mode Simple", "State Work", "Tick 0/60", "Paused no"}));
        EXPECT_EQ(front_.show_calls, 0);
    }
}

// Each profile has its own defaults, Interval for Vorn and Infinite for Custom. Switching back and
// forth shows that a change in one stays out of the other and survives the switch.
TEST_F(VornTimerSyncTest, ProfilesKeepTheirOwnSettingsFiles) {
    // A file of another version is replaced by the defaults.
    storage_test::host_write(
        storage_.ext() / "apps_data" / "vorn_timer" / "settings_vorn.json",
        "{\"version\":1,\"timer\":{\"mode\":\"simple\",\"time\":1,\"work_time\":1,\"rest_time\":1,"
        "\"cycle_count\":1,\"enable_autostart\":true,\"enable_demo_mode\":true}}");
    kivo_test::LogCapture log;
    // The start loads the settings, so the file must be in place before it. Its mode is simple and
    // the default is interval, so the mode read below tells which one won.
    start_service();
    EXPECT_NE(log.text().find("Loading default settings"), std::string::npos);
    VornTimerSettings defaults;
    vorn_timer_settings_set_default(&defaults, VornTimerProfileIdVorn);
    char* text = vorn_timer_settings_print(&defaults);
    EXPECT_EQ(host_settings("settings_vorn.json"), text);
    kivo_free(text);

    VornTimerConfig config;
    vorn_timer_get_config(timer_, &config);
    EXPECT_EQ(config.mode, VornTimerModeInterval);

    vorn_timer_set_profile(timer_, VornTimerProfileIdCustom);
    vorn_timer_get_config(timer_, &config);
    EXPECT_EQ(config.mode, VornTimerModeInfinite);
    config.time_mn = 42;
    vorn_timer_set_config(timer_, &config);

    vorn_timer_set_profile(timer_, VornTimerProfileIdVorn);
    vorn_timer_get_config(timer_, &config);
    EXPECT_EQ(config.mode, VornTimerModeInterval);
    EXPECT_EQ(config.time_mn, 20U);

    vorn_timer_set_profile(timer_, VornTimerProfileIdCustom);
    vorn_timer_get_config(timer_, &config);
    EXPECT_EQ(config.mode, VornTimerModeInfinite);
    EXPECT_EQ(config.time_mn, 42U);
    // The tab belongs to the printed layout of the file, so the search text needs it.
    EXPECT_NE(host_settings("settings_custom.json").find("\"time\":\t42,"), std::string::npos);
}

} // namespace
} // namespace vorn_timer_test
