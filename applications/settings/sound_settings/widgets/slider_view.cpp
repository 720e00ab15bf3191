/*
 * Implements the slider as an LVGL widget class whose objects hold the value, its range and step,
 * and the child objects that display them. Creating an object runs the constructor, which builds
 * the layout; deleting it runs the destructor, which frees the memory LVGL does not manage. Key
 * input and the setters that affect the display change the fields first and then call
 * slider_view_update, which redraws from them. Only key input reports to the callback, so a value
 * set by code does not come back as a user's change.
 */
#include "slider_view.h"

#include <image.h>
#include <kivo.h>
#include <widget_i.h>

#include <stdio.h>
#include <string.h>

namespace {

// List entry for one picture. The picture is a child of the images widget; the entry itself is
// allocated and freed by this code.
struct LevelImage {
    int32_t level;
    Image* image;
    LevelImage* next;
};

} // namespace

struct SliderView {
    // Must stay the first field: the code casts between lv_obj_t, Widget and SliderView pointers
    // to the same address.
    Widget widget;
    lv_obj_t* bar;
    lv_obj_t* row;
    lv_obj_t* left_arrow_label;
    lv_obj_t* value_label;
    lv_obj_t* right_arrow_label;
    Widget* images; /* holds active_image and the level pictures */
    // The picture now visible, or null when the value reaches no level.
    Image* active_image;
    LevelImage* level_images; /* in the order added */
    char* suffix;
    int32_t min_value;
    int32_t max_value;
    int32_t step;
    int32_t value;
    SliderViewCallback callback;
    void* context;
};

namespace {

SliderView* slider_view_checked(SliderView* view) {
    kivo_check(view);
    return view;
}

lv_color_t slider_view_color(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

// Brings bar, text, arrows and picture in line with the fields. It needs the child objects to
// exist, so the constructor calls it last.
void slider_view_update(SliderView* view) {
    lv_bar_set_value(view->bar, view->value, LV_ANIM_OFF);
    if(view->suffix) {
        // The cast matches %ld whatever type int32_t is on the platform.
        lv_label_set_text_fmt(view->value_label, "%ld%s", static_cast<long>(view->value), view->suffix);
    } else {
        lv_label_set_text_fmt(view->value_label, "%ld", static_cast<long>(view->value));
    }
    // The two limits are tested separately: with min equal to max both arrows are disabled.
    if(view->value <= view->min_value) {
        lv_obj_add_state(view->left_arrow_label, LV_STATE_DISABLED);
    } else {
        lv_obj_remove_state(view->left_arrow_label, LV_STATE_DISABLED);
    }
    if(view->value >= view->max_value) {
        lv_obj_add_state(view->right_arrow_label, LV_STATE_DISABLED);
    } else {
        lv_obj_remove_state(view->right_arrow_label, LV_STATE_DISABLED);
    }
    Image* shown = nullptr;
    // Stops at the first level the value reaches, so higher levels have to be added before lower
    // ones. With 0 added before 1, a value of 45 would stop at level 0.
    for(const LevelImage* level = view->level_images; level; level = level->next) {
        if(level->level <= view->value) {
            shown = level->image;
            break;
        }
    }
    // Visibility is touched only when the picture changes. If no level is reached, the old picture
    // is hidden and none takes its place.
    if(shown != view->active_image) {
        if(view->active_image) widget_set_visible(image_get_base(view->active_image), false);
        if(shown) widget_set_visible(image_get_base(shown), true);
        view->active_image = shown;
    }
}

// Answers true only when the value moved. Other keys, other press types and a press at the limit
// answer false and leave the callback uncalled.
bool slider_view_input(Widget* widget, const InputEvent* event) {
    auto* view = reinterpret_cast<SliderView*>(widget);
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyUp && view->value < view->max_value) {
        // Compares before adding so that the last step ends on the limit: with max 100 and step 5,
        // 98 is above 95 and becomes 100, while 90 becomes 95.
        view->value = view->value > view->max_value - view->step ? view->max_value : view->value + view->step;
    } else if(event->key == InputKeyDown && view->value > view->min_value) {
        // The mirror case: with min 0 and step 5, a value of 3 is below 5 and becomes 0.
        view->value = view->value < view->min_value + view->step ? view->min_value : view->value - view->step;
    } else {
        return false;
    }
    slider_view_update(view);
    // Comes after the redraw, so the callback runs with the new value already on the slider.
    if(view->callback) view->callback(view->value, view->context);
    return true;
}

lv_obj_t* slider_view_arrow(lv_obj_t* parent, const char* text) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, text);
    lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
    // A disabled arrow fades: there is nowhere further to go that way.
    lv_obj_set_style_text_opa(label, LV_OPA_30, static_cast<lv_style_selector_t>(LV_PART_MAIN) | LV_STATE_DISABLED);
    return label;
}

