/*
 * Builds the screen object class on LVGL and exposes it through C functions for creation,
 * visibility, size, position, style and input. A Widget begins with its LVGL object, so the
 * setters hand the toolkit the address of that member, and an object can be cast back once its
 * class has been tested. Null widget pointers stop at a check before the toolkit sees them. Input
 * runs down the tree: a widget's own feed goes first, then its child widgets, and an event nobody
 * consumed ends at the built-in scrolling.
 */
#include "widget_i.h"

#include <kivo.h>

namespace {

void widget_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // This also switches off the built-in key scrolling, because widget_input reads the same mode.
    // A widget scrolls by keys only after widget_set_scrollbar_mode has chosen another mode.
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

Widget* widget_checked(Widget* widget) {
    kivo_check(widget);
    return widget;
}

lv_obj_t* widget_obj(Widget* widget) {
    return &widget_checked(widget)->obj;
}

} // namespace

extern "C" {

// The instance size makes LVGL reserve room for the feed pointer behind the object. A derived
// class must start with a Widget and give a size that covers it.
const lv_obj_class_t widget_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Widget),
    .theme_inheritable = 0,
};

bool widget_is_widget(const lv_obj_t* obj) {
    // The class test follows the chain of base classes, so derived classes count too. Null gives
    // false instead of a crash.
    return obj && lv_obj_has_class(obj, &widget_class);
}

// Combines one horizontal and one vertical bit, so that a caller can test each axis alone.
// AlignBottomMid gives 2 | 32 = 34; AlignDefault counts as top left and gives 1 | 8 = 9.
uint8_t widget_align_to_bitmask(Align align) {
    switch(align) {
    case AlignDefault:
    case AlignTopLeft:
        return AlignBitmaskLeft | AlignBitmaskTop;
    case AlignTopMid:
        return AlignBitmaskHorCenter | AlignBitmaskTop;
    case AlignTopRight:
        return AlignBitmaskRight | AlignBitmaskTop;
    case AlignBottomLeft:
        return AlignBitmaskLeft | AlignBitmaskBottom;
    case AlignBottomMid:
        return AlignBitmaskHorCenter | AlignBitmaskBottom;
    case AlignBottomRight:
        return AlignBitmaskRight | AlignBitmaskBottom;
    case AlignLeftMid:
        return AlignBitmaskLeft | AlignBitmaskVerCenter;
    case AlignRightMid:
        return AlignBitmaskRight | AlignBitmaskVerCenter;
    case AlignCenter:
        return AlignBitmaskHorCenter | AlignBitmaskVerCenter;
    }
    kivo_crash("Bad alignment");
}

Widget* widget_alloc(Widget* parent) {
    kivo_check(parent);
    // Only the object part of the parent is used here. The parent owns the new object and deletes
    // it along with itself.
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Widget*>(obj);
}

void widget_free(Widget* widget) {
    // Deletes the children as well, so pointers to widgets below this one are invalid afterwards.
    lv_obj_delete(widget_obj(widget));
}

void widget_set_visible(Widget* widget, bool visible) {
    if(visible) {
        lv_obj_remove_flag(widget_obj(widget), LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(widget_obj(widget), LV_OBJ_FLAG_HIDDEN);
    }
}

bool widget_is_visible(Widget* widget) {
    // Looks at the widget's own flag only: a widget under a hidden parent still reports true.
    return !lv_obj_has_flag(widget_obj(widget), LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    if(ignore) {
        lv_obj_add_flag(widget_obj(widget), LV_OBJ_FLAG_IGNORE_LAYOUT);
    } else {
        lv_obj_remove_flag(widget_obj(widget), LV_OBJ_FLAG_IGNORE_LAYOUT);
    }
}

void widget_set_width(Widget* widget, int32_t width) {
    lv_obj_set_width(widget_obj(widget), width);
}

int32_t widget_get_width(Widget* widget) {
    // Returns the size from the last layout pass, so a width set just before may not show yet.
    return lv_obj_get_width(widget_obj(widget));
}

void widget_set_height(Widget* widget, int32_t height) {
    lv_obj_set_height(widget_obj(widget), height);
}

int32_t widget_get_height(Widget* widget) {
    return lv_obj_get_height(widget_obj(widget));
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    lv_obj_set_size(widget_obj(widget), width, height);
}

void widget_set_size_content(Widget* widget) {
    lv_obj_set_size(widget_obj(widget), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void widget_set_width_content(Widget* widget) {
    lv_obj_set_width(widget_obj(widget), LV_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    lv_obj_set_height(widget_obj(widget), LV_SIZE_CONTENT);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    lv_obj_set_pos(widget_obj(widget), x, y);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    lv_obj_set_y(widget_obj(widget), y);
}

void widget_set_align(Widget* widget, Align align) {
    // Align uses the toolkit's values, so a cast is enough once the range is checked. Going
    // through an unsigned type makes a negative value fail as well.
    kivo_check(static_cast<uint32_t>(align) <= AlignCenter);
    lv_obj_set_align(widget_obj(widget), static_cast<lv_align_t>(align));
}

void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    kivo_check(static_cast<uint32_t>(mode) <= WidgetScrollBarModeAuto);
    lv_obj_set_scrollbar_mode(widget_obj(widget), static_cast<lv_scrollbar_mode_t>(mode));
}

void widget_set_background_color(Widget* widget, Color color) {
    lv_obj_t* obj = widget_obj(widget);
    lv_obj_set_style_bg_color(obj, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    // Alpha is a separate style in LVGL; with an alpha of 0 the colour is set but nothing of it is
    // drawn.
    lv_obj_set_style_bg_opa(obj, color.a, LV_PART_MAIN);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = widget_obj(widget);
    lv_obj_set_style_pad_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    kivo_check(static_cast<uint32_t>(mode) <= WidgetBlendModeDifference);
    lv_obj_set_style_blend_mode(widget_obj(widget), static_cast<lv_blend_mode_t>(mode), LV_PART_MAIN);
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    // A layer's root is a plain toolkit object: it has no room for a feed.
    if(!widget_is_widget(&widget_checked(widget)->obj)) kivo_crash("Input feed on an object that is not a widget");
    // Replaces the former feed; null removes it, since widget_input tests the pointer before the
    // call.
    widget->input_feed_callback = callback;
}

bool widget_input(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = widget_obj(widget);
    kivo_check(event);
    // A hidden widget keeps the event from its whole subtree, its own feed included.
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    if(widget->input_feed_callback && widget->input_feed_callback(widget, event)) return true;

    // Every child widget gets the event; consumed if any of them consumed it.
    bool consumed = false;
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        // The |= does not stop at the first consumer, so later siblings are still called. Plain
        // toolkit objects are passed over together with everything below them.
        if(widget_is_widget(child)) consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
    }
    // A child that scrolled or handled the event keeps its ancestors from scrolling for the same
    // press.
    if(consumed) return true;

    // Default: a scrollable widget scrolls by an eighth of its display per short press.
    if(lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF) return false;
    if(event->type != InputTypeShort) return false;
    // A display 80 pixels high gives steps of 10. The scroll is bounded by the content, and the
    // key counts as consumed even when nothing could move any more.
    int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    if(event->key == InputKeyUp) {
        lv_obj_scroll_by_bounded(obj, 0, -step, LV_ANIM_OFF);
        return true;
    }
    if(event->key == InputKeyDown) {
        lv_obj_scroll_by_bounded(obj, 0, step, LV_ANIM_OFF);
        return true;
    }
    return false;
}

} // extern "C"
