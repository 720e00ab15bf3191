// The software renderer: pixel blending into every target format, rectangles with gradients, borders and
// rounded corners, text, images, lines, and layers for opacity, blend modes and clipped corners.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lv_internal.hpp"

using lvc::attr;

/* ---- draw buffers ---- */
static uint32_t palette_bytes(lv_color_format_t cf) { return (uint32_t)LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4; }

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf)
{
    // Rounds up to whole bytes and adds no further alignment: 10 pixels at 1 bit give (10 + 7) >>
    // 3 = 2 bytes, at 24 bits 247 >> 3 = 30.
    return (w * lv_color_format_get_bpp(cf) + 7) >> 3;
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t * b, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void * data, uint32_t data_size)
{
    // A stride of 0 asks for tightly packed rows; a caller with padded rows has to pass its own.
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    memset(b, 0, sizeof(*b));
    b->header.magic = LV_IMAGE_HEADER_MAGIC;
    b->header.cf = cf;
    // The header takes 16 bits for each size and for the stride, so a width of 65536 would be
    // stored as 0.
    b->header.w = w & 0xFFFF;
    b->header.h = h & 0xFFFF;
    b->header.stride = stride & 0xFFFF;
    b->data = static_cast<uint8_t *>(data);
    b->data_size = data_size;
    return LV_RESULT_OK;
}

lv_draw_buf_t * lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride)
{
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    // The palette of an indexed format lies in front of the pixels in the same block, which is why
    // lv_draw_buf_goto_xy skips it. Other formats add 0 bytes here.
    uint32_t size = stride * h + palette_bytes(cf);
    auto * b = static_cast<lv_draw_buf_t *>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    lv_draw_buf_init(b, w, h, cf, stride, lv_malloc_zeroed(size), size);
    // These fields must be set after lv_draw_buf_init, which zeroes the whole struct. The
    // allocated flag is what tells lv_draw_buf_destroy to free the pixels as well.
    b->unaligned_data = b->data;
    b->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return b;
}

void lv_draw_buf_destroy(lv_draw_buf_t * b)
{
    if(!b) return;
    // Without the flag the pixels belong to somebody else and are left alone. The struct itself is
    // freed either way, so it must have come from lv_malloc and not from the stack.
    if(b->header.flags & LV_IMAGE_FLAGS_ALLOCATED) lv_free(b->unaligned_data);
    lv_free(b);
}

void * lv_draw_buf_goto_xy(const lv_draw_buf_t * b, uint32_t x, uint32_t y)
{
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    // Palette first, then whole rows, then the byte holding pixel x. Below 8 bits per pixel that
    // byte is shared: x = 10 at 1 bit gives byte 1 and the caller has to pick the bit. Coordinates
    // are not checked against the size.
    uint8_t * p = b->data + palette_bytes(cf) + (size_t)b->header.stride * y;
    return p + ((x * lv_color_format_get_bpp(cf)) >> 3);
}

void lv_draw_buf_clear(lv_draw_buf_t * b, const lv_area_t * a)
{
    // Areas include their last pixel, hence the -1. A null area means the whole buffer, and a
    // given one is cut to it, so the loops below stay inside the pixels.
    lv_area_t full = {0, 0, (int32_t)b->header.w - 1, (int32_t)b->header.h - 1};
    lv_area_t r;
    if(!lv_area_intersect(&r, a ? a : &full, &full)) return;
    uint32_t bpp = lv_color_format_get_bpp((lv_color_format_t)b->header.cf);
    // Pixels share bytes here, so the horizontal limits are ignored and whole rows are zeroed. The
    // palette keeps its colours because goto_xy starts behind it.
    if(bpp < 8) {
        for(int32_t y = r.y1; y <= r.y2; y++)
            memset(static_cast<uint8_t *>(lv_draw_buf_goto_xy(b, 0, (uint32_t)y)), 0, b->header.stride);
        return;
    }
    for(int32_t y = r.y1; y <= r.y2; y++)
        memset(lv_draw_buf_goto_xy(b, (uint32_t)r.x1, (uint32_t)y), 0, (size_t)lv_area_get_width(&r) * (bpp / 8));
}

/* ---- descriptors ---- */
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t * d)
{
    // Whatever is not set below stays zero: radius, border width, and also the opacity of both
    // gradient stops. A caller that turns on a gradient by hand must set the stop opacities too,
    // or the fill comes out transparent.
    memset(d, 0, sizeof(*d));
    d->bg_color = lv_color_white();
    d->bg_grad.stops[0].color = lv_color_white();
    d->bg_grad.stops[1].color = lv_color_black();
    // Stop positions run from 0 to 255 over the length of the gradient, so the default stops span
    // nearly all of it.
    d->bg_grad.stops[1].frac = 0xFF;
    d->bg_grad.stops_count = 2;
    d->border_color = lv_color_black();
    d->bg_opa = LV_OPA_COVER;
    d->border_opa = LV_OPA_COVER;
    d->border_side = LV_BORDER_SIDE_FULL;
    d->opa = LV_OPA_COVER;
    d->base.dsc_size = sizeof(*d);
}
void lv_draw_line_dsc_init(lv_draw_line_dsc_t * d)
{
    memset(d, 0, sizeof(*d));
    d->width = 1;
    d->opa = LV_OPA_COVER;
    d->color = lv_color_black();
    d->base.dsc_size = sizeof(*d);
}
void lv_draw_label_dsc_init(lv_draw_label_dsc_t * d)
{
    memset(d, 0, sizeof(*d));
    d->opa = LV_OPA_COVER;
    d->color = lv_color_black();
    d->align = LV_TEXT_ALIGN_LEFT;
    d->base.dsc_size = sizeof(*d);
}
void lv_draw_image_dsc_init(lv_draw_image_dsc_t * d)
{
    memset(d, 0, sizeof(*d));
    d->recolor = lv_color_black();
    d->opa = LV_OPA_COVER;
    // Scales are in 1/256 steps, so this value is the original size, not a zero scale.
    d->scale_x = LV_SCALE_NONE;
    d->scale_y = LV_SCALE_NONE;
    d->antialias = 1;
    // x2 below x1 makes this an empty area of width 0.
    d->image_area = {0, 0, -1, -1};
    d->base.dsc_size = sizeof(*d);
}

