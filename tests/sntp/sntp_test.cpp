/* The time service on its own thread over a fresh card, with the test clock
 * driving its timer and a stand-in exchange that the test releases; its
 * settings file; the clock adjustment; the shell's time commands. */
#include "cli_terminal.h"
#include "storage_test_env.h"

#include <cli_commands.h>
#include <kivo_test.h>
#include <kivo_hal.h>
#include <sim_rtc.h>
#include <sntp_i.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace {

using kivo_test::wait_until;

/* An exchange that counts its runs and waits until the test lets it end. */
struct StandIn {
    // Raised by the exchange's thread and polled by the test, hence atomic.
    std::atomic<int> runs{0};
    // While true, each run blocks until finish() is called; when false, a run returns at once
    // without touching the semaphore.
    std::atomic<bool> hold{true};
    std::atomic<bool> result{true};
    // Starts empty and holds up to 16 releases, so a finish() that comes before the exchange
    // reaches its wait is not lost.
    KivoSemaphore* release = kivo_semaphore_alloc(16, 0);
    std::string url;

    ~StandIn() { kivo_semaphore_free(release); }

    // Static to fit the service's plain function pointer; the object arrives as the context.
    static bool exchange(const char* server_address, void* context) {
        auto* self = static_cast<StandIn*>(context);
        self->url = server_address;
        // Counted after the address is stored, so a test that has seen the count rise can read
        // url.
        self->runs++;
        if(self->hold) kivo_semaphore_acquire(self->release, KivoWaitForever);
        // Read after the wait, so it is the value the releasing finish() has set.
        return self->result;
    }
    // Sets the result first and then releases; the other way round the exchange could return the
    // previous result.
    void finish(bool ok) {
        result = ok;
        kivo_semaphore_release(release);
    }
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class SntpServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        kivo_log_set_level(KivoLogLevelDebug);
        kivo_hal_rtc_set_fixed_ms(1740823200000ULL); // 2025-03-01 10:00:00 UTC
        // Installed before any start(), so no run of the service can reach a real server.
        sntp_set_exchange_for_tests(StandIn::exchange, &stand_in_);
    }

    // The service is stopped first, as its exchange may still be using stand_in_; only then is the
    // hook removed.
    void TearDown() override {
        stop();
        sntp_set_exchange_for_tests(nullptr, nullptr);
        kivo_hal_rtc_set_fixed_ms(0);
        kivo_log_set_level(KivoLogLevelInfo);
    }

    // The opened record is the service's own object, which state() looks into directly. stop()
    // closes it again.
    void start(uint32_t stack_size = 4096) {
        thread_ = kivo_thread_alloc_ex("SntpSrv", stack_size, sntp_srv, nullptr);
        kivo_thread_set_appid(thread_, "sntp");
        kivo_thread_start(thread_);
        sntp_ = static_cast<Sntp*>(kivo_record_open(RECORD_SNTP));
    }

    // Does nothing if the service was never started or is already stopped. Clearing hold lets
    // later exchanges pass, and the extra finish() frees one that is already waiting. The record
    // is closed before the exit signal, and the thread is joined before it is freed.
    void stop() {
        if(!thread_) return;
        stand_in_.hold = false;
        stand_in_.finish(true); // an exchange still running may end
        kivo_record_close(RECORD_SNTP);
        kivo_thread_signal(thread_, KivoSignalExit, nullptr);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        thread_ = nullptr;
    }

    /* The service's state, read after a round trip through its queue. */
    SntpState state() {
        SntpSettingsV1 settings;
        sntp_get_settings(sntp_, &settings);
        // Read straight from the service's object; the settings fetched above are thrown away.
        return sntp_->state;
    }

    std::string settings_file() { return storage_test::host_read(storage_.ext() / "apps_data/sntp/settings.json"); }
    // Takes the members of the inner object only: "boot_delay":59 becomes
    // {"version":1,"values":{"boot_delay":59}}. Call it before start(), as the service reads the
    // file when it starts.
    void write_settings_file(const std::string& values) {
        storage_test::host_write(storage_.ext() / "apps_data/sntp/settings.json",
                                 "{\"version\":1,\"values\":{" + values + "}}");
    }

    // Declared first, so the storage is there before the other members and goes away after them.
    storage_test::StorageService storage_;
    StandIn stand_in_;
    KivoThread* thread_ = nullptr;
    Sntp* sntp_ = nullptr;
};

