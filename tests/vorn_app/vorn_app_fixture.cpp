/*
 * Runs the application on a kernel thread of its own against a table of fakes, and lets the test
 * thread drive it and know when it has come to rest. SetUp builds the surroundings from the
 * toolkit's lock up to the Lottie thread, start_app adds the application, and TearDown ends the
 * threads before it frees what they use. Keys enter through the GUI's layers and timer events
 * through the fake pubsub, while the application's calls come back as strings in FakeServices.
 * tap, the publish methods and advance_kernel end in settle(), so a test can check results on its
 * next line without sleeping.
 */
#include "vorn_app_fixture.h"

#include <lottie_renderer.h>
#include <lv_storage_driver.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace vorn_test {

namespace {

// Lives from SetUp to TearDown. The callbacks below reach it through this pointer and not through
// their handle, so it must outlive the application's thread.
FakeServices* g_fake = nullptr;

std::string color_text(Color c) {
    char text[32];
    snprintf(text, sizeof(text), "%u,%u,%u", c.r, c.g, c.b);
    return text;
}

// Commands leave a string in the call log; getters answer from fields the test fills in. A command
// changes no state: after "start" the timer is still idle until the test publishes something else.
const VornAppServices fake_table = {
    .open = []() -> void* { return g_fake; },
    .close = [](void*) {},
    .timer_start =
        [](void*) {
            g_fake->record("start");
            // The call is already in the log when the gate holds it, and in_start tells the test
            // that the application's thread has arrived here. The wait has no time limit, so a
            // test that sets hold_start must also set bit 1 of start_gate, or the thread never
            // comes back.
            if(g_fake->hold_start.load()) {
                g_fake->in_start = true;
                kivo_event_flag_wait(g_fake->start_gate, 1, KivoFlagWaitAny, KivoWaitForever);
                g_fake->in_start = false;
            }
        },
    .timer_stop = [](void*) { g_fake->record("stop"); },
    .timer_toggle = [](void*) { g_fake->record("toggle"); },
    .timer_skip = [](void*) { g_fake->record("skip"); },
    .timer_add_time = [](void*, int32_t mn) { g_fake->record("add " + std::to_string(mn)); },
    .timer_get_state =
        [](void*) {
            std::lock_guard<std::mutex> lock(g_fake->mutex);
            return g_fake->state;
        },
    .timer_get_cycles =
        [](void*, VornTimerCycles* cycles) {
            std::lock_guard<std::mutex> lock(g_fake->mutex);
            *cycles = g_fake->cycles;
        },
    .timer_get_config =
        [](void*, VornTimerConfig* config) {
            std::lock_guard<std::mutex> lock(g_fake->mutex);
            *config = g_fake->config;
        },
    .timer_set_config =
        [](void*, const VornTimerConfig* config) {
            {
                // This scope gives the mutex back before record(), which takes the same
                // non-recursive mutex and would otherwise deadlock.
                std::lock_guard<std::mutex> lock(g_fake->mutex);
                // Kept apart from config, so timer_get_config goes on answering what the test
                // configured, even after a save.
                g_fake->saved_config = *config;
            }
            g_fake->record("set_config");
        },
    .timer_set_profile = [](void*, VornTimerProfileId id) { g_fake->record("profile " + std::to_string(id)); },
    .timer_get_pubsub = [](void*) { return g_fake->pubsub; },
    .play_sound = [](void*, const char* path) { g_fake->record(std::string("sound ") + path); },
    .run_lights =
        [](void*, StatusLightsPreset preset, Color color) {
            // Only the off preset has a text of its own; the others are logged by colour alone, as
            // in "lights 150,0,0".
            g_fake->record(preset == StatusLightsPresetOff ? std::string("lights off") : "lights " + color_text(color));
        },
    .set_switch_state = [](void*, bool on) { g_fake->record(on ? "switch on" : "switch off"); },
    .pause_autoupdates = [](void*) { g_fake->record("updates paused"); },
    .resume_autoupdates = [](void*) { g_fake->record("updates resumed"); },
};

int32_t app_entry(void* context) {
    // The context is the argument string itself, or null for none. It points into the fixture's
    // args_buffer, which outlives the thread.
    return vorn_app_run(static_cast<const char*>(context), &fake_table);
}

int32_t lottie_entry(void* context) {
    auto* self = static_cast<std::atomic<LottieService*>*>(context);
    lottie_renderer_init();
    LottieService* service = lottie_service_alloc();
    kivo_record_create(RECORD_LOTTIE, service);
    // Stored after the record is created: whoever sees a non-null pointer can also open the
    // record. SetUp waits for exactly this.
    self->store(service);
    kivo_event_loop_run(service->event_loop);
    // The record goes first, so that nobody can look up a service that is being freed.
    kivo_record_destroy(RECORD_LOTTIE);
    lottie_service_free(service);
    return 0;
}

void copy_assets(const fs::path& ext) {
    const fs::path defaults = fs::path(VORN_TEST_SDCARD_DEFAULTS_DIR) / "ext" / "apps_assets";
    for(const char* folder : {"vorn", "gui"}) {
        // fs::copy makes the last folder of its target but not missing parents. It also throws on
        // a file that already exists, as no overwrite option is given, so the card must not hold
        // these assets yet.
        fs::create_directories(ext / "apps_assets" / folder);
        fs::copy(defaults / folder, ext / "apps_assets" / folder, fs::copy_options::recursive);
    }
}

/* The toolkit's lock as the firmware has it: a recursive kernel mutex, so
 * that the application's thread and this one take turns. */
KivoMutex* toolkit_mutex = nullptr;

void install_toolkit_lock() {
    toolkit_mutex = kivo_mutex_alloc(KivoMutexTypeRecursive);
    lv_os_lock_hooks_t hooks = {};
    hooks.lock = [](void* m) {
        kivo_check(kivo_mutex_acquire(static_cast<KivoMutex*>(m), KivoWaitForever) == KivoStatusOk);
    };
    hooks.unlock = [](void* m) { kivo_check(kivo_mutex_release(static_cast<KivoMutex*>(m)) == KivoStatusOk); };
    // The kernel clock stands still unless the test moves it: a wait with a
    // time limit (the Lottie service's frames) is bounded in real time
    // instead, long enough for this thread's short holds.
    hooks.try_lock = [](void* m, uint32_t) {
        // The limit the toolkit asks for is ignored. Each attempt has a zero timeout and so never
        // waits on the kernel clock; the real sleep in between lets the holder finish.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while(kivo_mutex_acquire(static_cast<KivoMutex*>(m), 0) != KivoStatusOk) {
            if(std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    };
    hooks.context = toolkit_mutex;
    lv_os_set_lock_hooks(&hooks);
}

void remove_toolkit_lock() {
    // The hooks go before the mutex does, or the toolkit could still lock freed memory.
    lv_os_set_lock_hooks(nullptr);
    kivo_mutex_free(toolkit_mutex);
    toolkit_mutex = nullptr;
}

} // namespace

const VornAppServices* fake_services_table() {
    return &fake_table;
}

// Null outside the span between SetUp and TearDown.
FakeServices* fake() {
    return g_fake;
}

void VornAppTest::SetUp() {
    LvglTest::SetUp();
    install_toolkit_lock();
    g_fake = new FakeServices();
    g_fake->pubsub = kivo_pubsub_alloc();
    g_fake->start_gate = kivo_event_flag_alloc();
    storage = std::make_unique<storage_test::StorageService>();
    copy_assets(storage->ext());
    lv_storage_driver_init();
    // In place before either thread starts, so that their timers run on the manual clock from the
    // beginning.
    clock = std::make_unique<kivo_test::ManualClock>();

    front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    back = make_display(160, 80, LV_COLOR_FORMAT_L8);
    // LVGL styles an object with its display's theme when the object is created, so both themes
    // are set before the GUI's layers are.
    front_theme = lv_theme_front_alloc(front->disp);
    lv_display_set_theme(front->disp, front_theme);
    back_theme = lv_theme_back_alloc(back->disp);
    lv_display_set_theme(back->disp, back_theme);
    gui.displays[GuiDisplayIdFront] = {front->disp, front->buf.data(), nullptr};
    gui.displays[GuiDisplayIdBack] = {back->disp, back->buf.data(), nullptr};
    gui_layers_init(&gui);
    kivo_record_create(RECORD_GUI, &gui);

    lottie_thread = kivo_thread_alloc_ex("LottieSrv", 65536, lottie_entry, &lottie);
    kivo_thread_set_appid(lottie_thread, "lottie");
    kivo_thread_start(lottie_thread);
    // TearDown reaches the service's event loop through this pointer, so a test may not go on
    // without it.
    ASSERT_TRUE(kivo_test::wait_until([this] { return lottie.load() != nullptr; }));
}

void VornAppTest::TearDown() {
    // Null when the test has already waited for the end itself. A thread that has stopped on its
    // own still needs joining, but its app must no longer be touched, hence the inner check.
    if(app_thread) {
        if(app_running()) {
            kivo_event_loop_stop(app->event_loop);
        }
        wait_app_ended();
    }
    kivo_event_loop_stop(lottie.load()->event_loop);
    kivo_thread_join(lottie_thread);
    kivo_thread_free(lottie_thread);
    kivo_record_destroy(RECORD_GUI);
    // A display keeps its theme's pointer, so it is taken off before the theme is freed.
    lv_display_set_theme(front->disp, nullptr);
    lv_display_set_theme(back->disp, nullptr);
    lv_theme_front_free(front_theme);
    lv_theme_back_free(back_theme);
    clock.reset();
    lv_storage_driver_deinit();
    storage.reset();
    kivo_event_flag_free(g_fake->start_gate);
    kivo_pubsub_free(g_fake->pubsub);
    delete g_fake;
    g_fake = nullptr;
    remove_toolkit_lock();
    LvglTest::TearDown();
}

void VornAppTest::start_app(const char* args) {
    // Copied because the thread may read the text after the caller's string is gone; 31 characters
    // fit, the rest is cut off. Null stays null and does not become an empty argument.
    snprintf(args_buffer, sizeof(args_buffer), "%s", args ? args : "");
    app_thread = kivo_thread_alloc_ex("Vorn", 65536, app_entry, args ? args_buffer : nullptr);
    kivo_thread_set_appid(app_thread, "vorn");
    kivo_thread_start(app_thread);
    ASSERT_TRUE(kivo_test::wait_until([] { return kivo_record_exists(RECORD_VORN_APP); }));
    app = static_cast<VornApp*>(kivo_record_open(RECORD_VORN_APP));
    // The pointer is kept without a hold on the record, as an open record would keep the
    // application from exiting. settle() and scene() take a hold of their own before they use it.
    kivo_record_close(RECORD_VORN_APP);
    settle();
}

void VornAppTest::wait_app_ended() {
    // The application's exit waits 1 ms at a time for holders of its record.
    ASSERT_TRUE(kivo_test::wait_until([this] {
        if(kivo_thread_get_state(app_thread) == KivoThreadStateStopped) return true;
        clock->advance(1);
        return false;
    }));
    kivo_thread_join(app_thread);
    kivo_thread_free(app_thread);
    // With both cleared app_running() is false and TearDown skips the application, and the same
    // test can call start_app again.
    app_thread = nullptr;
    app = nullptr;
}

bool VornAppTest::app_running() const {
    // A thread that is still winding down counts as running.
    return app_thread && kivo_thread_get_state(app_thread) != KivoThreadStateStopped;
}

void VornAppTest::key(InputKey input_key, InputType type) {
    InputEvent event = {static_cast<uint8_t>(input_key), static_cast<uint8_t>(type), 0, 0};
    // The layers work on toolkit objects that the application's thread uses too. There is no
    // settle() here, so a test can look at the state between a press and its release.
    lv_lock();
    gui_dispatch_input(&gui, &event);
    lv_unlock();
}

void VornAppTest::tap(InputKey input_key) {
    key(input_key, InputTypePress);
    key(input_key, InputTypeRelease);
    key(input_key, InputTypeShort);
    settle();
}

// Goes through two or three rounds, each of which sends a probe, waits for the thread to block and
// looks at the queues. Does nothing when the application has ended or its record is gone.
void VornAppTest::settle() {
    if(!app_running()) return;
    // Held, the record keeps the application from freeing itself meanwhile.
    if(!kivo_record_open_timeout(RECORD_VORN_APP, 0)) return;
    // A probe through the scenes' queue: taken, everything queued before it
    // has been handled (no scene acts on this value).
    constexpr uint32_t probe = 0xFFFF;
    // An application on its way out takes nothing more.
    auto ending = [this] { return vorn_app_get_shown_scene(app) == VornAppSceneCount && app_running(); };
    for(int round = 0; round < 3; round++) {
        // A full queue refuses the probe, so it is offered again until there is room.
        bool put = kivo_test::wait_until(
            [&] { return ending() || kivo_message_queue_put(app->event_queue, &probe, 0) == KivoStatusOk; });
        bool taken =
            put && kivo_test::wait_until([&] { return ending() || kivo_message_queue_get_count(app->event_queue) == 0; });
        EXPECT_TRUE(taken);
        if(!taken || ending()) break;
        // An empty queue only shows that the probe was taken out; a blocked thread shows that its
        // handler has returned as well.
        EXPECT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(app_thread)));
        // The probe passes through the event queue alone, so the other two are checked here.
        bool idle = kivo_message_queue_get_count(app->timer_queue) == 0 &&
                    kivo_message_queue_get_count(app->input_queue) == 0 &&
                    kivo_message_queue_get_count(app->event_queue) == 0;
        // Twice idle: also what the last handler queued for itself is done.
        if(idle && round > 0) break;
    }
    // What the application asked of other threads is done too: the Lottie service draws a new
    // slot value or a start's first frame on its own thread and invalidates the front display
    // whenever it runs. Landing while the test moves the toolkit's clock, that shifts the front's
    // refreshes, and with them the front frame the back display's mirror shows.
    clock->settle();
    EXPECT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(lottie_thread)));
    // From here on an ending application may free itself, so nothing after this line may read app.
    kivo_record_close(RECORD_VORN_APP);
}