/* ---- blending ---- */
namespace {
// Meant for products of two 8-bit values: up to 255 * 255 the quotient fits the returned byte.
inline uint8_t div255(uint32_t v) { return (uint8_t)LV_UDIV255(v); }
// The two weights add up to 255, so the sum cannot overflow. With s = 200, d = 100 and a = 128 it
// is (25600 + 12700) / 255 = 150.
inline uint8_t mix8(uint8_t s, uint8_t d, uint8_t a) { return div255((uint32_t)s * a + (uint32_t)d * (255u - a)); }

// Combines source and target channel before alpha is applied; the result then takes the place of
// the source colour. The sums are done in int and clamped, so 200 + 100 gives 255 instead of
// wrapping to 44. The default branch returns the source, which is how normal mode passes through.
inline uint8_t blend_ch(uint8_t s, uint8_t d, lv_blend_mode_t m)
{
    switch(m) {
        case LV_BLEND_MODE_ADDITIVE: return (uint8_t)LV_MIN(255, s + d);
        case LV_BLEND_MODE_SUBTRACTIVE: return (uint8_t)LV_MAX(0, d - s);
        case LV_BLEND_MODE_MULTIPLY: return (uint8_t)((s * d) >> 8);
        case LV_BLEND_MODE_DIFFERENCE: return (uint8_t)LV_ABS(d - s);
        default: return s;
    }
}

// One row of pixels into the layer at absolute (x, y): colours from `src` or `solid`, alpha from the colour,
// `opa` and the optional coverage `mask`.
struct Row {
    // When set, this wins over the solid colour and must hold one entry per pixel of the row.
    const lv_color32_t * src;
    lv_color32_t solid;
    uint8_t opa;
    // Indexed from the first pixel of the row, not from the layer's edge. Null means full
    // coverage.
    const uint8_t * mask;
    lv_blend_mode_t mode;
};

// Works out the final alpha of each pixel and hands only visible ones to the format-specific
// writer. A colour alpha of 255 with opa 128 gives 127, and a mask value of 128 then brings it to
// 127 * 128 / 255 = 63.
template <typename Put>
inline void blend_loop(int32_t len, const Row & r, Put put)
{
    for(int32_t i = 0; i < len; i++) {
        lv_color32_t c = r.src ? r.src[i] : r.solid;
        uint32_t a = c.alpha;
        // Full opacity skips the shift, which would otherwise turn 255 into 255 * 255 >> 8 = 254.
        if(r.opa != 255) a = (a * r.opa) >> 8;
        if(r.mask) a = div255(a * r.mask[i]);
        // Besides saving work, this guarantees an alpha of at least 1 in the writers, which the
        // division in the ARGB8888 case depends on.
        if(a == 0) continue;
        put(i, c, (uint8_t)a);
    }
}

// The one place where pixels reach a layer; rectangles, lines, letters, images and composited
// layers all end here. It does no clipping of its own, so callers must pass a span that lies
// inside the layer's buffer.
void blend_row(lv_layer_t * layer, int32_t x, int32_t y, int32_t len, const Row & r)
{
    if(len <= 0 || r.opa <= LV_OPA_MIN) return;
    lv_draw_buf_t * b = layer->draw_buf;
    // Drawing coordinates are absolute, while the buffer may cover only part of the screen, so the
    // origin of the buffer area is subtracted first.
    auto * p = static_cast<uint8_t *>(
        lv_draw_buf_goto_xy(b, (uint32_t)(x - layer->buf_area.x1), (uint32_t)(y - layer->buf_area.y1)));
    const lv_blend_mode_t m = r.mode;
    switch((lv_color_format_t)b->header.cf) {
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888: {
            // Both formats store blue, green, red in this order and differ only in the step from
            // pixel to pixel.
            const int px = b->header.cf == LV_COLOR_FORMAT_RGB888 ? 3 : 4;
            // With one opaque colour, no mask and normal mode the target need not be read, so
            // plain fills take this short way.
            if(!r.src && !r.mask && r.opa == 255 && r.solid.alpha == 255 && m == LV_BLEND_MODE_NORMAL) {
                for(int32_t i = 0; i < len; i++, p += px) {
                    p[0] = r.solid.blue;
                    p[1] = r.solid.green;
                    p[2] = r.solid.red;
                    if(px == 4) p[3] = 0xFF;
                }
                return;
            }
            blend_loop(len, r, [&](int32_t i, lv_color32_t c, uint8_t a) {
                uint8_t * d = p + i * px;
                // The blend mode works on the old target value, so it has to run before the bytes
                // are overwritten below.
                if(m != LV_BLEND_MODE_NORMAL) {
                    c.blue = blend_ch(c.blue, d[0], m);
                    c.green = blend_ch(c.green, d[1], m);
                    c.red = blend_ch(c.red, d[2], m);
                }
                // Alpha values from LV_OPA_MAX up count as fully opaque and skip the mixing.
                if(a >= LV_OPA_MAX) {
                    d[0] = c.blue;
                    d[1] = c.green;
                    d[2] = c.red;
                }
                else {
                    d[0] = mix8(c.blue, d[0], a);
                    d[1] = mix8(c.green, d[1], a);
                    d[2] = mix8(c.red, d[2], a);
                }
                // The unused fourth byte is kept at full, so the buffer also reads as opaque if it
                // is taken as ARGB.
                if(px == 4) d[3] = 0xFF;
            });
            return;
        }
        case LV_COLOR_FORMAT_L8: {
            if(!r.src && !r.mask && r.opa == 255 && r.solid.alpha == 255 && m == LV_BLEND_MODE_NORMAL) {
                memset(p, lv_color32_luminance(r.solid), (size_t)len);
                return;
            }
            // Luminance of the solid colour is worked out once per row; only rows with their own
            // pixel colours pay for it per pixel.
            const uint8_t solid_l = lv_color32_luminance(r.solid);
            blend_loop(len, r, [&](int32_t i, lv_color32_t c, uint8_t a) {
                uint8_t l = r.src ? lv_color32_luminance(c) : solid_l;
                if(m != LV_BLEND_MODE_NORMAL) l = blend_ch(l, p[i], m);
                p[i] = a >= LV_OPA_MAX ? l : mix8(l, p[i], a);
            });
            return;
        }
        case LV_COLOR_FORMAT_ARGB8888:
            blend_loop(len, r, [&](int32_t i, lv_color32_t c, uint8_t a) {
                uint8_t * d = p + i * 4;
                // An untouched pixel takes the source colour as it is, together with its alpha.
                // Its stored black is not a real colour and is kept out of the result.
                if(a >= LV_OPA_MAX || d[3] == 0) {
                    d[0] = c.blue;
                    d[1] = c.green;
                    d[2] = c.red;
                    d[3] = a >= LV_OPA_MAX ? 255 : a;
                    return;
                }
                // Source over target with straight, not premultiplied, colours. The target keeps
                // the share that the source lets through: alpha 128 over alpha 128 gives da = 63
                // and oa = 191. Channels 200 over 100 then become (200 * 128 + 100 * 63) / 191 =
                // 167.
                uint32_t da = div255((uint32_t)d[3] * (255u - a));
                uint32_t oa = a + da;
                d[0] = (uint8_t)((c.blue * a + d[0] * da) / oa);
                d[1] = (uint8_t)((c.green * a + d[1] * da) / oa);
                d[2] = (uint8_t)((c.red * a + d[2] * da) / oa);
                d[3] = (uint8_t)oa;
            });
            return;
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
            blend_loop(len, r, [&](int32_t i, lv_color32_t c, uint8_t a) {
                uint8_t * d = p + i * 4;
                // The target already contains its alpha, so only the source is multiplied by a and
                // the target is scaled by what remains. No division is needed, and each sum stays
                // within 255.
                d[0] = (uint8_t)(div255((uint32_t)c.blue * a) + div255((uint32_t)d[0] * (255u - a)));
                d[1] = (uint8_t)(div255((uint32_t)c.green * a) + div255((uint32_t)d[1] * (255u - a)));
                d[2] = (uint8_t)(div255((uint32_t)c.red * a) + div255((uint32_t)d[2] * (255u - a)));
                d[3] = (uint8_t)(a + div255((uint32_t)d[3] * (255u - a)));
            });
            return;
        case LV_COLOR_FORMAT_RGB565: {
            auto * d16 = reinterpret_cast<uint16_t *>(p);
            blend_loop(len, r, [&](int32_t i, lv_color32_t c, uint8_t a) {
                uint16_t v = d16[i];
                // Spreads 5 and 6 bits over the full 0..255 range, so that 31 and 63 both become
                // 255 and white stays white; 16 of 31 becomes 131. Mixing is done at 8 bits and
                // packed again afterwards.
                uint8_t dr = (uint8_t)(((v >> 11) & 0x1F) * 255 / 31), dg = (uint8_t)(((v >> 5) & 0x3F) * 255 / 63),
                        db = (uint8_t)((v & 0x1F) * 255 / 31);
                // No test for the mode is needed, as blend_ch returns the source colour in normal
                // mode.
                lv_color_t o = lv_color_make(mix8(blend_ch(c.red, dr, m), dr, a), mix8(blend_ch(c.green, dg, m), dg, a),
                                             mix8(blend_ch(c.blue, db, m), db, a));
                d16[i] = lv_color_to_u16(o);
            });
            return;
        }
        default: return;  // drawing into indexed or alpha-only buffers is not supported
    }
}

inline lv_color32_t c32(lv_color_t c, lv_opa_t a) { return lv_color32_make(c.red, c.green, c.blue, a); }

// Coverage (0..255) of pixel (x, y) by a rectangle with rounded corners of radius r.
uint8_t rr_cov(const lv_area_t & a, int32_t r, int32_t x, int32_t y)
{
    // Outside means no coverage. This also lets draw_border ask about the inner rectangle for any
    // pixel of the row.
    if(x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) return 0;
    if(r <= 0) return 255;
    float cx, cy;
    // Only the four corner squares of side r need a distance. The right edge lies at x2 + 1
    // because x2 is still covered: for columns 0..9 and r = 4 the circle centres are at 4 and 6,
    // and columns 4 and 5 are full.
    if(x < a.x1 + r) cx = (float)(a.x1 + r);
    else if(x > a.x2 - r) cx = (float)(a.x2 + 1 - r);
    else return 255;
    if(y < a.y1 + r) cy = (float)(a.y1 + r);
    else if(y > a.y2 - r) cy = (float)(a.y2 + 1 - r);
    else return 255;
    // Measured from the pixel's centre, hence the half pixel.
    float dx = (float)x + 0.5f - cx, dy = (float)y + 0.5f - cy;
    // A ramp one pixel wide across the arc: a centre exactly on it is half covered. For r = 4 at
    // the top-left corner, pixel (0, 0) is 4.95 away and gets 0, while pixel (1, 0) is 4.30 away
    // and gets about 0.2, or 51.
    float cov = (float)r - std::sqrt(dx * dx + dy * dy) + 0.5f;
    if(cov <= 0) return 0;
    if(cov >= 1) return 255;
    return (uint8_t)(cov * 255.0f + 0.5f);
}

int32_t clamp_radius(const lv_area_t & a, int32_t r)
{
    // Half the shorter side is the limit, so a 20 by 10 area with radius 50 gets 5. Larger values
    // would make opposite corners overlap, and rr_cov, which tests left and top first, would pick
    // the wrong centre.
    int32_t s = LV_MIN(lv_area_get_width(&a), lv_area_get_height(&a)) / 2;
    return LV_MAX(0, LV_MIN(r, s));
}

// Fills `mask` for row y over [x1, x2] of a rounded rectangle; false when the whole span is covered.
bool rr_row_mask(const lv_area_t & a, int32_t r, int32_t y, int32_t x1, int32_t x2, uint8_t * mask)
{
    // On rows between the corner bands the mask is left unwritten and the caller must not use it.
    // The span has to lie within the rectangle already, since false stands for full coverage.
    bool corner_row = r > 0 && (y < a.y1 + r || y > a.y2 - r);
    if(!corner_row) return false;
    for(int32_t x = x1; x <= x2; x++) mask[x - x1] = rr_cov(a, r, x, y);
    return true;
}

/* Row buffers live on the rendering thread's stack: sized for the widest
 * display of the device (the back display's 160 pixels), so that a frame
 * stays well inside the GUI thread's stack. Layers are never wider. */
constexpr int32_t kMaxRow = 160;

void fill_rect(lv_layer_t * layer, const lv_area_t & coords, int32_t radius, const lv_draw_rect_dsc_t * dsc,
               const lv_area_t & clip)
{
    lv_opa_t opa = dsc->bg_opa;
    // The opacity of the background and that of the whole rectangle multiply. The border combines
    // its own in the same way.
    if(dsc->opa < LV_OPA_MAX) opa = (lv_opa_t)LV_OPA_MIX2(opa, dsc->opa);
    if(opa <= LV_OPA_MIN) return;
    int32_t w = clip.x2 - clip.x1 + 1;
    // The row buffers below have a fixed size, so a wider span is not drawn at all instead of
    // overrunning them.
    if(w > kMaxRow) return;
    uint8_t mask[kMaxRow];
    lv_color32_t colors[kMaxRow];
    const lv_grad_dsc_t & grad = dsc->bg_grad;
    bool hor = grad.dir == LV_GRAD_DIR_HOR && grad.stops_count >= 2;
    bool ver = grad.dir == LV_GRAD_DIR_VER && grad.stops_count >= 2;
    // A horizontal gradient is the same on each row, so its colours are computed once and shared
    // by all rows.
    if(hor) {
        int32_t range = lv_area_get_width(&coords);
        for(int32_t x = clip.x1; x <= clip.x2; x++) {
            lv_color_t c;
            lv_opa_t o;
            lv_gradient_color_calculate(&grad, range, x - coords.x1, &c, &o);
            // Positions count from the rectangle's own edge, not from the clip, so a partial
            // redraw meets its surroundings without a seam.
            colors[x - clip.x1] = c32(c, o);
        }
    }
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        // Built anew for each row, so that a mask set on a corner row does not carry over to the
        // plain rows after it.
        Row r{hor ? colors : nullptr, c32(dsc->bg_color, 255), opa, nullptr, dsc->blend_mode};
        if(ver) {
            lv_color_t c;
            lv_opa_t o;
            // A vertical gradient has one colour per row, so it only replaces the solid colour and
            // needs no colour buffer.
            lv_gradient_color_calculate(&grad, lv_area_get_height(&coords), y - coords.y1, &c, &o);
            r.solid = c32(c, o);
        }
        // The mask is attached only when this row touches a rounded corner; plain rows keep null
        // and can use the fast fill.
        if(rr_row_mask(coords, radius, y, clip.x1, clip.x2, mask)) r.mask = mask;
        blend_row(layer, clip.x1, y, w, r);
    }
}

