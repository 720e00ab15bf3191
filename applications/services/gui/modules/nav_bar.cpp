/*
 * Draws a one-row bar with an optional header image, an optional header text and a breadcrumb
 * trail. The three parts are created hidden and are shown once their setter gives them content, so
 * unused ones take no room in the row. Locations work as a stack: push, pop and reset change the
 * count, and each then rebuilds the whole breadcrumb text from the array.
 */
#include "nav_bar.h"
#include "module_i.h"

#include "../widget_i.h"

#include <kivo.h>

struct NavBar {
    Widget widget;
    lv_obj_t* header_image;
    lv_obj_t* header_text;
    lv_obj_t* breadcrumbs;
    // The bar owns this array but not the strings it points to. Entries from location_count up to
    // location_capacity are spare.
    const char** locations;
    uint32_t location_count;
    uint32_t location_capacity;
};

namespace {

constexpr int32_t nav_bar_gap = 3;
constexpr uint32_t nav_bar_text_color = 0x777777;


void nav_bar_set_visible(lv_obj_t* obj, bool visible) {
    if(visible) {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

lv_obj_t* nav_bar_text_alloc(lv_obj_t* parent) {
    lv_obj_t* text = lv_label_create(parent);
    lv_label_set_text(text, "");
    const lv_font_t* font = lv_theme_get_font_small(parent);
    // Without a theme there is no small font, and the label keeps the one it has.
    if(font) lv_obj_set_style_text_font(text, font, LV_PART_MAIN);
    lv_obj_set_style_text_color(text, lv_color_hex(nav_bar_text_color), LV_PART_MAIN);
    lv_obj_set_style_text_opa(text, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_add_flag(text, LV_OBJ_FLAG_HIDDEN);
    return text;
}

/* Every location but the last in the bar's grey, the last in white (recoloured). */
void nav_bar_update_breadcrumbs(NavBar* bar) {
    if(bar->location_count == 0) {
        lv_label_set_text(bar->breadcrumbs, "");
        nav_bar_set_visible(bar->breadcrumbs, false);
        return;
    }
    KivoString* text = kivo_string_alloc();
    // Written as i + 1 < count so that the last location is left for the white part below. With
    // the locations Apps and Clock the result is ">  Apps  >  #FFFFFF Clock #", where LVGL reads
    // the # marks as a colour change and does not draw them.
    for(uint32_t i = 0; i + 1 < bar->location_count; i++) {
        kivo_string_cat_printf(text, ">  %s  ", bar->locations[i]);
    }
    kivo_string_cat_printf(text, ">  #FFFFFF %s #", bar->locations[bar->location_count - 1]);
    lv_label_set_text(bar->breadcrumbs, kivo_string_get_cstr(text));
    kivo_string_free(text);
    nav_bar_set_visible(bar->breadcrumbs, true);
}

void nav_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    NavBar* bar = reinterpret_cast<NavBar*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, nav_bar_gap, LV_PART_MAIN);
    bar->header_image = lv_image_create(obj);
    lv_obj_add_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
    bar->header_text = nav_bar_text_alloc(obj);
    bar->breadcrumbs = nav_bar_text_alloc(obj);
    // Without recolouring the # marks would appear as text. The header text leaves it off and is
    // drawn as given.
    lv_label_set_recolor(bar->breadcrumbs, true);
}

void nav_bar_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // Frees only the array, as the names belong to the callers. The child objects are deleted by
    // LVGL along with the bar.
    kivo_free(reinterpret_cast<NavBar*>(obj)->locations);
}

const lv_obj_class_t nav_bar_class = {
    .base_class = &widget_class,
    .constructor_cb = nav_bar_constructor,
    .destructor_cb = nav_bar_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-nav-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(NavBar),
    .theme_inheritable = 0,
};

} // namespace

extern "C" {

NavBar* nav_bar_alloc(Widget* parent) {
    return gui_module_create<NavBar>(&nav_bar_class, parent);
}

void nav_bar_free(NavBar* bar) {
    lv_obj_delete(&gui_module_checked(bar)->widget.obj);
}

Widget* nav_bar_get_base(NavBar* bar) {
    return &gui_module_checked(bar)->widget;
}

// A null path clears the picture and hides the image.
void nav_bar_set_header_image(NavBar* bar, const char* path) {
    gui_module_checked(bar);
    lv_image_set_src(bar->header_image, path);
    nav_bar_set_visible(bar->header_image, path != nullptr);
}

void nav_bar_set_header_text(NavBar* bar, const char* text) {
    gui_module_checked(bar);
    // A null text also empties the label, so the old text does not linger behind the hidden flag.
    // An empty string, unlike null, leaves the label visible.
    lv_label_set_text(bar->header_text, text ? text : "");
    nav_bar_set_visible(bar->header_text, text != nullptr);
}

// Keeps the pointer, not a copy, and later pushes and pops read it again for the breadcrumbs. The
// name must therefore stay valid until it is popped, the locations are reset or the bar is freed.
void nav_bar_push_location(NavBar* bar, const char* name) {
    gui_module_checked(bar);
    kivo_check(name);
    if(bar->location_count == bar->location_capacity) {
        // Capacity starts at 4 and doubles when full: the fifth push grows it to 8, the ninth to
        // 16.
        bar->location_capacity = bar->location_capacity ? bar->location_capacity * 2 : 4;
        bar->locations = static_cast<const char**>(
            kivo_realloc(bar->locations, bar->location_capacity * sizeof(const char*)));
    }
    bar->locations[bar->location_count++] = name;
    nav_bar_update_breadcrumbs(bar);
}

void nav_bar_pop_location(NavBar* bar) {
    gui_module_checked(bar);
    // Popping an empty bar changes nothing; the check keeps the unsigned count from wrapping
    // around.
    if(bar->location_count > 0) bar->location_count--;
    nav_bar_update_breadcrumbs(bar);
}

void nav_bar_reset_location(NavBar* bar) {
    gui_module_checked(bar);
    // The array stays allocated, so the next pushes reuse its capacity.
    bar->location_count = 0;
    nav_bar_update_breadcrumbs(bar);
}

} // extern "C"
