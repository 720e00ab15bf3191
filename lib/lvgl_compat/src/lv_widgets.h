/* Widgets: label, image, bar, canvas, QR code. */
#ifndef LV_WIDGETS_H
#define LV_WIDGETS_H

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- label ---- */
typedef enum {
    /* WRAP breaks long text into more lines; the other modes keep the label's size, so they show
       an effect only when that size is too small for the text. */
    LV_LABEL_LONG_WRAP, LV_LABEL_LONG_DOT, LV_LABEL_LONG_SCROLL, LV_LABEL_LONG_SCROLL_CIRCULAR, LV_LABEL_LONG_CLIP,
} lv_label_long_mode_t;
/* Second spelling of the same values, so either name can be passed or compared; DOTS maps to DOT. */
#define LV_LABEL_LONG_MODE_WRAP LV_LABEL_LONG_WRAP
#define LV_LABEL_LONG_MODE_DOTS LV_LABEL_LONG_DOT
#define LV_LABEL_LONG_MODE_SCROLL LV_LABEL_LONG_SCROLL
#define LV_LABEL_LONG_MODE_SCROLL_CIRCULAR LV_LABEL_LONG_SCROLL_CIRCULAR
#define LV_LABEL_LONG_MODE_CLIP LV_LABEL_LONG_CLIP
#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_WAIT_CHAR_COUNT 3
#define LV_LABEL_SCROLL_DELAY 300
/* A speed of 40 pixels per second with the resulting time held between 300 and 10000 ms: 100 px
   takes 2500 ms, 8 px is raised from 200 to 300 ms, and 500 px is cut from 12500 to 10000 ms. */
#define LV_LABEL_DEF_SCROLL_SPEED (lv_anim_speed_clamped(40, 300, 10000))
#define LV_LABEL_DEFAULT_TEXT "Text"

extern const lv_obj_class_t lv_label_class;
lv_obj_t * lv_label_create(lv_obj_t * parent);
void lv_label_set_text(lv_obj_t * obj, const char * text);
/* The attribute makes the compiler check the arguments from the third on against the format in the
   second. */
void lv_label_set_text_fmt(lv_obj_t * obj, const char * fmt, ...) __attribute__((format(printf, 2, 3)));
/* By LVGL's contract the label keeps the pointer, so the text must outlive the label or its next
   text. */
void lv_label_set_text_static(lv_obj_t * obj, const char * text);
void lv_label_set_long_mode(lv_obj_t * obj, lv_label_long_mode_t long_mode);
void lv_label_set_recolor(lv_obj_t * obj, bool en);
char * lv_label_get_text(const lv_obj_t * obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t * obj);
bool lv_label_get_recolor(const lv_obj_t * obj);

/* ---- image ---- */
typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0, LV_IMAGE_ALIGN_TOP_LEFT, LV_IMAGE_ALIGN_TOP_MID, LV_IMAGE_ALIGN_TOP_RIGHT,
    LV_IMAGE_ALIGN_BOTTOM_LEFT, LV_IMAGE_ALIGN_BOTTOM_MID, LV_IMAGE_ALIGN_BOTTOM_RIGHT, LV_IMAGE_ALIGN_LEFT_MID,
    /* Order matters: AUTO_TRANSFORM marks where the modes that scale or repeat the image to fill
       the widget begin. */
    LV_IMAGE_ALIGN_RIGHT_MID, LV_IMAGE_ALIGN_CENTER, LV_IMAGE_ALIGN_AUTO_TRANSFORM, LV_IMAGE_ALIGN_STRETCH,
    LV_IMAGE_ALIGN_TILE,
} lv_image_align_t;

extern const lv_obj_class_t lv_image_class;
lv_obj_t * lv_image_create(lv_obj_t * parent);
/* By LVGL's contract a descriptor passed here is referenced, so it must stay valid while the image
   shows it. */
void lv_image_set_src(lv_obj_t * obj, const void * src);
const void * lv_image_get_src(lv_obj_t * obj);
void lv_image_set_offset_x(lv_obj_t * obj, int32_t x);
void lv_image_set_offset_y(lv_obj_t * obj, int32_t y);
/* 256 is original size, so 512 doubles and 128 halves; this one sets both axes. */
void lv_image_set_scale(lv_obj_t * obj, uint32_t zoom);
void lv_image_set_scale_x(lv_obj_t * obj, uint32_t zoom);
void lv_image_set_scale_y(lv_obj_t * obj, uint32_t zoom);
/* Angle in tenths of a degree: 900 is a quarter turn. It turns around the pivot. */
void lv_image_set_rotation(lv_obj_t * obj, int32_t angle);
void lv_image_set_pivot(lv_obj_t * obj, int32_t x, int32_t y);
void lv_image_set_antialias(lv_obj_t * obj, bool antialias);
void lv_image_set_inner_align(lv_obj_t * obj, lv_image_align_t align);
void lv_image_set_blend_mode(lv_obj_t * obj, lv_blend_mode_t blend_mode);
int32_t lv_image_get_scale(lv_obj_t * obj);
lv_image_align_t lv_image_get_inner_align(lv_obj_t * obj);
int32_t lv_image_get_src_width(lv_obj_t * obj);
int32_t lv_image_get_src_height(lv_obj_t * obj);

