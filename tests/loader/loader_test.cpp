/*
 * Drives a real loader thread through starting, stopping, signalling and locking, using small
 * applications listed in four tables. The applications leave notes in a shared list, while
 * EventLog records what the loader publishes, along with the free heap and insomnia count at each
 * stop. Starting and stopping are asynchronous to the test, so a test waits for the Stopped event
 * before it checks notes or starts the next application. The fixture builds a new loader for each
 * test and resets the shared state first.
 */
#include "loader_fixture.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards g_notes, which is written by application threads and read by the test thread.
std::mutex g_mutex;
std::vector<std::string> g_notes;

void note(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_notes.push_back(text);
}

std::vector<std::string> notes() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_notes;
}

// Quotes a given argument so that it cannot be confused with a null one, which reads as none
// without quotes.
std::string arg_text(void* context) {
    return context ? std::string("'") + static_cast<const char*>(context) + "'" : "none";
}

/* Ends when asked: its event loop answers the Exit signal. */
int32_t looping_app(void* context) {
    // Several table rows share this function, so the thread's name tells which of them ran. The
    // note is made before the loop starts and is therefore there by the time the application has
    // stopped.
    note(std::string(kivo_thread_get_name(kivo_thread_get_current_id())) + " args " + arg_text(context));
    KivoEventLoop* loop = kivo_event_loop_alloc();
    kivo_event_loop_run(loop);
    kivo_event_loop_free(loop);
    return 7;
}

KivoSemaphore* g_stubborn_gate = nullptr;

/* Has no signal callback: only the test's gate ends it. */
int32_t stubborn_app(void*) {
    kivo_semaphore_acquire(g_stubborn_gate, KivoWaitForever);
    return 0;
}

// Returns without being asked, so the loader has to notice the end by itself; the 3 is looked for
// in the log.
int32_t oneshot_app(void* context) {
    note("oneshot args " + arg_text(context));
    return 3;
}

int32_t twin_system_app(void*) {
    note("twin from system");
    return 0;
}

int32_t twin_apps_app(void*) {
    note("twin from apps");
    return 0;
}

const OrvanInternalApplication kSettingsApps[] = {
    {looping_app, "Settings menu", "settings_menu", 4096, OrvanInternalApplicationFlagDefault},
};
// The twin row repeats the name and appid of one in kApps but has another entry function, so the
// note shows which table was matched.
const OrvanInternalApplication kSystemApps[] = {
    {twin_system_app, "Twin", "twin", 2048, OrvanInternalApplicationFlagDefault},
    {oneshot_app, "Oneshot", "oneshot", 2048, OrvanInternalApplicationFlagDefault},
};
// One row ignores signals and the other carries the insomnia-safe flag, the two cases that the
// default rows do not cover.
const OrvanInternalApplication kDebugApps[] = {
    {stubborn_app, "Stubborn", "stubborn", 2048, OrvanInternalApplicationFlagDefault},
    {looping_app, "Quiet", "quiet", 2048, OrvanInternalApplicationFlagInsomniaSafe},
};
const OrvanInternalApplication kApps[] = {
    {looping_app, "Clock", "clock", 2048, OrvanInternalApplicationFlagDefault},
    {twin_apps_app, "Twin", "twin", 2048, OrvanInternalApplicationFlagDefault},
};

// A balance rather than a flag: 1 while held, 0 when released, and an exit without its enter would
// show as -1.
std::atomic<int> g_insomnia{0};

void insomnia_enter() {
    g_insomnia++;
}

void insomnia_exit() {
    g_insomnia--;
}

// The index in tables is the search order, which puts system before apps. The config refers to the
// arrays without copying them, so they live at namespace scope and outlast every loader.
LoaderConfig test_config() {
    LoaderConfig config = {};
    config.tables[0] = {kSettingsApps, KIVO_COUNT_OF(kSettingsApps)};
    config.tables[1] = {kSystemApps, KIVO_COUNT_OF(kSystemApps)};
    config.tables[2] = {kDebugApps, KIVO_COUNT_OF(kDebugApps)};
    config.tables[3] = {kApps, KIVO_COUNT_OF(kApps)};
    config.insomnia_enter = insomnia_enter;
    config.insomnia_exit = insomnia_exit;
    return config;
}