// Relies on LVGL handing over zeroed memory: suffix, level_images, active_image and callback are
// not set here, yet the update at the end reads the first three.
void slider_view_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* view = reinterpret_cast<SliderView*>(obj);
    view->widget.input_feed_callback = slider_view_input;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_all(obj, 1, LV_PART_MAIN);

    // Created before the column, which puts the pictures on its left in the row. The column grows
    // into the width that remains.
    view->images = widget_alloc(reinterpret_cast<Widget*>(obj));
    widget_set_size_content(view->images);
    lv_obj_set_style_bg_opa(widget_get_obj(view->images), LV_OPA_TRANSP, LV_PART_MAIN);

    lv_obj_t* column = lv_obj_create(obj);
    lv_obj_remove_flag(column, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_opa(column, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_border_width(column, 0, LV_PART_MAIN);
    lv_obj_set_style_pad_all(column, 0, LV_PART_MAIN);
    lv_obj_set_style_pad_row(column, 1, LV_PART_MAIN);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_flex_grow(column, 1);
    lv_obj_set_height(column, LV_SIZE_CONTENT);

    view->bar = lv_bar_create(column);
    lv_obj_set_size(view->bar, lv_pct(100), 4);
    // The empty part of the bar stays visible in a dark grey.
    lv_obj_set_style_bg_color(view->bar, lv_color_make(0x30, 0x30, 0x30), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, LV_PART_INDICATOR);
    // Takes over the bar's own default range, so that view and bar agree until
    // slider_view_set_range changes both.
    view->min_value = lv_bar_get_min_value(view->bar);
    view->max_value = lv_bar_get_max_value(view->bar);

    view->row = lv_obj_create(column);
    lv_obj_remove_flag(view->row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_opa(view->row, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_border_width(view->row, 0, LV_PART_MAIN);
    lv_obj_set_style_pad_all(view->row, 0, LV_PART_MAIN);
    lv_obj_set_size(view->row, lv_pct(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(view->row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(view->row, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    view->left_arrow_label = slider_view_arrow(view->row, "<");
    view->value_label = lv_label_create(view->row);
    lv_obj_set_style_text_color(view->value_label, lv_color_white(), LV_PART_MAIN);
    view->right_arrow_label = slider_view_arrow(view->row, ">");

    // A step of 0 would let Up and Down report a change without moving the value.
    view->step = 1;
    view->value = 0;
    slider_view_update(view);
}

// LVGL deletes the children before calling this, so the image pointers in the list must not be
// used here. Only the list entries and the suffix copy are freed.
void slider_view_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* view = reinterpret_cast<SliderView*>(obj);
    while(view->level_images) {
        // Read before the entry that holds it is freed.
        LevelImage* next = view->level_images->next;
        kivo_free(view->level_images);
        view->level_images = next;
    }
    kivo_free(view->suffix);
    view->suffix = nullptr;
}

// instance_size makes LVGL allocate a whole SliderView, and base_class has the Widget part
// constructed before slider_view_constructor runs.
const lv_obj_class_t slider_view_class = {
    .base_class = &widget_class,
    .constructor_cb = slider_view_constructor,
    .destructor_cb = slider_view_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "slider-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(SliderView),
    .theme_inheritable = 0,
};

} // namespace

extern "C" {

SliderView* slider_view_alloc(Widget* parent) {
    kivo_check(parent);
    // Creation only allocates and attaches the object; the constructors run in the init call that
    // follows.
    lv_obj_t* obj = lv_obj_class_create_obj(&slider_view_class, widget_get_obj(parent));
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<SliderView*>(obj);
}

void slider_view_free(SliderView* view) {
    // Deleting the object also deletes its children and runs the destructor; the view pointer is
    // invalid afterwards.
    lv_obj_delete(&slider_view_checked(view)->widget.obj);
}

Widget* slider_view_get_base(SliderView* view) {
    return &slider_view_checked(view)->widget;
}

void slider_view_set_range(SliderView* view, int32_t min, int32_t max) {
    slider_view_checked(view);
    kivo_check(max >= min);
    view->min_value = min;
    view->max_value = max;
    lv_bar_set_range(view->bar, min, max);
    // Pulls the old value into the new range: 0 becomes 10 for a range of 10 to 50. The callback
    // is not told.
    if(view->value < min) view->value = min;
    if(view->value > max) view->value = max;
    slider_view_update(view);
}

void slider_view_set_step(SliderView* view, int32_t step) {
    slider_view_checked(view);
    kivo_check(step >= 1);
    // The value is not aligned to the step; the next key press counts from wherever it stands.
    view->step = step;
}

void slider_view_set_value(SliderView* view, int32_t value) {
    slider_view_checked(view);
    if(value < view->min_value) value = view->min_value;
    if(value > view->max_value) value = view->max_value;
    view->value = value;
    slider_view_update(view);
}

int32_t slider_view_get_value(SliderView* view) {
    return slider_view_checked(view)->value;
}

void slider_view_set_suffix(SliderView* view, const char* suffix) {
    slider_view_checked(view);
    kivo_free(view->suffix);
    // Cleared so that a null suffix leaves no pointer to freed memory for the update below.
    view->suffix = nullptr;
    if(suffix) {
        size_t size = strlen(suffix) + 1;
        view->suffix = static_cast<char*>(kivo_malloc(size));
        memcpy(view->suffix, suffix, size);
    }
    slider_view_update(view);
}

void slider_view_set_bar_gradient(SliderView* view, Color start, Color end) {
    slider_view_checked(view);
    // Colours only the indicator, the filled part; the grey set in the constructor belongs to the
    // main part and stays.
    lv_obj_set_style_bg_color(view->bar, slider_view_color(start), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(view->bar, slider_view_color(end), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(view->bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
}

void slider_view_add_level_image(SliderView* view, int32_t level, const char* path) {
    slider_view_checked(view);
    kivo_check(path);
    Image* image = image_alloc(view->images);
    image_set_source(image, path);
    // Starts hidden; the update at the end shows it if it is the first level the value reaches.
    widget_set_visible(image_get_base(image), false);
    auto* entry = static_cast<LevelImage*>(kivo_malloc(sizeof(LevelImage)));
    entry->level = level;
    entry->image = image;
    // Appends at the tail because the order of the list decides which picture wins.
    LevelImage** tail = &view->level_images;
    while(*tail) tail = &(*tail)->next;
    *tail = entry;
    slider_view_update(view);
}

void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context) {
    slider_view_checked(view);
    // Replaces the earlier callback; null turns reporting off.
    view->callback = callback;
    view->context = context;
}

} // extern "C"
