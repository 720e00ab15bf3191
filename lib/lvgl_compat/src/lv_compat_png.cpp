// PNG pictures of frame buffers (libspng).
#include "../lv_compat_png.h"

#include <spng.h>

#include <cstdio>
#include <vector>

// Enlarges the picture into a tightly packed copy, then has libspng encode that in memory. Null
// comes back for an empty picture, a zero scale, another colour format or a failed encoding.
uint8_t * lv_compat_png_encode(const uint8_t * buf, uint32_t w, uint32_t h, uint32_t stride, lv_color_format_t cf,
                               uint32_t scale, size_t * out_len)
{
    *out_len = 0;
    if(!buf || w == 0 || h == 0 || scale == 0) return nullptr;
    uint32_t ch = cf == LV_COLOR_FORMAT_L8 ? 1 : cf == LV_COLOR_FORMAT_RGB888 ? 3 : cf == LV_COLOR_FORMAT_ARGB8888 ? 4 : 0;
    if(ch == 0) return nullptr;
    uint32_t ow = w * scale, oh = h * scale;
    std::vector<uint8_t> img((size_t)ow * oh * ch);
    for(uint32_t y = 0; y < oh; y++) {
        // The division repeats source rows: at scale 3, output rows 0 to 2 read row 0 and row 3
        // reads row 1. stride counts bytes, so padded rows work.
        const uint8_t * src = buf + (size_t)(y / scale) * stride;
        uint8_t * dst = &img[(size_t)y * ow * ch];
        for(uint32_t x = 0; x < ow; x++, dst += ch) {
            const uint8_t * p = src + (size_t)(x / scale) * ch;
            if(ch == 1) dst[0] = p[0];
            else {
                dst[0] = p[2];  // stored B, G, R(, A)
                dst[1] = p[1];
                dst[2] = p[0];
                if(ch == 4) dst[3] = p[3];
            }
        }
    }
    spng_ctx * ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if(!ctx) return nullptr;
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    struct spng_ihdr ihdr = {};
    ihdr.width = ow;
    ihdr.height = oh;
    ihdr.bit_depth = 8;
    ihdr.color_type = ch == 1 ? SPNG_COLOR_TYPE_GRAYSCALE : ch == 3 ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    uint8_t * out = nullptr;
    // SPNG_FMT_PNG says the pixels already have the header's layout; finalizing writes the closing
    // chunk.
    if(spng_encode_image(ctx, img.data(), img.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        int err = 0;
        // libspng hands this buffer over to the caller, so it outlives the context freed below.
        out = static_cast<uint8_t *>(spng_get_png_buffer(ctx, out_len, &err));
        if(err) out = nullptr;
    }
    spng_ctx_free(ctx);
    return out;
}

bool lv_compat_png_write(const char * path, const uint8_t * buf, uint32_t w, uint32_t h, uint32_t stride,
                         lv_color_format_t cf, uint32_t scale)
{
    size_t len = 0;
    uint8_t * png = lv_compat_png_encode(buf, w, h, stride, cf, scale, &len);
    if(!png) return false;
    FILE * f = fopen(path, "wb");
    bool ok = f && fwrite(png, 1, len, f) == len;
    // fclose stands first so that the file is closed even after a short write; a failure while
    // flushing also gives false.
    if(f) ok = fclose(f) == 0 && ok;
    free(png);
    return ok;
}