// Draws the ring between the outer rectangle and an inner one. Rows without rounded corners become
// one or two solid spans, and the others get a per-pixel mask.
void draw_border(lv_layer_t * layer, const lv_area_t & coords, int32_t radius, const lv_draw_rect_dsc_t * dsc,
                 const lv_area_t & clip)
{
    lv_opa_t opa = dsc->border_opa;
    if(dsc->opa < LV_OPA_MAX) opa = (lv_opa_t)LV_OPA_MIX2(opa, dsc->opa);
    int32_t bw = dsc->border_width;
    if(opa <= LV_OPA_MIN || bw <= 0 || dsc->border_side == LV_BORDER_SIDE_NONE) return;
    // Only sides that have a border move inwards. On the others inner and outer edge coincide, so
    // no ring is left there.
    lv_area_t inner = coords;
    if(dsc->border_side & LV_BORDER_SIDE_LEFT) inner.x1 += bw;
    if(dsc->border_side & LV_BORDER_SIDE_RIGHT) inner.x2 -= bw;
    if(dsc->border_side & LV_BORDER_SIDE_TOP) inner.y1 += bw;
    if(dsc->border_side & LV_BORDER_SIDE_BOTTOM) inner.y2 -= bw;
    // Reducing the radius by the border width keeps both arcs around the same centre and the ring
    // evenly thick: radius 8 and width 3 give 5.
    int32_t inner_r = LV_MAX(0, radius - bw);
    int32_t w = clip.x2 - clip.x1 + 1;
    if(w > kMaxRow) return;
    uint8_t mask[kMaxRow];
    // When borders from opposite sides meet, nothing is left inside and the whole rectangle is
    // painted in the border colour.
    bool inner_valid = inner.x1 <= inner.x2 && inner.y1 <= inner.y2;
    Row solid{nullptr, c32(dsc->border_color, 255), opa, nullptr, dsc->blend_mode};
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        // Rows away from all corners are plain spans: the whole row, or the two sides.
        bool outer_plain = y >= coords.y1 + radius && y <= coords.y2 - radius;
        bool inner_plain = !inner_valid || y < inner.y1 || y > inner.y2 ||
                           (y >= inner.y1 + inner_r && y <= inner.y2 - inner_r);
        if(outer_plain && inner_plain) {
            // The row runs through the top or bottom border, or there is no inside, so the border
            // spans the full width.
            if(!inner_valid || y < inner.y1 || y > inner.y2) {
                blend_row(layer, clip.x1, y, w, solid);
                continue;
            }
            // Last column of the left side and first column of the right one. A side without a
            // border, or outside the clip, yields an empty span and is skipped by the tests below.
            int32_t l2 = LV_MIN(clip.x2, inner.x1 - 1), r1 = LV_MAX(clip.x1, inner.x2 + 1);
            if(l2 >= clip.x1) blend_row(layer, clip.x1, y, l2 - clip.x1 + 1, solid);
            if(r1 <= clip.x2) blend_row(layer, r1, y, clip.x2 - r1 + 1, solid);
            continue;
        }
        bool any = false, all = true;
        for(int32_t x = clip.x1; x <= clip.x2; x++) {
            uint8_t o = rr_cov(coords, radius, x, y);
            uint8_t i = inner_valid ? rr_cov(inner, inner_r, x, y) : 0;
            // Outer coverage times the part the inner rectangle leaves free: fully inside the
            // outer edge with an inner coverage of 51 gives 204. Both edges are smoothed this way.
            uint8_t v = (uint8_t)((o * (255u - i)) / 255u);
            mask[x - clip.x1] = v;
            any |= v != 0;
            all &= v == 255;
        }
        // Empty rows are skipped, and a fully covered row drops its mask so that it can take the
        // fast fill.
        if(any) blend_row(layer, clip.x1, y, w, Row{nullptr, c32(dsc->border_color, 255), opa, all ? nullptr : mask, dsc->blend_mode});
    }
}
}  // namespace

