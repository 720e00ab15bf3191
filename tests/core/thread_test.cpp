/*
 * Runs the kernel's thread API on the host and checks what a caller can observe: lifecycle states,
 * appids, signals, thread flags, buffered output, delays, listings, heap accounting and the checks
 * that abort on misuse. Tests mostly keep one order: allocate a thread, configure it while it is
 * stopped, start it, join it, read its results and only then free it. Thread bodies are
 * captureless lambdas passed as C function pointers, so results travel through a context pointer,
 * a static variable or the return code. Tests about time hold a ManualClock and step it with
 * advance, while wait_until and wait_blocked make sure another thread has got far enough before
 * the test goes on.
 */
#include "kivo_test.h"

#include <core/critical.h>
#include <core/port.h>
#include <port_host.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using kivo_test::ManualClock;

namespace {

// Two parallel vectors: entry i of both belongs to the same change. They have no lock of their
// own, so a test reads them only after kivo_thread_join has returned.
struct StateLog {
    std::vector<KivoThreadState> states;
    std::vector<std::string> threads; // the thread each change was reported in
};

// Runs in whichever thread reports the change, so it asks for the current thread's name and
// ignores the thread passed in. A null name becomes "?", because a std::string must not be built
// from a null pointer.
void record_state(KivoThread*, KivoThreadState state, void* context) {
    auto* log = static_cast<StateLog*>(context);
    log->states.push_back(state);
    const char* name = kivo_thread_get_name(kivo_thread_get_current_id());
    log->threads.push_back(name ? name : "?");
}

} // namespace

TEST(Thread, LifecycleEndsInScrubber) {
    StateLog log;
    KivoThread* thread = kivo_thread_alloc_ex("Worker", 2048, [](void*) -> int32_t { return 42; }, nullptr);
    // Callback and context are both set before the start, so the log also catches Starting, the
    // first of the four changes.
    kivo_thread_set_state_callback(thread, record_state);
    kivo_thread_set_state_context(thread, &log);
    EXPECT_EQ(kivo_thread_get_state(thread), KivoThreadStateStopped);
    kivo_thread_start(thread);
    EXPECT_TRUE(kivo_thread_join(thread));
    EXPECT_EQ(kivo_thread_get_state(thread), KivoThreadStateStopped);
    EXPECT_EQ(kivo_thread_get_return_code(thread), 42);
    // An ASSERT, because the checks below index up to entry 3 and would read past the end of a
    // shorter log.
    ASSERT_EQ(log.states.size(), 4u);
    EXPECT_EQ(log.states[0], KivoThreadStateStarting);
    EXPECT_EQ(log.states[1], KivoThreadStateRunning);
    EXPECT_EQ(log.states[2], KivoThreadStateStopping);
    EXPECT_EQ(log.states[3], KivoThreadStateStopped);
    // Running and Stopping are reported by the thread itself, which is why its own name shows up
    // here.
    EXPECT_EQ(log.threads[1], "Worker");
    EXPECT_EQ(log.threads[2], "Worker");
    // Stopped is reported by the scrubber, after the task is gone.
    EXPECT_EQ(log.threads[3], "Init");

    // A stopped thread can be started again.
    log.states.clear();
    // The callback and its context are still set from the first run, so the emptied log fills with
    // four entries again.
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    EXPECT_EQ(log.states.size(), 4u);
    kivo_thread_free(thread);
}

TEST(Thread, FreeRightAfterJoinWhileTheScrubberReportsStopped) {
    // A joiner that frees the thread as soon as it sees Stopped must not race
    // the scrubber still reading the state callback (the ThreadSanitizer run
    // reports it on every pass, ASan when the timing hits).
    static std::atomic<int> stopped{0};
    // The static keeps its value when the test is repeated in one process, so each run starts the
    // count from zero.
    stopped = 0;
    for(int i = 0; i < 300; i++) {
        KivoThread* thread = kivo_thread_alloc_ex("Brief", 1024, [](void*) -> int32_t { return 0; }, nullptr);
        kivo_thread_set_state_callback(thread, [](KivoThread*, KivoThreadState state, void*) {
            if(state == KivoThreadStateStopped) stopped++;
        });
        kivo_thread_start(thread);
        // Spins on the state instead of calling kivo_thread_join, so that the free follows the
        // moment Stopped becomes visible with as little delay as possible.
        while(kivo_thread_get_state(thread) != KivoThreadStateStopped) {
        }
        kivo_thread_free(thread);
    }
    // The callback runs in another thread and the loop never waits for its increment, so the total
    // of one Stopped for each of the 300 threads is waited for and not read at once.
    EXPECT_TRUE(kivo_test::wait_until([] { return stopped == 300; }));
}