bool VornAppTest::wait_scene(VornAppSceneId wanted) {
    settle();
    // VornAppSceneCount can be waited for too, as scene() returns it for an application that has
    // ended.
    return kivo_test::wait_until([&] { return scene() == wanted; });
}

VornAppSceneId VornAppTest::scene() {
    // A failed open leaves nothing to close, so this path returns directly.
    if(!app_running() || !kivo_record_open_timeout(RECORD_VORN_APP, 0)) return VornAppSceneCount;
    auto shown = static_cast<VornAppSceneId>(vorn_app_get_shown_scene(app));
    kivo_record_close(RECORD_VORN_APP);
    return shown;
}

void VornAppTest::publish_tick(uint32_t elapsed_s, uint32_t remain_s) {
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeTick;
    event.time = {elapsed_s, remain_s};
    kivo_pubsub_publish(fake()->pubsub, &event);
    settle();
}

void VornAppTest::publish_mode(VornTimerMode mode) {
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeModeChanged;
    event.mode = mode;
    kivo_pubsub_publish(fake()->pubsub, &event);
    settle();
}

void VornAppTest::publish_state(VornTimerState state) {
    {
        // The state is set before the event goes out, so a handler that asks timer_get_state gets
        // the event's own answer. The lock is released first, because settle() would wait in vain
        // for a handler blocked on it.
        std::lock_guard<std::mutex> lock(fake()->mutex);
        fake()->state = state;
    }
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeStateChanged;
    event.state = state;
    kivo_pubsub_publish(fake()->pubsub, &event);
    settle();
}