// Follows the default intervals: 300 s after boot, 10800 s after a success, 600 s after a failure.
// Each is checked one millisecond short, where nothing may run, and again on the exact
// millisecond.
TEST_F(SntpServiceTest, BootDelayThenOneExchangeAtATimeThenBackgroundAndRetryIntervals) {
    kivo_test::ManualClock clock;
    kivo_test::LogCapture log;
    start();
    // Besides checking the state, the round trip makes sure the service is up before the clock
    // moves.
    EXPECT_EQ(state(), SntpStateBoot);
    clock.advance(300 * 1000 - 1);
    EXPECT_EQ(stand_in_.runs, 0);
    clock.advance(1);
    // The timer fires on the clock step, but the exchange runs on a thread of its own, so its
    // start has to be waited for.
    ASSERT_TRUE(wait_until([&] { return stand_in_.runs == 1; }));
    EXPECT_EQ(stand_in_.url, SNTP_DEFAULT_SERVER_ADDRESS);

    // Two more reasons to synchronise while the exchange runs: still one.
    SntpSettingsV1 settings;
    // The settings are stored back unchanged. Storing them asks for a synchronisation all the
    // same, which the running exchange must absorb.
    sntp_get_settings(sntp_, &settings);
    EXPECT_TRUE(sntp_set_settings(sntp_, &settings));
    EXPECT_TRUE(sntp_set_settings(sntp_, &settings));
    EXPECT_EQ(stand_in_.runs, 1);

    stand_in_.finish(true);
    // Waiting for the state, and not just for the exchange's end, means the service has taken in
    // the result before the clock moves again.
    ASSERT_TRUE(wait_until([&] { return state() == SntpStateInSync; }));
    EXPECT_EQ(count(log.text(), "SNTP time update successful"), 1);
    EXPECT_EQ(count(log.text(), "Thread stopped"), 1);
    clock.advance(10800 * 1000 - 1);
    EXPECT_EQ(stand_in_.runs, 1);
    clock.advance(1);
    ASSERT_TRUE(wait_until([&] { return stand_in_.runs == 2; }));

    stand_in_.finish(false);
    ASSERT_TRUE(wait_until([&] { return state() == SntpStateRetry; }));
    EXPECT_EQ(count(log.text(), "SNTP time update failed"), 1);
    clock.advance(600 * 1000 - 1);
    EXPECT_EQ(stand_in_.runs, 2);
    clock.advance(1);
    ASSERT_TRUE(wait_until([&] { return stand_in_.runs == 3; }));
    // A success after a retry leads back to InSync.
    stand_in_.finish(true);
    ASSERT_TRUE(wait_until([&] { return state() == SntpStateInSync; }));
}

// With hold off, an unwanted exchange would finish by itself and still show up in runs.
TEST_F(SntpServiceTest, DisablingStopsTheTimerAndEnablingSynchronisesAtOnce) {
    kivo_test::ManualClock clock;
    stand_in_.hold = false;
    start();
    SntpSettingsV1 settings;
    sntp_get_settings(sntp_, &settings);
    settings.is_enabled = false;
    EXPECT_TRUE(sntp_set_settings(sntp_, &settings));
    // An hour is twelve times the boot delay of 300 s, so a timer left running would have fired.
    clock.advance(3600 * 1000);
    state(); // a round trip: a due timer would have run by now
    EXPECT_EQ(stand_in_.runs, 0);
    settings.is_enabled = true;
    EXPECT_TRUE(sntp_set_settings(sntp_, &settings));
    // The clock is not moved after enabling, so this run can only come from the new settings.
    ASSERT_TRUE(wait_until([&] { return stand_in_.runs == 1; }));
    EXPECT_NE(settings_file().find("\"is_enabled\":\ttrue"), std::string::npos) << settings_file();
}