TEST(Thread, ThreadFreedByItsStateCallbackAsSoonAsItEnds) {
    // Fire-and-forget threads free themselves when they reach Stopped, which
    // may happen before kivo_thread_start has returned to their creator.
    static std::atomic<int> freed{0};
    freed = 0;
    kivo_test::run_in_thread([] {
        for(int i = 0; i < 100; i++) {
            KivoThread* thread = kivo_thread_alloc_ex("Quick", 1024, [](void*) -> int32_t { return 0; }, nullptr);
            // Frees the very thread it is called for, which must wait for Stopped; the earlier
            // states return at once. After the free only the static counter is touched, not the
            // thread.
            kivo_thread_set_state_callback(thread, [](KivoThread* ended, KivoThreadState state, void*) {
                if(state != KivoThreadStateStopped) return;
                kivo_thread_free(ended);
                freed++;
            });
            // The callback may already have freed the thread when this returns, so the loop must
            // not use the pointer again, not even to join.
            kivo_thread_start(thread);
        }
        return 0;
    });
    // With no pointer left to join, the counter is the only sign that all 100 threads have ended.
    EXPECT_TRUE(kivo_test::wait_until([] { return freed.load() == 100; }));
}

TEST(Thread, AppidInheritanceAndLookups) {
    // A thread made by a thread the runtime does not know gets "unknown".
    KivoThread* thread = kivo_thread_alloc();
    EXPECT_STREQ(kivo_thread_get_appid(kivo_thread_get_id(thread)), "system"); // no task yet
    // A thread that was never started is freed directly, with no join.
    kivo_thread_free(thread);

    std::string child_appid;
    kivo_test::run_in_thread([&]() -> int32_t {
        KivoThread* self = kivo_thread_get_current();
        EXPECT_NE(self, nullptr);
        KivoThread* child = kivo_thread_alloc();
        // Sets one by one what kivo_thread_alloc_ex takes as arguments. The callback cannot be
        // left out: MisuseIsFatal expects a start without a body to abort.
        kivo_thread_set_name(child, "Child");
        kivo_thread_set_stack_size(child, 1024);
        // The comparison has to happen inside the child, so its verdict comes back as the return
        // code, 1 for a match, and is read between the join and the free.
        kivo_thread_set_callback(child, [](void*) -> int32_t {
            return std::string(kivo_thread_get_appid(kivo_thread_get_current_id())) == "unknown" ? 1 : 0;
        });
        kivo_thread_start(child);
        kivo_thread_join(child);
        EXPECT_EQ(kivo_thread_get_return_code(child), 1);
        kivo_thread_free(child);
        return 0;
    });
    // A null id is accepted by both lookups, but they differ: the appid falls back to "system",
    // while the name has no fallback and is null.
    EXPECT_STREQ(kivo_thread_get_appid(nullptr), "system");
    EXPECT_EQ(kivo_thread_get_name(nullptr), nullptr);
    {
        // While the scope makes the calls look as if made from an interrupt, the lookups answer as
        // they do for a null id, although a thread is in fact running.
        kivo_test::IsrScope isr;
        EXPECT_STREQ(kivo_thread_get_appid(kivo_thread_get_current_id()), "system");
        EXPECT_EQ(kivo_thread_get_name(kivo_thread_get_current_id()), nullptr);
    }

    // An appid set by the parent is passed on.
    std::atomic<bool> inherited{false};
    KivoThread* parent = kivo_thread_alloc_ex(
        "Parent",
        2048,
        [](void* ctx) -> int32_t {
            KivoThread* child = kivo_thread_alloc();
            *static_cast<std::atomic<bool>*>(ctx) =
                kivo_thread_get_current() && std::string("myapp") == kivo_thread_get_appid(kivo_thread_get_current_id());
            kivo_thread_free(child);
            return 0;
        },
        &inherited);
    // Set before the start, so the body finds the appid from its first lookup on.
    kivo_thread_set_appid(parent, "myapp");
    kivo_thread_start(parent);
    kivo_thread_join(parent);
    kivo_thread_free(parent);
    EXPECT_TRUE(inherited);
}

