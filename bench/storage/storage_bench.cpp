#include <benchmark/benchmark.h>
#include <host_boot.h>
#include <fcntl.h>
#include <kivo.h>
#include <storage/storage.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr size_t kFileSize = 4 * 1024 * 1024;
constexpr size_t kRequest = 64 * 1024;

Storage* g_storage = nullptr;
std::string g_host_file;
std::vector<uint8_t> g_data(kFileSize);

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double host_write() {
    auto start = Clock::now();
    int fd = open(g_host_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for(size_t done = 0; done < kFileSize; done += kRequest) {
        if(write(fd, g_data.data() + done, kRequest) != static_cast<ssize_t>(kRequest)) abort();
    }
    close(fd);
    return seconds_since(start);
}

double host_read(std::vector<uint8_t>& buffer) {
    auto start = Clock::now();
    int fd = open(g_host_file.c_str(), O_RDONLY);
    for(size_t done = 0; done < kFileSize; done += kRequest) {
        if(read(fd, buffer.data(), kRequest) != static_cast<ssize_t>(kRequest)) abort();
    }
    close(fd);
    return seconds_since(start);
}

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
    state.counters["host_MiB/s"] = static_cast<double>(state.iterations()) * 4 / host_total;
    state.counters["ratio"] = host_total / storage_total;
}

void BM_SequentialWrite(benchmark::State& state) {
    double host_total = 0;
    double storage_total = 0;
    for(auto _ : state) {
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
    host_write();
    storage_write();
    double host_total = 0;
    double storage_total = 0;
    for(auto _ : state) {
        host_total += host_read(buffer);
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
    File* file = storage_file_alloc(g_storage);
    if(!storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING)) abort();
    for(auto _ : state) benchmark::DoNotOptimize(storage_file_tell(file));
    storage_file_free(file);
}
BENCHMARK(BM_MessageRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    host_boot_runtime_with_init();
    // Both files on the same disk: the card folder and a plain file beside it.
    g_storage = host_boot_storage("storage_bench");
    g_host_file = std::filesystem::path(host_boot_card_root()).parent_path() / "host.bin";
    for(size_t i = 0; i < g_data.size(); i++) g_data[i] = static_cast<uint8_t>(i * 31 + i / 4096);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
