// The supervisor over test channels and a recording platform, on the test
// clock, with both displays: which warning shows, what it locks, its OK
// action, the critical countdown and the low warning's five seconds.
#include <gtest/gtest.h>

#include <gui_world.h>
#include <intercom.h>
#include <kivo_test.h>
#include <power.h>
#include <supervisor_i.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Reads child 0 of the label's base object, so the LVGL label must be its first child. The result
// is a copy and stays valid after texts() releases the LVGL lock.
std::string label_text(Label* label) {
    return lv_label_get_text(lv_obj_get_child(reinterpret_cast<lv_obj_t*>(label_get_base(label)), 0));
}

/* What the supervisor asked of the device. */
struct Platform {
    // The flags and counters are atomic because the test thread and the supervisor's thread both
    // touch them while the supervisor runs.
    std::atomic<bool> battery_ready{true};
    // While true, the power-off callback answers false, which the supervisor takes as a refusal.
    std::atomic<bool> usb_connected{false};
    // A path without an entry reports FSE_OK, so a test lists just the broken volumes. The map has
    // no lock: change it only while no supervisor thread runs.
    std::map<std::string, FS_Error> volume_status;
    FS_Error format_result = FSE_OK;
    std::atomic<int> power_off_calls{0};
    std::atomic<int> reboots{0};
    std::atomic<int> flags_cleared{0};
    // Guards `formats` in the callbacks. Tests read the list without it, but after settle(), when
    // the supervisor's thread is blocked.
    std::mutex mutex;
    std::vector<std::string> formats;

    static Platform* of(void* context) {
        return static_cast<Platform*>(context);
    }
};

// Entries are matched to the struct's fields by position, so their order matters. The context they
// receive is the fixture's `platform`, set in SupervisorConfig.
const SupervisorPlatform test_platform = {
    [](void* c) { return Platform::of(c)->battery_ready.load(); },
    [](void* c) {
        // Counted before the answer is worked out, so refused attempts are counted as well.
        Platform::of(c)->power_off_calls++;
        return !Platform::of(c)->usb_connected.load();
    },
    [](void* c) { Platform::of(c)->reboots++; },
    [](const char* path, void* c) {
        auto& status = Platform::of(c)->volume_status;
        // Looks with count() first, since operator[] alone would insert an entry for an unknown
        // path.
        return status.count(path) ? status[path] : FSE_OK;
    },
    [](const char* path, void* c) {
        std::lock_guard<std::mutex> guard(Platform::of(c)->mutex);
        Platform::of(c)->formats.push_back(path);
        return Platform::of(c)->format_result;
    },
    [](void* c) {
        std::lock_guard<std::mutex> guard(Platform::of(c)->mutex);
        // Formatting everything is recorded as "/", which keeps it apart from formatting "/bkp" or
        // "/ext" by path.
        Platform::of(c)->formats.push_back("/");
        return Platform::of(c)->format_result;
    },
    [](FS_Error error, void*) { return storage_error_get_desc(error); },
    [](void* c) { Platform::of(c)->flags_cleared++; },
    [](uint32_t, void*) {},
};

class Supervisors : public gui_world::GuiWorld {
protected:
    void SetUp() override {
        GuiWorld::SetUp();
        power_events = kivo_pubsub_alloc();
        intercom_events = kivo_pubsub_alloc();
    }
    void TearDown() override {
        // The supervisor holds both pubsubs, so its thread must end and free it before they are
        // freed.
        stop();
        kivo_pubsub_free(power_events);
        kivo_pubsub_free(intercom_events);
        GuiWorld::TearDown();
    }

