/* Event loop, pubsub and pipe costs, each next to a plain std::mutex +
 * std::condition_variable baseline doing the same job. The counter
 * "heap_allocs" is the number of firmware heap blocks taken per iteration. */
#include <kivo.h>
#include <pipe.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/* Reports the firmware heap blocks taken while the benchmark ran. */
class AllocationCounter {
public:
    // Counts from here to the end of the enclosing scope. The benchmarks open that scope after
    // their setup and close it before their teardown, so neither is counted.
    explicit AllocationCounter(benchmark::State& state)
        : state_(state)
        , start_(memmgr_heap_get_allocation_count()) {
    }
    ~AllocationCounter() {
        double taken = static_cast<double>(memmgr_heap_get_allocation_count() - start_);
        // kAvgIterations divides by the iteration count: 2000 blocks over 1000 iterations are
        // shown as 2.
        state_.counters["heap_allocs"] = benchmark::Counter(taken, benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state_;
    size_t start_;
};

/* ---------------- one queue message, dispatched in the owner thread ---------------- */

void stop_after_message(void* object, void* context) {
    uint32_t message;
    // The message must be taken out, or the queue of four would fill up over the iterations. A
    // timeout of 0 will do, since the callback runs because a message is there.
    kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &message, 0);
    benchmark::DoNotOptimize(message);
    // Makes kivo_event_loop_run() return, so that one run handles one message.
    kivo_event_loop_stop(static_cast<KivoEventLoop*>(context));
}

void BM_LoopQueueMessage(benchmark::State& state) {
    KivoEventLoop* loop = kivo_event_loop_alloc();
    KivoMessageQueue* queue = kivo_message_queue_alloc(4, sizeof(uint32_t));
    kivo_event_loop_subscribe_message_queue(loop, queue, KivoEventLoopEventIn, stop_after_message, loop);
    {
        AllocationCounter counter(state);
        uint32_t message = 0;
        for(auto _ : state) {
            message++;
            // Put before the loop runs and in the same thread, so the loop finds its event already
            // pending and no thread switch is measured.
            kivo_message_queue_put(queue, &message, 0);
            kivo_event_loop_run(loop);
        }
    }
    // The subscription refers to both the loop and the queue, so it goes before either is freed.
    kivo_event_loop_unsubscribe(loop, queue);
    kivo_event_loop_free(loop);
    kivo_message_queue_free(queue);
}
BENCHMARK(BM_LoopQueueMessage);

void BM_CvQueueMessage(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<uint32_t> queue;
    uint32_t message = 0;
    for(auto _ : state) {
        {
            // This lock has its own scope because the same thread locks the mutex again below;
            // std::mutex is not recursive and would deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(++message);
        }
        cv.notify_one();
        std::unique_lock<std::mutex> lock(mutex);
        // The message was pushed by this same thread, so the condition already holds and the wait
        // does not sleep.
        cv.wait(lock, [&] { return !queue.empty(); });
        uint32_t taken = queue.front();
        queue.pop_front();
        benchmark::DoNotOptimize(taken);
    }
}
BENCHMARK(BM_CvQueueMessage);

/* ---------------- queue messages streamed to another thread's loop ---------------- */

struct LoopConsumer {
    // Created before the constructor body starts the thread, which subscribes to it right away.
    KivoMessageQueue* queue = kivo_message_queue_alloc(64, sizeof(uint32_t));
    // Written by the consumer thread and read by the destructor in the owner's thread. That works
    // because the constructor does not return before the loop is waiting.
    KivoEventLoop* loop = nullptr;
    // Raised with release order after a message has been taken; the sender reads it with acquire
    // order to learn that its messages have arrived.
    std::atomic<uint64_t> taken{0};
    KivoThread* thread = nullptr;

    LoopConsumer() {
        thread = kivo_thread_alloc_ex("BenchLoop", 4096, body, this);
        kivo_thread_start(thread); // returns once the loop waits
    }
    // The queue is freed last: the thread still unsubscribes from it after the loop has stopped,
    // so the join has to come first.
    ~LoopConsumer() {
        kivo_event_loop_stop(loop);
        kivo_thread_join(thread);
        kivo_thread_free(thread);
        kivo_message_queue_free(queue);
    }
    static void on_message(void* object, void* context) {
        uint32_t message;
        kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &message, 0);
        static_cast<LoopConsumer*>(context)->taken.fetch_add(1, std::memory_order_release);
    }
    // Allocates, runs and frees the loop in the consumer's own thread, so the callbacks run there
    // too.
    static int32_t body(void* context) {
        auto* self = static_cast<LoopConsumer*>(context);
        self->loop = kivo_event_loop_alloc();
        kivo_event_loop_subscribe_message_queue(self->loop, self->queue, KivoEventLoopEventIn, on_message, self);
        kivo_event_loop_run(self->loop);
        kivo_event_loop_unsubscribe(self->loop, self->queue);
        kivo_event_loop_free(self->loop);
        return 0;
    }
};

