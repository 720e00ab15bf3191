// The status bar's update for one changed indicator (USB plugged or
// unplugged): from the power channel's event through the bar's handling
// (reading the service, changing the icon under the GUI lock) to the back
// display's redrawn frame, flushed and packed to 4 bits as the back display
// service does.
//
// Instructions per update:
//   valgrind --tool=callgrind --toggle-collect=bench_status_bar_updates <build>/bench/status_bar/status_bar_bench --updates=100
#include <benchmark/benchmark.h>

#include <fatfs_host.h>
#include <gui_i.h>
#include <gui_themes.h>
#include <kivo.h>
#include <lv_storage_driver.h>
#include <lvgl.h>
#include <ssd1320.h>
#include <status_bar_i.h>
#include <storage/storage.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

uint32_t lv_now = 0;
std::vector<uint8_t> back_buffer(160 * 80);
uint8_t packed[160 * 80 / 2];
std::atomic<bool> usb_connected{false};
Gui gui;
StatusBar* status_bar = nullptr;
KivoPubSub* power_events = nullptr;

// Nothing is returned after the call, so this relies on kivo_background() not coming back.
int32_t init_thread(void*) {
    kivo_background();
}

// Only the USB state ever changes; charge and the last value are fixed, so an update has one
// indicator to alter.
const StatusBarSources sources = {
    [](PowerInfo* info, void*) {
        *info = {};
        info->charge = 64;
    },
    [](void*) { return usb_connected.load(); },
    [](void*) { return 1.0f; },
};

/* The bar's channel callback only raises a bit: what the loop would gather. */
uint32_t pending_bits = 0;
// Other power events are ignored. The bit must be set by the time the publish call returns, since
// the bar is given pending_bits right after it.
void note_bits(const void* message, void*) {
    if(static_cast<const PowerEvent*>(message)->type == PowerEventUsbConnectionStateUpdate) {
        pending_bits |= StatusBarUpdateEventUsbConnectionState;
    }
}

__attribute__((noinline)) void bench_status_bar_updates(int n) {
    lv_display_t* back = gui.displays[GuiDisplayIdBack].lv_display;
    for(int i = 0; i < n; i++) {
        // Flipped before the event goes out, because the bar reads the new state through its
        // source. Flipping each time also ensures that every update has a changed icon to draw.
        usb_connected = !usb_connected;
        PowerEvent event = {PowerEventUsbConnectionStateUpdate};
        kivo_pubsub_publish(power_events, &event);
        status_bar_handle_updates(status_bar, pending_bits);
        // Cleared so that the next update carries only the bits of its own event.
        pending_bits = 0;
        lv_refr_now(back);
    }
}

void BM_StatusBarOneIndicator(benchmark::State& state) {
    for(auto _ : state) bench_status_bar_updates(1);
}
BENCHMARK(BM_StatusBarOneIndicator)->Unit(benchmark::kMicrosecond);

std::string make_card() {
    // mkdtemp() replaces the X characters in place, so this has to be a writable array. The card
    // root is a folder inside the new directory, and main() removes that directory as a whole.
    char pattern[] = "/tmp/plumo_status_bar_bench_XXXXXX";
    std::string root = std::string(mkdtemp(pattern)) + "/sdcard";
    FatfsHostConfig config = {};
    config.root = root.c_str();
    config.create = true;
    fatfs_host_configure(&config);
    // The parent folder must exist first: the recursive copy creates the status_bar folder itself,
    // but not the folders above it.
    std::filesystem::create_directories(root + "/ext/apps_assets");
    std::filesystem::copy(std::string(PLUMO_SDCARD_DEFAULTS_DIR) + "/ext/apps_assets/status_bar",
                          root + "/ext/apps_assets/status_bar", std::filesystem::copy_options::recursive);
    return root;
}

void setup() {
    lv_init();
    lv_tick_set_cb([] { return lv_now; });
    lv_storage_driver_init();
    lv_display_t* front = lv_display_create(72, 16);
    // Static because LVGL keeps the pointer and draws into the buffer after setup() has returned.
    static std::vector<uint8_t> front_buffer(72 * 16 * 3);
    lv_display_set_color_format(front, LV_COLOR_FORMAT_RGB888);
    lv_display_set_buffers(front, front_buffer.data(), nullptr, static_cast<uint32_t>(front_buffer.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(front, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_t* back = lv_display_create(160, 80);
    lv_display_set_color_format(back, LV_COLOR_FORMAT_L8);
    lv_display_set_buffers(back, back_buffer.data(), nullptr, static_cast<uint32_t>(back_buffer.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(back, [](lv_display_t* d, const lv_area_t*, uint8_t* px_map) {
        // Packing here makes it part of the measured redraw. In direct mode px_map is the whole
        // frame, so all 12800 pixels become 6400 bytes whatever area changed. It comes before the
        // ready call, after which LVGL may draw into the buffer again.
        ssd1320_pack_l8(px_map, packed, 160 * 80);
        lv_display_flush_ready(d);
    });
    // Set before the layers and the bar are made, since LVGL applies a theme to objects as they
    // are created.
    lv_display_set_theme(back, lv_theme_back_alloc(back));
    gui.displays[GuiDisplayIdFront] = {front, front_buffer.data(), nullptr};
    gui.displays[GuiDisplayIdBack] = {back, back_buffer.data(), nullptr};
    gui_layers_init(&gui);

    power_events = kivo_pubsub_alloc();
    KivoPubSub* audio_events = kivo_pubsub_alloc();
    KivoState* wifi_state = kivo_state_alloc(1);
    uint8_t connected = WifiStateConnected;
    kivo_state_set(wifi_state, &connected);
    StatusBarConfig config = {&gui, power_events, audio_events, wifi_state, &sources, nullptr};
    status_bar = status_bar_alloc_ex(&config);
    kivo_pubsub_subscribe(power_events, note_bits, nullptr);
    // Every icon decoded once and the whole column drawn, as after the start.
    status_bar_handle_updates(status_bar, 0xF);
    lv_refr_now(back);
    // Four flips go plugged, unplugged, plugged, unplugged: both icons have been drawn before
    // measuring, and the state ends where it began.
    bench_status_bar_updates(4);
}

} // namespace

int main(int argc, char** argv) {
    kivo_init();
    kivo_run_detached();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);
    // The card is filled before the storage thread starts, and setup() comes last because the
    // bar's icons are read from the card.
    std::string root = make_card();
    KivoThread* storage = kivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    kivo_thread_set_appid(storage, "storage");
    kivo_thread_start(storage);
    setup();
    int code = 0;
    bool counted = false;
    for(int i = 1; i < argc; i++) {
        if(strncmp(argv[i], "--updates=", 10) == 0) {
            // Does not return early, so the temporary folder below is removed in this mode too.
            // Text that is not a number counts as 0 updates.
            bench_status_bar_updates(atoi(argv[i] + 10));
            counted = true;
        }
    }
    if(!counted) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::filesystem::remove_all(std::filesystem::path(root).parent_path());
    return code;
}