void VornAppTest::publish_interval_ended(bool forced) {
    // The fake's state stays as it is. To announce the end of the last cycle, publish the idle
    // state first.
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeIntervalEnded;
    event.is_force_ended = forced;
    kivo_pubsub_publish(fake()->pubsub, &event);
    settle();
}

void VornAppTest::publish_paused(bool paused) {
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeTimerPaused;
    event.timer_paused.is_paused = paused;
    kivo_pubsub_publish(fake()->pubsub, &event);
    settle();
}

void VornAppTest::advance_kernel(uint32_t ms) {
    clock->advance(ms);
    settle();
}

void VornAppTest::refresh() {
    // The Lottie service has delivered what it rendered: a thread woken for a frame and not yet
    // run looks blocked, so every woken thread is let run until it waits again.
    clock->settle();
    EXPECT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(lottie_thread)));
    lv_lock();
    // Front before back, because the back display can mirror the front's frame.
    lv_refr_now(front->disp);
    lv_refr_now(back->disp);
    lv_unlock();
}

void VornAppTest::write_card_file(const std::string& ext_path, const std::string& data) {
    // ext_path has to be relative, like "apps_data/vorn/settings_vorn.json": joined to the card's
    // folder, a path with a leading slash would replace that folder.
    storage_test::host_write(storage->ext() / ext_path, data);
}

std::string VornAppTest::read_card_file(const std::string& ext_path) {
    return storage_test::host_read(storage->ext() / ext_path);
}

} // namespace vorn_test
