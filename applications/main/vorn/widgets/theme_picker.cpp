/*
 * Lets the user step through a model's themes with Up and Down, previewing each one's background.
 * An image and an animation widget lie on top of each other, and show_current reveals the one that
 * fits the theme's file type. Keys and setters both change the index and then redraw through
 * show_current, but only keys call the owner's callback. The model is borrowed, so it has to
 * outlive its use here.
 */
#include "theme_picker.h"

#include "vorn_widget_i.h"

#include <anim_image.h>
#include <gui.h>
#include <image.h>

using namespace vorn_widget;

struct ThemePicker {
    Widget* base;
    Image* image;
    AnimImage* anim;
    const ThemePickerModel* model;
    uint32_t index;
    ThemePickerCallback callback;
    void* context;
};

namespace {

constexpr int32_t picker_width = 72;
constexpr int32_t picker_height = 16;
constexpr int32_t decoration_width = 10;

// Adds one edge: a shade and an arrow. Under multiply blending white leaves the background alone
// and black blots it out, so the preview darkens towards the outer edge. The arrow is created
// after the shade and so isn't darkened by it.
void decoration(ThemePicker* picker, bool left) {
    lv_obj_t* base = obj(picker->base);
    lv_obj_t* box = plain(base);
    lv_obj_set_size(box, decoration_width, picker_height);
    lv_obj_align(box, left ? LV_ALIGN_TOP_LEFT : LV_ALIGN_TOP_RIGHT, 0, 0);
    gradient(box, left ? 0x000000 : 0xFFFFFF, left ? 0xFFFFFF : 0x000000, LV_GRAD_DIR_HOR);
    lv_obj_set_style_blend_mode(box, LV_BLEND_MODE_MULTIPLY, LV_PART_MAIN);
    // The arrow glyphs are used only with the tiny font; with other fonts plain "<" and ">" stand
    // in.
    bool tiny = lv_theme_get_font_normal(base) == gui_font_to_lvgl(GuiFontTiny5_8);
    const char* arrow = tiny ? (left ? "\xE2\x97\x83" : "\xE2\x96\xB9") : (left ? "<" : ">");
    lv_obj_t* label = text(base, arrow, nullptr, lv_color_white());
    lv_obj_align(label, left ? LV_ALIGN_LEFT_MID : LV_ALIGN_RIGHT_MID, left ? 1 : -1, 0);
}

void show_current(ThemePicker* picker) {
    // Without a model or items there is nothing to look up, and the widgets stay as they are.
    if(!picker->model || theme_picker_model_get_item_count(picker->model) == 0) return;
    VornThemeInfo info;
    vorn_theme_get_info(theme_picker_model_get_item(picker->model, picker->index), &info);
    lv_obj_t* image = obj(image_get_base(picker->image));
    lv_obj_t* anim = obj(anim_image_get_base(picker->anim));
    switch(info.bg_type) {
    case VornThemeFileTypeImage:
        // Stopped as well as hidden, so it doesn't go on playing behind the image.
        anim_image_stop(picker->anim);
        set_hidden(anim, true);
        set_hidden(image, false);
        image_set_source(picker->image, info.bg_path);
        break;
    case VornThemeFileTypeAnimImage:
        set_hidden(image, true);
        set_hidden(anim, false);
        anim_image_set_source(picker->anim, info.bg_path);
        break;
    // This type has no preview: both widgets are hidden, leaving just the edges.
    case VornThemeFileTypeLottieAnim:
        anim_image_stop(picker->anim);
        set_hidden(anim, true);
        set_hidden(image, true);
        break;
    default:
        kivo_crash("Invalid VornThemeFileType value");
    }
}

bool input_feed(Widget* widget, const InputEvent* event) {
    auto* picker = static_cast<ThemePicker*>(lv_obj_get_user_data(obj(widget)));
    if(event->type != InputTypeShort || (event->key != InputKeyUp && event->key != InputKeyDown)) return false;
    uint32_t count = picker->model ? theme_picker_model_get_item_count(picker->model) : 0;
    // With nothing to choose from, the key still counts as handled, but the callback isn't called.
    if(count == 0) return true;
    if(event->key == InputKeyUp) {
        // Wraps at both ends: with 3 items, Up from 2 gives 0 and Down from 0 gives 2. Comparing
        // with >= also brings an index past the end back to 0.
        picker->index = picker->index + 1 >= count ? 0 : picker->index + 1;
    } else {
        picker->index = picker->index == 0 ? count - 1 : picker->index - 1;
    }
    show_current(picker);
    if(picker->callback) picker->callback(picker->context, picker->index);
    return true;
}

} // namespace

extern "C" {

ThemePicker* theme_picker_alloc(Widget* parent) {
    auto* picker = static_cast<ThemePicker*>(kivo_malloc(sizeof(ThemePicker)));
    picker->base = plain_widget(parent);
    lv_obj_t* base = obj(picker->base);
    lv_obj_set_size(base, picker_width, picker_height);
    lv_obj_set_user_data(base, picker);
    widget_set_input_feed_callback(picker->base, input_feed);
    picker->image = image_alloc(picker->base);
    picker->anim = anim_image_alloc(picker->base);
    set_hidden(obj(image_get_base(picker->image)), true);
    set_hidden(obj(anim_image_get_base(picker->anim)), true);
    // Later children are drawn on top, so the edges must come after the image and the animation.
    decoration(picker, true);
    decoration(picker, false);
    return picker;
}

void theme_picker_free(ThemePicker* picker) {
    kivo_check(picker);
    widget_free(picker->base);
    kivo_free(picker);
}

Widget* theme_picker_get_base(ThemePicker* picker) {
    kivo_check(picker);
    return picker->base;
}

void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model) {
    kivo_check(picker);
    kivo_check(model);
    picker->model = model;
    // An index into the former model may not exist in the new one, so the choice goes back to the
    // first item, without a callback.
    picker->index = 0;
    show_current(picker);
}

void theme_picker_set_current_item(ThemePicker* picker, uint32_t index) {
    kivo_check(picker);
    // A model has to be set first, as the index is checked against its item count.
    kivo_check(picker->model);
    kivo_check(index < theme_picker_model_get_item_count(picker->model));
    picker->index = index;
    show_current(picker);
}

uint32_t theme_picker_get_current_item(ThemePicker* picker) {
    kivo_check(picker);
    return picker->index;
}

void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context) {
    kivo_check(picker);
    picker->callback = callback;
    picker->context = context;
}

} // extern "C"
