/*
 * Puts a desktop and a loader on threads of their own and records what they do, so that tests can
 * check the order of events. The fake apps and the fake overlay view do no real work: they write
 * lines into one journal, which tests wait on and empty. SetUp resets the shared globals, boot
 * starts the loader and then the desktop, advance steps the clock once both are idle, and TearDown
 * takes everything down in reverse order. The gate and the flag for Vorn are globals because the
 * apps are plain C functions with no access to the fixture.
 */
#include "desktop_fixture.h"

#include <port_host.h>

namespace desktop_test {

namespace {

Journal g_journal;
KivoSemaphore* g_stubborn_gate = nullptr;
// Atomic because the test sets it while app threads read it.
std::atomic<bool> g_vorn_ends_at_once{false};

std::string current_name() {
    return kivo_thread_get_name(kivo_thread_get_current_id());
}

struct AppState {
    std::string name;
    KivoEventLoop* loop;
};

/* Runs in the loader thread. */
bool app_signal(uint32_t signal, void*, void* context) {
    auto* app = static_cast<AppState*>(context);
    g_journal.add(app->name + " signal " + std::to_string(signal));
    // Other signals are journaled too, but refused.
    if(signal != KivoSignalExit) return false;
    kivo_event_loop_stop(app->loop);
    return true;
}

/* Ends when asked to exit. */
int32_t looping_app(void* context) {
    // Lives on this thread's stack and is handed to the signal callback, so the callback must be
    // gone before the function returns.
    AppState app = {current_name(), kivo_event_loop_alloc()};
    g_journal.add(app.name + " args " + (context ? std::string("'") + static_cast<char*>(context) + "'" : "none"));
    if(app.name == "Vorn" && g_vorn_ends_at_once) {
        kivo_event_loop_free(app.loop);
        g_journal.add(app.name + " ended");
        return 0;
    }
    kivo_thread_set_signal_callback(kivo_thread_get_current(), app_signal, &app);
    kivo_event_loop_run(app.loop);
    // Removed before the loop is freed; a late signal would otherwise stop a freed loop through a
    // pointer to a dead stack frame.
    kivo_thread_set_signal_callback(kivo_thread_get_current(), nullptr, nullptr);
    kivo_event_loop_free(app.loop);
    g_journal.add(app.name + " ended");
    return 0;
}

/* Answers no signal: ends only when the test opens its gate. */
int32_t stubborn_app(void*) {
    g_journal.add("Stubborn started");
    // Takes the one unit a release adds, so each release ends one run.
    kivo_semaphore_acquire(g_stubborn_gate, KivoWaitForever);
    g_journal.add("Stubborn ended");
    return 0;
}

const OrvanInternalApplication kSettingsApps[] = {
    {looping_app, "Settings menu", "settings_menu", 4096, 0},
};
const OrvanInternalApplication kSystemApps[] = {
    {looping_app, "Power On", "power_on", 2048, 0},
    {looping_app, "Message", "message", 2048, 0},
    {looping_app, "Software Power Off", "soft_off", 2048, 0},
    {looping_app, "AppsMenu", "apps_menu", 2048, 0},
};
const OrvanInternalApplication kApps[] = {
    {looping_app, "Vorn", "vorn", 4096, 0},
    {stubborn_app, "Stubborn", "stubborn", 2048, 0},
};

void view_build(void*) {
    g_journal.add("overlay build");
}
void view_fade_in(void*, uint32_t duration_ms) {
    g_journal.add("overlay fade in " + std::to_string(duration_ms));
}
void view_fade_hide(void*) {
    g_journal.add("overlay fade hide");
}
void view_mask_play(void*, uint32_t first, uint32_t last) {
    g_journal.add("overlay mask " + std::to_string(first) + "-" + std::to_string(last));
}

} // namespace

const DesktopOverlayView fake_view = {view_build, view_fade_in, view_fade_hide, view_mask_play};

Journal& journal() {
    return g_journal;
}

KivoSemaphore* stubborn_gate() {
    return g_stubborn_gate;
}

LoaderConfig loader_config(bool with_apps) {
    // Zeroed first, so table 2, and without apps all the tables, stay empty.
    LoaderConfig config = {};
    if(with_apps) {
        config.tables[0] = {kSettingsApps, KIVO_COUNT_OF(kSettingsApps)};
        config.tables[1] = {kSystemApps, KIVO_COUNT_OF(kSystemApps)};
        config.tables[3] = {kApps, KIVO_COUNT_OF(kApps)};
    }
    return config;
}

void DesktopTest::SetUp() {
    // The journal outlives each test, so what an earlier one left is dropped here.
    g_journal.take();
    g_stubborn_gate = kivo_semaphore_alloc(1, 0);
    g_vorn_ends_at_once = false;
    switch_pos_ = kivo_state_alloc(1);
    kivo_log_set_level(KivoLogLevelDebug);
}

void DesktopTest::TearDown() {
    // The desktop goes first, while the loader still exists. Deleting null does nothing, which
    // covers tests that never boot.
    delete desktop_thread_;
    if(loader_thread_) {
        // Stubborn ignores the exit signal, so without this release it would keep the loader
        // locked and the wait below would fail.
        kivo_semaphore_release(g_stubborn_gate);
        loader_stop(loader());
        EXPECT_TRUE(kivo_test::wait_until([this] { return !loader_is_locked(loader()); }));
        delete loader_thread_;
    }
    kivo_log_set_level(KivoLogLevelInfo);
    kivo_state_free(switch_pos_);
    kivo_semaphore_free(g_stubborn_gate);
}

void DesktopTest::boot(uint8_t position, bool with_apps, std::function<void(Desktop*)> before_run) {
    // Written before either thread exists, so the desktop finds the position when it starts.
    kivo_state_set(switch_pos_, &position);
    loader_thread_ = new loader_test::LoaderThread(loader_config(with_apps));
    DesktopConfig config = {};
    config.switch_pos = switch_pos_;
    config.overlay_view = &fake_view;
    desktop_thread_ = new DesktopThread(config, std::move(before_run));
}

void DesktopTest::boot_to_vorn() {
    boot(InputSwitchPositionVorn);
    // Shows that the desktop has seen the position. Stepping the clock earlier could spend the
    // debounce time before the debounce had begun.
    ASSERT_TRUE(wait_log("Switch position updated", 1));
    advance(DESKTOP_SWITCH_DEBOUNCE_MS);
    ASSERT_TRUE(journal().wait_for("Vorn args none"));
    ASSERT_TRUE(journal().wait_last("overlay mask 10-19"));
    journal().take();
}

void DesktopTest::advance(uint32_t ms) {
    // Both threads seen waiting for a few milliseconds in a row: nothing is
    // in flight between them.
    KivoThreadId desktop_id = kivo_thread_get_id(desktop_thread_->thread());
    KivoThreadId loader_id = loader_thread_->id();
    int quiet = 0;
    ASSERT_TRUE(kivo_test::wait_until([&] {
        bool idle = kivo_port_task_is_blocked(static_cast<KivoPortTask*>(desktop_id)) &&
                    kivo_port_task_is_blocked(static_cast<KivoPortTask*>(loader_id));
        // One busy reading sets the count back to 0, so only 25 idle readings in a row let the
        // clock move.
        quiet = idle ? quiet + 1 : 0;
        return quiet >= 25;
    }));
    clock_.advance(ms);
}

void DesktopTest::set_switch(uint8_t position) {
    kivo_state_set(switch_pos_, &position);
}

size_t DesktopTest::log_count(const std::string& text) {
    std::string log = log_.text();
    size_t count = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
    return count;
}

bool DesktopTest::wait_log(const std::string& text, size_t count) {
    // Counts over the whole captured log, so waiting for a second occurrence takes a count of 2,
    // not 1.
    return kivo_test::wait_until([&] { return log_count(text) >= count; });
}

std::string DesktopTest::running_app() {
    KivoString* name = kivo_string_alloc();
    // Copied before the string is freed; empty when the loader reports no name.
    std::string result = loader_get_application_name(loader(), name) ? kivo_string_get_cstr(name) : "";
    kivo_string_free(name);
    return result;
}

void vorn_ends_at_once(bool at_once) {
    g_vorn_ends_at_once = at_once;
}

} // namespace desktop_test
