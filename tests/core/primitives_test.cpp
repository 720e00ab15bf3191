/*
 * Exercises the kernel primitives: message queues, mutexes, semaphores, event flags, stream
 * buffers, timers and critical sections. Blocking calls run on a second host thread, and the test
 * acts once that thread is known to wait in the kernel, so the outcome doesn't depend on
 * scheduling luck. Timeouts are driven by a clock the test advances by hand, and interrupt context
 * is imitated by a scope object. Together these let one test cover the immediate, blocked,
 * timed-out and interrupt result of the same call.
 */
#include "kivo_test.h"

#include <core/port.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using kivo_test::IsrScope;
using kivo_test::ManualClock;

namespace {

/* Starts a host thread that blocks in `body`; returns once it waits in the kernel. */
class Blocker {
public:
    // The thread starts in the constructor body, not in the initialiser list: `id_` and `done_`
    // are declared after `thread_` and must be initialised before the thread writes them. `body`
    // is copied into the thread, but whatever it captures by reference has to outlive this object.
    // It also has to block, or the second expectation fails.
    template <class F>
    explicit Blocker(F body) {
        thread_ = std::thread([this, body] {
            id_ = kivo_thread_get_current_id();
            body();
            done_ = true;
        });
        EXPECT_TRUE(kivo_test::wait_until([this] { return id_ != nullptr; }));
        EXPECT_TRUE(kivo_test::wait_blocked(id_));
    }
    // Joins the thread, so the body must have been released before the scope ends; otherwise the
    // destructor hangs.
    ~Blocker() { thread_.join(); }
    bool done() const { return done_; }
    bool wait_done() { return kivo_test::wait_until([this] { return done_.load(); }); }

private:
    std::thread thread_;
    std::atomic<KivoThreadId> id_{nullptr};
    std::atomic<bool> done_{false};
};

} // namespace

TEST(MessageQueue, FifoAndStatusCodes) {
    ManualClock clock;
    KivoMessageQueue* queue = kivo_message_queue_alloc(2, sizeof(uint32_t));
    uint32_t a = 1, b = 2, c = 3, out = 0;
    EXPECT_EQ(kivo_message_queue_put(queue, nullptr, 0), KivoStatusErrorParameter);
    EXPECT_EQ(kivo_message_queue_put(queue, &a, 0), KivoStatusOk);
    EXPECT_EQ(kivo_message_queue_put(queue, &b, 0), KivoStatusOk);
    EXPECT_EQ(kivo_message_queue_get_space(queue), 0u);
    // With a zero timeout a full queue reports a resource error; the timeout status is kept for
    // calls that actually waited.
    EXPECT_EQ(kivo_message_queue_put(queue, &c, 0), KivoStatusErrorResource);

    // A timed put on a full queue gives up after exactly its timeout.
    std::atomic<KivoStatus> status{KivoStatusOk};
    {
        Blocker blocker([&] { status = kivo_message_queue_put(queue, &c, 10); });
        // After 9 of the 10 ticks the writer must still be blocked, and the one further tick has
        // to release it. This pins the timeout from both sides.
        clock.advance(9);
        EXPECT_FALSE(kivo_test::wait_until([&] { return blocker.done(); }, 50));
        clock.advance(1);
        EXPECT_TRUE(blocker.wait_done());
    }
    EXPECT_EQ(status, KivoStatusErrorTimeout);

    EXPECT_EQ(kivo_message_queue_get(queue, &out, 0), KivoStatusOk);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(kivo_message_queue_get(queue, &out, 0), KivoStatusOk);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(kivo_message_queue_get(queue, &out, 0), KivoStatusErrorResource);

    // A blocked reader is released by a put from another thread.
    {
        Blocker blocker([&] { status = kivo_message_queue_get(queue, &out, KivoWaitForever); });
        // The reader is already waiting on an empty queue, so this put is what releases it. The
        // clock is not moved.
        EXPECT_EQ(kivo_message_queue_put(queue, &c, 0), KivoStatusOk);
        EXPECT_TRUE(blocker.wait_done());
    }
    EXPECT_EQ(status, KivoStatusOk);
    EXPECT_EQ(out, 3u);
    kivo_message_queue_free(queue);
}