/* Records the loader's events as they are published (in the loader thread). */
class EventLog {
public:
    // Declare it inside the test body: it is then destroyed, and unsubscribed, before TearDown
    // deletes the loader whose pubsub it uses.
    explicit EventLog(Loader* loader) : loader_(loader) {
        subscription_ = kivo_pubsub_subscribe(loader_get_pubsub(loader), callback, this);
    }
    ~EventLog() {
        kivo_pubsub_unsubscribe(loader_get_pubsub(loader_), subscription_);
    }
    std::vector<int> types() {
        std::lock_guard<std::mutex> guard(mutex_);
        return types_;
    }
    size_t count(LoaderEventType type) {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for(int t : types_) n += t == type;
        return n;
    }
    // The count is cumulative over the log's life, so the second stop in a test waits for 2. It
    // must match exactly, and count() takes the mutex itself, so do not call this with the mutex
    // held.
    bool wait_stopped(size_t count_wanted) {
        return kivo_test::wait_until([&] { return count(LoaderEventTypeApplicationStopped) == count_wanted; });
    }
    size_t free_heap_at_stop() const {
        return free_heap_at_stop_;
    }
    int insomnia_at_stop() const {
        return insomnia_at_stop_;
    }

private:
    static void callback(const void* message, void* context) {
        auto* self = static_cast<EventLog*>(context);
        auto* event = static_cast<const LoaderEvent*>(message);
        // The samples are stored before the event type is added, so once wait_stopped() has seen
        // the event, both belong to that stop. Taking them inside the callback shows the state at
        // publication, not whatever holds later when the test thread wakes.
        if(event->type == LoaderEventTypeApplicationStopped) {
            self->free_heap_at_stop_ = memmgr_get_free_heap();
            self->insomnia_at_stop_ = g_insomnia.load();
        }
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->types_.push_back(event->type);
    }
    Loader* loader_;
    KivoPubSubSubscription* subscription_;
    std::mutex mutex_;
    std::vector<int> types_;
    std::atomic<size_t> free_heap_at_stop_{0};
    // Starts at -1 so that "no stop seen yet" differs from a released count of 0.
    std::atomic<int> insomnia_at_stop_{-1};
};

class LoaderTest : public testing::Test {
protected:
    void SetUp() override {
        // Notes and counter are reset without locking because no loader or application thread
        // exists yet. The gate, too, has to be there before the loader can start an application
        // that waits on it.
        g_notes.clear();
        g_insomnia = 0;
        g_stubborn_gate = kivo_semaphore_alloc(1, 0);
        text_ = kivo_string_alloc();
        loader_thread_ = new loader_test::LoaderThread(test_config());
        loader_ = loader_thread_->loader();
    }
    void TearDown() override {
        // The loader goes first: its destructor joins the thread, after which the string and the
        // gate can be freed.
        delete loader_thread_;
        kivo_string_free(text_);
        kivo_semaphore_free(g_stubborn_gate);
    }

    std::string text() const {
        return kivo_string_get_cstr(text_);
    }

    loader_test::LoaderThread* loader_thread_ = nullptr;
    Loader* loader_ = nullptr;
    KivoString* text_ = nullptr;
};

} // namespace