void BM_LoopQueueMessageCrossThread(benchmark::State& state) {
    LoopConsumer consumer;
    uint64_t sent = 0;
    {
        // This scope also covers the wait below, so blocks taken while the last messages are
        // handled are still counted.
        AllocationCounter counter(state);
        for(auto _ : state) {
            uint32_t message = static_cast<uint32_t>(++sent);
            // Blocks while 64 messages are queued, which holds the sender to the pace of the
            // consumer.
            kivo_message_queue_put(consumer.queue, &message, KivoWaitForever);
        }
        while(consumer.taken.load(std::memory_order_acquire) != sent) std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
// Wall-clock time, because the CPU time of the benchmark thread would leave out the work of the
// consumer.
BENCHMARK(BM_LoopQueueMessageCrossThread)->UseRealTime();

void BM_CvQueueMessageCrossThread(benchmark::State& state) {
    // The same capacity as the queue of LoopConsumer, so both senders are held back at the same
    // depth.
    constexpr size_t kCapacity = 64;
    std::mutex mutex;
    std::condition_variable not_empty, not_full;
    std::deque<uint32_t> queue;
    bool stop = false;
    std::atomic<uint64_t> taken{0};
    std::thread consumer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for(;;) {
            not_empty.wait(lock, [&] { return stop || !queue.empty(); });
            // Empty after the wait means that stop was set. Messages still queued are handled
            // before the thread ends.
            if(queue.empty()) return;
            uint32_t message = queue.front();
            queue.pop_front();
            benchmark::DoNotOptimize(message);
            not_full.notify_one();
            taken.fetch_add(1, std::memory_order_release);
        }
    });
    uint64_t sent = 0;
    for(auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        not_full.wait(lock, [&] { return queue.size() < kCapacity; });
        queue.push_back(static_cast<uint32_t>(++sent));
        // Unlocked before the notify, so that the woken consumer does not run straight into a held
        // mutex.
        lock.unlock();
        not_empty.notify_one();
    }
    while(taken.load(std::memory_order_acquire) != sent) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex: otherwise the consumer could test the condition, miss the notify
        // that follows and sleep for good, and the join would hang.
        stop = true;
    }
    not_empty.notify_one();
    consumer.join();
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_CvQueueMessageCrossThread)->UseRealTime();

/* ---------------- one timer, started and fired ---------------- */

void stop_on_timer(void* context) {
    kivo_event_loop_stop(static_cast<KivoEventLoop*>(context));
}

void BM_LoopTimer(benchmark::State& state) {
    KivoEventLoop* loop = kivo_event_loop_alloc();
    KivoEventLoopTimer* timer = kivo_event_loop_timer_alloc(loop, stop_on_timer, KivoEventLoopTimerTypeOnce, loop);
    {
        AllocationCounter counter(state);
        for(auto _ : state) {
            // A delay of 0 makes the timer due at once. It is a one-shot timer, so it is started
            // again for each run of the loop.
            kivo_event_loop_timer_start(timer, 0);
            kivo_event_loop_run(loop);
        }
    }
    // The timer was allocated on the loop, so it is freed first.
    kivo_event_loop_timer_free(timer);
    kivo_event_loop_free(loop);
}
BENCHMARK(BM_LoopTimer);

void BM_CvTimer(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    int fired = 0;
    for(auto _ : state) {
        // A timer that is due at once: its thread looks at the clock, finds
        // the deadline passed without sleeping, and runs the callback.
        auto deadline = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex);
        // The steady clock does not go backwards, so the deadline has passed here and the wait is
        // skipped.
        if(std::chrono::steady_clock::now() < deadline) cv.wait_until(lock, deadline);
        lock.unlock();
        fired++;
        benchmark::DoNotOptimize(fired);
    }
}
BENCHMARK(BM_CvTimer);

/* ---------------- pubsub publish ---------------- */

void count_message(const void* message, void* context) {
    benchmark::DoNotOptimize(message);
    // A plain increment on a counter that the subscriptions share, so the calls must come one at a
    // time. With 8 subscribers one publish adds 8.
    ++*static_cast<uint64_t*>(context);
}

void BM_PubSubPublish(benchmark::State& state) {
    KivoPubSub* pubsub = kivo_pubsub_alloc();
    uint64_t calls = 0;
    std::vector<KivoPubSubSubscription*> subscriptions;
    // range(0) is the number of subscribers, 1 or 8 as registered below.
    for(int64_t i = 0; i < state.range(0); i++) subscriptions.push_back(kivo_pubsub_subscribe(pubsub, count_message, &calls));
    uint32_t message = 0;
    {
        AllocationCounter counter(state);
        for(auto _ : state) kivo_pubsub_publish(pubsub, &message);
    }
    for(KivoPubSubSubscription* subscription : subscriptions) kivo_pubsub_unsubscribe(pubsub, subscription);
    kivo_pubsub_free(pubsub);
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_PubSubPublish)->Arg(1)->Arg(8);

