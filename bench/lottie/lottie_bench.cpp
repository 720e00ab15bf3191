// The pulsing dot of the card (72x16, 30 fps) through the Lottie service.
// BM_LottieFrame: CPU time to render one frame (load checks done once).
// BM_LottieService30Fps: the service plays it in real time for 3 s while a
// GUI thread renders the display every 8 ms under the toolkit's lock; each
// frame is copied as the widget does (16 ms try of the lock, else dropped).
// Counters "shown_per_due" (goal 1.0: no drops at 30 fps) and "dropped".
// Run it on one core: taskset -c 0 build/bench/bench/lottie/lottie_bench
#include <benchmark/benchmark.h>

#include <host_boot.h>
#include <kivo.h>
#include <lottie_i.h>
#include <lv_kivo_os.h>
#include <lvgl.h>
#include <storage/storage.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Measures one Lottie animation in two ways: drawn frame by frame straight through the renderer,
// and played by the service thread from a file on the card. In the second case three threads meet:
// the service delivers frames to frame_callback(), a GUI thread renders the display, and the
// benchmark thread sleeps and then reads the counts. LVGL's lock guards the canvas they share, and
// the counts are atomic. main() loads the JSON first, since both the direct case and the card file
// use it.
std::string pulse_json;

// The environment variable wins over the path fixed at build time. A file that cannot be opened
// gives an empty string here, not an error.
std::string read_asset() {
    const char* root = std::getenv("PLUMO_SOURCE_DIR");
    std::string path = std::string(root ? root : PLUMO_SOURCE_DIR) +
                       "/targets/host/card_assets/sources/gui/lottie/pulse_dot_72x16.json";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void BM_LottieFrame(benchmark::State& state) {
    LottieServiceTask task = {};
    task.renderer = lottie_renderer_alloc();
    // Works on a local task without the service thread. The canvas buffer and source held in the
    // task are released below with kivo_free(), apart from the renderer.
    if(!lottie_task_load_source(&task, pulse_json.data(), pulse_json.size(), "bench")) {
        state.SkipWithError("pulse_dot_72x16.json does not load");
        return;
    }
    uint32_t frame = 0;
    for(auto _ : state) {
        lottie_renderer_draw(task.renderer, frame);
        benchmark::DoNotOptimize(task.canvas_buf[0]);
        // Counts 0 to 29 and starts again, so a long run averages over the whole animation, not
        // one frame.
        frame = (frame + 1) % 30;
    }
    lottie_renderer_free(task.renderer);
    kivo_free(task.canvas_buf);
    kivo_free(task.source);
}
BENCHMARK(BM_LottieFrame)->Unit(benchmark::kMicrosecond);

struct Shown {
    std::atomic<uint32_t> shown{0};
    std::atomic<uint32_t> dropped{0};
    std::vector<uint8_t> buffer;
    lv_obj_t* canvas = nullptr;
};

// Copies under the lock, because LVGL may be drawing from the same buffer on the GUI thread. The
// copy length is the canvas size, 72 x 16 x 4 = 4608 bytes, so canvas_buf must hold at least that.
// Invalidating the canvas is what makes the next render show the new pixels.
bool frame_callback(const void* canvas_buf, void* context) {
    auto* shown = static_cast<Shown*>(context);
    if(lv_lock_timeout(16) != LV_RESULT_OK) {
        shown->dropped++;
        return false;
    }
    memcpy(shown->buffer.data(), canvas_buf, shown->buffer.size());
    lv_obj_invalidate(shown->canvas);
    lv_unlock();
    shown->shown++;
    return true;
}

std::atomic<bool> gui_running{false};

// Takes no lock of its own: lv_timer_handler() does that when LVGL is built with an OS layer. The
// pause lies outside it, which leaves frame_callback() a gap to get in.
int32_t gui_thread(void*) {
    while(gui_running) {
        lv_timer_handler();
        kivo_delay_ms(8);
    }
    return 0;
}

void BM_LottieService30Fps(benchmark::State& state) {
    auto* service = static_cast<LottieService*>(kivo_record_open(RECORD_LOTTIE));
    std::vector<uint8_t> front(72 * 16 * 3);
    lv_lock();
    lv_display_t* display = lv_display_create(72, 16);
    lv_display_set_color_format(display, LV_COLOR_FORMAT_RGB888);
    lv_display_set_buffers(display, front.data(), nullptr, static_cast<uint32_t>(front.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(display, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    Shown shown;
    shown.buffer.assign(72 * 16 * 4, 0);
    shown.canvas = lv_canvas_create(lv_display_get_screen_active(display));
    lv_canvas_set_buffer(shown.canvas, shown.buffer.data(), 72, 16, LV_COLOR_FORMAT_ARGB8888);
    lv_unlock();
    // Set before the thread starts; otherwise its loop could end at once.
    gui_running = true;
    KivoThread* gui = kivo_thread_alloc_ex("Gui", 65536, gui_thread, nullptr);
    kivo_thread_start(gui);

    LottieServiceTask* task = lottie_service_task_alloc(service, frame_callback, &shown);
    lottie_service_task_set_source(task, "/ext/pulse.json");
    constexpr uint32_t run_ms = 3000;
    for(auto _ : state) {
        uint32_t start = kivo_get_tick();
        lottie_service_task_start(task);
        kivo_delay_ms(run_ms);
        uint32_t elapsed = kivo_get_tick() - start;
        // The first frame comes at once, then one every 33 ms.
        double due = 1.0 + elapsed / 33;
        // For 3000 ms the integer division gives 90, so 91 frames are due; 91 shown make 1.0 and
        // 88 make about 0.97.
        state.counters["shown_per_due"] = shown.shown.load() / due;
        state.counters["dropped"] = shown.dropped.load();
        state.counters["frames"] = shown.shown.load();
    }
    // The order matters: the task's callback uses the canvas and the local counts, and the GUI
    // thread renders the display, so both are ended before the display is deleted.
    lottie_service_task_free(task);
    gui_running = false;
    kivo_thread_join(gui);
    kivo_thread_free(gui);
    lv_lock();
    lv_display_delete(display);
    lv_unlock();
    kivo_record_close(RECORD_LOTTIE);
}
// One iteration only: the counts in Shown add up over the whole run while the due frames cover a
// single iteration, so a second one would inflate the ratio.
BENCHMARK(BM_LottieService30Fps)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    host_boot_runtime_with_init();
    pulse_json = read_asset();
    std::string root = host_boot_card("plumo_lottie_bench");
    std::filesystem::create_directories(root + "/ext");
    std::ofstream(root + "/ext/pulse.json") << pulse_json;
    host_boot_storage_service();
    KivoThread* lottie = kivo_thread_alloc_ex("LottieSrv", 65536, lottie_srv, nullptr);
    kivo_thread_set_appid(lottie, "lottie");
    kivo_thread_start(lottie);
    lv_init();
    lv_kivo_os_init();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