// Gives the colour at pixel `frac` of a gradient `range` pixels long. There must be at least one
// stop, and the stops must be in ascending order, as the search takes the first one that is not
// before the position.
void lv_gradient_color_calculate(const lv_grad_dsc_t * dsc, int32_t range, int32_t frac, lv_color_t * color_out,
                                 lv_opa_t * opa_out)
{
    int32_t n = dsc->stops_count;
    // Turns a stop position into pixels: 128 on a length of 200 lies at 128 * 200 >> 8 = 100.
    // Before the first stop its colour is simply continued.
    int32_t min = (dsc->stops[0].frac * range) >> 8;
    if(frac <= min) {
        *color_out = dsc->stops[0].color;
        *opa_out = dsc->stops[0].opa;
        return;
    }
    // Past the last stop its colour continues as well. After both early returns the position lies
    // strictly between the two ends, so the search below finds a stop with index 1 or higher.
    int32_t max = (dsc->stops[n - 1].frac * range) >> 8;
    if(frac >= max) {
        *color_out = dsc->stops[n - 1].color;
        *opa_out = dsc->stops[n - 1].opa;
        return;
    }
    int32_t found = 1;
    for(int32_t i = 1; i < n; i++) {
        if(frac <= ((dsc->stops[i].frac * range) >> 8)) {
            found = i;
            break;
        }
    }
    const lv_gradient_stop_t & one = dsc->stops[found - 1];
    const lv_gradient_stop_t & two = dsc->stops[found];
    min = (one.frac * range) >> 8;
    max = (two.frac * range) >> 8;
    // Two stops can fall on the same pixel in a short gradient; the lower limit of 1 prevents a
    // division by zero.
    int32_t d = LV_MAX(1, max - min);
    // Share of the second stop out of 255. Between stops at 0 and 100, position 25 gives 63, so a
    // red of 200 fading to 0 becomes 200 * 192 / 255 = 150. Opacity is blended with the same
    // weights.
    uint32_t mix = (uint32_t)(((frac - min) * 255) / d);
    uint32_t imix = 255 - mix;
    *color_out = lv_color_make(div255(two.color.red * mix + one.color.red * imix),
                               div255(two.color.green * mix + one.color.green * imix),
                               div255(two.color.blue * mix + one.color.blue * imix));
    *opa_out = div255(two.opa * mix + one.opa * imix);
}

void lv_draw_rect(lv_layer_t * layer, const lv_draw_rect_dsc_t * dsc, const lv_area_t * coords)
{
    lv_area_t clip;
    // Only the clipped part is drawn, but the full coordinates are passed on too, since corners
    // and gradients are placed by them.
    if(!lv_area_intersect(&clip, coords, &layer->_clip_area)) return;
    int32_t radius = clamp_radius(*coords, dsc->radius);
    // The background goes first so that the border lies on top of it. With border_post set, this
    // call leaves the border out.
    if(dsc->bg_opa > LV_OPA_MIN) fill_rect(layer, *coords, radius, dsc, clip);
    if(!dsc->border_post) draw_border(layer, *coords, radius, dsc, clip);
}

