/* Throughput and round trip of the intercom over the host link: the board's
 * intercom service against the built-in co-processor simulator, with a
 * bench module on the Debug channel. The device moves about 1,100 frames/s
 * per direction at 11.25 Mbaud; "x_device" is the ratio to that. */
#include <copro_world.h>
#include <intercom_i.h>
#include <kivo.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Both throughput figures and the round trip are divided by this rate, so a counter of 1.0 means
// as fast as the device.
constexpr double device_frames_per_second = 1100.0;

/* Counts what the board sends; echoes it when asked; sends bursts. */
class BenchChannel : public copro::Channel {
public:
    BenchChannel()
        : Channel(IntercomChannelIdDebug) {
    }
    const char* name() const override {
        return "Debug";
    }
    // Counts first, then sends the same bytes back on the same channel if `echo` is set. The
    // result of that send is not checked, unlike in `burst`; the round trip keeps just one frame
    // in flight.
    void on_receive(const uint8_t* data, size_t size) override {
        received++;
        if(echo) copro()->send(id(), data, size);
    }
    /* Queues `count` full frames; the queue holds at most 64. */
    void burst(size_t count) {
        // Built on the first call and reused, so later bursts measure sending and not filling the
        // payload.
        static const std::vector<uint8_t> payload(INTERCOM_FRAME_DATA_SIZE_MAX, 0x3C);
        for(size_t i = 0; i < count; i++) {
            while(!copro()->send(id(), payload.data(), payload.size())) std::this_thread::yield();
        }
    }

    // Atomic because the benchmark thread polls it while frames arrive on another thread. It is
    // never reset, so readers compare it with a value saved earlier.
    std::atomic<uint64_t> received{0};
    std::atomic<bool> echo{false};
};

struct Bench {
    std::unique_ptr<copro::Copro> copro;
    // Borrowed: `copro` owns the channel once it has been added.
    BenchChannel* module = nullptr;
    Intercom* intercom = nullptr;
    IntercomChannel* channel = nullptr;
    std::atomic<uint64_t> received{0};
    KivoSemaphore* reply = nullptr;

    // `context` is the Bench given to `intercom_channel_open`. Each frame raises the count that
    // BM_CoproToBoard polls and adds one token to `reply`, on which BM_RoundTrip sleeps.
    static void on_rx(const uint8_t*, size_t, void* context) {
        auto* self = static_cast<Bench*>(context);
        self->received++;
        kivo_semaphore_release(self->reply);
    }

    static int32_t service(void*) {
        Intercom* intercom = intercom_alloc();
        kivo_event_loop_run(intercom->event_loop);
        return 0;
    }

    // The order matters: the debug channel is added before the co-processor starts, and `reply`
    // exists before the channel is opened, since `on_rx` may release it from then on. The last
    // loop holds the benchmarks back until the peer reports ready.
    Bench() {
        copro = copro::make_builtin();
        auto owned = std::make_unique<BenchChannel>();
        // Taken before the move, which leaves `owned` empty.
        module = owned.get();
        copro->add_channel(std::move(owned));
        copro->start();
        // The high limit leaves room for the tokens that pile up while BM_CoproToBoard runs, as it
        // takes none until its loop is over.
        reply = kivo_semaphore_alloc(1000000, 0);
        KivoThread* thread = kivo_thread_alloc_ex("IntercomSrv", 4096, service, nullptr);
        kivo_thread_start(thread);
        intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
        channel = intercom_channel_open(intercom, IntercomChannelIdDebug, on_rx, this);
        while(!(kivo_event_flag_get(channel->peer_ready) & INTERCOM_CHANNEL_PEER_READY)) std::this_thread::sleep_for(1ms);
    }

    // The first benchmark to call this builds the link before its timed loop; the later ones share
    // it, with its running counters.
    static Bench& get() {
        static Bench* bench = new Bench; // lives as long as the process, like the link
        return *bench;
    }
};

void report(benchmark::State& state, uint64_t frames, uint64_t payload_bytes) {
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.SetBytesProcessed(static_cast<int64_t>(payload_bytes));
    // kIsRate divides the value by the elapsed seconds: 5500 frames in 2 s give 5500 / 1100 / 2 =
    // 2.5 times the device.
    state.counters["x_device"] =
        benchmark::Counter(static_cast<double>(frames) / device_frames_per_second, benchmark::Counter::kIsRate);
}

void BM_BoardToCopro(benchmark::State& state) {
    Bench& bench = Bench::get();
    bench.module->echo = false;
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0xA5);
    // The counter carries over from earlier runs, so arrivals are measured from here.
    uint64_t start = bench.module->received;
    uint64_t frames = 0;
    for(auto _ : state) {
        intercom_tx(bench.channel, payload.data(), payload.size(), KivoWaitForever);
        frames++;
    }
    while(bench.module->received - start < frames) std::this_thread::yield(); // all have arrived
    report(state, frames, frames * payload.size());
}
// The smallest and the largest payload show the cost per frame and per byte. Wall time is used
// because much of the work runs on other threads.
BENCHMARK(BM_BoardToCopro)->Arg(1)->Arg(INTERCOM_FRAME_DATA_SIZE_MAX)->UseRealTime();

void BM_CoproToBoard(benchmark::State& state) {
    Bench& bench = Bench::get();
    bench.module->echo = false;
    // Half of the 64 frames the queue can hold, so a burst fits into an empty queue without
    // retries.
    constexpr size_t burst = 32;
    uint64_t frames = 0;
    for(auto _ : state) {
        uint64_t start = bench.received;
        bench.module->burst(burst);
        while(bench.received - start < burst) std::this_thread::yield();
        frames += burst;
    }
    // A timeout of 0 makes the acquire fail as soon as no token is left, which ends the loop.
    while(kivo_semaphore_acquire(bench.reply, 0) == KivoStatusOk) {
    }
    report(state, frames, frames * INTERCOM_FRAME_DATA_SIZE_MAX);
}
BENCHMARK(BM_CoproToBoard)->UseRealTime();

void BM_RoundTrip(benchmark::State& state) {
    Bench& bench = Bench::get();
    // A token left from earlier frames would let an acquire return before its own echo is back.
    while(kivo_semaphore_acquire(bench.reply, 0) == KivoStatusOk) {
    }
    bench.module->echo = true;
    uint8_t byte = 1;
    for(auto _ : state) {
        intercom_tx(bench.channel, &byte, 1, KivoWaitForever);
        kivo_semaphore_acquire(bench.reply, KivoWaitForever);
    }
    bench.module->echo = false;
    // On the device a round trip takes two frame times, one each way.
    state.counters["x_device"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 2.0 / device_frames_per_second, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoundTrip)->UseRealTime();

int32_t init_thread(void*) {
    kivo_background();
}

} // namespace

int main(int argc, char** argv) {
    kivo_init();
    kivo_run_detached();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ends the process without static destructors or exit handlers, which would otherwise run
    // beside live service threads.
    _exit(0); // the link has no shutdown
}