    /* The supervisor in its own thread, as the service runs. */
    void start() {
        thread = kivo_thread_alloc_ex("Supervisor", 8192, body, this);
        kivo_thread_start(thread);
        // body() sets the pointer once allocation is complete. A pointer left from an earlier run
        // would end this wait at once, so a test that restarts the supervisor first sets it to
        // nullptr.
        ASSERT_TRUE(kivo_test::wait_until([this] { return supervisor.load() != nullptr; }));
        settle();
    }
    void stop() {
        // Lets TearDown() call this after a test that stopped the thread itself, or never started
        // one.
        if(!thread) return;
        // The signal ends the event loop in body(), which then frees the supervisor; the join
        // waits for that. `supervisor` still holds the old address afterwards.
        kivo_thread_signal(thread, KivoSignalExit, nullptr);
        kivo_thread_join(thread);
        kivo_thread_free(thread);
        thread = nullptr;
    }
    static int32_t body(void* context) {
        auto* self = static_cast<Supervisors*>(context);
        // Lives on this thread's stack until body() returns, so it outlasts the supervisor built
        // from it.
        SupervisorConfig config = {&self->gui, self->power_events, self->intercom_events, &test_platform,
                                   &self->platform};
        Supervisor* s = supervisor_alloc_ex(&config);
        self->supervisor = s;
        kivo_event_loop_run(s->event_loop);
        supervisor_free(s);
        return 0;
    }
    /* A no-op event through the queue: once it is taken and the thread
     * waits again, everything raised before (timers too) has been handled. */
    void settle() {
        Supervisor* s = supervisor.load();
        SupervisorEvent nothing = {0xFF, nullptr};
        ASSERT_EQ(kivo_message_queue_put(s->message_queue, &nothing, KivoWaitForever), KivoStatusOk);
        // An empty queue proves only that the event was taken. Its handler may still be running,
        // hence the second wait for the thread to block.
        ASSERT_TRUE(kivo_test::wait_until([s] { return kivo_message_queue_get_count(s->message_queue) == 0; }));
        ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));
    }
    void power(PowerEventType type) {
        PowerEvent event = {static_cast<uint8_t>(type)};
        kivo_pubsub_publish(power_events, &event);
        settle();
    }
    /* One second of the test clock, in steps the loop follows. */
    void seconds(uint32_t count) {
        for(uint32_t i = 0; i < count; i++) {
            // Settling after each second lets the loop handle that second's timer before the next
            // one passes, so a countdown can be checked step by step.
            clock.advance(1000);
            settle();
        }
    }
    bool input(InputKey key, InputType type) {
        InputEvent event = {};
        event.key = key;
        event.type = type;
        // Calls the input callback directly on the test's thread. True means the supervisor kept
        // the event, false that it goes on to the applications.
        return supervisor_input_callback(&event, supervisor.load());
    }
    /* The texts shown, front and back; empty without a warning. */
    std::pair<std::string, std::string> texts() {
        // The supervisor's thread may replace or delete the labels, so both are read under one
        // lock and give a matching pair.
        lv_lock();
        Supervisor* s = supervisor.load();
        std::pair<std::string, std::string> shown;
        if(s->gui.front_label) shown.first = label_text(s->gui.front_label);
        if(s->gui.back_label) shown.second = label_text(s->gui.back_label);
        lv_unlock();
        return shown;
    }
    size_t count(const std::string& text) {
        std::string log = capture.text();
        size_t n = 0;
        for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }

    // Time is already manual when SetUp() runs, so warning timers started later advance with
    // seconds() and not with real time.
    kivo_test::ManualClock clock;
    kivo_test::LogCapture capture;
    Platform platform;
    KivoPubSub* power_events = nullptr;
    KivoPubSub* intercom_events = nullptr;
    KivoThread* thread = nullptr;
    std::atomic<Supervisor*> supervisor{nullptr};
};

TEST_F(Supervisors, VolumesAtStartPickTheWarningAndOkRepairsThenReboots) {
    struct Case {
        FS_Error backup, external;
        const char* log;
        const char* front;
        const char* formatted; /* what OK formats; none: no action */
        const char* done;
    };
    const Case cases[] = {
        {FSE_OK, FSE_OK, "All partitions are OK", "", nullptr, nullptr},
        {FSE_NOT_READY, FSE_NOT_READY, "[E][Supervisor] \033[0mNo partitions found", "No partitions\nPress OK to format",
         "/", "Filesystem was successfully created"},
        {FSE_NOT_READY, FSE_OK, "[E][Supervisor] \033[0mBackup partition not found", "Backup corrupted\nPress OK to format",
         "/bkp", "Backup partition formatted successfully"},
        {FSE_OK, FSE_NOT_READY, "[E][Supervisor] \033[0mExternal partition not found",
         "Partition corrupted\nPress OK to format", "/ext", "External partition formatted successfully"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.log);
        // The log and the recorded calls are emptied for each case, so the exact counts below
        // belong to this run alone.
        capture.clear();
        platform.volume_status = {{"/bkp", c.backup}, {"/ext", c.external}};
        platform.formats.clear();
        platform.reboots = 0;
        start();
        EXPECT_EQ(count(c.log), 1u);
        EXPECT_EQ(texts().first, c.front);
        // Locked: every key stops here; OK is taken for the repair.
        EXPECT_EQ(input(InputKeyUp, InputTypeShort), c.formatted != nullptr);
        // The press only queues the action for the supervisor's thread; the settle() below must
        // come before looking at its results.
        EXPECT_EQ(input(InputKeyOk, InputTypePress), c.formatted != nullptr);
        settle();
        if(c.formatted) {
            // Comparing the whole list also catches extra formats: with both volumes missing, one
            // "/" is expected and no separate "/bkp" or "/ext".
            EXPECT_EQ(platform.formats, std::vector<std::string>{c.formatted});
            EXPECT_EQ(count(c.done), 1u);
            EXPECT_EQ(count("[Supervisor] \033[0mRebooting..."), 1u);
            EXPECT_EQ(platform.reboots.load(), 1);
            EXPECT_EQ(platform.flags_cleared.load(), 1);
            platform.flags_cleared = 0;
        } else {
            EXPECT_TRUE(platform.formats.empty());
            EXPECT_EQ(platform.reboots.load(), 0);
        }
        stop();
        // stop() freed the supervisor; without this the next start() would accept the old address
        // and settle() would use it.
        supervisor = nullptr;
    }
}

