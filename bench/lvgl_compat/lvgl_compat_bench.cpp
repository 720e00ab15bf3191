// Rendering cost of the two displays: a full redraw of a busy screen on each, and a frame without changes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "busy_scene.hpp"

namespace {

using namespace busy_scene;

__attribute__((noinline)) void bench_render_frames(int n)
{
    Scene & s = scene();
    for(int i = 0; i < n; i++) {
        lv_obj_invalidate(lv_display_get_screen_active(s.front));
        lv_obj_invalidate(lv_display_get_screen_active(s.back));
        lv_refr_now(nullptr);
    }
}

__attribute__((noinline)) void bench_idle_frames(int n)
{
    scene();
    for(int i = 0; i < n; i++) {
        clock_ms += 8;
        lv_timer_handler();
    }
}

void BM_FullRedrawBoth(benchmark::State & state)
{
    for(auto _ : state) bench_render_frames(1);
}
BENCHMARK(BM_FullRedrawBoth);

void BM_FullRedrawFront(benchmark::State & state)
{
    Scene & s = scene();
    for(auto _ : state) {
        lv_obj_invalidate(lv_display_get_screen_active(s.front));
        lv_refr_now(s.front);
    }
}
BENCHMARK(BM_FullRedrawFront);

void BM_FullRedrawBack(benchmark::State & state)
{
    Scene & s = scene();
    for(auto _ : state) {
        lv_obj_invalidate(lv_display_get_screen_active(s.back));
        lv_refr_now(s.back);
    }
}
BENCHMARK(BM_FullRedrawBack);

void BM_UnchangedFrame(benchmark::State & state)
{
    for(auto _ : state) bench_idle_frames(1);
}
BENCHMARK(BM_UnchangedFrame);

}  // namespace

int main(int argc, char ** argv)
{
    // --frames=N: render N full frames of both displays and N idle frames, for counting under callgrind.
    for(int i = 1; i < argc; i++) {
        if(strncmp(argv[i], "--frames=", 9) == 0) {
            int n = atoi(argv[i] + 9);
            scene();
            bench_render_frames(n);
            bench_idle_frames(n);
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
