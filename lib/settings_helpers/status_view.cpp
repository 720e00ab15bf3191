/*
 * Builds a full-size widget from one image and two labels, each with its own LVGL class so that
 * the theme can style it separately. status_view_alloc registers the theme rules and then creates
 * the object; LVGL runs the constructor, which makes the three children and keeps their pointers
 * in the instance. The setters work through those pointers, and a null view, path or text stops at
 * kivo_check.
 */
#include "status_view.h"

#include <gui_themes.h>
#include <kivo.h>
#include <widget_i.h>

// The widget must stay the first field: the casts between lv_obj_t and StatusView rely on both
// starting at the same address. The three pointers are borrowed, since LVGL deletes children with
// their parent.
struct StatusView {
    Widget widget;
    lv_obj_t* icon;
    lv_obj_t* header;
    lv_obj_t* additional_text;
};

namespace {

constexpr lv_style_selector_t main_part = static_cast<lv_style_selector_t>(LV_PART_MAIN) | LV_STATE_DEFAULT;

/* The same classes and styles on both displays; the styles differ per display. */
constexpr GuiThemeRule status_view_rules[] = {
    {&status_view_class, 1, {{GuiThemeStyleNormal, main_part}}},
    {&status_view_icon_class, 1, {{GuiThemeStyleStatusViewIcon, main_part}}},
    {&status_view_header_class, 2, {{GuiThemeStyleNormal, main_part}, {GuiThemeStyleStatusViewHeader, main_part}}},
    {&status_view_additional_text_class,
     2,
     {{GuiThemeStyleNormal, main_part}, {GuiThemeStyleStatusViewAdditionalText, main_part}}},
};

// The first call allocates the object under its parent, the second applies the theme and runs the
// constructors. An object is not usable between the two.
lv_obj_t* status_view_part(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void status_view_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* view = reinterpret_cast<StatusView*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    view->icon = status_view_part(&status_view_icon_class, obj);
    view->header = status_view_part(&status_view_header_class, obj);
    // A new LVGL label shows a default text, so both labels are emptied until a setter fills them.
    lv_label_set_text(view->header, "");
    view->additional_text = status_view_part(&status_view_additional_text_class, obj);
    lv_label_set_text(view->additional_text, "");
}

StatusView* status_view_checked(StatusView* view) {
    kivo_check(view);
    return view;
}

} // namespace

extern "C" {

// instance_size makes LVGL allocate the whole StatusView, not just a widget. No destructor is
// needed because the fields own nothing beyond the child objects.
const lv_obj_class_t status_view_class = {
    .base_class = &widget_class,
    .constructor_cb = status_view_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "status-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(StatusView),
    .theme_inheritable = 0,
};

// An instance_size of 0 makes LVGL take the size of the base class. The class adds no data and
// serves to give the theme rules something to match; the two label classes below do the same.
const lv_obj_class_t status_view_icon_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "status-view-icon",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

const lv_obj_class_t status_view_header_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "status-view-header",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

const lv_obj_class_t status_view_additional_text_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "status-view-additional-text",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

StatusView* status_view_alloc(Widget* parent) {
    kivo_check(parent);
    // Must come before the object is created, because the theme is applied during initialisation.
    gui_themes_register_rules(
        status_view_rules, KIVO_COUNT_OF(status_view_rules), status_view_rules, KIVO_COUNT_OF(status_view_rules));
    lv_obj_t* obj = lv_obj_class_create_obj(&status_view_class, widget_get_obj(parent));
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<StatusView*>(obj);
}

void status_view_free(StatusView* view) {
    // Deletes the children and the memory of the view itself, so the pointer is dead afterwards.
    lv_obj_delete(&status_view_checked(view)->widget.obj);
}

Widget* status_view_get_base(StatusView* view) {
    return &status_view_checked(view)->widget;
}

void status_view_set_icon(StatusView* view, const char* path) {
    kivo_check(path);
    StatusView* v = status_view_checked(view);
    lv_image_set_src(v->icon, nullptr);
    lv_image_set_src(v->icon, path);
}

void status_view_set_header(StatusView* view, const char* text) {
    kivo_check(text);
    // LVGL copies the text, so the caller may reuse its buffer at once.
    lv_label_set_text(status_view_checked(view)->header, text);
}

void status_view_set_additional_text(StatusView* view, const char* text) {
    kivo_check(text);
    lv_label_set_text(status_view_checked(view)->additional_text, text);
}

} // extern "C"
