/*
 * Supplies the global state that the tests run on: a hand-driven clock, displays that render into
 * plain memory, drive M backed by a map, and a comparison with stored PNG pictures. SetUp starts
 * LVGL and connects clock and drive; a test then makes a display, changes objects and calls
 * advance, which lets timers draw and end in flush_cb. Clock and file map are shared by all tests,
 * so SetUp puts both back to a known start. matches_golden reads the display's buffer directly, so
 * a test must advance past a refresh before calling it.
 */
#include "lvgl_test_env.hpp"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "lv_compat_png.h"

namespace lvtest {

uint32_t LvglTest::now = 0;

static uint32_t test_tick() { return LvglTest::now; }

static void flush_cb(lv_display_t * disp, const lv_area_t * area, uint8_t *)
{
    auto * d = static_cast<TestDisplay *>(lv_display_get_user_data(disp));
    d->flushes++;
    // Copied by value, because the area is only lent to the callback for this call.
    d->last_area = *area;
    // Without this LVGL would regard the buffer as still being sent and wait before the next
    // frame.
    lv_display_flush_ready(disp);
}

void LvglTest::SetUp()
{
    now = 1000;
    lv_init();
    lv_tick_set_cb(test_tick);
    // The map outlives each test, so files left by the previous one must go.
    mem_files().clear();
    // Must follow lv_init, which sets up the driver list.
    register_mem_drive();
}

// Runs before the fixture's members are destroyed, so display buffers still exist while LVGL shuts
// down.
void LvglTest::TearDown() { lv_deinit(); }

std::unique_ptr<TestDisplay> LvglTest::make_display(int32_t w, int32_t h, lv_color_format_t cf)
{
    auto d = std::make_unique<TestDisplay>();
    d->w = w;
    d->h = h;
    d->cf = cf;
    // stride() reads w and cf, so both must be set first: 160x80 in L8 gives 12800 bytes.
    d->buf.assign(d->stride() * (size_t)h, 0);
    d->disp = lv_display_create(w, h);
    lv_display_set_color_format(d->disp, cf);
    // Direct mode keeps the whole frame in this one buffer, so pixels outside the redrawn area
    // stay valid for matches_golden.
    lv_display_set_buffers(d->disp, d->buf.data(), nullptr, (uint32_t)d->buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(d->disp, flush_cb);
    // A raw pointer: the caller must keep the returned object for as long as the display can
    // flush.
    lv_display_set_user_data(d->disp, d.get());
    return d;
}

void LvglTest::advance(uint32_t ms)
{
    for(uint32_t i = 0; i < ms; i++) {
        now++;
        lv_timer_handler();
    }
}

/* ---- in-memory drive ---- */
std::map<std::string, std::vector<uint8_t>> & mem_files()
{
    static std::map<std::string, std::vector<uint8_t>> files;
    return files;
}

struct MemFile {
    // Points into the map. Adding other files keeps it valid; erasing this one does not.
    std::vector<uint8_t> * data;
    uint32_t pos;
};

static void * mem_open(lv_fs_drv_t *, const char * path, lv_fs_mode_t)
{
    auto it = mem_files().find(path);
    if(it == mem_files().end()) return nullptr;
    return new MemFile{&it->second, 0};
}
static lv_fs_res_t mem_close(lv_fs_drv_t *, void * f)
{
    delete static_cast<MemFile *>(f);
    return LV_FS_RES_OK;
}
static lv_fs_res_t mem_read(lv_fs_drv_t *, void * fp, void * buf, uint32_t btr, uint32_t * br)
{
    auto * f = static_cast<MemFile *>(fp);
    // mem_seek keeps pos within the size, so this cannot wrap. With 100 bytes and pos 96, asking
    // for 12 gives 4; at the end it gives 0 and still OK.
    uint32_t n = std::min<uint32_t>(btr, (uint32_t)f->data->size() - f->pos);
    memcpy(buf, f->data->data() + f->pos, n);
    f->pos += n;
    *br = n;
    return LV_FS_RES_OK;
}
static lv_fs_res_t mem_seek(lv_fs_drv_t *, void * fp, uint32_t pos, lv_fs_whence_t whence)
{
    auto * f = static_cast<MemFile *>(fp);
    uint32_t base = whence == LV_FS_SEEK_SET ? 0 : whence == LV_FS_SEEK_CUR ? f->pos : (uint32_t)f->data->size();
    f->pos = std::min<uint32_t>(base + pos, (uint32_t)f->data->size());
    return LV_FS_RES_OK;
}
static lv_fs_res_t mem_tell(lv_fs_drv_t *, void * fp, uint32_t * pos)
{
    *pos = static_cast<MemFile *>(fp)->pos;
    return LV_FS_RES_OK;
}

void register_mem_drive()
{
    // Static, as LVGL keeps the pointer after registration.
    static lv_fs_drv_t drv;
    lv_fs_drv_init(&drv);
    drv.letter = 'M';
    drv.open_cb = mem_open;
    drv.close_cb = mem_close;
    drv.read_cb = mem_read;
    drv.seek_cb = mem_seek;
    drv.tell_cb = mem_tell;
    lv_fs_drv_register(&drv);
}

/* ---- reference pictures ---- */
static bool decode(const std::vector<uint8_t> & png, std::vector<uint8_t> & out, uint32_t & w, uint32_t & h)
{
    spng_ctx * ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    struct spng_ihdr ihdr;
    size_t size = 0;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if(ok) {
        out.resize(size);
        ok = spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0) == 0;
        w = ihdr.width;
        h = ihdr.height;
    }
    spng_ctx_free(ctx);
    return ok;
}

::testing::AssertionResult matches_golden(const std::string & name, const TestDisplay & d)
{
    return matches_golden(LVGL_COMPAT_GOLDEN_DIR, name, d);
}

::testing::AssertionResult matches_golden(const std::string & dir, const std::string & name, const TestDisplay & d)
{
    // Small displays are scaled up further so that the pictures can be looked at.
    uint32_t scale = d.w <= 100 ? 8 : 4;
    size_t len = 0;
    uint8_t * png = lv_compat_png_encode(d.buf.data(), (uint32_t)d.w, (uint32_t)d.h, d.stride(), d.cf, scale, &len);
    if(!png) return ::testing::AssertionFailure() << "cannot encode " << name;
    std::vector<uint8_t> actual(png, png + len);
    free(png);
    std::string path = dir + "/" + name + ".png";
    const char * update = getenv("PLUMO_UPDATE_GOLDEN");
    if(update && strcmp(update, "1") == 0) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(actual.data()), (long)actual.size());
        return ::testing::AssertionSuccess();
    }
    std::ifstream in(path, std::ios::binary);
    if(!in) return ::testing::AssertionFailure() << "no reference picture " << path << " (PLUMO_UPDATE_GOLDEN=1 makes it)";
    std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> pa, pe;
    uint32_t wa, ha, we, he;
    // Pixels are compared, not file bytes, so a different compression of the same picture passes.
    if(!decode(actual, pa, wa, ha) || !decode(expected, pe, we, he))
        return ::testing::AssertionFailure() << "cannot decode pictures of " << name;
    // Equal sizes also keep the index into pe in range below.
    if(wa != we || ha != he) return ::testing::AssertionFailure() << name << ": size differs";
    size_t diff = 0;
    for(size_t i = 0; i < pa.size(); i += 4)
        if(memcmp(&pa[i], &pe[i], 4) != 0) diff++;
    if(diff == 0) return ::testing::AssertionSuccess();
    std::string out = name + ".actual.png";
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(actual.data()), (long)actual.size());
    // A display pixel covers scale x scale picture pixels: at scale 4, 48 differing ones are
    // reported as 3.
    return ::testing::AssertionFailure() << name << ": " << diff / (scale * scale) << " pixels differ; see " << out;
}

}  // namespace lvtest