/* ---- lines ---- */
void lv_draw_line(lv_layer_t * layer, const lv_draw_line_dsc_t * dsc)
{
    if(dsc->width <= 0 || dsc->opa <= LV_OPA_MIN) return;
    int32_t x1 = dsc->p1.x, y1 = dsc->p1.y, x2 = dsc->p2.x, y2 = dsc->p2.y;
    Row row{nullptr, c32(dsc->color, 255), dsc->opa, nullptr, dsc->blend_mode};
    // Splits the width around the centre line and puts the odd pixel above or to the left: width 4
    // gives h0 = 1 and h1 = 2, so rows y - 2 to y + 1, and width 3 gives one pixel on either side.
    int32_t w = dsc->width - 1, h0 = w >> 1, h1 = h0 + (w & 1);
    lv_area_t a;
    if(y1 == y2 || x1 == x2) {
        // Axis-aligned: a plain rectangle, the end point excluded as in LVGL.
        if(y1 == y2) a = {LV_MIN(x1, x2), y1 - h1, LV_MAX(x1, x2) - 1, y1 + h0};
        else a = {x1 - h1, LV_MIN(y1, y2), x1 + h0, LV_MAX(y1, y2) - 1};
        // A line without length draws nothing. This also means that slanted lines below have a
        // length above zero to divide by.
        if(x1 == x2 && y1 == y2) return;
        lv_area_t clip;
        if(!lv_area_intersect(&clip, &a, &layer->_clip_area)) return;
        for(int32_t y = clip.y1; y <= clip.y2; y++) blend_row(layer, clip.x1, y, clip.x2 - clip.x1 + 1, row);
        return;
    }
    float half = (float)dsc->width / 2.0f;
    // Widens the bounding box by half the width plus room for the smoothed edge and for round
    // ends. Pixels outside it are not examined.
    int32_t ext = (int32_t)half + 2;
    a = {LV_MIN(x1, x2) - ext, LV_MIN(y1, y2) - ext, LV_MAX(x1, x2) + ext, LV_MAX(y1, y2) + ext};
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &a, &layer->_clip_area)) return;
    // The line runs between the centres of its end pixels, and the pixels tested below are
    // measured at their centres too.
    float ax = (float)x1 + 0.5f, ay = (float)y1 + 0.5f;
    float dx = (float)(x2 - x1), dy = (float)(y2 - y1);
    float len = std::sqrt(dx * dx + dy * dy);
    // Unit direction of the line. The dot product with it gives the position along the line, and
    // the cross product the distance from it.
    float ux = dx / len, uy = dy / len;
    bool round_s = dsc->round_start, round_e = dsc->round_end;
    uint8_t mask[kMaxRow];
    int32_t wc = clip.x2 - clip.x1 + 1;
    if(wc > kMaxRow) return;
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        bool any = false;
        for(int32_t x = clip.x1; x <= clip.x2; x++) {
            float px = (float)x + 0.5f - ax, py = (float)y + 0.5f - ay;
            float t = px * ux + py * uy;      // along the line
            float d = std::fabs(px * uy - py * ux);  // across the line
            float cov;
            // Beyond a round end the coverage depends on the distance to that end point, which
            // draws a half disc of the line's width.
            if((t < 0 && round_s) || (t > len && round_e)) {
                float ex = t < 0 ? px : px - dx, ey = t < 0 ? py : py - dy;
                cov = half + 0.5f - std::sqrt(ex * ex + ey * ey);
            }
            else {
                // The least covered of three edges decides: the long side, the start and the end.
                // For width 3, a pixel 1.5 from the middle gets 1.5 + 0.5 - 1.5 = 0.5, stored as
                // 127. Flat ends are smoothed by the same ramp.
                cov = std::min(half + 0.5f - d, std::min(t + 0.5f, len - t + 0.5f));
            }
            uint8_t v = cov <= 0 ? 0 : cov >= 1 ? 255 : (uint8_t)(cov * 255.0f);
            mask[x - clip.x1] = v;
            any |= v != 0;
        }
        // Many rows of the box may miss a slanted line within the clip, and those are not sent on.
        if(any) {
            Row r = row;
            r.mask = mask;
            blend_row(layer, clip.x1, y, wc, r);
        }
    }
}

/* ---- text ---- */
static uint8_t hex_val(char c)
{
    if(c >= '0' && c <= '9') return (uint8_t)(c - '0');
    if(c >= 'a' && c <= 'f') return (uint8_t)(c - 'a' + 10);
    if(c >= 'A' && c <= 'F') return (uint8_t)(c - 'A' + 10);
    // Other characters count as 0, so a malformed colour code still yields a colour.
    return 0;
}

static void draw_letter(lv_layer_t * layer, const lv_font_t * font, uint32_t letter, uint32_t next, int32_t x,
                        int32_t y, lv_color_t color, lv_opa_t opa, lv_blend_mode_t mode)
{
    lv_font_glyph_dsc_t g;
    bool found = lv_font_get_glyph_dsc(font, &g, letter, next);
    // A missing character is skipped, unless the font asks for a placeholder, which is drawn as a
    // box further down.
    if(!found && !g.is_placeholder) return;
    lv_area_t la;
    la.x1 = x + g.ofs_x;
    la.y1 = y + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
    la.x2 = la.x1 + g.box_w - 1;
    la.y2 = la.y1 + g.box_h - 1;
    lv_area_t clip;
    // Characters without pixels, such as a space, end here; the caller still moves on by their
    // width.
    if(g.box_w == 0 || g.box_h == 0 || !lv_area_intersect(&clip, &la, &layer->_clip_area)) return;
    // Stands in for a glyph without a bitmap: an outline of one pixel in the text colour, with no
    // fill.
    if(g.is_placeholder || !g.resolved_font || !g.resolved_font->get_glyph_bitmap) {
        lv_draw_rect_dsc_t r;
        lv_draw_rect_dsc_init(&r);
        r.bg_opa = LV_OPA_TRANSP;
        r.border_width = 1;
        r.border_color = color;
        r.border_opa = opa;
        lv_draw_rect(layer, &r, &la);
        return;
    }
    // One renderer at a time (under the toolkit's lock): no per-thread copy.
    static std::vector<uint8_t> scratch;
    // The vector keeps its memory between letters, so after the largest glyph no more allocation
    // is needed.
    scratch.resize((size_t)g.box_w * g.box_h);
    lv_draw_buf_t buf;
    // One byte per pixel and a stride equal to the box width, so that each bitmap row can serve
    // directly as a coverage mask.
    lv_draw_buf_init(&buf, g.box_w, g.box_h, LV_COLOR_FORMAT_A8, g.box_w, scratch.data(), (uint32_t)scratch.size());
    // The returned pointer is what gets read, as the font need not have used the scratch buffer.
    auto * bmp = static_cast<const uint8_t *>(g.resolved_font->get_glyph_bitmap(&g, &buf));
    if(bmp) {
        Row r{nullptr, c32(color, 255), opa, nullptr, mode};
        for(int32_t yy = clip.y1; yy <= clip.y2; yy++) {
            // Steps over the rows and columns cut off by the clip, so that the mask's first byte
            // belongs to the first pixel drawn.
            r.mask = bmp + (size_t)(yy - la.y1) * g.box_w + (clip.x1 - la.x1);
            blend_row(layer, clip.x1, yy, clip.x2 - clip.x1 + 1, r);
        }
    }
    // Must come after the blending, because the bitmap may belong to the font until then. It is
    // also called when no bitmap was returned.
    if(g.resolved_font->release_glyph) g.resolved_font->release_glyph(g.resolved_font, &g);
}

