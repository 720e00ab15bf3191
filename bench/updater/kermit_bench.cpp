/* A 4 MiB co-processor image sent by Kermit through the simulator's boot
 * loader at each baud choice. The line is simulated, so its time is what
 * the bytes on it take at the chosen rate (10 bits a byte, both directions,
 * since the sender waits for each acknowledgement): "efficiency" is the
 * image's bytes over the line's capacity in that time, and "effective_B/s"
 * the image's bytes a second at that rate. Three images (second argument):
 * a firmware-like mix (a quarter zeros), random bytes (about a quarter need
 * quoting), and printable bytes only (the protocol's own overhead). */
#include <benchmark/benchmark.h>
#include <copro_bootloader.h>
#include <host_boot.h>
#include <kivo.h>
#include <sl_updater/sl_updater.h>
#include <storage/storage.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr size_t kImageSize = 4 * 1024 * 1024;
fs::path g_card;

struct CountingLine {
    copro::Bootloader loader;
    SlUpdater* updater = nullptr;
    uint32_t local_rate = 0;
    bool changed = false;
    uint64_t fast_bytes = 0; // bytes on the line after the rate change

    explicit CountingLine(const std::string& dir)
        : loader([this](const std::string& bytes) { to_updater(bytes); }, dir) {}
    void to_updater(const std::string& bytes) {
        if(loader.baud_rate() != local_rate) return;
        if(changed) fast_bytes += bytes.size();
        sl_updater_port_receive(updater, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    static bool open(SlUpdater* updater, uint32_t rate, void* context) {
        auto* self = static_cast<CountingLine*>(context);
        self->updater = updater;
        self->local_rate = rate;
        return true;
    }
    static void close(void*) {}
    static void set_baud_rate(uint32_t rate, void* context) {
        auto* self = static_cast<CountingLine*>(context);
        self->local_rate = rate;
        self->changed = true;
    }
    static uint32_t auto_baud(uint32_t, void* context) { return static_cast<CountingLine*>(context)->local_rate; }
    static size_t send(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<CountingLine*>(context);
        if(self->changed) self->fast_bytes += size;
        if(self->loader.baud_rate() == self->local_rate) self->loader.receive(data, size);
        return size;
    }
    static void reset(bool bootloader, void* context) {
        if(bootloader) static_cast<CountingLine*>(context)->loader.start();
    }
};

/* kind 0: firmware-like, 1: random bytes, 2: printable only (no quoting: the protocol's own overhead). */
void write_image(const char* name, int kind) {
    std::string image(kImageSize, '\0');
    image.replace(0, 3, copro::Bootloader::kRpsMagic);
    uint32_t x = 99;
    for(size_t i = 48; i < kImageSize; i++) {
        x = x * 1103515245u + 12345u;
        // Firmware-like: zero runs, small constants and code bytes.
        char printable = static_cast<char>(0x24 + ((x >> 20) % 0x5A));
        image[i] = kind == 1 ? static_cast<char>(x >> 24) : kind == 2 ? printable : ((x >> 28) < 4 ? 0 : printable);
    }
    std::ofstream(g_card / "ext" / name, std::ios::binary) << image;
}

void BM_KermitImage(benchmark::State& state) {
    uint8_t throttle = static_cast<uint8_t>(state.range(0));
    const char* names[] = {"firmware.rps", "random.rps", "printable.rps"};
    const char* name = names[state.range(1)];
    uint32_t rate = sl_updater_baudrate[throttle].rate;
    double line_seconds = 0;
    for(auto _ : state) {
        CountingLine line((g_card / "bkp").string());
        SlUpdater* updater = sl_updater_alloc();
        SlUpdaterPort port = {CountingLine::open, CountingLine::close, CountingLine::set_baud_rate,
                              CountingLine::auto_baud, CountingLine::send, CountingLine::reset, &line};
        sl_updater_set_port(updater, &port);
        std::string path = std::string("/ext/") + name;
        if(!sl_updater_run(updater, path.c_str(), false, 15, throttle)) std::abort();
        sl_updater_free(updater);
        line_seconds = static_cast<double>(line.fast_bytes) * 10.0 / rate;
        state.SetIterationTime(line_seconds);
    }
    state.counters["rate"] = rate;
    state.counters["effective_B/s"] = kImageSize / line_seconds;
    state.counters["efficiency"] = (kImageSize / line_seconds) / (rate / 10.0);
}
BENCHMARK(BM_KermitImage)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    host_boot_runtime_with_init();
    g_card = host_boot_card("kermit_bench");
    fs::create_directories(g_card / "ext");
    fs::create_directories(g_card / "bkp");
    write_image("firmware.rps", 0);
    write_image("random.rps", 1);
    write_image("printable.rps", 2);
    host_boot_storage_service();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
