/*
 * Shows text through an inner LVGL label held by an outer widget. Callers size the outer object,
 * and a style-change handler makes the inner label follow it, while the text, font, colour and
 * scrolling setters write straight to the inner label. For a circular scroll at a steady speed,
 * set the text and font first, then compute the duration, then pass it to
 * label_set_long_content_mode.
 */
#include "label_i.h"
#include "module_i.h"

#include <kivo.h>

#include <stdarg.h>

// The constructor and event handler cast the LVGL object to Label, so widget must stay the first
// member.
struct Label {
    Widget widget;
    lv_obj_t* label;
};

namespace {

/* Three spaces separate the end of a circularly scrolling text from its next start. */
constexpr uint32_t label_scroll_gap_spaces = 3;
constexpr uint64_t label_ms_per_minute = 60000;


/* The text follows the label's own size: content-sized, or filling it when its size is set. */
void label_follow_size(Label* label) {
    lv_obj_t* obj = &label->widget.obj;
    // Each axis is decided on its own. With an outer width of 120 and a content height, the inner
    // label gets 100% width and content height. A percentage inside a content-sized parent would
    // have no fixed size to refer to.
    int32_t width = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100);
    int32_t height = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100);
    // Sizes are written only when they differ, so a style change that leaves them alone does not
    // restyle the inner label.
    if(lv_obj_get_style_width(label->label, LV_PART_MAIN) != width) lv_obj_set_width(label->label, width);
    if(lv_obj_get_style_height(label->label, LV_PART_MAIN) != height) lv_obj_set_height(label->label, height);
}

void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = reinterpret_cast<Label*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->label = lv_label_create(obj);
    lv_obj_remove_flag(label->label, LV_OBJ_FLAG_SCROLLABLE);
    lv_label_set_text(label->label, "");
    label_follow_size(label);
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    if(lv_obj_event_base(&label_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_STYLE_CHANGED) return;
    Label* label = reinterpret_cast<Label*>(lv_event_get_current_target_obj(e));
    // A style event that comes before the constructor has created the inner label finds a null
    // pointer, as LVGL zeroes new objects.
    if(label->label) label_follow_size(label);
}

} // namespace

extern "C" {

const lv_obj_class_t label_class = {
    .base_class = &widget_class,
    .constructor_cb = label_constructor,
    .destructor_cb = nullptr,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Label),
    .theme_inheritable = 0,
};

Label* label_alloc(Widget* parent) {
    return gui_module_create<Label>(&label_class, parent);
}

void label_free(Label* label) {
    lv_obj_delete(&gui_module_checked(label)->widget.obj);
}

Widget* label_get_base(Label* label) {
    return &gui_module_checked(label)->widget;
}

void label_set_text(Label* label, const char* text) {
    kivo_check(text);
    lv_label_set_text(gui_module_checked(label)->label, text);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    kivo_check(format);
    gui_module_checked(label);
    va_list args;
    va_start(args, format);
    // The formatted string is temporary: LVGL copies the text, so it can be freed straight after
    // the call.
    KivoString* text = kivo_string_alloc_vprintf(format, args);
    va_end(args);
    lv_label_set_text(label->label, kivo_string_get_cstr(text));
    kivo_string_free(text);
}

void label_set_text_color(Label* label, Color color) {
    lv_obj_t* text = gui_module_checked(label)->label;
    lv_obj_set_style_text_color(text, gui_module_color(color), LV_PART_MAIN);
    // The alpha is used as LVGL opacity unchanged: 255 is fully opaque, 0 invisible.
    lv_obj_set_style_text_opa(text, color.a, LV_PART_MAIN);
}

// The theme's font is looked up once, at the call, and stored as a local style. label_set_font
// writes the same style property, so the later of the two calls decides the font.
void label_set_text_font_size(Label* label, LabelFontSize size) {
    lv_obj_t* text = gui_module_checked(label)->label;
    const lv_font_t* font = nullptr;
    switch(size) {
    case LabelFontSizeSmall:
        font = lv_theme_get_font_small(text);
        break;
    case LabelFontSizeNormal:
        font = lv_theme_get_font_normal(text);
        break;
    case LabelFontSizeLarge:
        font = lv_theme_get_font_large(text);
        break;
    default:
        kivo_crash("Bad label font size");
    }
    // A display without a theme keeps the toolkit's default font.
    if(font) lv_obj_set_style_text_font(text, font, LV_PART_MAIN);
}

void label_set_font(Label* label, GuiFont font) {
    // The unsigned cast makes a negative value fail the check as well.
    kivo_check(static_cast<uint32_t>(font) < GuiFontMAX);
    lv_obj_set_style_text_font(gui_module_checked(label)->label, gui_font_to_lvgl(font), LV_PART_MAIN);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    lv_obj_set_style_text_line_space(gui_module_checked(label)->label, spacing, LV_PART_MAIN);
}

void label_set_text_align(Label* label, uint8_t align) {
    kivo_check(align <= LV_TEXT_ALIGN_RIGHT);
    lv_obj_set_style_text_align(gui_module_checked(label)->label, static_cast<lv_text_align_t>(align), LV_PART_MAIN);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t anim_duration) {
    kivo_check(static_cast<uint32_t>(mode) <= LabelLongContentModeClip);
    lv_obj_t* text = gui_module_checked(label)->label;
    // The duration goes in before the mode, because setting the mode lays out the text again and
    // may start the scroll, which reads the duration from the style.
    lv_obj_set_style_anim_duration(text, anim_duration, LV_PART_MAIN);
    lv_label_set_long_mode(text, static_cast<lv_label_long_mode_t>(mode));
}

// Measures the text with its current font, letter spacing and recolour setting, so a later change
// to these makes the result stale. A text 88 pixels wide with 4-pixel spaces travels 88 + 3 * 4 =
// 100 pixels; at 1200 pixels per minute that gives 100 * 60000 / 1200 = 5000 ms.
uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate) {
    kivo_check(rate > 0);
    lv_obj_t* text = gui_module_checked(label)->label;
    const lv_font_t* font = lv_obj_get_style_text_font(text, LV_PART_MAIN);
    const char* content = lv_label_get_text(text);
    lv_text_flag_t flags = lv_label_get_recolor(text) ? LV_TEXT_FLAG_RECOLOR : LV_TEXT_FLAG_NONE;
    int32_t text_width = lv_text_get_width_with_flags(
        content,
        static_cast<uint32_t>(strlen(content)),
        font,
        lv_obj_get_style_text_letter_space(text, LV_PART_MAIN),
        flags);
    // The sum is 64-bit because the product with 60000 would pass 32 bits from 71583 pixels on.
    uint64_t distance = static_cast<uint64_t>(text_width) +
                        label_scroll_gap_spaces * lv_font_get_glyph_width(font, ' ', ' ');
    return static_cast<uint32_t>(distance * label_ms_per_minute / rate);
}

} // extern "C"