TEST(MessageQueue, InterruptContextRules) {
    KivoMessageQueue* queue = kivo_message_queue_alloc(1, 1);
    uint8_t byte = 7;
    {
        IsrScope isr;
        // An interrupt can't wait, so a nonzero timeout is rejected as a parameter error even
        // though the queue has space. With a zero timeout the same put works.
        EXPECT_EQ(kivo_message_queue_put(queue, &byte, 5), KivoStatusErrorParameter);
        EXPECT_EQ(kivo_message_queue_put(queue, &byte, 0), KivoStatusOk);
        EXPECT_EQ(kivo_message_queue_put(queue, &byte, 0), KivoStatusErrorResource);
        // Reset is refused in interrupt context and leaves the message in place; the call after
        // the scope empties the queue.
        EXPECT_EQ(kivo_message_queue_reset(queue), KivoStatusErrorISR);
    }
    EXPECT_EQ(kivo_message_queue_reset(queue), KivoStatusOk);
    EXPECT_EQ(kivo_message_queue_get_count(queue), 0u);
    kivo_message_queue_free(queue);
}

TEST(Mutex, OwnershipAndRecursion) {
    KivoMutex* normal = kivo_mutex_alloc(KivoMutexTypeNormal);
    KivoMutex* recursive = kivo_mutex_alloc(KivoMutexTypeRecursive);
    EXPECT_EQ(kivo_mutex_get_owner(normal), nullptr);
    EXPECT_EQ(kivo_mutex_acquire(normal, 0), KivoStatusOk);
    EXPECT_EQ(kivo_mutex_get_owner(normal), kivo_thread_get_current_id());
    // A normal mutex can't be taken again by its own owner, unlike the recursive one below.
    EXPECT_EQ(kivo_mutex_acquire(normal, 0), KivoStatusErrorResource);

    EXPECT_EQ(kivo_mutex_acquire(recursive, 0), KivoStatusOk);
    EXPECT_EQ(kivo_mutex_acquire(recursive, 0), KivoStatusOk);
    // Another thread can neither take nor release what this one owns.
    std::thread other([&] {
        EXPECT_EQ(kivo_mutex_acquire(recursive, 0), KivoStatusErrorResource);
        EXPECT_EQ(kivo_mutex_release(normal), KivoStatusErrorResource);
    });
    other.join();
    EXPECT_EQ(kivo_mutex_release(recursive), KivoStatusOk);
    // Two acquires need two releases: after the first release this thread is still the owner, and
    // the second one clears it.
    EXPECT_EQ(kivo_mutex_get_owner(recursive), kivo_thread_get_current_id());
    EXPECT_EQ(kivo_mutex_release(recursive), KivoStatusOk);
    EXPECT_EQ(kivo_mutex_get_owner(recursive), nullptr);
    EXPECT_EQ(kivo_mutex_release(normal), KivoStatusOk);
    {
        IsrScope isr;
        EXPECT_EQ(kivo_mutex_acquire(normal, 0), KivoStatusErrorISR);
        EXPECT_EQ(kivo_mutex_release(normal), KivoStatusErrorISR);
    }
    kivo_mutex_free(normal);
    kivo_mutex_free(recursive);
}

