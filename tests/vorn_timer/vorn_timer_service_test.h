/*
 * Runs the real timer service on its own thread and lets a test compare what it publishes with a
 * list of expected texts. Once start_service has opened the service's record and subscribed, each
 * message passes through on_event and describe into events_, and take hands the list over and
 * empties it. Two clocks matter: rtc_ms_ mirrors the wall time the service reads, while clock_
 * moves kernel ticks, and pass_ms moves both in the needed order. The service thread and the test
 * thread share events_, so it is touched only under mutex_.
 */
#pragma once
/* The timer service on its own thread over a fresh simulated card, with the
 * test clock driving its event loop and a fixed real-time clock. Events are
 * recorded as short texts so that whole sequences compare at once. */
#include <vorn_timer_i.h>

#include <gtest/gtest.h>
#include <kivo.h>
#include <kivo_test.h>
#include <sim_rtc.h>
#include <storage_test_env.h>

#include <mutex>
#include <string>
#include <vector>

namespace vorn_timer_test {

using Events = std::vector<std::string>;

// A tick reads as elapsed seconds, then seconds left: "Tick 30/60" is 30 s gone and 60 s to go.
// Changing a text here means changing the expected lists in the tests.
inline std::string describe(const VornTimerEvent& event) {
    switch(event.type) {
    case VornTimerEventTypeTick:
        return "Tick " + std::to_string(event.time.elapsed_s) + "/" + std::to_string(event.time.remain_s);
    case VornTimerEventTypeModeChanged:
        return std::string("Mode ") + vorn_timer_get_mode_name(static_cast<VornTimerMode>(event.mode));
    case VornTimerEventTypeStateChanged:
        return std::string("State ") + vorn_timer_get_state_name(static_cast<VornTimerState>(event.state));
    case VornTimerEventTypeIntervalEnded:
        return std::string("Ended ") + (event.is_force_ended ? "forced" : "by time");
    case VornTimerEventTypeTimerPaused:
        return std::string("Paused ") + (event.timer_paused.is_paused ? "yes" : "no");
    case VornTimerEventTypeUserInteracted: {
        // The serializer hands over a heap string, so it is copied into the result before
        // kivo_free releases it.
        char* text = vorn_timer_snapshot_serialize(&event.user_interacted.snapshot);
        std::string result = std::string("User ") + text;
        kivo_free(text);
        return result;
    }
    default:
        return "Unknown";
    }
}

class VornTimerServiceTest : public ::testing::Test {
protected:
    // The sync tests spell this number out inside expected log and JSON texts, so it can't be
    // changed here alone.
    static constexpr int64_t kStartMs = 1765785600000;

    void SetUp() override {
        kivo_hal_rtc_set_fixed_ms(static_cast<uint64_t>(rtc_ms_));
    }

    void TearDown() override {
        // The service is joined before the fixed time is changed, so that no running poll sees the
        // wall clock jump.
        stop_service();
        kivo_hal_rtc_set_fixed_ms(0);
    }

    void start_service() {
        thread_ = kivo_thread_alloc_ex("VornTimer", 2048, vorn_timer_srv, nullptr);
        // Has to be set before the thread runs: the settings files are looked up under
        // apps_data/vorn_timer, which carries this id.
        kivo_thread_set_appid(thread_, "vorn_timer");
        kivo_thread_start(thread_);
        timer_ = static_cast<VornTimer*>(kivo_record_open(RECORD_VORN_TIMER));
        // Events published before this subscription are not recorded, so a test sees nothing of
        // the service's own start-up.
        subscription_ = kivo_pubsub_subscribe(vorn_timer_get_pubsub(timer_), on_event, this);
    }

    void stop_service() {
        // A null thread_ means no service is running, which lets TearDown call this for a test
        // that never started one or has already stopped it.
        if(!thread_) return;
        // Undoes start_service in reverse: the pubsub is reached through timer_, so the
        // subscription goes before the record is closed, and the thread is freed only after the
        // join.
        kivo_pubsub_unsubscribe(vorn_timer_get_pubsub(timer_), subscription_);
        kivo_record_close(RECORD_VORN_TIMER);
        kivo_thread_signal(thread_, KivoSignalExit, nullptr);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        thread_ = nullptr;
    }

