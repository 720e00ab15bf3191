/*
 * Helpers that build bare LVGL objects and run value animations on them. The builders strip the
 * theme first and set local styles afterwards, so an object shows what its caller asked for;
 * flex() builds on plain(), and flex_widget() on plain_widget(). Anim gathers a description
 * through chained calls and hands it to LVGL in start(), after which one of the exec functions at
 * the end writes each step's value to the object.
 */
#pragma once
/* What the focus application's widgets share inside: plain child objects,
 * colours and animations on the toolkit's clock. */
#include <widget_i.h>

#include <kivo.h>

namespace vorn_widget {

inline lv_obj_t* obj(Widget* widget) {
    kivo_check(widget);
    return widget_get_obj(widget);
}

/* A child without the theme's look, scrolling or clicks. */
inline lv_obj_t* plain(lv_obj_t* parent) {
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_remove_style_all(child);
    lv_obj_remove_flag(child, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_remove_flag(child, LV_OBJ_FLAG_CLICKABLE);
    return child;
}

/* A widget without the theme's look, for a module's own base. */
inline Widget* plain_widget(Widget* parent) {
    kivo_check(parent);
    Widget* widget = widget_alloc(parent);
    lv_obj_remove_style_all(obj(widget));
    // The clickable flag stays as widget_alloc left it, unlike in plain().
    lv_obj_remove_flag(obj(widget), LV_OBJ_FLAG_SCROLLABLE);
    return widget;
}

inline lv_obj_t* flex(lv_obj_t* parent, lv_flex_flow_t flow, int32_t gap) {
    lv_obj_t* box = plain(parent);
    lv_obj_set_size(box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(box, flow);
    // Both gaps are set because the flow decides which one counts, and a wrapping flow uses both.
    // With a gap of 8, three children in a row take 16 pixels more than their widths.
    lv_obj_set_style_pad_row(box, gap, LV_PART_MAIN);
    lv_obj_set_style_pad_column(box, gap, LV_PART_MAIN);
    return box;
}

/* A flex box that is a Widget, so that the GUI modules can live in it. */
inline Widget* flex_widget(Widget* parent, lv_flex_flow_t flow, int32_t gap) {
    Widget* box = plain_widget(parent);
    lv_obj_t* box_obj = obj(box);
    lv_obj_set_size(box_obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(box_obj, flow);
    lv_obj_set_style_pad_row(box_obj, gap, LV_PART_MAIN);
    lv_obj_set_style_pad_column(box_obj, gap, LV_PART_MAIN);
    return box;
}

inline lv_obj_t* text(lv_obj_t* parent, const char* content, const lv_font_t* font, lv_color_t color) {
    lv_obj_t* label = lv_label_create(parent);
    // This drops local styles too, so it has to come before the font and colour are set.
    lv_obj_remove_style_all(label);
    lv_obj_set_size(label, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    // Without a font of its own the label inherits its parent's.
    if(font) lv_obj_set_style_text_font(label, font, LV_PART_MAIN);
    lv_obj_set_style_text_color(label, color, LV_PART_MAIN);
    lv_obj_set_style_text_opa(label, LV_OPA_COVER, LV_PART_MAIN);
    lv_label_set_text(label, content);
    return label;
}

inline void gradient(lv_obj_t* target, uint32_t from, uint32_t to, lv_grad_dir_t dir) {
    lv_obj_set_style_bg_opa(target, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(target, lv_color_hex(from), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(target, lv_color_hex(to), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(target, dir, LV_PART_MAIN);
}

inline void set_hidden(lv_obj_t* target, bool hidden) {
    if(hidden) {
        // A hidden object also leaves its parent's flex layout, so the siblings close up.
        lv_obj_add_flag(target, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_remove_flag(target, LV_OBJ_FLAG_HIDDEN);
    }
}

/* One animation of a value; the defaults are those of the toolkit. */
struct Anim {
    lv_anim_t a;
    Anim(void* var, lv_anim_exec_xcb_t exec, int32_t from, int32_t to, uint32_t duration) {
        lv_anim_init(&a);
        lv_anim_set_var(&a, var);
        lv_anim_set_exec_cb(&a, exec);
        lv_anim_set_values(&a, from, to);
        lv_anim_set_duration(&a, duration);
        lv_anim_set_path_cb(&a, lv_anim_path_linear);
    }
    Anim& delay(uint32_t ms) {
        lv_anim_set_delay(&a, ms);
        return *this;
    }
    Anim& path(lv_anim_path_cb_t cb) {
        lv_anim_set_path_cb(&a, cb);
        return *this;
    }
    // Control points are in 1/1024, so 512 means 0.5. This replaces a curve set by path(), as both
    // set the same callback.
    Anim& bezier(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
        lv_anim_set_path_cb(&a, lv_anim_path_custom_bezier3);
        lv_anim_set_bezier3_param(&a, x1, y1, x2, y2);
        return *this;
    }
    Anim& playback(uint32_t duration, uint32_t delay_ms = 0) {
        lv_anim_set_playback_duration(&a, duration);
        lv_anim_set_playback_delay(&a, delay_ms);
        return *this;
    }
    Anim& repeat(uint32_t count) {
        lv_anim_set_repeat_count(&a, count);
        return *this;
    }
    // Shares the single user data pointer with user(): the later call wins.
    Anim& completed(lv_anim_completed_cb_t cb, void* user_data) {
        lv_anim_set_completed_cb(&a, cb);
        lv_anim_set_user_data(&a, user_data);
        return *this;
    }
    Anim& started(lv_anim_start_cb_t cb) {
        lv_anim_set_start_cb(&a, cb);
        return *this;
    }
    Anim& user(void* user_data) {
        lv_anim_set_user_data(&a, user_data);
        return *this;
    }
    // Ends a running animation of the same object and exec function first, so that two don't write
    // the same value in turn. LVGL copies the description, so the Anim itself may be a temporary.
    void start() {
        lv_anim_delete(a.var, a.exec_cb);
        lv_anim_start(&a);
    }
};

// The value is cut to 8 bits: 256 would come out as 0, fully transparent, so both ends must lie
// within 0..255.
inline void opa_exec(void* var, int32_t value) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), LV_PART_MAIN);
}

inline void y_exec(void* var, int32_t value) {
    lv_obj_set_y(static_cast<lv_obj_t*>(var), value);
}

// A translation is added after layout, so it also moves children whose position is set by a flex
// parent, where y_exec has no effect.
inline void translate_y_exec(void* var, int32_t value) {
    lv_obj_set_style_translate_y(static_cast<lv_obj_t*>(var), value, LV_PART_MAIN);
}

inline void x_exec(void* var, int32_t value) {
    lv_obj_set_x(static_cast<lv_obj_t*>(var), value);
}

} // namespace vorn_widget