// Bad values are replaced one by one, and the good ones beside them stay. A boot delay of 59 reads
// as 300 and a retry interval of 3601 as 600, while a background interval of 172800 is kept. The
// unknown zone becomes "Universal" and is logged.
TEST_F(SntpServiceTest, SettingsFileValuesOutsideTheirRangesAndUnknownZonesReadAsDefaults) {
    write_settings_file("\"is_enabled\":false,\"server_address\":\"udp://10.0.2.2:1123\",\"timezone\":\"Mars/Olympus\","
                        "\"boot_delay\":59,\"background_sync_interval\":172800,\"retry_sync_interval\":3601");
    // Capturing starts before the service does, because the zone is reported while the file is
    // read.
    kivo_test::LogCapture log;
    start();
    SntpSettingsV1 s;
    sntp_get_settings(sntp_, &s);
    EXPECT_FALSE(s.is_enabled);
    EXPECT_STREQ(s.server_address, "udp://10.0.2.2:1123");
    EXPECT_STREQ(s.timezone, "Universal");
    EXPECT_NE(log.text().find("Unknown time zone \"Mars/Olympus\""), std::string::npos);
    EXPECT_EQ(s.boot_delay, 300);
    EXPECT_EQ(s.background_sync_interval, 172800);
    EXPECT_EQ(s.retry_sync_interval, 600);

    // A refused value changes nothing, in the service or the file.
    std::string before = settings_file();
    // Each entry spoils one field. The numbers lie just past a limit: 601 s, 7199 s and 299 s.
    struct Bad {
        const char* what;
        void (*change)(SntpSettingsV1*);
    } bad[] = {
        {"boot delay", [](SntpSettingsV1* v) { v->boot_delay = 601; }},
        {"background", [](SntpSettingsV1* v) { v->background_sync_interval = 7199; }},
        {"retry", [](SntpSettingsV1* v) { v->retry_sync_interval = 299; }},
        {"zone", [](SntpSettingsV1* v) { strcpy(v->timezone, "Europe/Nowhere"); }},
    };
    for(const auto& b : bad) {
        // A fresh copy of the valid settings each time, so a refusal can only be due to the one
        // changed field.
        SntpSettingsV1 changed = s;
        b.change(&changed);
        EXPECT_FALSE(sntp_set_settings(sntp_, &changed)) << b.what;
    }
    SntpSettingsV1 after;
    sntp_get_settings(sntp_, &after);
    // The whole structure is compared byte by byte, so a partly applied change would show in any
    // field.
    EXPECT_EQ(memcmp(&after, &s, sizeof(s)), 0);
    EXPECT_EQ(settings_file(), before);
    // The service is disabled and each change was refused, so nothing may have started an
    // exchange.
    EXPECT_EQ(stand_in_.runs, 0);
}

TEST_F(SntpServiceTest, LocalTimeAndTheShellsTimeCommandsGoThroughTheService) {
    stand_in_.hold = false;
    start();
    LocalTime local;
    sntp_get_local_time(&local, sntp_);
    // The fixed clock stands at 10:00 UTC and the default zone adds nothing.
    EXPECT_EQ(local.datetime.hour, 10);
    EXPECT_EQ(local.offset.hours, 0);

    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    {
        // The inner block ends the terminal before the registry it uses is freed.
        cli_test::Terminal t(registry);
        t.start_and_settle();
        // Sends one command and returns its bare output. Older output is dropped first; then the
        // echoed line with its line break is cut from the front (4 + 2 characters for "date") and
        // the five characters of "\r\n>: " from the end.
        auto run = [&](const std::string& line) {
            t.take();
            t.send(line + "\r");
            EXPECT_TRUE(t.wait_for("\r\n>: ")) << line;
            std::string out = t.take();
            out.erase(0, line.size() + 2);
            return out.substr(0, out.size() - 5);
        };
        EXPECT_EQ(run("timezone Europe/Berlin"), "Timezone set OK, new timezone: Europe/Berlin");
        EXPECT_EQ(run("timezone"), "Europe/Berlin");
        // Berlin is one hour ahead of UTC on 1 March, so 10:00 becomes 11:00.
        EXPECT_EQ(run("date"), "2025-03-01T11:00:00+01:00");
        // Given in UTC and answered in local time: summer time applies in July, so 12:00 becomes
        // 14:00.
        EXPECT_EQ(run("date 2025-07-01T12:00:00Z"), "New datetime is: 2025-07-01T14:00:00+02:00");
    }
    cli_registry_free(registry);
    sntp_get_local_time(&local, sntp_);
    // The date command moved the clock itself, so the service's local time must agree with what
    // the shell printed.
    EXPECT_EQ(local.datetime.hour, 14);
    EXPECT_EQ(local.offset.hours, 2);
    EXPECT_NE(settings_file().find("\"timezone\":\t\"Europe/Berlin\""), std::string::npos) << settings_file();
    EXPECT_EQ(stand_in_.runs, 1); // new settings synchronise at once
}

/* The service's work on the stack it has on the board: reading the settings
 * at the start, storing new ones, the local time, an exchange's result. Its
 * thread never passes 90 % (the settings file work once used all of its
 * 1 KiB). */