    /* Starts with this configuration in the active profile. */
    void start_service(const VornTimerConfig& config) {
        start_service();
        vorn_timer_set_config(timer_, &config);
    }

    // One length fills the simple, work and rest times, so config(VornTimerModeSimple, 20) means
    // 20 minutes whichever field the mode reads.
    static VornTimerConfig config(VornTimerMode mode, uint32_t time_mn, uint32_t cycles = 3, bool autostart = true) {
        return VornTimerConfig{
            .mode = static_cast<uint8_t>(mode),
            .time_mn = time_mn,
            .work_time_mn = time_mn,
            .rest_time_mn = time_mn,
            .cycle_count = cycles,
            .enable_autostart = autostart,
            .enable_demo_mode = false,
        };
    }

    void set_rtc(int64_t ms) {
        rtc_ms_ = ms;
        kivo_hal_rtc_set_fixed_ms(static_cast<uint64_t>(rtc_ms_));
    }

    /* A call's timer changes take effect once the service is back in its
     * loop: only then may the test clock move. */
    void advance(uint32_t ticks) {
        ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread_)));
        clock_.advance(ticks);
    }

    /* Moves the wall clock, then lets the kernel time of one poll pass. */
    void pass_ms(int64_t ms) {
        // The wall time must be in place before the ticks wake the service, or the poll would
        // still read the old time. With ms = 0 the poll runs at an unchanged wall time, which
        // shows what a snapshot's catch-up does by itself.
        set_rtc(rtc_ms_ + ms);
        advance(VORN_TIMER_POLL_PERIOD_MS);
    }

    void pass_seconds(uint32_t seconds) {
        // Gives the service one poll per second; a single pass_ms(3000) would give it one poll for
        // all three.
        for(uint32_t i = 0; i < seconds; i++) pass_ms(1000);
    }

    Events take() {
        std::lock_guard<std::mutex> guard(mutex_);
        Events result;
        // Swapping under the lock leaves events_ empty, so the next call returns only what came
        // after this one.
        result.swap(events_);
        return result;
    }

    /* Counting-down ticks of a whole interval, from `from` seconds left to 0. */
    static Events ticks(uint32_t length, uint32_t from) {
        Events result;
        // Testing before decrementing keeps the unsigned counter from wrapping and makes the first
        // text one second below `from`: ticks(3, 3) gives "Tick 1/2", "Tick 2/1", "Tick 3/0", and
        // `from` = 0 gives an empty list.
        for(uint32_t remain = from; remain-- > 0;) {
            result.push_back("Tick " + std::to_string(length - remain) + "/" + std::to_string(remain));
        }
        return result;
    }

    VornTimerSnapshot simple_snapshot(uint32_t time_left_ms, int64_t timestamp_ms, bool paused = false) {
        VornTimerSnapshot snapshot = {};
        snapshot.type = VornTimerSnapshotTypeSimple;
        snapshot.timestamp_ms = timestamp_ms;
        strcpy(snapshot.simple.common.card_id, "a0000000-0000-0000-0000-00000000000b");
        snapshot.simple.common.is_paused = paused;
        snapshot.simple.time_left_ms = time_left_ms;
        return snapshot;
    }

    // Fixture members live from before SetUp until after TearDown, which joins the service, so the
    // thread does not outlive its storage or its clock.
    storage_test::StorageService storage_;
    kivo_test::ManualClock clock_;
    VornTimer* timer_ = nullptr;
    int64_t rtc_ms_ = kStartMs;

private:
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<VornTimerServiceTest*>(context);
        // The lock is needed because a message can arrive on the service's thread while the test
        // thread is in take.
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->events_.push_back(describe(*static_cast<const VornTimerEvent*>(message)));
    }

    KivoThread* thread_ = nullptr;
    KivoPubSubSubscription* subscription_ = nullptr;
    std::mutex mutex_;
    Events events_;
};

inline Events concat(std::initializer_list<Events> parts) {
    Events result;
    for(const Events& part : parts) result.insert(result.end(), part.begin(), part.end());
    return result;
}

} // namespace vorn_timer_test