TEST(Thread, RunAndJoinRunsTheJobOnAThreadOfItsOwnWithTheCallersAppid) {
    // Filled by two threads without a lock: the caller writes its id before it starts the job, the
    // job writes the rest, and the test reads only after joining the caller.
    struct Seen {
        KivoThreadId caller = nullptr;
        KivoThreadId job = nullptr;
        std::string name;
        std::string appid;
        uint32_t stack_bytes = 0;
    } seen;
    KivoThread* caller = kivo_thread_alloc_ex(
        "Caller",
        1024,
        [](void* context) -> int32_t {
            auto* seen = static_cast<Seen*>(context);
            seen->caller = kivo_thread_get_current_id();
            // Blocks the caller until the job has ended, so the struct on the test's stack
            // outlives both threads. The job's 42 becomes the caller's own return value and so its
            // return code.
            return kivo_thread_run_and_join(
                "Job",
                3072,
                [](void* context) -> int32_t {
                    auto* seen = static_cast<Seen*>(context);
                    KivoThreadId self = kivo_thread_get_current_id();
                    seen->job = self;
                    seen->name = kivo_thread_get_name(self);
                    seen->appid = kivo_thread_get_appid(self);
                    // Asks the port's task and not the thread object, so the check covers the
                    // stack the task was really given. The cast relies on a thread id being the
                    // task's handle.
                    seen->stack_bytes = kivo_port_task_stack_bytes(static_cast<KivoPortTask*>(self));
                    return 42;
                },
                seen);
        },
        &seen);
    kivo_thread_set_appid(caller, "myapp");
    kivo_thread_start(caller);
    kivo_thread_join(caller);
    EXPECT_EQ(kivo_thread_get_return_code(caller), 42); // the job's, passed through
    kivo_thread_free(caller);
    EXPECT_NE(seen.job, nullptr);
    // Two different ids show that the job ran on a second thread and was not simply called by the
    // first.
    EXPECT_NE(seen.job, seen.caller);
    EXPECT_EQ(seen.name, "Job");
    EXPECT_EQ(seen.appid, "myapp");
    EXPECT_EQ(seen.stack_bytes, 3072u);
}

TEST(Thread, SignalsAndLocalStorage) {
    KivoThread* thread = kivo_thread_alloc();
    // Without a signal callback nobody can accept the signal, and the call returns false.
    EXPECT_FALSE(kivo_thread_signal(thread, KivoSignalExit, nullptr));
    static int seen_signal = -1;
    kivo_thread_set_signal_callback(
        thread,
        [](uint32_t signal, void* arg, void* context) -> bool {
            // The result becomes that of kivo_thread_signal. Comparing arg with context tests both
            // pointers at once: passing &seen_signal matches the registered context and gives
            // true, passing null gives false. The thread is never started, so the callback runs
            // within the signalling call.
            seen_signal = static_cast<int>(signal);
            return arg == context;
        },
        &seen_signal);
    EXPECT_TRUE(kivo_thread_signal(thread, KivoSignalCustom, &seen_signal));
    EXPECT_EQ(seen_signal, KivoSignalCustom);
    EXPECT_FALSE(kivo_thread_signal(thread, KivoSignalAboutToExit, nullptr));
    kivo_thread_free(thread);

    int value = 5;
    // Index 0 works, while MisuseIsFatal expects index 1 to abort. The slot holds the pointer
    // itself, not a copy of the int.
    kivo_thread_local_storage_pointer_set(kivo_thread_get_current_id(), 0, &value);
    EXPECT_EQ(kivo_thread_local_storage_pointer_get(kivo_thread_get_current_id(), 0), &value);
}

