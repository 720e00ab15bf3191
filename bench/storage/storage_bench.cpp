#include <benchmark/benchmark.h>
#include <host_boot.h>
#include <fcntl.h>
#include <kivo.h>
#include <storage/storage.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Has to stay a multiple of kRequest: 4 MiB / 64 KiB gives 64 full requests, and no loop here
// handles a shorter last one. The literal 4 in report() is this size in MiB and changes with it.
constexpr size_t kFileSize = 4 * 1024 * 1024;
constexpr size_t kRequest = 64 * 1024;

Storage* g_storage = nullptr;
std::string g_host_file;   // written by plain host I/O beside the card
std::string g_card_file;   // the card file the service reads, seen from the host
std::vector<uint8_t> g_data(kFileSize);

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The clock covers open and close as well as the writes. Nothing is synced, so the data may still
// sit in the page cache when the clock stops.
double host_write() {
    auto start = Clock::now();
    int fd = open(g_host_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for(size_t done = 0; done < kFileSize; done += kRequest) {
        // A failed open also ends here, because write() on descriptor -1 returns -1. A short write
        // aborts instead of being continued.
        if(write(fd, g_data.data() + done, kRequest) != static_cast<ssize_t>(kRequest)) abort();
    }
    close(fd);
    return seconds_since(start);
}

/* Raw reads of the very file the service reads, in the same requests. */
double host_read(std::vector<uint8_t>& buffer) {
    auto start = Clock::now();
    int fd = open(g_card_file.c_str(), O_RDONLY);
    for(size_t done = 0; done < kFileSize; done += kRequest) {
        if(read(fd, buffer.data(), kRequest) != static_cast<ssize_t>(kRequest)) abort();
    }
    close(fd);
    return seconds_since(start);
}

// Handle allocation, open and free are inside the timed span, as open and close are in
// host_write().
double storage_write() {
    auto start = Clock::now();
    File* file = storage_file_alloc(g_storage);
    if(!storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS)) abort();
    for(size_t done = 0; done < kFileSize; done += kRequest) {
        if(storage_file_write(file, g_data.data() + done, kRequest) != kRequest) abort();
    }
    storage_file_free(file);
    return seconds_since(start);
}

double storage_read(std::vector<uint8_t>& buffer) {
    auto start = Clock::now();
    File* file = storage_file_alloc(g_storage);
    if(!storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING)) abort();
    for(size_t done = 0; done < kFileSize; done += kRequest) {
        if(storage_file_read(file, buffer.data(), kRequest) != kRequest) abort();
    }
    storage_file_free(file);
    return seconds_since(start);
}

void report(benchmark::State& state, double host_total, double storage_total) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    // Ten iterations in 0.02 s of host time give 10 * 4 / 0.02 = 2000 MiB/s.
    state.counters["host_MiB/s"] = static_cast<double>(state.iterations()) * 4 / host_total;
    // Both totals cover the same bytes, so this is the service's speed as a share of the host's: 2
    // s against 4 s gives 0.5.
    state.counters["ratio"] = host_total / storage_total;
}

void BM_SequentialWrite(benchmark::State& state) {
    double host_total = 0;
    double storage_total = 0;
    for(auto _ : state) {
        // Host and service alternate within each iteration, so a change in disk load during the
        // run falls on both totals.
        host_total += host_write();
        double t = storage_write();
        storage_total += t;
        state.SetIterationTime(t);
    }
    report(state, host_total, storage_total);
}
BENCHMARK(BM_SequentialWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SequentialRead(benchmark::State& state) {
    std::vector<uint8_t> buffer(kRequest);
    storage_write();
    double host_total = 0;
    double storage_total = 0;
    for(auto _ : state) {
        // Each timed pass follows an untimed one of its own kind, so both find
        // the file's cache lines where a reader of their kind leaves them (the
        // service reads on its own thread, which may run on another core).
        host_read(buffer);
        host_total += host_read(buffer);
        storage_read(buffer);
        double t = storage_read(buffer);
        storage_total += t;
        state.SetIterationTime(t);
    }
    report(state, host_total, storage_total);
}
BENCHMARK(BM_SequentialRead)->UseManualTime()->Unit(benchmark::kMillisecond);

/* The cost of one message to the service and back, which the two above pay
 * twice per 64 KiB request (65535 bytes, then 1). */
void BM_MessageRoundTrip(benchmark::State& state) {
    storage_write();
    File* file = storage_file_alloc(g_storage);
    if(!storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING)) abort();
    for(auto _ : state) benchmark::DoNotOptimize(storage_file_tell(file));
    storage_file_free(file);
}
BENCHMARK(BM_MessageRoundTrip)->Unit(benchmark::kMicrosecond);

/* The floor under the round trip: one thread flag to another thread and one
 * back, the wake-ups a storage call is built on, with no work between. */
std::atomic<KivoThreadId> g_ping_thread{nullptr};
constexpr uint32_t kPing = 1;
constexpr uint32_t kPingStop = 2;

int32_t pong_thread(void*) {
    for(;;) {
        uint32_t flags = kivo_thread_flags_wait(kPing | kPingStop, KivoFlagWaitAny, KivoWaitForever);
        if(flags & kPingStop) return 0;
        kivo_thread_flags_set(g_ping_thread.load(), kPing);
    }
}

void BM_ThreadFlagRoundTrip(benchmark::State& state) {
    g_ping_thread = kivo_thread_get_current_id();
    KivoThread* pong = kivo_thread_alloc_ex("BenchPong", 4096, pong_thread, nullptr);
    kivo_thread_start(pong);
    KivoThreadId pong_id = kivo_thread_get_id(pong);
    for(auto _ : state) {
        kivo_thread_flags_set(pong_id, kPing);
        kivo_thread_flags_wait(kPing, KivoFlagWaitAny, KivoWaitForever);
    }
    kivo_thread_flags_set(pong_id, kPingStop);
    kivo_thread_join(pong);
    kivo_thread_free(pong);
}
BENCHMARK(BM_ThreadFlagRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    host_boot_runtime_with_init();
    // Both files on the same disk: the card folder and a plain file beside it.
    g_storage = host_boot_storage("storage_bench");
    g_host_file = std::filesystem::path(host_boot_card_root()).parent_path() / "host.bin";
    g_card_file = std::filesystem::path(host_boot_card_root()) / "ext" / "bench.bin";
    for(size_t i = 0; i < g_data.size(); i++) g_data[i] = static_cast<uint8_t>(i * 31 + i / 4096);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
