/* Primitives of the runtime against a plain std::mutex + condition_variable
 * equivalent doing the same hand-off between two threads. */
#include <kivo.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

/* ---- baseline: a bounded queue on std primitives ---- */
class StdQueue {
public:
    // The capacity must be at least 1: with 0 the test in `put` could never pass and the producer
    // would wait forever.
    explicit StdQueue(size_t capacity) : capacity_(capacity) {}
    // Blocks while the queue is full. The wait gives up the mutex, so `get` can run meanwhile, and
    // it tests the condition again on each wake-up, so a spurious one adds nothing beyond the
    // capacity.
    void put(uint32_t value) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [this] { return items_.size() < capacity_; });
        items_.push_back(value);
        data_.notify_one();
    }
    // The mirror of `put`: blocks while empty, takes the oldest value and wakes one waiting
    // producer. Waking one is enough, as each removed item frees one place.
    uint32_t get() {
        std::unique_lock<std::mutex> lock(mutex_);
        data_.wait(lock, [this] { return !items_.empty(); });
        uint32_t value = items_.front();
        items_.pop_front();
        space_.notify_one();
        return value;
    }

private:
    std::mutex mutex_;
    // Separate conditions for "has data" and "has space", so a notify reaches the side that can
    // use it.
    std::condition_variable data_, space_;
    std::deque<uint32_t> items_;
    size_t capacity_;
};

// Hand-offs per iteration. Each iteration also starts and joins a thread inside the timed part;
// 1000 hand-offs spread that cost thin.
constexpr int kBatch = 1000;

// Producer and consumer move the same number of values, so the queue is empty again when an
// iteration ends. With only 8 places for 1000 values, the producer has to wait whenever it gets 8
// ahead.
void BM_QueueBetweenThreads_Std(benchmark::State& state) {
    StdQueue queue(8);
    for(auto _ : state) {
        std::thread producer([&] {
            for(int i = 0; i < kBatch; i++) queue.put(static_cast<uint32_t>(i));
        });
        for(int i = 0; i < kBatch; i++) benchmark::DoNotOptimize(queue.get());
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Same capacity, batch and plain std::thread producer as the std variant, so the two results
// differ by the queue alone.
void BM_QueueBetweenThreads_Kivo(benchmark::State& state) {
    KivoMessageQueue* queue = kivo_message_queue_alloc(8, sizeof(uint32_t));
    for(auto _ : state) {
        std::thread producer([&] {
            for(uint32_t i = 0; i < kBatch; i++) kivo_message_queue_put(queue, &i, KivoWaitForever);
        });
        uint32_t value;
        for(int i = 0; i < kBatch; i++) kivo_message_queue_get(queue, &value, KivoWaitForever);
        producer.join();
    }
    // Freed only after the last join, when no producer can still be using it.
    kivo_message_queue_free(queue);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

/* Ping-pong: one side releases, the other answers; a round trip each. */
struct StdSignal {
    std::mutex mutex;
    std::condition_variable cv;
    // Gives not yet taken. It keeps a give that comes before the matching take: after two gives
    // the next two takes return without waiting.
    int count = 0;
    void give() {
        std::lock_guard<std::mutex> lock(mutex);
        count++;
        cv.notify_one();
    }
    // Waits for a positive count and uses up one give. The test and the decrement share one lock,
    // so a give cannot be taken twice.
    void take() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return count > 0; });
        count--;
    }
};