void lv_draw_label(lv_layer_t * layer, const lv_draw_label_dsc_t * dsc, const lv_area_t * coords)
{
    const lv_font_t * font = dsc->font;
    if(!font || !dsc->text || dsc->opa <= LV_OPA_MIN) return;
    const char * txt = dsc->text;
    int32_t w = lv_area_get_width(coords);
    int32_t line_h = font->line_height + dsc->line_space;
    int32_t y = coords->y1 + dsc->ofs_y;
    lv_area_t clip = layer->_clip_area;
    bool recolor = (dsc->flag & LV_TEXT_FLAG_RECOLOR) != 0;
    int cmd_state = 0;  // recolouring command state carries across lines
    lv_color_t recolor_c = dsc->color;
    uint32_t start = 0;
    while(txt[start] != '\0') {
        uint32_t len = lvc::text_next_line(&txt[start], font, dsc->letter_space, w, dsc->flag);
        // A line of zero bytes would leave `start` where it is and loop forever.
        if(len == 0) break;
        // Lines run downwards, so nothing after this one can be visible. Lines above the clip are
        // only skipped, because their height still counts.
        if(y > clip.y2) break;
        if(y + line_h >= clip.y1) {
            // The width is measured with the same flags as the line break, so that alignment
            // agrees with what is drawn.
            int32_t line_w = lv_text_get_width_with_flags(&txt[start], len, font, dsc->letter_space, dsc->flag);
            int32_t x = coords->x1 + dsc->ofs_x;
            if(dsc->align == LV_TEXT_ALIGN_CENTER) x += (w - line_w) / 2;
            else if(dsc->align == LV_TEXT_ALIGN_RIGHT) x += w - line_w;
            uint32_t i = 0;
            uint32_t par_start = 0;
            while(i < len) {
                uint32_t letter = lv_text_encoded_next(&txt[start], &i);
                uint32_t next_i = i;
                // Looks ahead with a copy of the index, so the following letter is not consumed.
                // Fonts need it for the spacing between pairs.
                uint32_t next = i < len ? lv_text_encoded_next(&txt[start], &next_i) : 0;
                if(letter == '\n' || letter == '\r') continue;
                if(recolor) {
                    // State 0 is normal text, 1 is reading the colour code and 2 is coloured text.
                    // In "#FF0000 red#" the first sign starts the code, the space ends it and the
                    // last sign restores the base colour. A doubled sign returns to state 0 and
                    // falls through, so that one is drawn.
                    if(letter == '#') {
                        if(cmd_state == 0) {
                            par_start = i;
                            cmd_state = 1;
                            continue;
                        }
                        if(cmd_state == 1) cmd_state = 0;
                        else if(cmd_state == 2) {
                            cmd_state = 0;
                            continue;
                        }
                    }
                    if(cmd_state == 1) {
                        if(letter == ' ') {
                            const char * p = &txt[start + par_start];
                            // The index is already past the space, so six digits and the space
                            // make 7. A code of another length falls back to the label's colour.
                            if(i - par_start == 7)
                                recolor_c = lv_color_make((uint8_t)(hex_val(p[0]) << 4 | hex_val(p[1])),
                                                          (uint8_t)(hex_val(p[2]) << 4 | hex_val(p[3])),
                                                          (uint8_t)(hex_val(p[4]) << 4 | hex_val(p[5])));
                            else recolor_c = dsc->color;
                            cmd_state = 2;
                        }
                        // Characters of the code take no room: they are neither drawn nor added to
                        // x.
                        continue;
                    }
                }
                lv_color_t color = cmd_state == 2 ? recolor_c : dsc->color;
                // Letters outside the clip are not drawn, but still advance x. Twice the line
                // height serves as a generous estimate of a glyph's width on the left side.
                if(x + font->line_height * 2 >= clip.x1 && x <= clip.x2)
                    draw_letter(layer, font, letter, next, x, y, color, dsc->opa, dsc->blend_mode);
                int32_t adv = lv_font_get_glyph_width(font, letter, next);
                // Letter spacing is added only to characters that have a width, so zero-width ones
                // do not push the text apart.
                if(adv > 0) x += adv + dsc->letter_space;
            }
        }
        y += line_h;
        start += len;
    }
}

