/*
 * Shows the work and rest lengths side by side, each as a title above a time. Setting new lengths
 * rewrites both times and then lights the columns one after the other, from grey to their colours
 * and back. The animations work directly on the column structures inside the label, which ties
 * their lifetime to it.
 */
#include "overview_label.h"

#include "vorn_widget_i.h"

#include <cstdio>

using namespace vorn_widget;

namespace {

struct Column {
    lv_obj_t* box;
    lv_obj_t* title;
    lv_obj_t* time;
    uint32_t title_color;
};

} // namespace

// The columns are held by value, work first and rest second, so their addresses stay fixed and can
// identify their animations.
struct OverviewLabel {
    Widget* base;
    Column columns[2];
};

namespace {

constexpr uint32_t neutral_color = 0x3F444D;
constexpr uint32_t light_ms = 250;
constexpr uint32_t hold_ms = 750;
// Equals light_ms + hold_ms (250 + 750), so the rest column starts to light just as the work
// column begins to fade.
constexpr uint32_t rest_delay_ms = 1000;

// Animation step: 0 gives the neutral grey, 255 the full title colour and a white time.
void light_exec(void* var, int32_t value) {
    auto* column = static_cast<Column*>(var);
    auto mix = static_cast<uint8_t>(value);
    lv_color_t neutral = lv_color_hex(neutral_color);
    lv_obj_set_style_text_color(column->title, lv_color_mix(lv_color_hex(column->title_color), neutral, mix), LV_PART_MAIN);
    lv_obj_set_style_text_color(column->time, lv_color_mix(lv_color_white(), neutral, mix), LV_PART_MAIN);
}

void make_column(OverviewLabel* label, Column* column, const char* title, uint32_t color) {
    lv_obj_t* base = obj(label->base);
    column->box = flex(base, LV_FLEX_FLOW_COLUMN, 1);
    lv_obj_set_flex_align(column->box, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_flex_grow(column->box, 1);
    lv_obj_set_style_translate_y(column->box, 1, LV_PART_MAIN);
    column->title = text(column->box, title, lv_theme_get_font_small(base), lv_color_hex(neutral_color));
    column->time = text(column->box, "", lv_theme_get_font_large(base), lv_color_hex(neutral_color));
    column->title_color = color;
}

} // namespace

extern "C" {

OverviewLabel* overview_label_alloc(Widget* parent) {
    auto* label = static_cast<OverviewLabel*>(kivo_malloc(sizeof(OverviewLabel)));
    label->base = flex_widget(parent, LV_FLEX_FLOW_ROW, 2);
    lv_obj_t* base = obj(label->base);
    lv_obj_set_width(base, lv_pct(100));
    lv_obj_set_flex_align(base, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    make_column(label, &label->columns[0], "WORK", 0xFF0000);
    make_column(label, &label->columns[1], "REST", 0x13F562);
    return label;
}

void overview_label_free(OverviewLabel* label) {
    kivo_check(label);
    // The animations point into this block, not at LVGL objects, so deleting the widget would
    // leave them running on freed memory. The loop needs a reference, since a copy's address would
    // match no animation.
    for(Column& column : label->columns) lv_anim_delete(&column, light_exec);
    widget_free(label->base);
    kivo_free(label);
}

Widget* overview_label_get_base(OverviewLabel* label) {
    kivo_check(label);
    return label->base;
}

// 45 gives "45m", 60 gives "1h" and 125 gives "2:05"; zero gives "0m".
void overview_label_format_minutes(char* buffer, size_t size, uint32_t minutes) {
    kivo_check(buffer);
    unsigned long m = minutes;
    if(minutes < 60) {
        snprintf(buffer, size, "%lum", m);
    } else if(minutes % 60) {
        snprintf(buffer, size, "%lu:%02lu", m / 60, m % 60);
    } else {
        snprintf(buffer, size, "%luh", m / 60);
    }
}

void overview_label_set_intervals(OverviewLabel* label, uint32_t work_mn, uint32_t rest_mn) {
    kivo_check(label);
    // Large enough for any value: the longest result, "71582788:15", takes 12 bytes with its
    // terminator.
    char text_buf[16];
    const uint32_t minutes[2] = {work_mn, rest_mn};
    for(uint32_t i = 0; i < 2; i++) {
        Column& column = label->columns[i];
        overview_label_format_minutes(text_buf, sizeof(text_buf), minutes[i]);
        lv_label_set_text(column.time, text_buf);
        // Back to grey at once: the rest column waits a second before its animation and could
        // otherwise keep a colour left by an earlier run.
        light_exec(&column, 0);
        Anim(&column, light_exec, 0, 255, light_ms).playback(light_ms, hold_ms).delay(i ? rest_delay_ms : 0).start();
    }
}

} // extern "C"
