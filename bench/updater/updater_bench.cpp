/* Verifying a 10 MiB update bundle as the updater does (SHA-256 of the file
 * read through the storage service, as hex text) beside `sha256sum` of the
 * same file in the same run ("ratio": ours over sha256sum's throughput; the
 * digests must agree). */
#include <benchmark/benchmark.h>
#include <host_boot.h>
#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/hash_calc.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kBundleSize = 10 * 1024 * 1024;
Storage* g_storage = nullptr;
fs::path g_card;

// The generator starts from a fixed seed, so every run hashes the same bytes. Each byte comes from
// the top eight bits of x, because the low bits of a generator modulo 2^32 repeat after short
// periods.
void make_bundle() {
    std::string data(kBundleSize, '\0');
    uint32_t x = 12345;
    for(auto& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    fs::create_directories(g_card / "ext" / "update");
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before anything hashes it.
    std::ofstream(g_card / "ext" / "update" / "bundle.tar", std::ios::binary) << data;
}

// The time covers starting the shell and the process as well as the hashing; reading the result
// back falls outside it. The output lands beside the card directory, not on the card.
std::string sha256sum_of_host_file(double* seconds) {
    fs::path out = g_card.parent_path() / "sum.txt";
    std::string command =
        "sha256sum '" + (g_card / "ext" / "update" / "bundle.tar").string() + "' > '" + out.string() + "'";
    auto start = Clock::now();
    if(std::system(command.c_str()) != 0) std::abort();
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream in(out);
    // sha256sum prints the digest, then the file name; extraction stops at the first whitespace,
    // so only the digest is kept.
    std::string digest;
    in >> digest;
    return digest;
}

void BM_VerifyBundle10MiB(benchmark::State& state) {
    double ours = 0;
    double theirs = 0;
    for(auto _ : state) {
        File* file = storage_file_alloc(g_storage);
        KivoString* digest = kivo_string_alloc();
        // The file object and the string are allocated before the clock starts, so the time holds
        // just the call that hashes the file.
        auto start = Clock::now();
        if(!sha256_string_calc_file(file, "/ext/update/bundle.tar", digest, nullptr)) std::abort();
        double t = std::chrono::duration<double>(Clock::now() - start).count();
        double host = 0;
        std::string expected = sha256sum_of_host_file(&host);
        if(expected != kivo_string_get_cstr(digest)) std::abort();
        kivo_string_free(digest);
        storage_file_free(file);
        ours += t;
        theirs += host;
        state.SetIterationTime(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBundleSize));
    state.counters["sha256sum_MB/s"] = static_cast<double>(state.iterations()) * kBundleSize / 1e6 / theirs;
    // Both sides hash the same bytes, so the inverse ratio of times is the ratio of throughputs:
    // 0.10 s for ours and 0.05 s for theirs gives 0.5.
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_VerifyBundle10MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    host_boot_runtime_with_init();
    g_card = host_boot_card("updater_bench");
    // Needs g_card, and writes through the host's file system what the benchmark later opens as
    // /ext/update/bundle.tar.
    make_bundle();
    g_storage = host_boot_storage_service();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
