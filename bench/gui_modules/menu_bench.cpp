// A Menu of 50 rows (icon, label, every other row a value) on the back display with its theme,
// scrolled from the top row to the bottom one by Up key events through the GUI's input path
// (layers, widget input, the menu's focus and its scroll to the focused row), rendering the back
// display after each step as the GUI thread does.
//
// Instructions per step (one Up and one full render of the 160x80 frame), the stand-in for the
// device's 160 MHz Cortex-M33:
//   valgrind --tool=callgrind --toggle-collect='*bench_menu_pass*' <build>/bench/gui_modules/menu_bench --passes=4
// then divide the collected instructions by 4 x 49 steps. Google Benchmark (no arguments) gives the
// time of a step and of building the 50-row menu.
#include <benchmark/benchmark.h>

#include <gui_i.h>
#include <gui_themes.h>
#include <kivo.h>
#include <lvgl.h>
#include <menu.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t row_count = 50;
constexpr const char* icon_path = "M:/icon.bin";

/* ---- an 8x8 two-colour icon on a read-only in-memory drive ---- */

std::vector<uint8_t>& icon_file() {
    static std::vector<uint8_t> file = [] {
        lv_image_header_t header = {};
        header.magic = LV_IMAGE_HEADER_MAGIC;
        header.cf = LV_COLOR_FORMAT_I1;
        header.w = 8;
        header.h = 8;
        header.stride = 1;
        const uint8_t palette[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}; // clear, white
        const uint8_t rows[8] = {0x3C, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x7E, 0x3C}; // a dot
        std::vector<uint8_t> bytes(sizeof(header) + sizeof(palette) + sizeof(rows));
        memcpy(bytes.data(), &header, sizeof(header));
        memcpy(bytes.data() + sizeof(header), palette, sizeof(palette));
        memcpy(bytes.data() + sizeof(header) + sizeof(palette), rows, sizeof(rows));
        return bytes;
    }();
    return file;
}

