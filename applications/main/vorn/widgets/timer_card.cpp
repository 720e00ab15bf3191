/*
 * Builds a white LVGL card as a column of three parts: a header row with a word between two
 * pictures, a display mirror, and a bottom row with the time. The alloc call creates the whole
 * tree once; the later calls only rewrite the time label or change opacities. No clock runs here,
 * so the caller passes in the remaining seconds and decides when the header and the time are
 * visible.
 */
#include "timer_card.h"

#include "vorn_widget_i.h"

#include <display_mirror.h>
#include <image.h>

using namespace vorn_widget;

// Everything after base is one of its descendants, kept here so that later calls can restyle a
// part without searching the tree.
struct TimerCard {
    Widget* base;
    lv_obj_t* header;
    Image* header_left;
    lv_obj_t* active;
    Image* header_right;
    DisplayMirror* mirror;
    lv_obj_t* bottom;
    lv_obj_t* time;
    lv_obj_t* left;
};

extern "C" {

TimerCard* timer_card_alloc(Widget* parent) {
    auto* card = static_cast<TimerCard*>(kivo_malloc(sizeof(TimerCard)));
    card->base = plain_widget(parent);
    lv_obj_t* base = obj(card->base);
    lv_obj_set_size(base, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(base, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(base, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // A white card, so that its black words show on the back display.
    lv_obj_set_style_bg_opa(base, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(base, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_radius(base, 4, LV_PART_MAIN);
    lv_obj_set_style_pad_hor(base, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_top(base, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(base, 4, LV_PART_MAIN);
    const lv_font_t* small = lv_theme_get_font_small(base);

    Widget* header = flex_widget(card->base, LV_FLEX_FLOW_ROW, 4);
    card->header = obj(header);
    lv_obj_set_flex_align(card->header, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_margin_bottom(card->header, 10, LV_PART_MAIN);
    card->header_left = image_alloc(header);
    image_set_source(card->header_left, "/ext/apps_assets/vorn/images/active_indicator_left_28x7.bin");
    card->active = text(card->header, "ACTIVE", small, lv_color_black());
    card->header_right = image_alloc(header);
    image_set_source(card->header_right, "/ext/apps_assets/vorn/images/active_indicator_right_28x7.bin");

    card->mirror = display_mirror_alloc(card->base);
    lv_obj_t* mirror = obj(display_mirror_get_base(card->mirror));
    lv_obj_set_size(mirror, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_radius(mirror, 6, LV_PART_MAIN);
    // The radius alone rounds only the background; clipping makes the mirrored picture follow the
    // 6 px corners too.
    lv_obj_set_style_clip_corner(mirror, true, LV_PART_MAIN);
    lv_obj_set_style_pad_hor(mirror, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_ver(mirror, 2, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(mirror, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(mirror, lv_color_black(), LV_PART_MAIN);

    card->bottom = flex(base, LV_FLEX_FLOW_ROW, 2);
    lv_obj_set_flex_align(card->bottom, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    lv_obj_set_style_margin_top(card->bottom, 8, LV_PART_MAIN);
    // Takes back 3 of the card's 4 px of bottom padding, which leaves 1 px under the row.
    lv_obj_set_style_margin_bottom(card->bottom, -3, LV_PART_MAIN);
    card->time = text(card->bottom, "00:00", nullptr, lv_color_black());
    card->left = text(card->bottom, "LEFT", small, lv_color_black());
    // Shifts the word after the flex layout has placed it, so the time beside it stays where it
    // is.
    lv_obj_set_style_translate_y(card->left, -2, LV_PART_MAIN);
    return card;
}

// The parts go with the base they hang from. The struct is freed last because base is read from
// it.
void timer_card_free(TimerCard* card) {
    kivo_check(card);
    widget_free(card->base);
    kivo_free(card);
}

Widget* timer_card_get_base(TimerCard* card) {
    kivo_check(card);
    return card->base;
}

void timer_card_set_time(TimerCard* card, uint32_t seconds) {
    kivo_check(card);
    // The format uses %lu, and uint32_t need not be unsigned long on every platform.
    unsigned long s = seconds;
    // Under an hour both fields have two digits, so 3599 gives "59:59". From 3600 on, unpadded
    // hours lead: 3600 gives "1:00:00" and 3725 gives "1:02:05".
    if(seconds < 3600) {
        lv_label_set_text_fmt(card->time, "%02lu:%02lu", s / 60, s % 60);
    } else {
        lv_label_set_text_fmt(card->time, "%lu:%02lu:%02lu", s / 3600, (s / 60) % 60, s % 60);
    }
}

// Changes opacity rather than the hidden flag, so the header keeps its space and the mirror below
// does not jump.
void timer_card_show_header(TimerCard* card, bool show) {
    kivo_check(card);
    lv_opa_t opa = show ? LV_OPA_COVER : LV_OPA_TRANSP;
    lv_obj_set_style_opa(obj(image_get_base(card->header_left)), opa, LV_PART_MAIN);
    lv_obj_set_style_opa(card->active, opa, LV_PART_MAIN);
    lv_obj_set_style_opa(obj(image_get_base(card->header_right)), opa, LV_PART_MAIN);
}

// Like the header, the time row keeps its space while it is transparent, so the card does not
// change height.
void timer_card_show_time(TimerCard* card, bool show) {
    kivo_check(card);
    lv_opa_t opa = show ? LV_OPA_COVER : LV_OPA_TRANSP;
    lv_obj_set_style_opa(card->time, opa, LV_PART_MAIN);
    lv_obj_set_style_opa(card->left, opa, LV_PART_MAIN);
}

// The time label's style is the only record of this state. Any opacity other than full cover
// counts as not shown, so a fade on that label would change the answer.
bool timer_card_is_time_shown(TimerCard* card) {
    kivo_check(card);
    return lv_obj_get_style_opa(card->time, LV_PART_MAIN) == LV_OPA_COVER;
}

} // extern "C"