/* ---- images ---- */
namespace {
using Fetch = lv_color32_t (*)(const lv_draw_buf_t &, int32_t, int32_t, const lv_color32_t *);

lv_color32_t fetch_indexed(const lv_draw_buf_t & b, int32_t x, int32_t y, const lv_color32_t * pal)
{
    uint32_t bpp = lv_color_format_get_bpp((lv_color_format_t)b.header.cf);
    const uint8_t * row = b.data + palette_bytes((lv_color_format_t)b.header.cf) + (size_t)b.header.stride * y;
    uint32_t bit = (uint32_t)x * bpp;
    // The leftmost pixel sits in the highest bits. With 4 bits, x = 3 starts at bit 12: byte 1,
    // shifted by 8 - 4 - 4 = 0, which is the low half. At 8 bits the shift is 0 and the whole byte
    // is the index.
    uint32_t idx = (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
    return pal[idx];
}
lv_color32_t fetch_alpha(const lv_draw_buf_t & b, int32_t x, int32_t y, const lv_color32_t * recolor)
{
    uint32_t bpp = lv_color_format_get_bpp((lv_color_format_t)b.header.cf);
    const uint8_t * row = b.data + (size_t)b.header.stride * y;
    uint32_t bit = (uint32_t)x * bpp;
    uint32_t v = (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
    // Alpha-only images carry no colour, so it comes from the recolor passed in place of a
    // palette.
    lv_color32_t c = *recolor;
    // Stretches the small range to 0..255: with 2 bits, a value of 2 becomes 2 * 255 / 3 = 170 and
    // 3 becomes 255.
    c.alpha = (uint8_t)(v * 255 / ((1u << bpp) - 1));
    return c;
}
lv_color32_t fetch_l8(const lv_draw_buf_t & b, int32_t x, int32_t y, const lv_color32_t *)
{
    uint8_t l = b.data[(size_t)b.header.stride * y + x];
    return lv_color32_make(l, l, l, 255);
}
lv_color32_t fetch_rgb565(const lv_draw_buf_t & b, int32_t x, int32_t y, const lv_color32_t *)
{
    const uint8_t * p = b.data + (size_t)b.header.stride * y + x * 2;
    // Read as two bytes, low one first, so the image data need not be aligned to 16 bits.
    uint16_t v = (uint16_t)(p[0] | (p[1] << 8));
    return lv_color32_make((uint8_t)(((v >> 11) & 0x1F) * 255 / 31), (uint8_t)(((v >> 5) & 0x3F) * 255 / 63),
                           (uint8_t)((v & 0x1F) * 255 / 31), 255);
}
lv_color32_t fetch_rgb888(const lv_draw_buf_t & b, int32_t x, int32_t y, const lv_color32_t *)
{
    const uint8_t * p = b.data + (size_t)b.header.stride * y + x * 3;
    return lv_color32_make(p[2], p[1], p[0], 255);
}
lv_color32_t fetch_xrgb8888(const lv_draw_buf_t & b, int32_t x, int32_t y, const lv_color32_t *)
{
    const uint8_t * p = b.data + (size_t)b.header.stride * y + x * 4;
    return lv_color32_make(p[2], p[1], p[0], 255);
}
lv_color32_t fetch_argb8888(const lv_draw_buf_t & b, int32_t x, int32_t y, const lv_color32_t *)
{
    const uint8_t * p = b.data + (size_t)b.header.stride * y + x * 4;
    return lv_color32_make(p[2], p[1], p[0], p[3]);
}
lv_color32_t fetch_premul(const lv_draw_buf_t & b, int32_t x, int32_t y, const lv_color32_t *)
{
    const uint8_t * p = b.data + (size_t)b.header.stride * y + x * 4;
    uint8_t a = p[3];
    // Fully transparent pixels have no colour to recover, and dividing by their alpha would fail.
    if(a == 0) return lv_color32_make(0, 0, 0, 0);
    // Undoes the multiplication, as blend_row applies alpha itself: 64 at alpha 128 becomes 127.
    // The limit catches colours that are larger than their alpha.
    return lv_color32_make((uint8_t)LV_MIN(255, p[2] * 255 / a), (uint8_t)LV_MIN(255, p[1] * 255 / a),
                           (uint8_t)LV_MIN(255, p[0] * 255 / a), a);
}

// A null result marks a format that cannot be read directly, and lv_draw_image uses it as that
// test as well.
Fetch fetch_for(lv_color_format_t cf)
{
    switch(cf) {
        case LV_COLOR_FORMAT_I1: case LV_COLOR_FORMAT_I2: case LV_COLOR_FORMAT_I4: case LV_COLOR_FORMAT_I8:
            return fetch_indexed;
        case LV_COLOR_FORMAT_A1: case LV_COLOR_FORMAT_A2: case LV_COLOR_FORMAT_A4: case LV_COLOR_FORMAT_A8:
            return fetch_alpha;
        case LV_COLOR_FORMAT_L8: return fetch_l8;
        case LV_COLOR_FORMAT_RGB565: return fetch_rgb565;
        case LV_COLOR_FORMAT_RGB888: return fetch_rgb888;
        case LV_COLOR_FORMAT_XRGB8888: return fetch_xrgb8888;
        case LV_COLOR_FORMAT_ARGB8888: return fetch_argb8888;
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return fetch_premul;
        default: return nullptr;
    }
}
}  // namespace

static void draw_image_buf(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords,
                           const lv_draw_buf_t & img)
{
    int32_t iw = (int32_t)img.header.w, ih = (int32_t)img.header.h;
    if(iw == 0 || ih == 0 || dsc->opa <= LV_OPA_MIN) return;
    lv_color_format_t cf = (lv_color_format_t)img.header.cf;
    // Premultiplied pixels may also be flagged on an ARGB8888 header.
    if(cf == LV_COLOR_FORMAT_ARGB8888 && (img.header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED))
        cf = LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED;
    Fetch fetch = fetch_for(cf);
    if(!fetch) return;
    // A scale of zero or below is taken as the original size, which also keeps it out of the
    // divisions below.
    int32_t sx = dsc->scale_x > 0 ? dsc->scale_x : LV_SCALE_NONE;
    int32_t sy = dsc->scale_y > 0 ? dsc->scale_y : LV_SCALE_NONE;
    // Scaling is around the pivot, relative to the image's unscaled top-left corner.
    int64_t pvx = coords->x1 + dsc->pivot.x, pvy = coords->y1 + dsc->pivot.y;
    lv_area_t dst;
    // Finds the target area by scaling the distances from the pivot. A width of 10 with pivot 5
    // and scale 512 covers -10 to 9 around the pivot. Adding 255 before the division makes a
    // partly covered last pixel count.
    dst.x1 = (int32_t)(pvx + ((int64_t)(0 - dsc->pivot.x) * sx) / 256);
    dst.x2 = (int32_t)(pvx + ((int64_t)(iw - dsc->pivot.x) * sx + 255) / 256) - 1;
    dst.y1 = (int32_t)(pvy + ((int64_t)(0 - dsc->pivot.y) * sy) / 256);
    dst.y2 = (int32_t)(pvy + ((int64_t)(ih - dsc->pivot.y) * sy + 255) / 256) - 1;
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &dst, &layer->_clip_area)) return;
    int32_t w = clip.x2 - clip.x1 + 1;
    if(w > kMaxRow) return;
    lv_color32_t pal[256];
    lv_color32_t recolor = c32(dsc->recolor, 255);
    const lv_color32_t * aux = &recolor;
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        // The palette lies at the start of the image data; the copy gives the fetch function an
        // array of colours. Other formats pass the recolor through the same pointer.
        memcpy(pal, img.data, palette_bytes(cf));
        aux = pal;
    }
    // Alpha-only images already get the recolor as their colour in fetch_alpha, so mixing it in
    // again is left out.
    bool do_recolor = dsc->recolor_opa > LV_OPA_MIN && !LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf);
    lv_color32_t row[kMaxRow];
    int32_t xs[kMaxRow];
    // Nearest neighbour: each target pixel centre maps back to one source pixel.
    for(int32_t x = clip.x1; x <= clip.x2; x++) {
        // Goes from the target pixel back to the source: at scale 512, offset 3 gives 3.5 * 256 /
        // 512 = 1.75, so column 1. The columns are the same for each row and are computed only
        // once.
        int64_t v = (int64_t)std::floor(((double)(x - pvx) + 0.5) * 256.0 / sx) + dsc->pivot.x;
        // Rounding at the edges can land just outside the image, so the result is held within it.
        xs[x - clip.x1] = (int32_t)LV_CLAMP(0, v, iw - 1);
    }
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        int64_t vy = (int64_t)std::floor(((double)(y - pvy) + 0.5) * 256.0 / sy) + dsc->pivot.y;
        int32_t src_y = (int32_t)LV_CLAMP(0, vy, ih - 1);
        for(int32_t i = 0; i < w; i++) {
            lv_color32_t c = fetch(img, xs[i], src_y, aux);
            // Recoloring changes the colour only; the pixel's alpha stays as fetched.
            if(do_recolor) {
                c.red = mix8(dsc->recolor.red, c.red, dsc->recolor_opa);
                c.green = mix8(dsc->recolor.green, c.green, dsc->recolor_opa);
                c.blue = mix8(dsc->recolor.blue, c.blue, dsc->recolor_opa);
            }
            row[i] = c;
        }
        blend_row(layer, clip.x1, y, w, Row{row, {}, dsc->opa, nullptr, dsc->blend_mode});
    }
}

void lv_draw_image(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords)
{
    if(!dsc->src) return;
    // A raw image in memory is drawn straight from its buffer, without a decoded copy. If any of
    // the conditions fails, it goes to the decoder like other sources.
    if(lv_image_src_get_type(dsc->src) == LV_IMAGE_SRC_VARIABLE) {
        auto * b = static_cast<const lv_draw_buf_t *>(dsc->src);
        if(!(b->header.flags & LV_IMAGE_FLAGS_COMPRESSED) && fetch_for((lv_color_format_t)b->header.cf) && b->data) {
            // Counts rows and palette, so that a buffer too short for its own header is not read
            // past its end by this direct path.
            uint32_t need = (uint32_t)b->header.stride * b->header.h + palette_bytes((lv_color_format_t)b->header.cf);
            if(b->data_size >= need) {
                draw_image_buf(layer, dsc, coords, *b);
                return;
            }
        }
    }
    const char * err = nullptr;
    auto img = lvc::image_decode(dsc->src, &err);
    // An image that cannot be decoded draws nothing.
    if(img) draw_image_buf(layer, dsc, coords, img->buf);
}