/* ---- bar ---- */
typedef enum { LV_BAR_MODE_NORMAL, LV_BAR_MODE_SYMMETRICAL, LV_BAR_MODE_RANGE } lv_bar_mode_t;
/* AUTO follows the widget's shape: wider than tall is horizontal. */
typedef enum { LV_BAR_ORIENTATION_AUTO, LV_BAR_ORIENTATION_HORIZONTAL, LV_BAR_ORIENTATION_VERTICAL } lv_bar_orientation_t;
extern const lv_obj_class_t lv_bar_class;
lv_obj_t * lv_bar_create(lv_obj_t * parent);
void lv_bar_set_value(lv_obj_t * obj, int32_t value, lv_anim_enable_t anim);
/* Takes effect in RANGE mode, so set the mode first. */
void lv_bar_set_start_value(lv_obj_t * obj, int32_t start_value, lv_anim_enable_t anim);
/* Set the range before the value, which is clamped to it: with LVGL's default of 0 to 100, a value
   of 150 would be held at 100. */
void lv_bar_set_range(lv_obj_t * obj, int32_t min, int32_t max);
void lv_bar_set_mode(lv_obj_t * obj, lv_bar_mode_t mode);
void lv_bar_set_orientation(lv_obj_t * obj, lv_bar_orientation_t orientation);
int32_t lv_bar_get_value(const lv_obj_t * obj);
int32_t lv_bar_get_start_value(const lv_obj_t * obj);
int32_t lv_bar_get_min_value(const lv_obj_t * obj);
int32_t lv_bar_get_max_value(const lv_obj_t * obj);
lv_bar_mode_t lv_bar_get_mode(lv_obj_t * obj);

/* ---- canvas ---- */
extern const lv_obj_class_t lv_canvas_class;
lv_obj_t * lv_canvas_create(lv_obj_t * parent);
/* The caller owns the buffer and must keep it alive while the canvas uses it. It has to hold every
   row: 100 by 50 pixels at 2 bytes each need 10000 bytes, plus any row padding. */
void lv_canvas_set_buffer(lv_obj_t * obj, void * buf, int32_t w, int32_t h, lv_color_format_t cf);
void lv_canvas_set_draw_buf(lv_obj_t * obj, lv_draw_buf_t * draw_buf);
void lv_canvas_set_px(lv_obj_t * obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
void lv_canvas_set_palette(lv_obj_t * obj, uint8_t index, lv_color32_t color);
lv_draw_buf_t * lv_canvas_get_draw_buf(lv_obj_t * obj);
lv_color32_t lv_canvas_get_px(lv_obj_t * obj, int32_t x, int32_t y);
lv_image_dsc_t * lv_canvas_get_image(lv_obj_t * obj);
const void * lv_canvas_get_buf(lv_obj_t * obj);
void lv_canvas_fill_bg(lv_obj_t * obj, lv_color_t color, lv_opa_t opa);
/* Opens a layer for draw calls onto the canvas; each init needs its finish, which carries out the
   queued drawing. */
void lv_canvas_init_layer(lv_obj_t * canvas, lv_layer_t * layer);
void lv_canvas_finish_layer(lv_obj_t * canvas, lv_layer_t * layer);

/* ---- QR code ---- */
extern const lv_obj_class_t lv_qrcode_class;
lv_obj_t * lv_qrcode_create(lv_obj_t * parent);
void lv_qrcode_set_size(lv_obj_t * obj, int32_t size);
void lv_qrcode_set_dark_color(lv_obj_t * obj, lv_color_t color);
void lv_qrcode_set_light_color(lv_obj_t * obj, lv_color_t color);
/* Call after setting the size, since the code is drawn to fit it. The length is explicit, so the
   data may hold zero bytes; check the result, as too much data cannot be encoded. */
lv_result_t lv_qrcode_update(lv_obj_t * obj, const void * data, uint32_t data_len);

#ifdef __cplusplus
}
#endif

#endif