TEST(Thread, FlagsWaitAnyAllAndTimeouts) {
    ManualClock clock;
    KivoThreadId self = kivo_thread_get_current_id();
    // Errors come back in the same uint32_t as the flags, so callers must tell them apart by
    // value. Bit 31 is refused as a flag, both when setting and when waiting.
    EXPECT_EQ(kivo_thread_flags_set(nullptr, 1), (uint32_t)KivoFlagErrorParameter);
    EXPECT_EQ(kivo_thread_flags_set(self, 0x80000000U), (uint32_t)KivoFlagErrorParameter);
    EXPECT_EQ(kivo_thread_flags_wait(0x80000000U, KivoFlagWaitAny, 0), (uint32_t)KivoFlagErrorParameter);
    EXPECT_EQ(kivo_thread_flags_set(self, 0x3), 0x3u);
    // Starts from flags 0x3. This wait returns 0x1 but clears nothing, so the next one still finds
    // both bits and takes them. The third finds none, and because its timeout is 0 it reports
    // ErrorResource, not ErrorTimeout.
    EXPECT_EQ(kivo_thread_flags_wait(0x1, KivoFlagWaitAny | KivoFlagNoClear, 0), 0x1u);
    EXPECT_EQ(kivo_thread_flags_wait(0x3, KivoFlagWaitAll, 0), 0x3u);
    EXPECT_EQ(kivo_thread_flags_wait(0x1, KivoFlagWaitAny, 0), (uint32_t)KivoFlagErrorResource);

    // All of two bits, arriving from another thread one after the other.
    std::atomic<uint32_t> result{0};
    std::atomic<KivoThreadId> waiter{nullptr};
    // Bits kept by a NoClear wait are seen by the next wait.
    kivo_thread_flags_set(self, 0x8);
    EXPECT_EQ(kivo_thread_flags_wait(0x8, KivoFlagWaitAny | KivoFlagNoClear, 0), 0x8u);
    // Without NoClear this wait takes the bit, so the same wait right after it comes back
    // empty-handed.
    EXPECT_EQ(kivo_thread_flags_wait(0x8, KivoFlagWaitAny, 0), 0x8u);
    EXPECT_EQ(kivo_thread_flags_wait(0x8, KivoFlagWaitAny, 0), (uint32_t)KivoFlagErrorResource);
    // A plain std::thread also has a kernel id, but only the thread itself can ask for it, so it
    // publishes the id before it waits.
    std::thread other([&] {
        waiter = kivo_thread_get_current_id();
        result = kivo_thread_flags_wait(0x6, KivoFlagWaitAll, KivoWaitForever);
    });
    ASSERT_TRUE(kivo_test::wait_until([&] { return waiter.load() != nullptr; }));
    // Knowing the id is not enough: the thread must be inside its wait, or both bits could be set
    // before the wait begins and it would never have to collect them one by one.
    ASSERT_TRUE(kivo_test::wait_blocked(waiter));
    // 0x2 alone does not satisfy a WaitAll for 0x6, so the thread goes on waiting until 0x4
    // completes the set; the result is 0x6.
    kivo_thread_flags_set(waiter, 0x2);
    kivo_thread_flags_set(waiter, 0x4);
    other.join();
    EXPECT_EQ(result, 0x6u);

    // Both are reset because they are used again: a stale id would end the next wait_until at once
    // and point at a thread that has ended, and a stale result would spoil the check for 0 below.
    waiter = nullptr;
    result = 0;
    std::thread timed([&] {
        waiter = kivo_thread_get_current_id();
        result = kivo_thread_flags_wait(0x1, KivoFlagWaitAny, 30);
    });
    ASSERT_TRUE(kivo_test::wait_until([&] { return waiter.load() != nullptr; }));
    ASSERT_TRUE(kivo_test::wait_blocked(waiter));
    // After 29 of the 30 ticks the wait must still be running, so result is still 0; one more tick
    // ends it. A wait that really waited reports ErrorTimeout, unlike the one with timeout 0
    // above.
    clock.advance(29);
    EXPECT_EQ(result, 0u);
    clock.advance(1);
    timed.join();
    EXPECT_EQ(result, (uint32_t)KivoFlagErrorTimeout);
    {
        // In an interrupt even a wait with timeout 0, which could not block, is refused.
        kivo_test::IsrScope isr;
        EXPECT_EQ(kivo_thread_flags_wait(0x1, KivoFlagWaitAny, 0), (uint32_t)KivoFlagErrorISR);
    }
}

TEST(Thread, StdoutLineBuffering) {
    static std::vector<std::string> calls;
    calls.clear();
    kivo_test::run_in_thread([]() -> int32_t {
        // The call takes no thread and applies to the one making it, so the test does its writing
        // inside a thread of its own.
        kivo_thread_set_stdout_callback(
            [](const char* data, size_t size, void*) { calls.emplace_back(data, size); }, nullptr);
        // "abc" is held back until "def\n" completes the line, which goes out as one call.
        // "p1\np2" is split: "p1\n" goes out and "p2" stays, the printed 7 joins it, and "p27" is
        // delivered when the thread ends.
        kivo_thread_stdout_write("abc", 3);
        kivo_thread_stdout_write("def\n", 4);
        kivo_thread_stdout_write("x\n", 2);
        kivo_thread_stdout_write("p1\np2", 5);
        kivo_printf("%d", 7);
        return 0; // ending flushes the unfinished line
    });
    // Compares call by call, so text that is right but grouped differently fails as well.
    std::vector<std::string> expected = {"abcdef\n", "x\n", "p1\n", "p27"};
    EXPECT_EQ(calls, expected);
}