TEST(Semaphore, CountsAndLimits) {
    KivoSemaphore* binary = kivo_semaphore_alloc(1, 1);
    EXPECT_EQ(kivo_semaphore_acquire(binary, 0), KivoStatusOk);
    EXPECT_EQ(kivo_semaphore_acquire(binary, 0), KivoStatusErrorResource);
    EXPECT_EQ(kivo_semaphore_release(binary), KivoStatusOk);
    // The count is already at its maximum of 1, so a further release is refused, not accumulated.
    EXPECT_EQ(kivo_semaphore_release(binary), KivoStatusErrorResource);

    KivoSemaphore* counting = kivo_semaphore_alloc(3, 0);
    // Space is the maximum minus the current count: 3 - 0 = 3.
    EXPECT_EQ(kivo_semaphore_get_space(counting), 3u);
    EXPECT_EQ(kivo_semaphore_acquire(counting, 0), KivoStatusErrorResource);
    {
        IsrScope isr;
        EXPECT_EQ(kivo_semaphore_acquire(counting, 1), KivoStatusErrorParameter);
        EXPECT_EQ(kivo_semaphore_release(counting), KivoStatusOk);
        EXPECT_EQ(kivo_semaphore_acquire(counting, 0), KivoStatusOk);
    }
    ManualClock clock;
    // Starts as an error, so the Ok expected later can only have come from the acquire.
    std::atomic<KivoStatus> status{KivoStatusError};
    {
        Blocker blocker([&] { status = kivo_semaphore_acquire(counting, 100); });
        // The clock stands still here, so the waiter is woken by this release and can't have timed
        // out.
        EXPECT_EQ(kivo_semaphore_release(counting), KivoStatusOk);
        EXPECT_TRUE(blocker.wait_done());
    }
    EXPECT_EQ(status, KivoStatusOk);
    {
        Blocker blocker([&] { status = kivo_semaphore_acquire(counting, 100); });
        // Nobody releases this time; moving the clock by the full 100 ticks ends the wait.
        clock.advance(100);
        EXPECT_TRUE(blocker.wait_done());
    }
    EXPECT_EQ(status, KivoStatusErrorTimeout);
    kivo_semaphore_free(binary);
    kivo_semaphore_free(counting);
}

TEST(EventFlag, WaitOptionsAndErrors) {
    ManualClock clock;
    KivoEventFlag* flag = kivo_event_flag_alloc();
    EXPECT_EQ(kivo_event_flag_set(flag, 0x5), 0x5u);
    // Returns the whole flag word, 0x5, and not just the requested bit 0x4. NoClear leaves the
    // word as it was.
    EXPECT_EQ(kivo_event_flag_wait(flag, 0x4, KivoFlagWaitAny | KivoFlagNoClear, 0), 0x5u);
    EXPECT_EQ(kivo_event_flag_get(flag), 0x5u);
    // 0x6 asks for bits 1 and 2, but 0x5 holds bits 0 and 2. One match is not enough for WaitAll,
    // so the zero timeout fails at once.
    EXPECT_EQ(kivo_event_flag_wait(flag, 0x6, KivoFlagWaitAll, 0), (uint32_t)KivoFlagErrorResource);
    // The result is the word before clearing, 0x5. Without NoClear just the awaited bit is
    // consumed, which leaves 0x4.
    EXPECT_EQ(kivo_event_flag_wait(flag, 0x1, KivoFlagWaitAny, 0), 0x5u);
    EXPECT_EQ(kivo_event_flag_get(flag), 0x4u);
    // Clear also returns the word as it was before the call.
    EXPECT_EQ(kivo_event_flag_clear(flag, 0x4), 0x4u);

    std::atomic<uint32_t> result{0};
    {
        Blocker blocker([&] { result = kivo_event_flag_wait(flag, 0x3, KivoFlagWaitAll, 50); });
        // One of the two awaited bits must not wake the waiter. When 0x2 follows, the wait returns
        // 0x3 and consumes both bits, so the word ends at 0.
        kivo_event_flag_set(flag, 0x1);
        EXPECT_FALSE(kivo_test::wait_until([&] { return blocker.done(); }, 20));
        kivo_event_flag_set(flag, 0x2);
        EXPECT_TRUE(blocker.wait_done());
    }
    EXPECT_EQ(result, 0x3u);
    EXPECT_EQ(kivo_event_flag_get(flag), 0u);
    {
        Blocker blocker([&] { result = kivo_event_flag_wait(flag, 0x8, KivoFlagWaitAny, 50); });
        clock.advance(50);
        EXPECT_TRUE(blocker.wait_done());
    }
    EXPECT_EQ(result, (uint32_t)KivoFlagErrorTimeout);

    // From an interrupt the change is handed to the timer thread.
    {
        IsrScope isr;
        EXPECT_EQ(kivo_event_flag_set(flag, 0x10), 0x10u);
    }
    // Waits instead of reading the flag directly, because the bit may not be set yet when the
    // interrupt scope ends.
    EXPECT_EQ(kivo_event_flag_wait(flag, 0x10, KivoFlagWaitAny, 1000), 0x10u);
    kivo_event_flag_free(flag);
}