/* ---- objects ---- */
namespace lvc {
void draw_obj_main(lv_obj_t * obj, lv_layer_t * layer)
{
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    // Set after the defaults, which zero the descriptor, and before the styles are read into it.
    if(lv_obj_get_style_border_post(obj, LV_PART_MAIN)) d.border_post = 1;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &d);
    lv_area_t coords = obj->coords;
    // Works on a copy: the extra transform size widens what is drawn but leaves the object's own
    // coordinates as they are.
    lv_area_increase(&coords, lv_obj_get_style_transform_width(obj, 0), lv_obj_get_style_transform_height(obj, 0));
    lv_draw_rect(layer, &d, &coords);
}

// Sends three events in the order given, each with the layer as parameter, so that handlers can
// draw into it before, with and after the object's own part.
static void send_draw(lv_obj_t * obj, lv_layer_t * layer, lv_event_code_t a, lv_event_code_t b, lv_event_code_t c)
{
    lv_obj_send_event(obj, a, layer);
    lv_obj_send_event(obj, b, layer);
    lv_obj_send_event(obj, c, layer);
}

// Renders `area` of the layer's children or object into a transparent ARGB8888 layer and returns it.
static lv_draw_buf_t * new_argb_layer(lv_layer_t * parent, const lv_area_t & area, lv_layer_t & out)
{
    // Only creates the layer; the caller draws into it, composites it and destroys the returned
    // buffer. The memory starts zeroed, so pixels nobody draws on stay transparent.
    lv_draw_buf_t * buf =
        lv_draw_buf_create((uint32_t)lv_area_get_width(&area), (uint32_t)lv_area_get_height(&area), LV_COLOR_FORMAT_ARGB8888, 0);
    out = lv_layer_t{};
    out.draw_buf = buf;
    // In absolute coordinates, so objects draw into this layer with the same positions as on the
    // screen. Buffer pixel (0, 0) is the area's top-left corner.
    out.buf_area = area;
    out.color_format = LV_COLOR_FORMAT_ARGB8888;
    out._clip_area = area;
    out.parent = parent;
    return buf;
}

// Blends a finished layer onto its parent. `area` must be the one the buffer was created for, as
// its first row is taken to lie at area.y1.
static void composite(lv_layer_t * layer, lv_draw_buf_t * buf, const lv_area_t & area, lv_opa_t opa,
                      lv_blend_mode_t mode, const lv_area_t * round_area, int32_t radius)
{
    int32_t w = lv_area_get_width(&area);
    uint8_t mask[kMaxRow];
    for(int32_t y = area.y1; y <= area.y2; y++) {
        // The layer's ARGB8888 bytes have the same order as lv_color32_t, so a row can be used as
        // colours without conversion.
        Row r{reinterpret_cast<const lv_color32_t *>(lv_draw_buf_goto_xy(buf, 0, (uint32_t)(y - area.y1))), {}, opa, nullptr, mode};
        if(round_area) {
            // The rounding follows the object's full rectangle and not the clipped area, so the
            // corners stay in place when only part is redrawn.
            for(int32_t x = area.x1; x <= area.x2; x++) mask[x - area.x1] = rr_cov(*round_area, radius, x, y);
            r.mask = mask;
        }
        blend_row(layer, area.x1, y, w, r);
    }
}

void obj_redraw(lv_layer_t * layer, lv_obj_t * obj)
{
    // The clip is changed several times below and must be put back at the end, since siblings are
    // drawn on the same layer afterwards.
    lv_area_t clip_ori = layer->_clip_area;
    lv_area_t ext = obj->coords;
    // Objects may draw beyond their coordinates, and this margin lets those parts through.
    lv_area_increase(&ext, attr(obj).ext_draw_size, attr(obj).ext_draw_size);
    lv_area_t clip_obj;
    if(!lv_area_intersect(&clip_obj, &clip_ori, &ext)) return;
    layer->_clip_area = clip_obj;
    // The object comes first, then its children on top, and the post events last so that they
    // cover the children.
    send_draw(obj, layer, LV_EVENT_DRAW_MAIN_BEGIN, LV_EVENT_DRAW_MAIN, LV_EVENT_DRAW_MAIN_END);
    lv_area_t clip_children;
    bool refr_children = true;
    // Children may leave the parent but not the clip this call was given; without the flag they
    // are cut to the parent's coordinates.
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) clip_children = clip_ori;
    else refr_children = lv_area_intersect(&clip_children, &clip_ori, &obj->coords);
    if(refr_children && !attr(obj).children.empty()) {
        // Clipped corners matter only with a radius above zero; otherwise the children are drawn
        // directly, without an extra buffer.
        int32_t radius = lv_obj_get_style_clip_corner(obj, 0) ? clamp_radius(obj->coords, lv_obj_get_style_radius(obj, 0)) : 0;
        if(radius == 0) {
            layer->_clip_area = clip_children;
            // Children are drawn in list order, so later ones cover earlier ones. Each call goes
            // back through obj_refr, which handles its hidden state and opacity.
            for(size_t i = 0; i < attr(obj).children.size(); i++) obj_refr(layer, attr(obj).children[i]);
        }
        else {
            lv_layer_t sub;
            // All children are collected in one transparent layer first, so that the rounded
            // corners can be cut from the whole result at once.
            lv_draw_buf_t * buf = new_argb_layer(layer, clip_children, sub);
            for(size_t i = 0; i < attr(obj).children.size(); i++) obj_refr(&sub, attr(obj).children[i]);
            composite(layer, buf, clip_children, LV_OPA_COVER, LV_BLEND_MODE_NORMAL, &obj->coords, radius);
            lv_draw_buf_destroy(buf);
        }
    }
    // The children used their own clip; the post events need the object's clip again, including
    // its extra margin.
    layer->_clip_area = clip_obj;
    send_draw(obj, layer, LV_EVENT_DRAW_POST_BEGIN, LV_EVENT_DRAW_POST, LV_EVENT_DRAW_POST_END);
    layer->_clip_area = clip_ori;
}

void obj_refr(lv_layer_t * layer, lv_obj_t * obj)
{
    // Returning here also leaves out all the children, as they are reached only through this
    // object.
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    lv_opa_t opa = lv_obj_get_style_opa_layered(obj, 0);
    lv_blend_mode_t mode = lv_obj_get_style_blend_mode(obj, 0);
    // Opaque objects in normal mode need no buffer and are drawn straight into the given layer.
    if(opa >= LV_OPA_MAX && mode == LV_BLEND_MODE_NORMAL) {
        obj_redraw(layer, obj);
        return;
    }
    if(opa < LV_OPA_MIN) return;
    lv_area_t ext = obj->coords;
    lv_area_increase(&ext, attr(obj).ext_draw_size, attr(obj).ext_draw_size);
    lv_area_t area;
    // The buffer covers only the visible part, including the extra margin, which keeps it small
    // and avoids work for objects outside the clip.
    if(!lv_area_intersect(&area, &ext, &layer->_clip_area)) return;
    lv_layer_t sub;
    lv_draw_buf_t * buf = new_argb_layer(layer, area, sub);
    // The object and its children are drawn at full strength first, and opacity is applied once to
    // the result. Applied to each part singly, it would let the parent show through its children.
    obj_redraw(&sub, obj);
    composite(layer, buf, area, opa, mode, nullptr, 0);
    lv_draw_buf_destroy(buf);
}
}  // namespace lvc
