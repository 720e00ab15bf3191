// Shared body of the image decoder fuzzers: the input is a file on an in-memory drive; a decoded image is
// also drawn, so that the pixel readers see whatever header the decoder accepted.
#pragma once

#include <cstring>
#include <vector>

#include "lvgl.h"

namespace fuzz_lvgl {

inline std::vector<uint8_t> & file()
{
    static std::vector<uint8_t> f;
    return f;
}

struct Cursor {
    uint32_t pos;
};

inline void setup()
{
    // LVGL and the drive are set up on the first input only and then serve the whole process. The
    // driver struct is static because LVGL keeps a pointer to it after registration.
    static bool done = false;
    if(done) return;
    done = true;
    lv_init();
    static lv_fs_drv_t drv;
    lv_fs_drv_init(&drv);
    drv.letter = 'M';
    drv.open_cb = [](lv_fs_drv_t *, const char *, lv_fs_mode_t) -> void * { return new Cursor{0}; };
    drv.close_cb = [](lv_fs_drv_t *, void * f) {
        delete static_cast<Cursor *>(f);
        return LV_FS_RES_OK;
    };
    drv.read_cb = [](lv_fs_drv_t *, void * fp, void * buf, uint32_t btr, uint32_t * br) {
        auto * c = static_cast<Cursor *>(fp);
        // A read past the end is cut short and still returns OK, so the caller learns of it from
        // br alone: with 10 bytes left, a request for 16 gives 10, the next gives 0. As pos grows
        // only by n, it can't pass the file size and the subtraction can't wrap.
        uint32_t n = (uint32_t)std::min<size_t>(btr, file().size() - c->pos);
        if(n) memcpy(buf, file().data() + c->pos, n);
        c->pos += n;
        *br = n;
        return LV_FS_RES_OK;
    };
    lv_fs_drv_register(&drv);
}

inline void run(const uint8_t * data, size_t size, const char * path)
{
    setup();
    file().assign(data, data + size);
    // Every input reuses one path, so an image cached from the previous input could be served in
    // place of the new bytes.
    lv_image_cache_drop(nullptr);
    lv_image_decoder_dsc_t dsc;
    if(lv_image_decoder_open(&dsc, path, nullptr) == LV_RESULT_OK) {
        static uint8_t px[16 * 16 * 4];
        lv_draw_buf_t buf;
        // The stride is 16 pixels of 4 bytes, 64 in all.
        lv_draw_buf_init(&buf, 16, 16, LV_COLOR_FORMAT_ARGB8888, 64, px, sizeof(px));
        lv_layer_t layer{};
        layer.draw_buf = &buf;
        layer.buf_area = {0, 0, 15, 15};
        layer._clip_area = layer.buf_area;
        layer.color_format = LV_COLOR_FORMAT_ARGB8888;
        lv_draw_image_dsc_t d;
        lv_draw_image_dsc_init(&d);
        d.src = dsc.decoded;
        // Area ends are inclusive: a 20 pixel wide image spans -2 to 17, overhanging the 0 to 15
        // layer on both sides, so clipping runs too.
        lv_area_t a = {-2, -2, (int32_t)dsc.header.w - 3, (int32_t)dsc.header.h - 3};
        lv_draw_image(&layer, &d, &a);
        lv_image_decoder_close(&dsc);
    }
}

}  // namespace fuzz_lvgl
