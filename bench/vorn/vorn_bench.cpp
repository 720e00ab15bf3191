// The focus timer's running screen, one GUI frame end to end: the work
// indicator (the theme's background animation, the Lottie progress layer,
// its foreground picture) and the time left on the front, the timer card with
// its mirror of the front on the back; both displays rendered, flushed,
// encoded for the LED drivers and packed for the OLED, as the GUI thread and
// the display services do them. The timer ticks once a second.
//
// Counter "heap_allocs": firmware heap blocks per frame (goal 0).
// Instructions per frame (goal: under 1.5 million):
//   valgrind --tool=callgrind --toggle-collect='*bench_vorn_frames*' <build>/bench/vorn/vorn_bench --frames=120
#include <benchmark/benchmark.h>

#include <fatfs_host.h>
#include <gui_i.h>
#include <gui_themes.h>
#include <kivo.h>
#include <led_driver.h>
#include <lottie_i.h>
#include <lottie_renderer.h>
#include <lv_kivo_os.h>
#include <lv_storage_driver.h>
#include <ssd1320.h>
#include <storage/storage.h>
#include <timer_card.h>
#include <timer_indicator.h>
#include <timer_label.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t frame_ms = 16;
constexpr uint32_t frames_per_second = 1000 / frame_ms;

uint32_t lv_now = 0;
std::vector<uint8_t> front_buffer(72 * 16 * 3);
std::vector<uint8_t> back_buffer(160 * 80);
Gui gui = {};
std::atomic<LottieService*> lottie{nullptr};

struct Panels {
    LedDriverTables tables;
    uint8_t spi_buf[LED_DRIVER_SPI_BUF_SIZE];
    uint8_t packed[160 * 80 / 2];
};
Panels panels;

struct Screen {
    TimerIndicator* indicator;
    TimerLabel* label;
    TimerCard* card;
    uint32_t elapsed;
    uint32_t frame;
};
Screen screen;

int32_t init_thread(void*) {
    kivo_background();
}

int32_t lottie_thread(void*) {
    lottie_renderer_init();
    LottieService* service = lottie_service_alloc();
    kivo_record_create(RECORD_LOTTIE, service);
    lottie = service;
    kivo_event_loop_run(service->event_loop);
    return 0;
}

void flush(lv_display_t* d, const lv_area_t*, uint8_t* px_map) {
    if(lv_display_get_color_format(d) == LV_COLOR_FORMAT_RGB888) {
        led_driver_encode_buffer(&panels.tables, px_map, panels.spi_buf);
    } else {
        ssd1320_pack_l8(px_map, panels.packed, 160 * 80);
    }
    lv_display_flush_ready(d);
}

lv_display_t* make_display(int32_t w, int32_t h, lv_color_format_t cf, std::vector<uint8_t>& buf) {
    lv_display_t* d = lv_display_create(w, h);
    lv_display_set_color_format(d, cf);
    lv_display_set_buffers(d, buf.data(), nullptr, static_cast<uint32_t>(buf.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(d, flush);
    return d;
}

std::string make_card() {
    char pattern[] = "/tmp/plumo_vorn_bench_XXXXXX";
    std::string root = std::string(mkdtemp(pattern)) + "/sdcard";
    FatfsHostConfig config = {};
    config.root = root.c_str();
    config.create = true;
    fatfs_host_configure(&config);
    fs::path assets = fs::path(root) / "ext" / "apps_assets";
    fs::create_directories(assets);
    fs::copy(fs::path(VORN_BENCH_SDCARD_DEFAULTS_DIR) / "ext" / "apps_assets" / "vorn", assets / "vorn",
             fs::copy_options::recursive);
    return root;
}

void build_screen() {
    lv_lock();
    Widget* front = gui_layer_get_root_widget(gui_get_layer(&gui, GuiLayerIdMain), GuiDisplayIdFront);
    Widget* back = gui_layer_get_root_widget(gui_get_layer(&gui, GuiLayerIdMain), GuiDisplayIdBack);
    screen.indicator = timer_indicator_alloc(front);
    widget_set_align(timer_indicator_get_base(screen.indicator), AlignLeftMid);
    timer_indicator_set_preset(screen.indicator, &timer_indicator_preset_work, nullptr);
    screen.label = timer_label_alloc(front);
    widget_set_align(timer_label_get_base(screen.label), AlignRightMid);
    timer_label_set_preset(screen.label, &timer_label_preset_work);
    screen.card = timer_card_alloc(back);
    widget_set_align(timer_card_get_base(screen.card), AlignTopMid);
    lv_unlock();
}

/* What the timer scene does on a tick of the service. */
void tick() {
    constexpr uint32_t total = 20 * 60;
    screen.elapsed = (screen.elapsed + 1) % total;
    uint32_t remain = total - screen.elapsed;
    lv_lock();
    timer_indicator_set_progress(screen.indicator, static_cast<float>(screen.elapsed) / static_cast<float>(total));
    timer_label_set_time(screen.label, remain);
    timer_card_set_time(screen.card, remain);
    lv_unlock();
}

void frames(int n) {
    for(int i = 0; i < n; i++) {
        if(++screen.frame % frames_per_second == 0) tick();
        lv_now += frame_ms;
        lv_timer_handler();
    }
}

/* Files open, first frames shown, the Lottie layer rendered. */
void warm_up() {
    frames(2 * static_cast<int>(frames_per_second));
}

__attribute__((noinline)) void bench_vorn_frames(int n) {
    frames(n);
}

void BM_VornTimerFrame(benchmark::State& state) {
    warm_up();
    size_t allocations_before = memmgr_heap_get_allocation_count();
    for(auto _ : state) bench_vorn_frames(1);
    state.counters["heap_allocs"] = benchmark::Counter(
        static_cast<double>(memmgr_heap_get_allocation_count() - allocations_before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VornTimerFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    kivo_init();
    kivo_run_detached();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);
    std::string root = make_card();
    KivoThread* storage = kivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    kivo_thread_set_appid(storage, "storage");
    kivo_thread_start(storage);

    lv_init();
    // The firmware's lock between the GUI thread and the Lottie service's; the bench's own clock.
    lv_kivo_os_init();
    lv_tick_set_cb([] { return lv_now; });
    lv_storage_driver_init();
    led_driver_tables_init(&panels.tables, 100);
    lv_display_t* front = make_display(72, 16, LV_COLOR_FORMAT_RGB888, front_buffer);
    lv_display_t* back = make_display(160, 80, LV_COLOR_FORMAT_L8, back_buffer);
    lv_display_set_theme(front, lv_theme_front_alloc(front));
    lv_display_set_theme(back, lv_theme_back_alloc(back));
    gui.displays[GuiDisplayIdFront] = {front, front_buffer.data(), nullptr};
    gui.displays[GuiDisplayIdBack] = {back, back_buffer.data(), nullptr};
    gui_layers_init(&gui);
    kivo_record_create(RECORD_GUI, &gui);

    KivoThread* lottie_srv_thread = kivo_thread_alloc_ex("LottieSrv", 65536, lottie_thread, nullptr);
    kivo_thread_set_appid(lottie_srv_thread, "lottie");
    kivo_thread_start(lottie_srv_thread);
    while(!lottie.load()) kivo_delay_ms(1);
    build_screen();

    for(int i = 1; i < argc; i++) {
        if(strncmp(argv[i], "--frames=", 9) == 0) {
            warm_up();
            bench_vorn_frames(atoi(argv[i] + 9));
            fs::remove_all(fs::path(root).parent_path());
            std::_Exit(0);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(fs::path(root).parent_path());
    std::_Exit(0);
}
