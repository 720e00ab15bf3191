#pragma once
/* The widget's object layout and class, for classes derived from it. */
#include <lvgl_private.h>

#include "widget.h"

struct Widget {
    lv_obj_t obj;
    WidgetInputFeedCallback input_feed_callback;
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t widget_class;

static inline lv_obj_t* widget_get_obj(Widget* widget) {
    return &widget->obj;
}

/* Whether an object is a Widget (or of a class derived from it). */
bool widget_is_widget(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