TEST(EventFlagDeathTest, Bit24AndWaitingInAnInterruptAreFatal) {
    EXPECT_DEATH(
        {
            KivoEventFlag* flag = kivo_event_flag_alloc();
            kivo_event_flag_set(flag, 1U << 24);
        },
        "kivo_check failed");
    // An error value here would be ignored by api_lock_wait_unlock.
    EXPECT_DEATH(
        {
            KivoEventFlag* flag = kivo_event_flag_alloc();
            IsrScope isr;
            kivo_event_flag_wait(flag, 0x1, KivoFlagWaitAny, 0);
        },
        "\\[ISR TestIRQ\\] kivo_check failed");
}

TEST(StreamBuffer, TriggerLevelWakesReader) {
    ManualClock clock;
    // Holds 8 bytes, and a blocked reader is woken once 4 are present.
    KivoStreamBuffer* buf = kivo_stream_buffer_alloc(8, 4);
    std::atomic<size_t> got{0};
    char data[8] = {};
    {
        Blocker blocker([&] { got = kivo_stream_buffer_receive(buf, data, sizeof(data), KivoWaitForever); });
        // Three bytes stay below the trigger level, so the reader keeps waiting. The fourth
        // reaches it, and the reader returns with 4 bytes although it asked for 8.
        EXPECT_EQ(kivo_stream_buffer_send(buf, "abc", 3, 0), 3u);
        EXPECT_FALSE(kivo_test::wait_until([&] { return blocker.done(); }, 30));
        EXPECT_EQ(kivo_stream_buffer_send(buf, "d", 1, 0), 1u);
        EXPECT_TRUE(blocker.wait_done());
    }
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(data, 4), "abcd");
    // A full buffer takes what fits; a timed receive returns what came.
    EXPECT_EQ(kivo_stream_buffer_send(buf, "0123456789", 10, 0), 8u);
    EXPECT_EQ(kivo_stream_buffer_spaces_available(buf), 0u);
    EXPECT_EQ(kivo_stream_buffer_receive(buf, data, 8, 0), 8u);
    EXPECT_EQ(std::string(data, 8), "01234567");
    {
        // On an empty buffer a timeout shows as a count of 0, not as a status code.
        Blocker blocker([&] { got = kivo_stream_buffer_receive(buf, data, 8, 20); });
        clock.advance(20);
        EXPECT_TRUE(blocker.wait_done());
    }
    EXPECT_EQ(got, 0u);
    kivo_stream_buffer_free(buf);
}