TEST_F(SntpServiceTest, StacksKeepATenthFree) {
    constexpr uint32_t limit_percent = 90;
    write_settings_file("\"is_enabled\":true,\"server_address\":\"udp://10.0.2.2:1123\",\"timezone\":\"Europe/Berlin\","
                        "\"boot_delay\":60,\"background_sync_interval\":7200,\"retry_sync_interval\":300");
    stand_in_.hold = false;
    // The service runs on this size and the percentage below is taken from the same number, so the
    // two must match.
    uint32_t service_stack = kivo_test::board_sized_stack(SNTP_SRV_STACK_SIZE);
    start(service_stack);
    LocalTime local;
    sntp_get_local_time(&local, sntp_);
    // Berlin's winter offset, which shows that the zone came from the file.
    EXPECT_EQ(local.offset.hours, 1);
    SntpSettingsV1 settings;
    sntp_get_settings(sntp_, &settings);
    strcpy(settings.timezone, "America/New_York");
    EXPECT_TRUE(sntp_set_settings(sntp_, &settings)); // stored, then an exchange at once
    ASSERT_TRUE(wait_until([&] { return state() == SntpStateInSync; }));
    sntp_get_local_time(&local, sntp_);
    // On 1 March New York is still on standard time, five hours behind UTC.
    EXPECT_EQ(local.offset.hours, -5);
    EXPECT_NE(settings_file().find("\"timezone\":\t\"America/New_York\""), std::string::npos) << settings_file();
    // Measured after all the service's work but before it is stopped, since the thread must still
    // exist to be looked at.
    EXPECT_LE(kivo_test::stack_used_percent(kivo_thread_get_id(thread_), service_stack), limit_percent);

    // The settings thread's work, each kind, on a thread of its size.
    strcpy(settings.timezone, "Asia/Tokyo");
    SntpSettingsV1 loaded = {};
    bool saved = false;
    // The order matters: the load must come after the save, or loaded would not hold "Asia/Tokyo"
    // at the end.
    struct Job {
        const char* what;
        std::function<void()> work;
    } jobs[] = {
        {"save", [&] { saved = sntp_settings_save(&settings); }},
        {"load", [&] { sntp_settings_load(&loaded); }},
    };
    for(const Job& job : jobs) {
        EXPECT_LE(kivo_test::run_on_board_sized_stack(job.work, SNTP_SETTINGS_THREAD_NAME, "sntp",
                                                      SNTP_SETTINGS_STACK_SIZE),
                  limit_percent)
            << job.what;
    }
    EXPECT_TRUE(saved);
    EXPECT_STREQ(loaded.timezone, "Asia/Tokyo");
}

// The correction is the exact time minus the clock, so a clock ahead gives a minus sign. A clock
// 2250 ms behind gives +2.250, one 3600007 ms behind gives +3600.007, and no difference is written
// with a plus.
TEST(RtcAdjustTime, LogsTheExactTimeAndTheSignedCorrection) {
    const uint64_t exact = 1740823200042ULL; // 2025-03-01 10:00:00.042 UTC
    struct Case {
        int64_t clock_minus_exact_ms;
        const char* correction;
    } cases[] = {
        {1500, "RTC time adjusted by -1.500 seconds"},  // ahead
        {-2250, "RTC time adjusted by +2.250 seconds"}, // behind
        {0, "RTC time adjusted by +0.000 seconds"},
        {-3600007, "RTC time adjusted by +3600.007 seconds"},
    };
    for(const auto& k : cases) {
        SCOPED_TRACE(k.correction);
        // The sum is done in signed numbers because the offset may be negative; the result goes
        // back to the unsigned timestamp.
        kivo_hal_rtc_set_fixed_ms(static_cast<uint64_t>(static_cast<int64_t>(exact) + k.clock_minus_exact_ms));
        kivo_test::LogCapture log;
        rtc_adjust_time(exact);
        EXPECT_NE(log.text().find("Exact UTC time: 2025-03-01 10:00:00.042"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(k.correction), std::string::npos) << log.text();
        // The clock is held still, so the time can be compared exactly, without a tolerance.
        EXPECT_EQ(kivo_hal_rtc_get_timestamp_ms(), exact);
    }
    // This test has no fixture to undo the fixed clock for it.
    kivo_hal_rtc_set_fixed_ms(0);
}

} // namespace
