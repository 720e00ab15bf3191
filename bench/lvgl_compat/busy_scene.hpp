// The busy screens of both displays that the rendering benchmarks draw.
#pragma once

#include <cstdint>
#include <vector>

#include "lvgl.h"

extern "C" {
// Declared with C linkage to match the font definitions this header links against.
extern const lv_font_t test_font_5;
extern const lv_font_t test_font_aa;
}

namespace busy_scene {

// Nothing in this header advances it, so for the toolkit time stands still unless a benchmark
// moves it.
inline uint32_t clock_ms = 1;
inline uint32_t tick() { return clock_ms; }
/* What a flush does besides telling the toolkit it is done (the GUI benchmark encodes for the panels). */
inline void (*flush_work)(lv_display_t * d, uint8_t * px_map) = nullptr;
// The extra work comes before the ready call, because after that the toolkit may draw into the
// buffer again. With no `flush_work` set, a flush costs next to nothing.
inline void flush(lv_display_t * d, const lv_area_t *, uint8_t * px_map)
{
    if(flush_work) flush_work(d, px_map);
    lv_display_flush_ready(d);
}

// Owns the memory that the displays and the icon point into, so the vectors must not be resized
// once the scene is built.
struct Scene {
    lv_display_t * front = nullptr;
    lv_display_t * back = nullptr;
    // Whole frames: 72 x 16 pixels of 3 bytes are 3456 bytes, and 160 x 80 pixels of 1 byte below
    // are 12800.
    std::vector<uint8_t> front_buf = std::vector<uint8_t>(72 * 16 * 3);
    std::vector<uint8_t> back_buf = std::vector<uint8_t>(160 * 80);
    std::vector<uint8_t> icon_px = std::vector<uint8_t>(12 * 12 * 3);
    lv_image_dsc_t icon{};
};

// Coordinates are relative to the parent. Scrollbars are off so that children reaching past the
// edge do not add bars to the picture.
inline lv_obj_t * rect(lv_obj_t * parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c)
{
    lv_obj_t * o = lv_obj_create(parent);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(c), 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_scrollbar_mode(o, LV_SCROLLBAR_MODE_OFF);
    return o;
}

inline lv_obj_t * text(lv_obj_t * parent, const char * t, const lv_font_t * f, int32_t x, int32_t y)
{
    lv_obj_t * l = lv_label_create(parent);
    lv_obj_set_style_text_font(l, f, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, t);
    lv_obj_set_pos(l, x, y);
    return l;
}

inline lv_obj_t * bar(lv_obj_t * parent, int32_t x, int32_t y, int32_t w, int32_t h)
{
    lv_obj_t * b = lv_bar_create(parent);
    lv_obj_set_pos(b, x, y);
    lv_obj_set_size(b, w, h);
    lv_obj_set_style_bg_color(b, lv_color_hex(0x333333), 0);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(b, 1, 0);
    lv_obj_set_style_bg_color(b, lv_color_hex(0xFF0002), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(b, lv_color_hex(0x9B0000), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(b, LV_GRAD_DIR_VER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, LV_PART_INDICATOR);
    // 70 of the default range 0 to 100 fills about 50 of 72 pixels. The value is set without
    // animation, which could not progress on a stopped clock.
    lv_bar_set_value(b, 70, LV_ANIM_OFF);
    return b;
}

// Builds everything on the first call and afterwards returns the same scene, with `front` as the
// mark that it exists. Set `flush_work` before the first call if the closing render should go
// through it too.
inline Scene & scene()
{
    static Scene s;
    if(s.front) return s;
    lv_init();
    lv_tick_set_cb(tick);
    // The cast wraps at 256, giving a varied pattern: i = 37 gives 259, stored as 3.
    for(size_t i = 0; i < s.icon_px.size(); i++) s.icon_px[i] = (uint8_t)(i * 7);
    s.icon.header.magic = LV_IMAGE_HEADER_MAGIC;
    s.icon.header.cf = LV_COLOR_FORMAT_RGB888;
    s.icon.header.w = 12;
    s.icon.header.h = 12;
    // Bytes per row: 12 pixels x 3 bytes, with no padding.
    s.icon.header.stride = 36;
    s.icon.data = s.icon_px.data();
    s.icon.data_size = (uint32_t)s.icon_px.size();

    s.front = lv_display_create(72, 16);
    // Set before the buffers, since the toolkit derives the row length from the format when it
    // receives them.
    lv_display_set_color_format(s.front, LV_COLOR_FORMAT_RGB888);
    lv_display_set_buffers(s.front, s.front_buf.data(), nullptr, (uint32_t)s.front_buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(s.front, flush);
    lv_obj_t * f = lv_display_get_screen_active(s.front);
    lv_obj_set_style_bg_color(f, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(f, LV_OPA_COVER, 0);
    // Created before the icon and the texts, so it lies beneath them. It reaches from x = 31 to
    // the right edge, 31 + 41 = 72.
    lv_obj_t * g = rect(f, 31, 0, 41, 16, 0xFFFFFF);
    lv_obj_set_style_bg_grad_color(g, lv_color_black(), 0);
    lv_obj_set_style_bg_grad_dir(g, LV_GRAD_DIR_HOR, 0);
    // Stops run from 0 to 255, so white holds for about a quarter of the width, some 10 of 41
    // pixels, before it fades to black.
    lv_obj_set_style_bg_main_stop(g, 63, 0);
    // Multiplying needs the pixels underneath. Over the black screen the result stays black, but
    // the blending work is still done.
    lv_obj_set_style_blend_mode(g, LV_BLEND_MODE_MULTIPLY, 0);
    lv_obj_t * img = lv_image_create(f);
    lv_image_set_src(img, &s.icon);
    lv_obj_set_pos(img, 2, 2);
    text(f, "25:00", &test_font_aa, 16, 1);
    text(f, "LEFT", &test_font_5, 50, 8);
    bar(f, 0, 14, 72, 2);

    s.back = lv_display_create(160, 80);
    lv_display_set_color_format(s.back, LV_COLOR_FORMAT_L8);
    lv_display_set_buffers(s.back, s.back_buf.data(), nullptr, (uint32_t)s.back_buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(s.back, flush);
    lv_obj_t * b = lv_display_get_screen_active(s.back);
    lv_obj_set_style_bg_color(b, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, 0);
    lv_obj_t * nav = rect(b, 0, 0, 148, 16, 0x202020);
    text(nav, "SETTINGS > SOUND", &test_font_5, 2, 4);
    lv_obj_t * card = rect(b, 4, 20, 140, 56, 0xFFFFFF);
    lv_obj_set_style_radius(card, 4, 0);
    lv_obj_set_style_bg_grad_color(card, lv_color_hex(0x404040), 0);
    lv_obj_set_style_bg_grad_dir(card, LV_GRAD_DIR_VER, 0);
    lv_obj_set_style_border_width(card, 1, 0);
    lv_obj_set_style_border_color(card, lv_color_white(), 0);
    // Four rows 9 pixels apart, at y = 4, 13, 22 and 31.
    for(int i = 0; i < 4; i++) text(card, "ITEM WITH A LONGER LABEL", &test_font_5, 4, 4 + i * 9);
    lv_obj_t * big = text(card, "75%", &test_font_aa, 100, 4);
    LV_UNUSED(big);
    lv_obj_t * bimg = lv_image_create(card);
    lv_image_set_src(bimg, &s.icon);
    lv_obj_set_pos(bimg, 110, 20);
    bar(card, 4, 42, 130, 6);
    rect(b, 150, 0, 10, 80, 0x101010);
    // Null refreshes both displays. This first render takes the one-time layout work out of the
    // frames measured later.
    lv_refr_now(nullptr);
    return s;
}

}  // namespace busy_scene
