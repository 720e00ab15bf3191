// A 72x16 frame animation played at 100 fps from the SD card through the
// storage service: time per frame, and firmware heap blocks per frame
// (counter "heap_allocs": goal 0).
#include <benchmark/benchmark.h>

#include <anim_image.h>
#include <host_boot.h>
#include <kivo.h>
#include <lv_storage_driver.h>
#include <lvgl.h>
#include <storage/storage.h>
#include <widget_i.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds a raw animation file on the card, then lets an image widget play it on a 72x16 RGB888
// display. Time is simulated: LVGL's tick callback returns lv_now, and the loops move it on by 10
// ms before each lv_timer_handler() call, so frames fall due without any waiting. main() writes
// the file before it starts the storage service that the widget reads through.
uint32_t lv_now = 0;
std::vector<uint8_t> front_buffer(72 * 16 * 3);


// The file is seven 32-bit numbers, low byte first (100 becomes 64 00 00 00), then the frames at 3
// bytes a pixel. Each frame is 3456 bytes filled with its own index, so neighbouring frames
// differ; 200 frames give 28 + 691200 bytes.
void write_animation(const std::string& root, uint32_t frames) {
    std::string data;
    for(uint32_t v : {105u, 0u, 100u, 3u, 72u, 16u, frames}) {
        for(int i = 0; i < 4; i++) data.push_back(static_cast<char>(v >> (8 * i)));
    }
    for(uint32_t f = 0; f < frames; f++) data.append(72 * 16 * 3, static_cast<char>(f));
    std::filesystem::create_directories(root + "/ext");
    std::ofstream(root + "/ext/bench.anim", std::ios::binary) << data;
}

void BM_Anim100Fps(benchmark::State& state) {
    lv_obj_t* screen = nullptr;
    lv_display_t* display = lv_display_create(72, 16);
    lv_display_set_color_format(display, LV_COLOR_FORMAT_RGB888);
    lv_display_set_buffers(display, front_buffer.data(), nullptr, static_cast<uint32_t>(front_buffer.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(display, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    screen = lv_display_get_screen_active(display);
    AnimImage* anim = anim_image_alloc(reinterpret_cast<Widget*>(screen));
    anim_image_set_source(anim, "/ext/bench.anim");
    // Warm up: the file is open and the first frames shown.
    for(int i = 0; i < 30; i++) {
        lv_now += 10;
        lv_timer_handler();
    }
    // Read after the warm-up, so that blocks taken to open the file and show the first frames do
    // not count.
    size_t allocations_before = memmgr_heap_get_allocation_count();
    for(auto _ : state) {
        lv_now += 10;  // one frame at 100 fps
        lv_timer_handler();
    }
    state.counters["heap_allocs"] = benchmark::Counter(
        static_cast<double>(memmgr_heap_get_allocation_count() - allocations_before), benchmark::Counter::kAvgIterations);
    // The widget goes first, because deleting the display also deletes the screen it sits on.
    anim_image_free(anim);
    lv_display_delete(display);
}
BENCHMARK(BM_Anim100Fps)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    host_boot_runtime_with_init();
    write_animation(host_boot_card("plumo_anim_bench"), 200);
    host_boot_storage_service();
    lv_init();
    lv_tick_set_cb([] { return lv_now; });
    lv_storage_driver_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
