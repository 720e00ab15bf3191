// The focus application with the real focus timer service: snapshots applied
// from another thread bring the timer screen forward while the owner's keys
// make the application call the service. Nothing may hang.
#include "vorn_app_fixture.h"

#include <sim_rtc.h>
#include <vorn_timer_i.h>

#include <cstring>

namespace vorn_test {
namespace {

// SetUp freezes the clock at this reading. The 40 snapshots are stamped from start_ms + 1 to
// start_ms + 40 and the closing one start_ms + 1000, so the stamps rise strictly through the test.
constexpr int64_t start_ms = 1765785600000;
// A global because the table below is filled with lambdas that capture nothing. SetUp assigns it
// before the application's thread exists, and TearDown clears it once both threads have been
// joined.
VornTimer* g_timer = nullptr;

// Starts from a copy of the fake table and replaces the timer entries, so anything not assigned
// here still goes to the fake. The context argument is ignored in favour of g_timer.
VornAppServices real_timer_services() {
    VornAppServices services = *fake_services_table();
    services.timer_start = [](void*) { vorn_timer_start(g_timer); };
    services.timer_stop = [](void*) { vorn_timer_stop(g_timer); };
    services.timer_toggle = [](void*) { vorn_timer_toggle(g_timer); };
    services.timer_skip = [](void*) { vorn_timer_skip(g_timer); };
    services.timer_add_time = [](void*, int32_t mn) { vorn_timer_add_time(g_timer, mn); };
    services.timer_get_state = [](void*) { return vorn_timer_get_state(g_timer); };
    services.timer_get_cycles = [](void*, VornTimerCycles* c) { vorn_timer_get_cycles(g_timer, c); };
    services.timer_get_config = [](void*, VornTimerConfig* c) { vorn_timer_get_config(g_timer, c); };
    services.timer_set_config = [](void*, const VornTimerConfig* c) { vorn_timer_set_config(g_timer, c); };
    services.timer_set_profile = [](void*, VornTimerProfileId id) { vorn_timer_set_profile(g_timer, id); };
    services.timer_get_pubsub = [](void*) { return vorn_timer_get_pubsub(g_timer); };
    return services;
}

// The application is handed this table's address, so it must outlive the application's thread and
// be filled before that thread starts.
VornAppServices g_services;

/* The application's own entries, as it registers them; no desktop here. */
const VornTimerAppOps front_ops = {
    vorn_app_post_show_timer,
    vorn_app_post_request_exit,
};

int32_t app_with_real_timer(void* args) {
    return vorn_app_run(static_cast<const char*>(args), &g_services);
}

// Successive n give later stamps and less time left: n = 0 has 600000 ms, n = 39 has 561000 ms.
// The subtraction is unsigned, so n must stay at or below 600.
VornTimerSnapshot simple_snapshot(uint32_t n, bool paused) {
    VornTimerSnapshot snapshot = {};
    snapshot.timestamp_ms = start_ms + 1 + n;
    snapshot.type = VornTimerSnapshotTypeSimple;
    snprintf(snapshot.simple.common.card_id, sizeof(snapshot.simple.common.card_id), "%s",
             "a0000000-0000-0000-0000-00000000000b");
    snapshot.simple.common.is_paused = paused;
    snapshot.simple.time_left_ms = 600000 - n * 1000;
    return snapshot;
}

class VornAppWithService : public VornAppTest {
protected:
    void SetUp() override {
        VornAppTest::SetUp();
        kivo_hal_rtc_set_fixed_ms(static_cast<uint64_t>(start_ms));
        timer_thread = kivo_thread_alloc_ex("VornTimer", 65536, vorn_timer_srv, nullptr);
        kivo_thread_set_appid(timer_thread, "vorn_timer");
        kivo_thread_start(timer_thread);
        g_timer = static_cast<VornTimer*>(kivo_record_open(RECORD_VORN_TIMER));
        g_services = real_timer_services();
        vorn_timer_set_app_ops(&front_ops);
    }
    // The order matters. The application ends first, since its thread calls the service through
    // g_timer; then the service loses its way to call the application; then the record is released
    // and the service's thread told to exit and joined.
    void TearDown() override {
        if(app_thread) {
            if(app_running()) kivo_event_loop_stop(app->event_loop);
            wait_app_ended();
        }
        vorn_timer_set_app_ops(nullptr);
        kivo_record_close(RECORD_VORN_TIMER);
        kivo_thread_signal(timer_thread, KivoSignalExit, nullptr);
        kivo_thread_join(timer_thread);
        kivo_thread_free(timer_thread);
        g_timer = nullptr;
        kivo_hal_rtc_set_fixed_ms(0);
        VornAppTest::TearDown();
    }
    // The record is opened just to learn the application's address and closed at once, because the
    // application's exit waits for holders of its record. TearDown would otherwise wait for this
    // thread itself.
    void start_real_app() {
        app_thread = kivo_thread_alloc_ex("Vorn", 65536, app_with_real_timer, nullptr);
        kivo_thread_set_appid(app_thread, "vorn");
        kivo_thread_start(app_thread);
        ASSERT_TRUE(kivo_test::wait_until([] { return kivo_record_exists(RECORD_VORN_APP); }));
        app = static_cast<VornApp*>(kivo_record_open(RECORD_VORN_APP));
        kivo_record_close(RECORD_VORN_APP);
        settle();
    }
    KivoThread* timer_thread = nullptr;
};

TEST_F(VornAppWithService, SnapshotsWhileKeysCallTheServiceNeverHang) {
    start_real_app();
    ASSERT_TRUE(wait_scene(VornAppSceneStart));

    // Another thread applies snapshots, each bringing the timer screen forward.
    struct Snapshots {
        // Written by the sender and read by the test's thread while both run, hence atomic.
        std::atomic<uint32_t> applied{0};
        std::atomic<bool> done{false};
    } snapshots;
    KivoThread* sender = kivo_thread_alloc_ex(
        "Snapshots", 65536,
        [](void* context) -> int32_t {
            auto* s = static_cast<Snapshots*>(context);
            for(uint32_t n = 0; n < 40; n++) {
                // Every third snapshot is paused (n = 2, 5, ... 38). The last, n = 39, is not,
                // which is why the state expected at the end is work.
                VornTimerSnapshot snapshot = simple_snapshot(n, n % 3 == 2);
                if(vorn_timer_set_snapshot(g_timer, &snapshot)) s->applied++;
            }
            s->done = true;
            return 0;
        },
        &snapshots);
    kivo_thread_start(sender);
    // Meanwhile the owner's keys: each makes the application call the service.
    for(int i = 0; !snapshots.done.load() && i < 400; i++) {
        key(i % 2 ? InputKeyStart : InputKeyUp, InputTypeShort);
    }
    // The bounded wait comes before the join, so a deadlock shows up as a failed assertion and not
    // as a join that never returns.
    ASSERT_TRUE(kivo_test::wait_until([&] { return snapshots.done.load(); }, 20000)) << "the service hung";
    kivo_thread_join(sender);
    kivo_thread_free(sender);
    EXPECT_EQ(snapshots.applied.load(), 40U);

    settle();
    EXPECT_TRUE(wait_scene(VornAppSceneTimer)) << "shows " << scene();
    EXPECT_EQ(vorn_timer_get_state(g_timer), VornTimerStateWork);

    // A snapshot of no timer asks the application to leave the timer screen.
    VornTimerSnapshot stop = {};
    stop.timestamp_ms = start_ms + 1000;
    stop.type = VornTimerSnapshotTypeNotStarted;
    EXPECT_TRUE(vorn_timer_set_snapshot(g_timer, &stop));
    EXPECT_TRUE(wait_scene(VornAppSceneStart)) << "shows " << scene();
}

} // namespace
} // namespace vorn_test
