/*
 * Keeps its own copy of the display's pixels and shows it through an LVGL canvas. The constructor
 * allocates one full-frame buffer and lends it to the canvas; the destructor releases it.
 * snap_image_set_effect merely stores a strength, so set the effects before
 * snap_image_capture_display, which copies the frame, blurs it, dims it and asks for a redraw, all
 * in the same buffer.
 */
#include "snap_image.h"

#include "../widget_i.h"

#include <kivo.h>

#include <string.h>

struct SnapImage {
    Widget widget;
    lv_obj_t* canvas;
    uint8_t* buffer;
    size_t buffer_size;
    // Indexed by SnapImageEffect; LVGL zeroes new objects, so both effects start off.
    uint8_t effect_strength[2];
};

namespace {

// Blur strength needed per pass: 0-126 gives none, 127-253 one, 254 and 255 two.
constexpr uint32_t snap_image_blur_pass_strength = 127;

/* Each pass: every pixel becomes the 3x3 average of the copy, per channel; the
 * sum is divided by 9 also at the borders, which therefore come out darker. */
void snap_image_blur(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch) {
    size_t size = static_cast<size_t>(width) * height * 3;
    // Averages are read from this copy, since pixels already holds new values above and to the
    // left.
    memcpy(scratch, pixels, size);
    for(int32_t y = 0; y < height; y++) {
        for(int32_t x = 0; x < width; x++) {
            uint32_t sum[3] = {0, 0, 0};
            for(int32_t dy = -1; dy <= 1; dy++) {
                for(int32_t dx = -1; dx <= 1; dx++) {
                    int32_t nx = x + dx;
                    int32_t ny = y + dy;
                    // Neighbours outside the picture add nothing: in a corner four pixels of value
                    // 90 sum to 360, giving 360 / 9 = 40.
                    if(nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const uint8_t* p = scratch + (static_cast<size_t>(ny) * width + nx) * 3;
                    for(int c = 0; c < 3; c++) sum[c] += p[c];
                }
            }
            uint8_t* out = pixels + (static_cast<size_t>(y) * width + x) * 3;
            for(int c = 0; c < 3; c++) out[c] = static_cast<uint8_t>(sum[c] / 9);
        }
    }
}

void snap_image_dim(uint8_t* pixels, size_t count, uint8_t strength) {
    for(size_t i = 0; i < count; i++) {
        uint8_t* p = pixels + i * 3;
        // The bytes lie in the order blue, green, red, while lv_color_make takes red first.
        // Strength 255 gives black, and 127 turns 200 into about 100.
        lv_color_t dimmed = lv_color_darken(lv_color_make(p[2], p[1], p[0]), strength);
        p[0] = dimmed.blue;
        p[1] = dimmed.green;
        p[2] = dimmed.red;
    }
}

void snap_image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* s = reinterpret_cast<SnapImage*>(obj);
    s->canvas = lv_canvas_create(obj);
    lv_display_t* display = lv_obj_get_display(obj);
    int32_t width = lv_display_get_horizontal_resolution(display);
    int32_t height = lv_display_get_vertical_resolution(display);
    lv_color_format_t format = lv_display_get_color_format(display);
    s->buffer_size = lv_draw_buf_width_to_stride(static_cast<uint32_t>(width), format) * static_cast<size_t>(height);
    s->buffer = static_cast<uint8_t*>(kivo_malloc(s->buffer_size));
    // The canvas uses the buffer without owning it, so it must stay allocated as long as the
    // canvas exists.
    lv_canvas_set_buffer(s->canvas, s->buffer, width, height, format);
}

void snap_image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // LVGL deletes children before running the parent's destructor, so the canvas is already gone
    // here.
    kivo_free(reinterpret_cast<SnapImage*>(obj)->buffer);
}

const lv_obj_class_t snap_image_class = {
    .base_class = &widget_class,
    .constructor_cb = snap_image_constructor,
    .destructor_cb = snap_image_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-snap-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(SnapImage),
    .theme_inheritable = 0,
};

SnapImage* snap_image_checked(SnapImage* s) {
    kivo_check(s);
    return s;
}

} // namespace

extern "C" {

SnapImage* snap_image_alloc(Widget* parent) {
    kivo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&snap_image_class, widget_get_obj(parent));
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<SnapImage*>(obj);
}

void snap_image_free(SnapImage* snap_image) {
    lv_obj_delete(&snap_image_checked(snap_image)->widget.obj);
}

Widget* snap_image_get_base(SnapImage* snap_image) {
    return &snap_image_checked(snap_image)->widget;
}

void snap_image_set_effect(SnapImage* snap_image, SnapImageEffect effect, uint8_t strength) {
    // The effect serves as an array index; the unsigned cast makes a negative value fail the check
    // too.
    kivo_check(static_cast<uint32_t>(effect) <= SnapImageEffectDim);
    snap_image_checked(snap_image)->effect_strength[effect] = strength;
}

void snap_image_capture_display(SnapImage* snap_image) {
    SnapImage* s = snap_image_checked(snap_image);
    lv_display_t* display = lv_obj_get_display(&s->widget.obj);
    lv_draw_buf_t* frame = lv_display_get_buf_active(display);
    // Stops when the active buffer holds less than a whole frame, as with partial rendering,
    // because the copy would read past its end.
    kivo_check(frame && frame->data_size >= s->buffer_size);
    memcpy(s->buffer, frame->data, s->buffer_size);
    uint8_t blur = s->effect_strength[SnapImageEffectBlur];
    uint8_t dim = s->effect_strength[SnapImageEffectDim];
    if(blur || dim) {
        // Both effects work on three bytes per pixel; without effects the plain copy is allowed in
        // other formats.
        kivo_check(lv_display_get_color_format(display) == LV_COLOR_FORMAT_RGB888);
        int32_t width = lv_display_get_horizontal_resolution(display);
        int32_t height = lv_display_get_vertical_resolution(display);
        uint32_t passes = blur / snap_image_blur_pass_strength;
        if(passes > 0) {
            auto* scratch = static_cast<uint8_t*>(kivo_malloc(s->buffer_size));
            for(uint32_t i = 0; i < passes; i++) snap_image_blur(s->buffer, width, height, scratch);
            kivo_free(scratch);
        }
        if(dim) snap_image_dim(s->buffer, static_cast<size_t>(width) * height, dim);
    }
    // LVGL does not notice direct writes to the buffer, so the redraw must be requested.
    lv_obj_invalidate(s->canvas);
}

} // extern "C"