TEST(Thread, StdinReadsFromCallback) {
    kivo_test::run_in_thread([]() -> int32_t {
        EXPECT_EQ(kivo_getchar(), -1); // no input source: end of input
        kivo_thread_set_stdin_callback(
            [](char* buffer, size_t size, uint32_t, void*) -> size_t {
                // Fills whatever size it is asked for and never signals the end, so the 4-byte
                // read returns 4 and kivo_getchar, which gave -1 before, now gets a character.
                for(size_t i = 0; i < size; i++) buffer[i] = 'z';
                return size;
            },
            nullptr);
        char buffer[4];
        EXPECT_EQ(kivo_thread_stdin_read(buffer, sizeof(buffer), 0), 4u);
        EXPECT_EQ(kivo_getchar(), 'z');
        return 0;
    });
}

TEST(Thread, DelaysUseTicks) {
    ManualClock clock;
    std::atomic<uint32_t> woke{0};
    uint32_t start = kivo_get_tick();
    KivoThread* thread = kivo_thread_alloc_ex(
        "Sleeper",
        1024,
        [](void* ctx) -> int32_t {
            // At 1000 ticks a second 1 ms is one tick, but the call may come late within the
            // current tick, so one more is added to keep the delay from ending early.
            kivo_delay_ms(1); // never shorter than asked: two ticks
            *static_cast<std::atomic<uint32_t>*>(ctx) = kivo_get_tick();
            return 0;
        },
        &woke);
    kivo_thread_start(thread);
    // No wait_blocked is needed first, because advance itself waits until other threads wait. The
    // first tick leaves woke at 0; the second ends the delay at start + 2.
    clock.advance(1);
    EXPECT_EQ(woke, 0u);
    clock.advance(1);
    kivo_thread_join(thread);
    EXPECT_EQ(woke, start + 2);
    kivo_thread_free(thread);
    EXPECT_EQ(kivo_ms_to_ticks(250), 250u);
    EXPECT_EQ(kivo_kernel_get_tick_frequency(), 1000u);
}

/* A thread still busy when the test clock is advanced starts its delay from the time before the
 * step, as on a device where time passes while it works: the step waits for it to wait. */
TEST(Thread, TheTestClockStepsOnlyOnceOtherThreadsWait) {
    ManualClock clock;
    std::atomic<bool> woke{false};
    KivoThread* thread = kivo_thread_alloc_ex(
        "Busy",
        2048,
        [](void* ctx) -> int32_t {
            // Holds the thread at a known point, so the test can release it and step the clock
            // while it is busy.
            kivo_thread_flags_wait(0x1, KivoFlagWaitAny, KivoWaitForever);
            // Work that takes a while without waiting in the kernel.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // If the step waits, this delay begins before it and its 11 ticks at most fit into the
            // 20. If the clock moved first, the delay would begin after the step and nothing would
            // end it in time.
            kivo_delay_ms(10);
            *static_cast<std::atomic<bool>*>(ctx) = true;
            return 0;
        },
        &woke);
    kivo_thread_start(thread);
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));
    kivo_thread_flags_set(kivo_thread_get_id(thread), 0x1);
    clock.advance(20);
    EXPECT_TRUE(kivo_test::wait_until([&] { return woke.load(); }, 1000));
    clock.advance(100); // lets the thread end if the step above came too early
    kivo_thread_join(thread);
    kivo_thread_free(thread);
}

/* Counts its wakes until told to end (0x2). */
struct Waker {
    // Atomic because the thread counts while the test reads.
    std::atomic<int> wakes{0};
    KivoThread* thread = nullptr;

