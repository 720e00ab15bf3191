/* Unpacking a gzip-compressed ustar archive made by GNU tar from the card to
 * the card, beside `tar xzf` of the same archive into a host folder on the
 * same disk in the same run ("ratio": ours over GNU tar's throughput), and
 * the firmware heap's peak while unpacking an archive of 1 MiB and of 10 MiB
 * (goal: the same for both). */
#include <benchmark/benchmark.h>
#include <host_boot.h>
#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/tar/tar_archive.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Storage* g_storage = nullptr;
fs::path g_card;

/* A tree of `files` files of 256 KiB of text-like content, archived by GNU tar onto the card. */
void make_archive(const std::string& name, int files) {
    fs::path tree = g_card.parent_path() / ("tree_" + name);
    for(int f = 0; f < files; f++) {
        std::string data;
        for(int i = 0; data.size() < 256 * 1024; i++) data += "frame " + std::to_string((i * 37 + f) % 1009) + " of the focus timer\n";
        data.resize(256 * 1024);
        fs::create_directories(tree / ("dir" + std::to_string(f % 4)));
        std::ofstream(tree / ("dir" + std::to_string(f % 4)) / ("file" + std::to_string(f) + ".txt"), std::ios::binary)
            << data;
    }
    std::string command = "tar --format=ustar -czf '" + (g_card / "ext" / (name + ".tar.gz")).string() + "' -C '" +
                          tree.string() + "' .";
    if(std::system(command.c_str()) != 0) std::abort();
}

double unpack_on_card(const std::string& name) {
    storage_simply_remove_recursive(g_storage, "/ext/out");
    storage_simply_mkdir(g_storage, "/ext/out");
    auto start = Clock::now();
    TarArchive* archive = tar_archive_alloc(g_storage);
    std::string path = "/ext/" + name + ".tar.gz";
    if(!tar_archive_open(archive, path.c_str(), TarOpenModeReadAuto) || !tar_archive_unpack_to(archive, "/ext/out", nullptr)) {
        std::abort();
    }
    tar_archive_free(archive);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double unpack_on_host(const std::string& name) {
    fs::path out = g_card.parent_path() / "host_out";
    fs::remove_all(out);
    fs::create_directories(out);
    auto start = Clock::now();
    std::string command = "tar -xzf '" + (g_card / "ext" / (name + ".tar.gz")).string() + "' -C '" + out.string() + "'";
    if(std::system(command.c_str()) != 0) std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Unpack10MiBGzip(benchmark::State& state) {
    double ours = 0;
    double theirs = 0;
    for(auto _ : state) {
        double t = unpack_on_card("ten");
        ours += t;
        theirs += unpack_on_host("ten");
        state.SetIterationTime(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 40 * 256 * 1024);
    state.counters["gnu_tar_MB/s"] = static_cast<double>(state.iterations()) * 10.0 * 1.048576 / theirs;
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_Unpack10MiBGzip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

/* The heap's low-water mark moves only when an unpack needs more than any before. */
void BM_HeapPeakBySize(benchmark::State& state) {
    for(auto _ : state) {
        size_t free_before = memmgr_get_free_heap();
        unpack_on_card("one");
        size_t peak_one = free_before - memmgr_get_minimum_free_heap();
        unpack_on_card("ten");
        size_t peak_ten = free_before - memmgr_get_minimum_free_heap();
        state.counters["peak_1MiB"] = static_cast<double>(peak_one);
        state.counters["peak_10MiB"] = static_cast<double>(peak_ten);
    }
}
BENCHMARK(BM_HeapPeakBySize)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    host_boot_runtime_with_init();
    g_card = host_boot_card("tar_bench");
    make_archive("one", 4);
    make_archive("ten", 40);
    g_storage = host_boot_storage_service();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
