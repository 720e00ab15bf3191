/* Structures that custom widget classes and themes need: objects, classes, themes. */
#ifndef LVGL_PRIVATE_H
#define LVGL_PRIVATE_H

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _lv_obj_spec_attr_t lv_obj_spec_attr_t;

/* A custom widget's struct puts this one first, so a pointer to the widget is also a valid
   lv_obj_t pointer. */
struct _lv_obj_t {
    const lv_obj_class_t * class_p;
    lv_obj_t * parent;
    lv_obj_spec_attr_t * spec_attr;
    void * user_data;
    lv_area_t coords;
    lv_obj_flag_t flags;
    lv_state_t state;
    uint16_t layout_inv : 1;
    uint16_t readjust_scroll_after_layout : 1;
    uint16_t scr_layout_inv : 1;
    uint16_t skip_trans : 1;
    uint16_t w_layout : 1;
    uint16_t h_layout : 1;
    uint16_t is_deleting : 1;
};

/* Classes form a chain through base_class, which LVGL follows to construct from the base upwards
   and destroy in the opposite order. */
struct _lv_obj_class_t {
    const lv_obj_class_t * base_class;
    void (*constructor_cb)(const lv_obj_class_t * class_p, lv_obj_t * obj);
    void (*destructor_cb)(const lv_obj_class_t * class_p, lv_obj_t * obj);
    void (*event_cb)(const lv_obj_class_t * class_p, lv_event_t * e);
    void * user_data;
    const char * name;
    int32_t width_def;
    int32_t height_def;
    /* Two bits, as the setting has three states: inherit from the base class, on or off. */
    uint32_t editable : 2;
    uint32_t group_def : 2;
    /* Size in bytes of the whole widget struct, at most 65535. */
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

struct _lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    /* The parent theme is applied first, so this theme's styles add to it. */
    lv_theme_t * parent;
    void * user_data;
    lv_display_t * disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t * font_small;
    const lv_font_t * font_normal;
    const lv_font_t * font_large;
    uint32_t flags;
};

#ifdef __cplusplus
}
#endif

#endif