TEST_F(LoaderTest, StartStopAndLockFollowTheRunningApplication) {
    EventLog events(loader_);
    kivo_test::LogCapture capture;
    struct Step {
        const char* what;
        std::function<int()> call;
        int status;
        const char* text; // expected outcome text, or null when none is given
    };
    // The steps form one sequence, each relying on the state left by those before it. The first
    // three run with an idle loader, "clock" then occupies it, and the last one asks for the exit.
    // The refusals name the application by its display name, "Clock", although it was started by
    // appid.
    const Step steps[] = {
        {"stop when idle", [&] { return loader_stop(loader_); }, LoaderStatusErrorAppNotRunning, nullptr},
        {"unknown name", [&] { return loader_start(loader_, "nope", nullptr, text_); }, LoaderStatusErrorUnknownApp,
         "Application \"nope\" not found"},
        {"names are case-sensitive", [&] { return loader_start(loader_, "CLOCK", nullptr, text_); },
         LoaderStatusErrorUnknownApp, "Application \"CLOCK\" not found"},
        {"start by appid", [&] { return loader_start(loader_, "clock", "", text_); }, LoaderStatusOk, "App started"},
        {"second start", [&] { return loader_start(loader_, "Settings menu", nullptr, text_); },
         LoaderStatusErrorAppStarted, "Loader is locked, please close the \"Clock\" first"},
        {"same app again", [&] { return loader_start(loader_, "clock", nullptr, text_); },
         LoaderStatusErrorAppStarted, "Loader is locked, please close the \"Clock\" first"},
        {"locked while running", [&] { return loader_is_locked(loader_) ? 1 : 0; }, 1, nullptr},
        {"lock refused while running", [&] { return loader_lock(loader_) ? 1 : 0; }, 0, nullptr},
        {"stop asks it to exit", [&] { return loader_stop(loader_); }, LoaderStatusOk, nullptr},
    };
    for(const Step& step : steps) {
        // Emptied before each step so that text left by an earlier call cannot satisfy a later
        // comparison.
        kivo_string_reset(text_);
        EXPECT_EQ(step.call(), step.status) << step.what;
        if(step.text) {
            EXPECT_EQ(text(), step.text) << step.what;
        }
    }
    ASSERT_TRUE(events.wait_stopped(1));
    EXPECT_FALSE(loader_is_locked(loader_));

    // Empty arguments start the application with none.
    EXPECT_EQ(notes(), std::vector<std::string>{"Clock args none"});
    std::string log = capture.text();
    EXPECT_NE(log.find("[E][Loader] \033[0mStatus [3]: Application \"nope\" not found\r\n"), std::string::npos);
    EXPECT_NE(log.find("[I][Loader] \033[0mStarting Clock\r\n"), std::string::npos);
    EXPECT_NE(log.find("[I][Loader] \033[0mApp returned: 7\r\n"), std::string::npos);
    EXPECT_NE(log.find("[I][Loader] \033[0mApplication stopped. Free heap: "), std::string::npos);
    // Without a text buffer only the status is logged.
    EXPECT_EQ(loader_start(loader_, "nope", nullptr, nullptr), LoaderStatusErrorUnknownApp);
    // The line break straight after the bracket tells this entry from the earlier one, which
    // continues with a colon and the text, so the capture need not be cleared.
    EXPECT_NE(capture.text().find("[E][Loader] \033[0mStatus [3]\r\n"), std::string::npos);
}

TEST_F(LoaderTest, NameAndAppidFindTheSameRowAndTablesAreSearchedInOrder) {
    EventLog events(loader_);
    // The argument with a space has to arrive as one string, which the note 'a b' confirms.
    EXPECT_EQ(loader_start(loader_, "settings_menu", "a b", text_), LoaderStatusOk);
    ASSERT_TRUE(loader_get_application_name(loader_, text_));
    EXPECT_EQ(text(), "Settings menu");
    EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
    ASSERT_TRUE(events.wait_stopped(1));

    EXPECT_EQ(loader_start(loader_, "Settings menu", nullptr, text_), LoaderStatusOk);
    EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
    ASSERT_TRUE(events.wait_stopped(2));

    // "Twin" is in the system and the apps table: the system row wins.
    EXPECT_EQ(loader_start(loader_, "twin", nullptr, text_), LoaderStatusOk);
    // No stop is requested, as either twin returns at once.
    ASSERT_TRUE(events.wait_stopped(3));
    std::vector<std::string> expected = {
        "Settings menu args 'a b'", "Settings menu args none", "twin from system"};
    EXPECT_EQ(notes(), expected);
    EXPECT_FALSE(loader_get_application_name(loader_, text_));
}

TEST_F(LoaderTest, ApplicationEndingByItselfIsReclaimedBeforeStoppedIsPublished) {
    EventLog events(loader_);
    kivo_test::LogCapture capture;
    // Measured after the subscription and the capture are set up, so that their own memory does
    // not count as a difference at the stop.
    size_t free_before = memmgr_get_free_heap();
    EXPECT_EQ(loader_start(loader_, "oneshot", "--fast", text_), LoaderStatusOk);
    ASSERT_TRUE(events.wait_stopped(1));
    // Thread, stack and argument copy are all back when Stopped goes out.
    EXPECT_EQ(events.free_heap_at_stop(), free_before);
    EXPECT_EQ(events.types(), (std::vector<int>{LoaderEventTypeApplicationBeforeLoad, LoaderEventTypeApplicationStopped}));
    EXPECT_NE(capture.text().find("App returned: 3\r\n"), std::string::npos);
    EXPECT_EQ(notes(), std::vector<std::string>{"oneshot args '--fast'"});

    // A new start succeeds.
    EXPECT_EQ(loader_start(loader_, "oneshot", nullptr, text_), LoaderStatusOk);
    ASSERT_TRUE(events.wait_stopped(2));
}