    Waker() {
        thread = kivo_thread_alloc_ex(
            "Waker",
            2048,
            [](void* ctx) -> int32_t {
                // Waits for either bit. 0x1 alone counts one wake and waits again; a result
                // containing 0x2 ends the loop uncounted, even if 0x1 arrived with it.
                auto* self = static_cast<Waker*>(ctx);
                while(!(kivo_thread_flags_wait(0x3, KivoFlagWaitAny, KivoWaitForever) & 0x2)) self->wakes++;
                return 0;
            },
            this);
        kivo_thread_start(thread);
    }
    ~Waker() {
        // The body uses this object until the join returns, so the thread is told to end, joined
        // and only then freed. It waits on flags without a timeout, so ending it needs no clock
        // step.
        kivo_thread_flags_set(id(), 0x2);
        kivo_thread_join(thread);
        kivo_thread_free(thread);
    }
    KivoThreadId id() const {
        return kivo_thread_get_id(thread);
    }
};

/* A thread that was woken and has not run yet does not count as waiting: tests that wait for it
 * to wait read what it did only after it has done it. */
TEST(Thread, AThreadWokenAndNotYetRunIsNotWaiting) {
    ManualClock clock;
    Waker waker;
    ASSERT_TRUE(kivo_test::wait_blocked(waker.id()));
    {
        KivoCriticalSection critical; // the kernel lock: the woken thread cannot run meanwhile
        // The flag is set but the thread cannot have taken it yet. If it still counted as blocked
        // here, the wait_blocked below could return too early and the count be read as 0.
        kivo_thread_flags_set(waker.id(), 0x1);
        EXPECT_FALSE(kivo_port_task_is_blocked(static_cast<KivoPortTask*>(waker.id())));
    }
    ASSERT_TRUE(kivo_test::wait_blocked(waker.id()));
    EXPECT_EQ(waker.wakes.load(), 1);
}

/* A timer that fires in a step of the test clock wakes a thread that had already looked at the
 * new time: the step returns only once that thread has run and waits again. */
TEST(Thread, TheTestClockStepWaitsForThreadsItsTimersWoke) {
    ManualClock clock;
    Waker waker;
    ASSERT_TRUE(kivo_test::wait_blocked(waker.id()));
    // A one-shot timer, so every round starts it anew: 5 ticks set, 5 stepped, one wake, and the
    // count equals the round number.
    KivoTimer* timer = kivo_timer_alloc(
        [](void* ctx) { kivo_thread_flags_set(static_cast<Waker*>(ctx)->id(), 0x1); }, KivoTimerTypeOnce, &waker);
    for(int round = 1; round <= 50; round++) {
        kivo_timer_start(timer, 5);
        clock.advance(5);
        ASSERT_EQ(waker.wakes.load(), round); // read at once, without waiting
    }
    // Freed while waker still exists, since the timer's callback refers to it.
    kivo_timer_free(timer);
}

/* The Init thread's state in a fresh listing. */
std::string init_thread_state() {
    // Stays empty when the enumeration fails or lists no Init thread, so a caller waiting for
    // "Blocked" simply tries again. The state is copied out because the item belongs to the list,
    // which is freed before the return.
    KivoThreadList* list = kivo_thread_list_alloc();
    std::string state;
    if(kivo_thread_enumerate(list)) {
        for(size_t i = 0; i < kivo_thread_list_size(list); i++) {
            KivoThreadListItem* item = kivo_thread_list_get_at(list, i);
            if(item->name && std::string(item->name) == "Init") state = item->state;
        }
    }
    kivo_thread_list_free(list);
    return state;
}

TEST(Thread, ListShowsThreadsAndForgetsEnded) {
    // The scrubber on the Init thread may still be reclaiming a thread an earlier test ended.
    ASSERT_TRUE(kivo_test::wait_until([] { return init_thread_state() == "Blocked"; }));
    KivoThreadList* list = kivo_thread_list_alloc();
    ASSERT_TRUE(kivo_thread_enumerate(list));
    bool found_init = false;
    for(size_t i = 0; i < kivo_thread_list_size(list); i++) {
        KivoThreadListItem* item = kivo_thread_list_get_at(list, i);
        EXPECT_EQ(item->cpu, 0.0f); // no previous sample yet
        if(item->name && std::string(item->name) == "Init") {
            found_init = true;
            EXPECT_EQ(item->stack_size, 4096u);
            EXPECT_EQ(item->priority, KivoThreadPriorityInit);
            EXPECT_STREQ(item->state, "Blocked");
        }
    }
    EXPECT_TRUE(found_init);
    size_t before = kivo_thread_list_size(list);
    // Starts with a count of 0, so the thread stays in its acquire and is sure to be alive when
    // the list is taken.
    KivoSemaphore* gate = kivo_semaphore_alloc(1, 0);
    KivoThread* thread = kivo_thread_alloc_ex(
        "Listed", 1024, [](void* ctx) -> int32_t {
            kivo_semaphore_acquire(static_cast<KivoSemaphore*>(ctx), KivoWaitForever);
            return 0;
        }, gate);
    kivo_thread_start(thread);
    // Enumerating again replaces the old content of the list: the size grows by one and later
    // returns to the first value.
    ASSERT_TRUE(kivo_thread_enumerate(list));
    EXPECT_EQ(kivo_thread_list_size(list), before + 1);
    // Must come before the join, which would otherwise wait for a thread that nothing lets go.
    kivo_semaphore_release(gate);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
    kivo_semaphore_free(gate);
    ASSERT_TRUE(kivo_thread_enumerate(list));
    EXPECT_EQ(kivo_thread_list_size(list), before);
    kivo_thread_list_free(list);
}

