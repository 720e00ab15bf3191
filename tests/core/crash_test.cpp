/* The crash path when more than one thing goes wrong at once. This program
 * has its own crash handler, so its behaviour is chosen per test. */
#include "kivo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

enum class HandlerMode { ReadHeap, CrashAgain, WakeOthers };

std::atomic<HandlerMode> g_mode{HandlerMode::ReadHeap};
std::atomic<bool> g_first_running{false};
std::atomic<bool> g_second_in{false};
std::atomic<bool> g_first_crashing{false};
KivoSemaphore* g_gate = nullptr;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int32_t first_body(void*) {
    kivo_delay_ms(1); // lets the starter go on
    g_first_running = true;
    while(!g_second_in) {
    }
    g_first_crashing = true;
    kivo_crash("first");
}

/* Holds a critical section while the first thread begins its report, and
 * crashes there itself. */
int32_t second_body(void*) {
    kivo_delay_ms(1);
    while(!g_first_running) {
    }
    KIVO_CRITICAL_ENTER();
    g_second_in = true;
    while(!g_first_crashing) {
    }
    sleep_ms(100); // the first report waits for the kernel by now
    kivo_crash("second");
    KIVO_CRITICAL_EXIT();
    return 0;
}

} // namespace

extern "C" void kivo_crash_handler(void) {
    switch(g_mode.load()) {
    case HandlerMode::ReadHeap:
        // Needs the kernel, which the second thread held when it crashed.
        kivo_log_puts(memmgr_get_free_heap() ? "handler done\r\n" : "no heap\r\n");
        break;
    case HandlerMode::CrashAgain:
        kivo_check(false);
        break;
    case HandlerMode::WakeOthers:
        // A thread woken now must stay stopped: the report is the last output.
        kivo_semaphore_release(g_gate);
        sleep_ms(100);
        kivo_log_puts("handler done\r\n");
        break;
    }
}

TEST(CrashDeathTest, ASecondCrashInACriticalSectionDoesNotCutTheReport) {
    EXPECT_EXIT(
        {
            g_mode = HandlerMode::ReadHeap;
            kivo_thread_start(kivo_thread_alloc_ex("First", 2048, first_body, nullptr));
            kivo_thread_start(kivo_thread_alloc_ex("Second", 2048, second_body, nullptr));
            sleep_ms(10000); // the crash ends the process
        },
        testing::ExitedWithCode(134),
        "\\[CRASH\\]\\[First\\] first[^#]*handler done\r\n\r\nSystem halted");
}

TEST(CrashDeathTest, ACrashInsideTheReportStillHalts) {
    EXPECT_EXIT(
        {
            g_mode = HandlerMode::CrashAgain;
            kivo_test::run_in_thread([]() -> int32_t { kivo_crash("first"); }, "First");
        },
        testing::ExitedWithCode(134),
        "\\[CRASH\\]\\[First\\] first[^#]*System halted");
}

TEST(CrashDeathTest, OtherThreadsStayStoppedDuringTheReport) {
    EXPECT_EXIT(
        {
            g_mode = HandlerMode::WakeOthers;
            g_gate = kivo_semaphore_alloc(1, 0);
            KivoThread* waiter = kivo_thread_alloc_ex("Waiter", 2048, [](void*) -> int32_t {
                kivo_semaphore_acquire(g_gate, KivoWaitForever);
                kivo_log_puts("zzz woke\r\n");
                return 0;
            }, nullptr);
            kivo_thread_start(waiter);
            kivo_test::wait_blocked(kivo_thread_get_id(waiter));
            kivo_test::run_in_thread([]() -> int32_t { kivo_crash("first"); }, "First");
        },
        testing::ExitedWithCode(134),
        "\\[CRASH\\]\\[First\\] first[^z]*handler done\r\n\r\nSystem halted[^z]*$");
}
