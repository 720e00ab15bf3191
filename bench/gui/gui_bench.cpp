// A GUI frame end to end: a full redraw of busy screens on both displays,
// the flush, the front display's LED driver encoding and the back display's
// 4-bit packing, as the GUI thread and the display services do them.
//
// Instructions per frame (goal: under 1.3 million):
//   valgrind --tool=callgrind --toggle-collect='*bench_gui_frames*' <build>/bench/gui/gui_bench --frames=100
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "../lvgl_compat/busy_scene.hpp"

#include <led_driver.h>
#include <ssd1320.h>

namespace {

struct Panels {
    LedDriverTables tables;
    uint8_t spi_buf[LED_DRIVER_SPI_BUF_SIZE];
    uint8_t packed[160 * 80 / 2];
};

Panels & panels()
{
    static Panels p;
    static bool ready = false;
    if(!ready) {
        led_driver_tables_init(&p.tables, 100);
        ready = true;
    }
    return p;
}

void encode_for_panel(lv_display_t * d, uint8_t * px_map)
{
    Panels & p = panels();
    if(lv_display_get_color_format(d) == LV_COLOR_FORMAT_RGB888) led_driver_encode_buffer(&p.tables, px_map, p.spi_buf);
    else ssd1320_pack_l8(px_map, p.packed, 160 * 80);
}

__attribute__((noinline)) void bench_gui_frames(int n)
{
    busy_scene::Scene & s = busy_scene::scene();
    for(int i = 0; i < n; i++) {
        lv_obj_invalidate(lv_display_get_screen_active(s.front));
        lv_obj_invalidate(lv_display_get_screen_active(s.back));
        lv_refr_now(nullptr);
    }
}

void BM_GuiFrameBothDisplays(benchmark::State & state)
{
    for(auto _ : state) bench_gui_frames(1);
}
BENCHMARK(BM_GuiFrameBothDisplays);

}  // namespace

int main(int argc, char ** argv)
{
    busy_scene::flush_work = encode_for_panel;
    for(int i = 1; i < argc; i++) {
        if(strncmp(argv[i], "--frames=", 9) == 0) {
            busy_scene::scene();
            bench_gui_frames(atoi(argv[i] + 9));
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