// This thread must give first, since the echo thread starts by taking; with both taking first,
// neither would move. The strict turns keep each count at 0 or 1.
void BM_SemaphoreRoundTrip_Std(benchmark::State& state) {
    StdSignal ping, pong;
    for(auto _ : state) {
        std::thread echo([&] {
            for(int i = 0; i < kBatch; i++) {
                ping.take();
                pong.give();
            }
        });
        for(int i = 0; i < kBatch; i++) {
            ping.give();
            pong.take();
        }
        echo.join();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// A limit of 1 is enough because the sides alternate: no side releases again before its last token
// was taken. Both start at 0, so the first acquire really waits for the other thread.
void BM_SemaphoreRoundTrip_Kivo(benchmark::State& state) {
    KivoSemaphore* ping = kivo_semaphore_alloc(1, 0);
    KivoSemaphore* pong = kivo_semaphore_alloc(1, 0);
    for(auto _ : state) {
        std::thread echo([&] {
            for(int i = 0; i < kBatch; i++) {
                kivo_semaphore_acquire(ping, KivoWaitForever);
                kivo_semaphore_release(pong);
            }
        });
        for(int i = 0; i < kBatch; i++) {
            kivo_semaphore_release(ping);
            kivo_semaphore_acquire(pong, KivoWaitForever);
        }
        echo.join();
    }
    kivo_semaphore_free(ping);
    kivo_semaphore_free(pong);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same ping-pong with bit 1 of two event flags, one for each direction. Each side sets its
// flag only after its own wait has returned.
void BM_EventFlagRoundTrip_Kivo(benchmark::State& state) {
    KivoEventFlag* ping = kivo_event_flag_alloc();
    KivoEventFlag* pong = kivo_event_flag_alloc();
    for(auto _ : state) {
        std::thread echo([&] {
            for(int i = 0; i < kBatch; i++) {
                kivo_event_flag_wait(ping, 1, KivoFlagWaitAny, KivoWaitForever);
                kivo_event_flag_set(pong, 1);
            }
        });
        for(int i = 0; i < kBatch; i++) {
            kivo_event_flag_set(ping, 1);
            kivo_event_flag_wait(pong, 1, KivoFlagWaitAny, KivoWaitForever);
        }
        echo.join();
    }
    kivo_event_flag_free(ping);
    kivo_event_flag_free(pong);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

/* Timer dispatch: a 1-tick periodic timer hands each firing to a waiter. */
void BM_TimerDispatch_Std(benchmark::State& state) {
    StdSignal fired;
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        auto next = std::chrono::steady_clock::now();
        while(!stop) {
            // Deadlines advance from the previous deadline, not from the wake-up, so lateness does
            // not add up: after waking 0.3 ms late, the next sleep lasts only about 0.7 ms.
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            fired.give();
        }
    });
    for(auto _ : state) fired.take();
    // The thread may still give once more before it sees `stop`; the join keeps `fired` alive
    // until then.
    stop = true;
    timer.join();
}

void BM_TimerDispatch_Kivo(benchmark::State& state) {
    // The limit is far above the 200 iterations, so firings that come before the waiter is ready
    // are kept.
    KivoSemaphore* fired = kivo_semaphore_alloc(1000000, 0);
    KivoTimer* timer = kivo_timer_alloc(
        [](void* context) { kivo_semaphore_release(static_cast<KivoSemaphore*>(context)); },
        KivoTimerTypePeriodic,
        fired);
    kivo_timer_start(timer, 1);
    for(auto _ : state) kivo_semaphore_acquire(fired, KivoWaitForever);
    // The timer goes before the semaphore, because its callback releases that semaphore.
    kivo_timer_stop(timer);
    kivo_timer_free(timer);
    kivo_semaphore_free(fired);
}

void BM_StringPrintf_Std(benchmark::State& state) {
    std::string text;
    for(auto _ : state) {
        char buffer[128];
        // The result is 26 characters here, well inside the 128 bytes, so `n` is also the number
        // of characters stored and can be passed to `assign`.
        int n = snprintf(buffer, sizeof(buffer), "%lu %s[%s][%s] %d", 5123UL, "\033[0;32m", "I", "Loader", 42);
        text.assign(buffer, static_cast<size_t>(n));
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_StringPrintf_Kivo(benchmark::State& state) {
    // One string serves all iterations, like `text` in the std variant, so its creation is not
    // timed.
    KivoString* text = kivo_string_alloc();
    for(auto _ : state) {
        kivo_string_printf(text, "%lu %s[%s][%s] %d", 5123UL, "\033[0;32m", "I", "Loader", 42);
        benchmark::DoNotOptimize(kivo_string_get_cstr(text));
    }
    kivo_string_free(text);
}

} // namespace

BENCHMARK(BM_QueueBetweenThreads_Std)->UseRealTime();
BENCHMARK(BM_QueueBetweenThreads_Kivo)->UseRealTime();
BENCHMARK(BM_SemaphoreRoundTrip_Std)->UseRealTime();
BENCHMARK(BM_SemaphoreRoundTrip_Kivo)->UseRealTime();
BENCHMARK(BM_EventFlagRoundTrip_Kivo)->UseRealTime();
// Each iteration waits for a 1 ms firing, so the fixed count keeps a run near 200 ms.
BENCHMARK(BM_TimerDispatch_Std)->UseRealTime()->Iterations(200);
BENCHMARK(BM_TimerDispatch_Kivo)->UseRealTime()->Iterations(200);
// Formatting stays on the calling thread, so the default CPU time is the right measure.
BENCHMARK(BM_StringPrintf_Std);
BENCHMARK(BM_StringPrintf_Kivo);

int main(int argc, char** argv) {
    kivo_init();
    kivo_run_detached();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
