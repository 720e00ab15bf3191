// Small test pictures in each image format, as descriptors, ".bin" files and PNG files.
#pragma once

#include <cstring>
#include <vector>

#include "lv_compat_png.h"
#include "lvgl.h"

namespace lvtest {

// dsc.data points into data, so the picture lives only as long as this object. Moving it keeps the
// pointer valid; a copy's descriptor would still point at the source's bytes.
struct TestImage {
    lv_image_dsc_t dsc{};
    std::vector<uint8_t> data;
};

// An 8x8 picture: red grows to the right, green downwards; alpha formats fade along the diagonal.
inline TestImage make_image(lv_color_format_t cf, int32_t w = 8, int32_t h = 8)
{
    TestImage t;
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    uint32_t pal = (uint32_t)LV_COLOR_INDEXED_PALETTE_SIZE(cf);
    // The palette comes first, 4 bytes an entry: with 16 entries the rows start at byte 64.
    // Formats without a palette start at 0.
    t.data.assign(pal * 4 + stride * (uint32_t)h, 0);
    for(uint32_t i = 0; i < pal; i++) {
        // With 16 entries, entry 1 has red 17 and green 238. The loop is skipped when there is no
        // palette, so pal - 1 is not zero here.
        lv_color32_t c = lv_color32_make((uint8_t)(i * 255 / (pal - 1)), (uint8_t)(255 - i * 255 / (pal - 1)), 200, 255);
        if(cf == LV_COLOR_FORMAT_I1 && i == 0) c = lv_color32_make(0, 0, 0, 0);
        memcpy(&t.data[i * 4], &c, 4);
    }
    uint32_t bpp = lv_color_format_get_bpp(cf);
    for(int32_t y = 0; y < h; y++) {
        uint8_t * row = &t.data[pal * 4 + stride * (uint32_t)y];
        for(int32_t x = 0; x < w; x++) {
            // Width and height must be at least 2 because of these divisions. In 8 columns, x = 3
            // gives red 109.
            uint8_t r = (uint8_t)(x * 255 / (w - 1)), g = (uint8_t)(y * 255 / (h - 1)), b = 96;
            uint8_t a = (uint8_t)((x + y) * 255 / (w + h - 2));
            if(LV_COLOR_FORMAT_IS_INDEXED(cf) || LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf)) {
                uint32_t maxv = (1u << bpp) - 1;
                // Alpha is scaled to the depth: 128 at 4 bits becomes 7. Indices wrap round the
                // palette: x = 5, y = 4 gives 17 % 16 = 1.
                uint32_t v = LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf) ? a * maxv / 255 : (uint32_t)((x + y * 3) % (int32_t)(maxv + 1));
                if(cf == LV_COLOR_FORMAT_I1) v = (uint32_t)((x ^ y) & 1);
                uint32_t bit = (uint32_t)x * bpp;
                // The leftmost pixel takes the highest bits: at 4 bits x = 0 shifts by 4 and x = 1
                // by 0. The OR relies on the zero fill above.
                row[bit >> 3] = (uint8_t)(row[bit >> 3] | (v << (8 - bpp - (bit & 7))));
                continue;
            }
            switch(cf) {
                case LV_COLOR_FORMAT_L8: row[x] = (uint8_t)((r + g) / 2); break;
                case LV_COLOR_FORMAT_RGB565: {
                    uint16_t v = lv_color_to_u16(lv_color_make(r, g, b));
                    row[x * 2] = (uint8_t)v;
                    row[x * 2 + 1] = (uint8_t)(v >> 8);
                    break;
                }
                case LV_COLOR_FORMAT_RGB888: row[x * 3] = b; row[x * 3 + 1] = g; row[x * 3 + 2] = r; break;
                case LV_COLOR_FORMAT_ARGB8888:
                    row[x * 4] = b; row[x * 4 + 1] = g; row[x * 4 + 2] = r; row[x * 4 + 3] = a;
                    break;
                default: break;
            }
        }
    }
    t.dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    t.dsc.header.cf = cf;
    t.dsc.header.w = (uint32_t)w;
    t.dsc.header.h = (uint32_t)h;
    t.dsc.header.stride = stride;
    // Set last, once the vector no longer grows.
    t.dsc.data = t.data.data();
    t.dsc.data_size = (uint32_t)t.data.size();
    return t;
}

// The ".bin" file of a descriptor: the 12-byte header, then palette and rows.
inline std::vector<uint8_t> bin_file(const TestImage & t)
{
    std::vector<uint8_t> f(sizeof(lv_image_header_t));
    memcpy(f.data(), &t.dsc.header, sizeof(lv_image_header_t));
    f.insert(f.end(), t.data.begin(), t.data.end());
    return f;
}

// Expects an ARGB8888 picture. Scale 1 keeps one file pixel per source pixel, so decoding can be
// compared with the source.
inline std::vector<uint8_t> png_file(const TestImage & argb)
{
    size_t len = 0;
    uint8_t * p = lv_compat_png_encode(argb.data.data(), argb.dsc.header.w, argb.dsc.header.h, argb.dsc.header.stride,
                                       LV_COLOR_FORMAT_ARGB8888, 1, &len);
    std::vector<uint8_t> v(p, p + len);
    free(p);
    return v;
}

}  // namespace lvtest