TEST_F(LoaderTest, ApplicationWithoutSignalHandlerKeepsRunning) {
    EventLog events(loader_);
    EXPECT_EQ(loader_start(loader_, "Stubborn", nullptr, text_), LoaderStatusOk);
    // The refusal is more than a status: the application is still running, so the loader stays
    // locked and no Stopped event appears until the gate is released.
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorNoSignalHandler);
    EXPECT_FALSE(loader_send_signal(loader_, KivoSignalCustom, nullptr));
    EXPECT_TRUE(loader_is_locked(loader_));
    EXPECT_EQ(events.count(LoaderEventTypeApplicationStopped), 0u);
    kivo_semaphore_release(g_stubborn_gate);
    ASSERT_TRUE(events.wait_stopped(1));
    EXPECT_FALSE(loader_is_locked(loader_));
}

TEST_F(LoaderTest, SignalsReachTheRunningApplication) {
    EventLog events(loader_);
    // With nothing running there is no one to receive the signal, so the call reports false
    // instead of failing.
    EXPECT_FALSE(loader_send_signal(loader_, KivoSignalExit, nullptr));
    EXPECT_EQ(loader_start(loader_, "clock", nullptr, text_), LoaderStatusOk);
    // The application's event loop answers Exit by stopping.
    EXPECT_TRUE(loader_send_signal(loader_, KivoSignalExit, nullptr));
    ASSERT_TRUE(events.wait_stopped(1));
}

TEST_F(LoaderTest, InsomniaIsHeldUntilTheApplicationIsClosed) {
    EventLog events(loader_);
    EXPECT_EQ(loader_start(loader_, "clock", nullptr, text_), LoaderStatusOk);
    EXPECT_EQ(g_insomnia.load(), 1);
    EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
    ASSERT_TRUE(events.wait_stopped(1));
    EXPECT_EQ(events.insomnia_at_stop(), 0);

    // An insomnia-safe row lets the device sleep.
    EXPECT_EQ(loader_start(loader_, "quiet", nullptr, text_), LoaderStatusOk);
    EXPECT_EQ(g_insomnia.load(), 0);
    EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
    ASSERT_TRUE(events.wait_stopped(2));
    // Still 0 after the close, which shows that the exit callback is skipped when the enter
    // callback was; an unpaired exit would leave -1.
    EXPECT_EQ(g_insomnia.load(), 0);
}

TEST_F(LoaderTest, LockMarkerHoldsTheLoaderWithoutAnApplication) {
    EXPECT_TRUE(loader_lock(loader_));
    EXPECT_TRUE(loader_is_locked(loader_));
    EXPECT_FALSE(loader_lock(loader_));
    // The lock counts as busy for starting and for a second lock, yet not as a running
    // application: there is no name, no receiver for signals and nothing to stop.
    EXPECT_FALSE(loader_get_application_name(loader_, text_));
    EXPECT_FALSE(loader_send_signal(loader_, KivoSignalExit, nullptr));
    EXPECT_EQ(loader_start(loader_, "clock", nullptr, text_), LoaderStatusErrorAppStarted);
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorAppNotRunning);
    loader_unlock(loader_);
    EXPECT_FALSE(loader_is_locked(loader_));
}

using LoaderDeathTest = LoaderTest;

TEST_F(LoaderDeathTest, MisuseStopsTheSystem) {
    // Each statement runs in a child process, so the failed check ends only that child and the
    // fixture's loader remains usable for the next one. The first case unlocks a loader that
    // nobody has locked; the others pass a null name and a null loader.
    EXPECT_DEATH(loader_unlock(loader_), "kivo_check failed");
    EXPECT_DEATH(loader_start(loader_, nullptr, nullptr, nullptr), "kivo_check failed");
    EXPECT_DEATH(loader_start(nullptr, "clock", nullptr, nullptr), "kivo_check failed");
}
