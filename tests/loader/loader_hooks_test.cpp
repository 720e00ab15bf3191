/*
 * Checks how the loader treats its start hooks and an autorun setting with no application in it.
 * One hook blocks on a semaphore that the test controls and the other records its thread and
 * returns, so a loader that ran hooks one after another, or waited for them, would never reach the
 * second. The hooks report through atomics, which the test polls, and the semaphore must exist
 * before the loader is started.
 */
#include "loader_fixture.h"

#include <string>

namespace {

KivoSemaphore* g_gate = nullptr;
std::atomic<int> g_blocking_ran{0};
std::atomic<int> g_blocking_done{0};
std::atomic<int> g_quick_ran{0};
// Compared with the loader's own thread id, to show that the hook did not run there.
std::atomic<KivoThreadId> g_quick_thread{nullptr};

void blocking_hook(void) {
    g_blocking_ran++;
    kivo_semaphore_acquire(g_gate, KivoWaitForever);
    g_blocking_done++;
}

void quick_hook(void) {
    g_quick_thread = kivo_thread_get_current_id();
    g_quick_ran++;
}

// Counts live threads by name in a fresh snapshot, so callers poll it until the ended hook threads
// have disappeared.
size_t hook_threads_alive() {
    KivoThreadList* list = kivo_thread_list_alloc();
    kivo_thread_enumerate(list);
    size_t alive = 0;
    for(size_t i = 0; i < kivo_thread_list_size(list); i++) {
        if(std::string(kivo_thread_list_get_at(list, i)->name) == "Hook thread") alive++;
    }
    kivo_thread_list_free(list);
    return alive;
}

} // namespace

TEST(LoaderHooks, HooksRunInThreadsOfTheirOwnWithoutBeingAwaited) {
    g_gate = kivo_semaphore_alloc(1, 0);
    static const OrvanInternalOnStartHook hooks[] = {blocking_hook, quick_hook};
    LoaderConfig config = {};
    config.hooks = hooks;
    config.hook_count = 2;
    kivo_test::LogCapture capture;
    {
        loader_test::LoaderThread loader(config);
        // The first hook still blocks, yet the loader serves requests and the
        // second hook has run in a thread of its own.
        ASSERT_TRUE(kivo_test::wait_until([] { return g_quick_ran.load() == 1; }));
        EXPECT_EQ(g_blocking_ran.load(), 1);
        EXPECT_EQ(g_blocking_done.load(), 0);
        EXPECT_FALSE(loader_is_locked(loader.loader()));
        EXPECT_NE(g_quick_thread.load(), loader.id());

        // Released before the loader goes out of scope, so that the blocked hook can end and its
        // thread can be reclaimed.
        kivo_semaphore_release(g_gate);
        ASSERT_TRUE(kivo_test::wait_until([] { return g_blocking_done.load() == 1; }));
        // Each hook thread is freed once it has ended.
        EXPECT_TRUE(kivo_test::wait_until([] { return hook_threads_alive() == 0; }));
    }
    EXPECT_NE(capture.text().find("[I][Loader] \033[0mExecuting 2 system start hooks\r\n"), std::string::npos);
    kivo_semaphore_free(g_gate);
}

TEST(LoaderHooks, EmptyAutorunStartsNothingAndSaysNothing) {
    LoaderConfig config = {};
    config.autorun_app_name = "";
    kivo_test::LogCapture capture;
    {
        loader_test::LoaderThread loader(config);
        EXPECT_FALSE(loader_is_locked(loader.loader()));
    }
    // Searched after the loader has been joined, so the captured text covers its whole run, from
    // start to shutdown.
    EXPECT_EQ(capture.text().find("autorun"), std::string::npos);
    EXPECT_NE(capture.text().find("Executing 0 system start hooks"), std::string::npos);
}
