/* A 4 MiB co-processor image sent by Kermit through the simulator's boot
 * loader at each baud choice. The line is simulated, so its time is what
 * the bytes on it take at the chosen rate (10 bits a byte, both directions,
 * since the sender waits for each acknowledgement): "efficiency" is the
 * image's bytes over the line's capacity in that time, and "effective_B/s"
 * the image's bytes a second at that rate. Three images (second argument):
 * a firmware-like mix (a quarter zeros), random bytes (about a quarter need
 * quoting), and printable bytes only (the protocol's own overhead); with
 * --image=PATH a fourth, that file's bytes repeated to the same size.
 *
 * Every byte whose low five bits are all there is (0x00-0x1F, 0x80-0x9F),
 * 0x7F and the quote itself travel as two: "quoted_share" is their part of
 * the image and "ceiling" the efficiency that leaves even with packets of
 * no overhead (1 / (1 + share)). "of_ceiling" is the rest: framing, block
 * checks and acknowledgements. */
#include <benchmark/benchmark.h>
#include <copro_bootloader.h>
#include <host_boot.h>
#include <kivo.h>
#include <sl_updater/sl_updater.h>
#include <storage/storage.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr size_t kImageSize = 4 * 1024 * 1024;
fs::path g_card;
std::string g_custom_image;

/* The share of `image` that is sent quoted. */
double quoted_share(const std::string& image) {
    size_t quoted = 0;
    for(char c : image) {
        auto byte = static_cast<uint8_t>(c);
        if((byte & 0x60) == 0 || byte == 0x7F || byte == '#') quoted++;
    }
    return static_cast<double>(quoted) / static_cast<double>(image.size());
}
double g_shares[4];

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

/* kind 0: firmware-like, 1: random bytes, 2: printable only (no quoting:
 * the protocol's own overhead), 3: the --image file repeated. */
void write_image(const char* name, int kind, const std::string& source = {}) {
    std::string image(kImageSize, '\0');
    uint32_t x = 99;
    for(size_t i = 48; i < kImageSize; i++) {
        x = x * 1103515245u + 12345u;
        // Firmware-like: zero runs, small constants and code bytes.
        char printable = static_cast<char>(0x24 + ((x >> 20) % 0x5A));
        image[i] = kind == 3   ? source[i % source.size()]
                   : kind == 1 ? static_cast<char>(x >> 24)
                   : kind == 2 ? printable
                               : ((x >> 28) < 4 ? 0 : printable);
    }
    image.replace(0, 3, copro::Bootloader::kRpsMagic);
    g_shares[kind] = quoted_share(image);
    std::ofstream(g_card / "ext" / name, std::ios::binary) << image;
}

void BM_KermitImage(benchmark::State& state) {
    uint8_t throttle = static_cast<uint8_t>(state.range(0));
    const char* names[] = {"firmware.rps", "random.rps", "printable.rps", "custom.rps"};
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
    double efficiency = (kImageSize / line_seconds) / (rate / 10.0);
    double ceiling = 1.0 / (1.0 + g_shares[state.range(1)]);
    state.counters["efficiency"] = efficiency;
    state.counters["quoted_share"] = g_shares[state.range(1)];
    state.counters["ceiling"] = ceiling;
    state.counters["of_ceiling"] = efficiency / ceiling;
}
BENCHMARK(BM_KermitImage)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg.rfind("--image=", 0) != 0) continue;
        std::ifstream in(arg.substr(8), std::ios::binary);
        g_custom_image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if(g_custom_image.empty()) {
            fprintf(stderr, "kermit_bench: cannot read %s\n", arg.c_str() + 8);
            return 2;
        }
        benchmark::RegisterBenchmark("BM_KermitImage/custom", BM_KermitImage)
            ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {3}})
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    host_boot_runtime_with_init();
    g_card = host_boot_card("kermit_bench");
    fs::create_directories(g_card / "ext");
    fs::create_directories(g_card / "bkp");
    write_image("firmware.rps", 0);
    write_image("random.rps", 1);
    write_image("printable.rps", 2);
    if(!g_custom_image.empty()) write_image("custom.rps", 3, g_custom_image);
    host_boot_storage_service();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