TEST_F(Supervisors, FailedRepairIsLoggedAndStillReboots) {
    platform.volume_status = {{"/ext", FSE_NOT_READY}};
    // The error is returned by the format callback after the call is recorded. The reboot is
    // expected all the same, with the error's description in the log.
    platform.format_result = FSE_INTERNAL;
    start();
    input(InputKeyOk, InputTypePress);
    settle();
    EXPECT_EQ(count(std::string("Failed to format external partition: ") + storage_error_get_desc(FSE_INTERNAL)), 1u);
    EXPECT_EQ(platform.reboots.load(), 1);
}

TEST_F(Supervisors, MissingBatteryWinsOverACorruptVolumeUntilOneIsInserted) {
    platform.battery_ready = false;
    platform.volume_status = {{"/ext", FSE_NOT_READY}};
    start();
    EXPECT_EQ(texts().first, "Battery not present\nConnect battery");
    EXPECT_EQ(texts().second, "Battery not present\nPlease connect battery\n>_<");
    // Locked, and OK does nothing.
    EXPECT_TRUE(input(InputKeyOk, InputTypePress));
    settle();
    // The key was kept from the applications, yet no action reached the supervisor's thread.
    EXPECT_EQ(count("OK pressed event received"), 0u);

    // Removing the battery warning uncovers the volume warning found at start, and OK now has its
    // repair to run.
    power(PowerEventBatteryPresent);
    EXPECT_EQ(count("[Supervisor] \033[0mBattery present event received"), 1u);
    EXPECT_EQ(texts().first, "Partition corrupted\nPress OK to format");
    EXPECT_TRUE(input(InputKeyOk, InputTypePress));
    settle();
    EXPECT_EQ(platform.formats, std::vector<std::string>{"/ext"});
}

TEST_F(Supervisors, CriticalCountdownStopsAtZeroWhilePowerOffIsRefused) {
    // Makes power-off fail, so the device stays up and the countdown can be watched at zero and
    // beyond.
    platform.usb_connected = true;
    start();
    power(PowerEventBatteryCriticalStart);
    EXPECT_EQ(count("[Supervisor] \033[0mBattery critical warning received"), 1u);
    EXPECT_EQ(texts().first, "Connect charger\nPower off in 30 sec.");
    // Unlocked: keys go on to the applications.
    EXPECT_FALSE(input(InputKeyOk, InputTypePress));
    // The warning starts at 30, so the first pass expects 29 and the thirtieth 0. ASSERT ends the
    // test at the first wrong second instead of reporting all that follow.
    for(int second = 1; second <= 30; second++) {
        seconds(1);
        std::string left = std::to_string(30 - second);
        ASSERT_EQ(texts().first, "Connect charger\nPower off in " + left + " sec.") << second;
        ASSERT_EQ(texts().second, "Battery critical\nPlease connect charger\nPower off in " + left + " sec.");
    }
    EXPECT_EQ(count("Battery critical timeout reached"), 1u);
    EXPECT_EQ(platform.power_off_calls.load(), 1);
    EXPECT_EQ(count("[E][Supervisor] \033[0mPower off failed"), 1u);
    // Refused power-off is tried again every second; the number never wraps.
    seconds(5);
    // One attempt on reaching zero plus five retries make six, while the timeout message is logged
    // only the first time.
    EXPECT_EQ(platform.power_off_calls.load(), 6);
    EXPECT_EQ(count("Power off failed"), 6u);
    EXPECT_EQ(count("Battery critical timeout reached"), 1u);
    EXPECT_EQ(texts().first, "Connect charger\nPower off in 0 sec.");

    power(PowerEventBatteryCriticalStop);
    EXPECT_EQ(count("Clearing battery critical warning"), 1u);
    EXPECT_EQ(texts().first, "");
    // Three more seconds without a new attempt show that the retries ended with the warning.
    seconds(3);
    EXPECT_EQ(platform.power_off_calls.load(), 6);
}