TEST(KernelTimer, OneShotPeriodicStopAndFree) {
    ManualClock clock;
    std::atomic<int> once_count{0}, periodic_count{0};
    KivoTimer* once = kivo_timer_alloc([](void* c) { ++*static_cast<std::atomic<int>*>(c); }, KivoTimerTypeOnce, &once_count);
    KivoTimer* periodic =
        kivo_timer_alloc([](void* c) { ++*static_cast<std::atomic<int>*>(c); }, KivoTimerTypePeriodic, &periodic_count);
    EXPECT_EQ(kivo_timer_start(once, 10), KivoStatusOk);
    EXPECT_EQ(kivo_timer_start(periodic, 4), KivoStatusOk);
    // A successful start does not mean the timer runs yet, so the test waits for both timers. It
    // then waits until the timer thread blocks again, because advancing the clock earlier would
    // shift the expiry ticks counted below.
    ASSERT_TRUE(kivo_test::wait_until([&] { return kivo_timer_is_running(once) && kivo_timer_is_running(periodic); }));
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_port_timer_task()));
    // Steps one tick at a time and lets the timer thread settle after each. Over 12 ticks the
    // one-shot timer fires at 10 and the periodic one at 4, 8 and 12, which gives the counts 1 and
    // 3.
    for(int i = 0; i < 12; i++) {
        clock.advance(1);
        ASSERT_TRUE(kivo_test::wait_blocked(kivo_port_timer_task()));
    }
    EXPECT_EQ(once_count, 1);
    EXPECT_EQ(periodic_count, 3);
    EXPECT_FALSE(kivo_timer_is_running(once));
    EXPECT_EQ(kivo_timer_stop(periodic), KivoStatusOk);
    // 20 ticks would be five more periods, so an unchanged count of 3 shows that the stop took
    // effect.
    clock.advance(20);
    // Free flushes: everything queued before it has run when it returns.
    kivo_timer_free(periodic);
    EXPECT_EQ(periodic_count, 3);
    // Freed from another thread while it may be firing.
    std::thread other([&] { kivo_timer_free(once); });
    other.join();
}

// The callback can't capture, so it reaches its own handle through a static. The sleep keeps the
// child process alive while the timer thread fires and crashes; without it the block could end
// before the expected message appears.
TEST(KernelTimerDeathTest, FreeFromATimerCallbackIsNamed) {
    // Its flush would wait for the timer thread it runs in.
    EXPECT_DEATH(
        {
            static KivoTimer* timer = nullptr;
            timer = kivo_timer_alloc([](void*) { kivo_timer_free(timer); }, KivoTimerTypeOnce, nullptr);
            kivo_timer_start(timer, 1);
            std::this_thread::sleep_for(std::chrono::seconds(10));
        },
        "\\[Tmr Svc\\] kivo_timer_free from a timer callback");
}

TEST(Critical, NestsAndMasks) {
    EXPECT_FALSE(kivo_kernel_is_irq_or_masked());
    __KivoCriticalInfo outer = kivo_critical_enter();
    EXPECT_FALSE(outer.from_isr);
    EXPECT_TRUE(outer.kernel_running);
    EXPECT_TRUE(kivo_kernel_is_irq_or_masked());
    __KivoCriticalInfo inner = kivo_critical_enter();
    // True although no interrupt is running: the outer section has already masked interrupts.
    // Leaving the inner section must therefore keep them masked, and each exit needs the info
    // returned by its own enter, in reverse order.
    EXPECT_TRUE(inner.from_isr);
    kivo_critical_exit(inner);
    EXPECT_TRUE(kivo_kernel_is_irq_or_masked());
    kivo_critical_exit(outer);
    EXPECT_FALSE(kivo_kernel_is_irq_or_masked());
}

// The semaphore is empty, so an acquire with a 10-tick timeout has to block, which is fatal inside
// a critical section. A queue for zero messages is refused as well.
TEST(PrimitivesDeathTest, FreeWhileSubscribedAndBlockingInCritical) {
    EXPECT_DEATH(
        {
            KivoSemaphore* sem = kivo_semaphore_alloc(1, 0);
            KIVO_CRITICAL_ENTER();
            kivo_semaphore_acquire(sem, 10);
            KIVO_CRITICAL_EXIT();
        },
        "CRASH");
    EXPECT_DEATH({ kivo_message_queue_alloc(0, 4); }, "kivo_check failed");
}