void BM_CvPubSubPublish(benchmark::State& state) {
    struct Subscriber {
        void (*callback)(const void*, void*);
        void* context;
    };
    std::mutex mutex;
    std::vector<Subscriber> subscribers;
    uint64_t calls = 0;
    for(int64_t i = 0; i < state.range(0); i++) subscribers.push_back({count_message, &calls});
    uint32_t message = 0;
    for(auto _ : state) {
        // Held during the callbacks, so the cost of one lock is spread over the subscribers.
        std::lock_guard<std::mutex> lock(mutex);
        for(auto it = subscribers.rbegin(); it != subscribers.rend(); ++it) it->callback(&message, it->context);
    }
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_CvPubSubPublish)->Arg(1)->Arg(8);

/* ---------------- pipe throughput ---------------- */

constexpr size_t kPipeCapacity = 1024;
// Must divide kTransfer evenly, as the loops count in whole chunks: 65536 / 256 is 256 chunks. The
// pipe holds four, so writer and reader have to run side by side.
constexpr size_t kChunk = 256;
constexpr size_t kTransfer = 64 * 1024;

void BM_PipeThroughput(benchmark::State& state) {
    PipeSideBundle pipe = pipe_alloc(kPipeCapacity, 1);
    {
        AllocationCounter counter(state);
        for(auto _ : state) {
            // Starting and joining this thread is part of the measured time, here as in the
            // baseline.
            std::thread writer([&] {
                uint8_t chunk[kChunk] = {};
                for(size_t sent = 0; sent < kTransfer; sent += kChunk) pipe_send(pipe.alices_side, chunk, kChunk);
            });
            uint8_t chunk[kChunk];
            for(size_t received = 0; received < kTransfer; received += kChunk) {
                // The result is not looked at: the loop counts a full chunk for each call.
                pipe_receive(pipe.bobs_side, chunk, kChunk);
            }
            writer.join();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}
BENCHMARK(BM_PipeThroughput)->UseRealTime();

/* A byte ring of the same capacity; the reader takes what is there. */
class CvRing {
public:
    // Returns when the last byte is in the ring. With 900 bytes stored, a chunk of 256 goes in as
    // 124 first and the other 132 as the reader makes room.
    void send(const uint8_t* data, size_t length) {
        std::unique_lock<std::mutex> lock(mutex_);
        while(length) {
            not_full_.wait(lock, [&] { return count_ < kPipeCapacity; });
            size_t n = std::min(length, kPipeCapacity - count_);
            // The first free slot is head_ + count_, wrapped: head 1000 with 100 bytes stored
            // gives slot 76.
            for(size_t i = 0; i < n; i++) ring_[(head_ + count_ + i) % kPipeCapacity] = data[i];
            count_ += n;
            data += n;
            length -= n;
            not_empty_.notify_one();
        }
    }
    // Fills the whole length, in several parts if need be. Waiting releases the mutex, which lets
    // send() add more.
    void receive(uint8_t* data, size_t length) {
        std::unique_lock<std::mutex> lock(mutex_);
        while(length) {
            not_empty_.wait(lock, [&] { return count_ > 0; });
            size_t n = std::min(length, count_);
            for(size_t i = 0; i < n; i++) data[i] = ring_[(head_ + i) % kPipeCapacity];
            // From 900, taking 256 bytes moves the head to 1156 - 1024 = 132.
            head_ = (head_ + n) % kPipeCapacity;
            count_ -= n;
            data += n;
            length -= n;
            not_full_.notify_one();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable not_empty_, not_full_;
    uint8_t ring_[kPipeCapacity] = {};
    size_t head_ = 0;
    // Tells a full ring from an empty one, which the head alone could not. It stays between 0 and
    // kPipeCapacity.
    size_t count_ = 0;
};

void BM_CvPipeThroughput(benchmark::State& state) {
    // Shared by the iterations: each one takes out as much as it puts in, so the ring is empty
    // again at the end.
    CvRing ring;
    for(auto _ : state) {
        std::thread writer([&] {
            uint8_t chunk[kChunk] = {};
            for(size_t sent = 0; sent < kTransfer; sent += kChunk) ring.send(chunk, kChunk);
        });
        uint8_t chunk[kChunk];
        for(size_t received = 0; received < kTransfer; received += kChunk) ring.receive(chunk, kChunk);
        writer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
}
BENCHMARK(BM_CvPipeThroughput)->UseRealTime();

int32_t init_thread(void*) {
    kivo_background();
}

} // namespace

int main(int argc, char** argv) {
    kivo_init();
    kivo_run_detached();
    // The scrubber reclaims ended threads, as the Init thread does on the device.
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    // Set before the start, so the thread does not begin at another priority.
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);

    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here instead of running the benchmarks without it.
    if(benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