TEST_F(Supervisors, LowBatteryWarningLeavesAfterFiveSecondsAndPassesInput) {
    start();
    power(PowerEventBatteryLowStart);
    EXPECT_EQ(texts().first, "Battery low");
    EXPECT_EQ(texts().second, "Battery low");
    EXPECT_FALSE(input(InputKeyBack, InputTypeShort));
    EXPECT_FALSE(input(InputKeyOk, InputTypePress));
    // Checks both sides of the limit: still shown after four seconds, gone after the fifth.
    seconds(4);
    EXPECT_EQ(texts().first, "Battery low");
    seconds(1);
    EXPECT_EQ(texts().first, "");
    EXPECT_EQ(count("[Supervisor] \033[0mClearing battery low warning"), 1u);
}

TEST_F(Supervisors, IntercomErrorLocksInputAndQuotesTheLinkText) {
    start();
    IntercomEvent event = {};
    event.type = IntercomEventTypeError;
    std::string text = "Corrupted frame received";
    event.message = text.c_str();
    kivo_pubsub_publish(intercom_events, &event);
    // Changes the sender's buffer right after publishing. The log and the back display must still
    // quote the first text, so the supervisor has to copy it during the publish call.
    text.assign("overwritten");
    settle();
    EXPECT_EQ(count("[E][Supervisor] \033[0mIntercom error received: Corrupted frame received"), 1u);
    EXPECT_EQ(texts().first, "Intercom error\nUpdate firmware");
    EXPECT_EQ(texts().second, "Intercom error\nPlease update firmware\n\"Corrupted frame received\"");
    EXPECT_TRUE(input(InputKeyDown, InputTypeShort));
    // A battery warning of higher rank takes over, and gives the place back.
    power(PowerEventBatteryNotPresent);
    // The intercom error stays raised underneath, which is why it returns once the battery is
    // back.
    EXPECT_EQ(texts().first, "Battery not present\nConnect battery");
    power(PowerEventBatteryPresent);
    EXPECT_EQ(texts().first, "Intercom error\nUpdate firmware");
}

TEST_F(Supervisors, OkPressesNeverWaitForAFullQueue) {
    platform.volume_status = {{"/bkp", FSE_NOT_READY}};
    // Built here and never run: nothing empties its queue.
    SupervisorConfig config = {&gui, power_events, intercom_events, &test_platform, &platform};
    // No thread is started, so stop() in TearDown() has nothing to do and the test frees the
    // supervisor itself.
    Supervisor* s = supervisor_alloc_ex(&config);
    supervisor = s;
    // The first SUPERVISOR_QUEUE_SIZE presses fill the queue and the last three are dropped and
    // counted. Every press is still kept from the applications; a put that waited for room would
    // hang here.
    for(int i = 0; i < SUPERVISOR_QUEUE_SIZE + 3; i++) EXPECT_TRUE(input(InputKeyOk, InputTypePress));
    EXPECT_EQ(s->input_dropped.load(), 3u);
    supervisor_free(s);
}

TEST_F(Supervisors, EachWarningOnBothDisplays) {
    struct Case {
        const char* name;
        std::function<void()> raise;
    };
    start();
    const std::pair<const char*, PowerEventType> power_warnings[] = {
        {"battery_not_ready", PowerEventBatteryNotPresent},
        {"battery_critical", PowerEventBatteryCriticalStart},
        {"battery_low", PowerEventBatteryLowStart},
    };
    for(const auto& [name, type] : power_warnings) {
        power(type);
        // Names are put together from the table, for example "supervisor_battery_low_front".
        EXPECT_TRUE(golden(std::string("supervisor_") + name + "_front", *front));
        EXPECT_TRUE(golden(std::string("supervisor_") + name + "_back", *back));
        // Ends the warning before the next is raised. This relies on each ending event having the
        // enum value right after the one that raises it.
        power(static_cast<PowerEventType>(type + 1));
    }
    IntercomEvent event = {};
    event.type = IntercomEventTypeError;
    event.message = "Corrupted frame received";
    kivo_pubsub_publish(intercom_events, &event);
    settle();
    EXPECT_TRUE(golden("supervisor_intercom_error_front", *front));
    EXPECT_TRUE(golden("supervisor_intercom_error_back", *back));
    stop();

    const std::pair<const char*, std::map<std::string, FS_Error>> volume_warnings[] = {
        {"no_partitions", {{"/bkp", FSE_NOT_READY}, {"/ext", FSE_NOT_READY}}},
        {"no_backup", {{"/bkp", FSE_NOT_READY}}},
        {"no_external", {{"/ext", FSE_NOT_READY}}},
    };
    for(const auto& [name, status] : volume_warnings) {
        // Set between stop() and start(), when no supervisor thread can be reading the map.
        platform.volume_status = status;
        supervisor = nullptr;
        start();
        EXPECT_TRUE(golden(std::string("supervisor_") + name + "_front", *front));
        EXPECT_TRUE(golden(std::string("supervisor_") + name + "_back", *back));
        stop();
    }
}

} // namespace