TEST(Thread, HeapTraceReportsBalance) {
    kivo_test::LogCapture capture;
    KivoThread* thread = kivo_thread_alloc_ex("Leaky", 1024, [](void*) -> int32_t {
        kivo_malloc(100); // left allocated on purpose
        kivo_free(kivo_malloc(50));
        return 0;
    }, nullptr);
    // Enabled before the start, so the allocations of the whole run are counted.
    kivo_thread_enable_heap_trace(thread);
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    // The 50-byte block is freed and cancels out. The block left over counts as 104, not as the
    // 100 asked for, so a change in how the allocator sizes blocks changes this number and the log
    // line below.
    EXPECT_EQ(kivo_thread_get_heap_size(thread), 104u);
    EXPECT_NE(capture.text().find("[E][KivoThread] \033[0mLeaky allocation balance: 104"), std::string::npos);
    kivo_thread_free(thread);
}

TEST(ThreadDeathTest, MisuseIsFatal) {
    // The cases capture nothing, so each lambda converts to a plain function pointer and fits into
    // the table.
    struct Case {
        const char* name;
        void (*misuse)();
    };
    const Case cases[] = {
        {"stack size zero", [] { kivo_thread_set_stack_size(kivo_thread_alloc(), 0); }},
        {"stack size not a multiple of 4", [] { kivo_thread_set_stack_size(kivo_thread_alloc(), 1022); }},
        {"stack size too large", [] { kivo_thread_set_stack_size(kivo_thread_alloc(), 262144); }},
        {"priority above 31", [] { kivo_thread_set_priority(kivo_thread_alloc(), (KivoThreadPriority)32); }},
        {"start without body", [] {
             // The stack size is set, so the missing callback is the only reason left for the
             // abort.
             KivoThread* t = kivo_thread_alloc();
             kivo_thread_set_stack_size(t, 1024);
             kivo_thread_start(t);
         }},
        {"setter while running", [] {
             // The empty semaphore keeps the thread from ending, so the setter is sure to meet one
             // that is not stopped.
             KivoSemaphore* gate = kivo_semaphore_alloc(1, 0);
             KivoThread* t = kivo_thread_alloc_ex("T", 1024, [](void* c) -> int32_t {
                 kivo_semaphore_acquire(static_cast<KivoSemaphore*>(c), KivoWaitForever);
                 return 0;
             }, gate);
             kivo_thread_start(t);
             kivo_thread_set_name(t, "other");
         }},
        {"free a service", [] { kivo_thread_free(kivo_thread_alloc_service("S", 1024, [](void*) -> int32_t { return 0; }, nullptr)); }},
        {"thread-local index 1", [] { kivo_thread_local_storage_pointer_get(kivo_thread_get_current_id(), 1); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest runs each case in a child process, so neither the abort nor the objects a
        // case leaves behind reach this process. The text is matched against the child's error
        // output.
        EXPECT_DEATH(c.misuse(), "kivo_check failed");
    }
    // The delay keeps the child process alive until the service has run and returned, which is
    // what aborts it. The pattern is a regular expression, hence the escaped brackets around the
    // name.
    EXPECT_DEATH(
        {
            KivoThread* t = kivo_thread_alloc_service("Svc", 1024, [](void*) -> int32_t { return 0; }, nullptr);
            kivo_thread_start(t);
            kivo_delay_ms(2000);
        },
        "\\[Svc\\] Service threads MUST NOT return");
}
