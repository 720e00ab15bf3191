// Cost of the display services' pixel work: one front frame encoded for the
// LED drivers (a busy frame with no black pixels, the slow path) and one back
// frame packed to 4 bits a pixel.
#include <benchmark/benchmark.h>

#include <led_driver.h>
#include <ssd1320.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Work {
    LedDriverTables tables;
    std::vector<uint8_t> front = std::vector<uint8_t>(LED_DRIVER_FRAME_SIZE);
    std::vector<uint8_t> spi = std::vector<uint8_t>(LED_DRIVER_SPI_BUF_SIZE);
    std::vector<uint8_t> back = std::vector<uint8_t>(SSD1320_WIDTH * SSD1320_HEIGHT);
    std::vector<uint8_t> packed = std::vector<uint8_t>(SSD1320_FRAME_SIZE);

    Work() {
        led_driver_tables_init(&tables, 73);
        std::mt19937 random(7);
        for(auto& b : front) b = static_cast<uint8_t>(1 + random() % 255);
        for(auto& b : back) b = static_cast<uint8_t>(random());
    }
};

Work& work() {
    static Work instance;
    return instance;
}

__attribute__((noinline)) void bench_encode_frames(int n) {
    Work& w = work();
    for(int i = 0; i < n; i++) {
        led_driver_encode_buffer(&w.tables, w.front.data(), w.spi.data());
        benchmark::DoNotOptimize(w.spi.data());
    }
}

__attribute__((noinline)) void bench_pack_frames(int n) {
    Work& w = work();
    for(int i = 0; i < n; i++) {
        ssd1320_pack_l8(w.back.data(), w.packed.data(), w.back.size());
        benchmark::DoNotOptimize(w.packed.data());
    }
}

void BM_EncodeFrontFrame(benchmark::State& state) {
    for(auto _ : state) bench_encode_frames(1);
    state.SetBytesProcessed(state.iterations() * LED_DRIVER_SPI_BUF_SIZE);
}
BENCHMARK(BM_EncodeFrontFrame);

void BM_PackBackFrame(benchmark::State& state) {
    for(auto _ : state) bench_pack_frames(1);
    state.SetBytesProcessed(state.iterations() * SSD1320_FRAME_SIZE);
}
BENCHMARK(BM_PackBackFrame);

} // namespace

int main(int argc, char** argv) {
    // --frames=N: encode and pack N frames each, for counting under callgrind.
    for(int i = 1; i < argc; i++) {
        if(strncmp(argv[i], "--frames=", 9) == 0) {
            int n = atoi(argv[i] + 9);
            bench_encode_frames(n);
            bench_pack_frames(n);
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
