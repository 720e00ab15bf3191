/*
 * Draws a percentage as one child object inside a container and resizes that child when the value
 * changes. progress_bar_alloc creates the container through its LVGL class, whose constructor adds
 * the fill, so the fill exists before a caller holds the handle. progress_bar_set_value then turns
 * the percentage into a relative width, which LVGL keeps in proportion when the container is
 * resized.
 */
#include "progress_bar.h"

#include "module_i.h"

struct ProgressBar {
    // Must stay first, because the constructor casts the LVGL object to ProgressBar.
    Widget widget;
    lv_obj_t* fill;
};

namespace {

constexpr uint8_t progress_bar_max_percent = 100;

void progress_bar_fill_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void progress_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* bar = reinterpret_cast<ProgressBar*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    bar->fill = lv_obj_class_create_obj(&progress_bar_fill_class, obj);
    lv_obj_class_init_obj(bar->fill);
}

lv_obj_t* progress_bar_obj(ProgressBar* bar) {
    return widget_get_obj(&gui_module_checked(bar)->widget);
}

} // namespace

extern "C" {

// A zero width_def makes LVGL use the base class default, so call progress_bar_set_value after
// creation to give the fill its first percentage width.
const lv_obj_class_t progress_bar_fill_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = progress_bar_fill_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "progress-bar-fill",
    .width_def = 0,
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = 0,
};

const lv_obj_class_t progress_bar_class = {
    .base_class = &widget_class,
    .constructor_cb = progress_bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(ProgressBar),
    .theme_inheritable = 0,
};

ProgressBar* progress_bar_alloc(Widget* parent) {
    return gui_module_create<ProgressBar>(&progress_bar_class, parent);
}

void progress_bar_free(ProgressBar* bar) {
    // Deleting the container also deletes the fill, its child.
    lv_obj_delete(progress_bar_obj(bar));
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    return &gui_module_checked(bar)->widget;
}

void progress_bar_set_value(ProgressBar* bar, uint8_t percent) {
    gui_module_checked(bar);
    if(percent > progress_bar_max_percent) percent = progress_bar_max_percent;
    lv_obj_set_width(bar->fill, lv_pct(percent));
}

} // extern "C"