void* mem_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t) {
    return strcmp(path, icon_path + 2) == 0 ? new uint32_t(0) : nullptr;
}
lv_fs_res_t mem_close(lv_fs_drv_t*, void* file) {
    delete static_cast<uint32_t*>(file);
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_read(lv_fs_drv_t*, void* file, void* buf, uint32_t btr, uint32_t* br) {
    uint32_t& pos = *static_cast<uint32_t*>(file);
    uint32_t size = static_cast<uint32_t>(icon_file().size());
    uint32_t n = btr < size - pos ? btr : size - pos;
    memcpy(buf, icon_file().data() + pos, n);
    pos += n;
    *br = n;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_seek(lv_fs_drv_t*, void* file, uint32_t offset, lv_fs_whence_t whence) {
    uint32_t& pos = *static_cast<uint32_t*>(file);
    uint32_t size = static_cast<uint32_t>(icon_file().size());
    uint32_t base = whence == LV_FS_SEEK_SET ? 0 : whence == LV_FS_SEEK_CUR ? pos : size;
    pos = base + offset < size ? base + offset : size;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_tell(lv_fs_drv_t*, void* file, uint32_t* pos) {
    *pos = *static_cast<uint32_t*>(file);
    return LV_FS_RES_OK;
}

/* ---- the back display, its layers and the menu ---- */

uint32_t clock_ms = 1;
uint32_t tick() {
    return clock_ms;
}

void flush(lv_display_t* display, const lv_area_t*, uint8_t*) {
    lv_display_flush_ready(display);
}

struct Bench {
    std::vector<uint8_t> front_buf = std::vector<uint8_t>(72 * 16 * 3);
    std::vector<uint8_t> back_buf = std::vector<uint8_t>(160 * 80);
    lv_display_t* front = nullptr;
    lv_display_t* back = nullptr;
    Gui gui = {};
    Menu* menu = nullptr;
};

Bench& bench() {
    static Bench b;
    if(b.back) return b;
    kivo_init();
    lv_init();
    lv_tick_set_cb(tick);
    static lv_fs_drv_t drive;
    lv_fs_drv_init(&drive);
    drive.letter = 'M';
    drive.open_cb = mem_open;
    drive.close_cb = mem_close;
    drive.read_cb = mem_read;
    drive.seek_cb = mem_seek;
    drive.tell_cb = mem_tell;
    lv_fs_drv_register(&drive);

    // Both displays, as the GUI makes them (the input walk visits the front's layer roots too).
    b.front = lv_display_create(72, 16);
    lv_display_set_color_format(b.front, LV_COLOR_FORMAT_RGB888);
    lv_display_set_buffers(
        b.front, b.front_buf.data(), nullptr, static_cast<uint32_t>(b.front_buf.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(b.front, flush);
    lv_display_set_theme(b.front, lv_theme_front_alloc(b.front));
    b.back = lv_display_create(160, 80);
    lv_display_set_color_format(b.back, LV_COLOR_FORMAT_L8);
    lv_display_set_buffers(
        b.back, b.back_buf.data(), nullptr, static_cast<uint32_t>(b.back_buf.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(b.back, flush);
    lv_display_set_theme(b.back, lv_theme_back_alloc(b.back));
    b.gui.displays[GuiDisplayIdFront].lv_display = b.front;
    b.gui.displays[GuiDisplayIdBack].lv_display = b.back;
    gui_layers_init(&b.gui);
    return b;
}

Menu* menu_build(Bench& b) {
    Widget* root = gui_layer_get_root_widget(gui_get_layer(&b.gui, GuiLayerIdMain), GuiDisplayIdBack);
    Menu* menu = menu_alloc(root);
    char label[16];
    for(uint32_t i = 0; i < row_count; i++) {
        snprintf(label, sizeof(label), "Setting %lu", static_cast<unsigned long>(i + 1));
        menu_add_item(menu, label, i % 2 ? "On" : nullptr, icon_path, i, nullptr, nullptr);
    }
    return menu;
}

Menu* menu() {
    Bench& b = bench();
    if(!b.menu) {
        b.menu = menu_build(b);
        lv_refr_now(b.back);
    }
    return b.menu;
}

/* Back to the top row, rendered: the start of a pass. */
__attribute__((noinline)) void menu_to_top() {
    menu_set_selected_item_index(menu(), 0);
    lv_refr_now(bench().back);
}

__attribute__((noinline)) void menu_step() {
    static const InputEvent up = {InputKeyUp, InputTypeShort, 0};
    Bench& b = bench();
    if(!gui_dispatch_input(&b.gui, &up)) abort();
    clock_ms += 8; // the GUI's tick between two renders
    lv_refr_now(b.back);
}

/* One pass: from the top row to the bottom one, 49 steps. */
__attribute__((noinline)) void bench_menu_pass() {
    for(uint32_t i = 1; i < row_count; i++) menu_step();
}

void BM_MenuUpStep(benchmark::State& state) {
    menu_to_top();
    for(auto _ : state) {
        if(menu_get_selected_item_index(menu()) == row_count - 1) {
            state.PauseTiming();
            menu_to_top();
            state.ResumeTiming();
        }
        menu_step();
    }
}
BENCHMARK(BM_MenuUpStep);

void BM_MenuBuild50Rows(benchmark::State& state) {
    Bench& b = bench();
    if(b.menu) { // only the menu being built on the display
        menu_free(b.menu);
        b.menu = nullptr;
    }
    for(auto _ : state) {
        Menu* built = menu_build(b);
        lv_refr_now(b.back);
        state.PauseTiming();
        menu_free(built);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MenuBuild50Rows);

} // namespace

int main(int argc, char** argv) {
    for(int i = 1; i < argc; i++) {
        if(strncmp(argv[i], "--passes=", 9) == 0) {
            int passes = atoi(argv[i] + 9);
            for(int p = 0; p < passes; p++) {
                menu_to_top();
                bench_menu_pass();
                if(menu_get_selected_item_index(menu()) != row_count - 1) abort();
            }
            printf("%d passes of %lu steps\n", passes, static_cast<unsigned long>(row_count - 1));
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
