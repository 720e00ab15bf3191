/*
 * Shows a count and its total as text, with the count rolling like an odometer. Two labels, the
 * previous count above the current one, sit in a column behind a window one line high, and moving
 * the column up by one line swaps which of them is seen. Setting new values rewrites the labels,
 * puts the column back at the top and starts the roll again.
 */
#include "progress_counter.h"

#include "vorn_widget_i.h"

using namespace vorn_widget;

struct ProgressCounter {
    Widget* base;
    lv_obj_t* window;
    lv_obj_t* column;
    lv_obj_t* previous;
    lv_obj_t* current;
    lv_obj_t* total;
    int32_t line_height;
};

namespace {

// The previous count stays readable for 500 ms, so the roll is over about 800 ms after the values
// are set.
constexpr uint32_t roll_delay_ms = 500;
constexpr uint32_t roll_ms = 300;

} // namespace

extern "C" {

ProgressCounter* progress_counter_alloc(Widget* parent) {
    auto* counter = static_cast<ProgressCounter*>(kivo_malloc(sizeof(ProgressCounter)));
    counter->base = flex_widget(parent, LV_FLEX_FLOW_ROW, 0);
    lv_obj_t* base = obj(counter->base);
    lv_obj_set_flex_align(base, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    const lv_font_t* font = lv_theme_get_font_normal(base);
    int32_t line = lv_font_get_line_height(font);
    counter->line_height = line;

    // One line high: the column behind it rolls from the previous count to the new one.
    counter->window = plain(base);
    lv_obj_set_size(counter->window, LV_SIZE_CONTENT, line);
    lv_obj_set_style_clip_corner(counter->window, true, LV_PART_MAIN);
    counter->column = flex(counter->window, LV_FLEX_FLOW_COLUMN, 0);
    // Both counts align right, against the slash: going from 9 to 10, the 9 sits above the 0.
    lv_obj_set_flex_align(counter->column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    counter->previous = text(counter->column, "0", font, lv_color_white());
    counter->current = text(counter->column, "1", font, lv_color_white());
    counter->total = text(base, "/1", font, lv_color_white());
    return counter;
}

void progress_counter_free(ProgressCounter* counter) {
    kivo_check(counter);
    lv_anim_delete(counter->column, y_exec);
    widget_free(counter->base);
    kivo_free(counter);
}

Widget* progress_counter_get_base(ProgressCounter* counter) {
    kivo_check(counter);
    return counter->base;
}

void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total) {
    kivo_check(counter);
    // At 0, done - 1 would wrap round to 4294967295.
    kivo_check(done > 0);
    lv_label_set_text_fmt(counter->current, "%lu", static_cast<unsigned long>(done));
    lv_label_set_text_fmt(counter->previous, "%lu", static_cast<unsigned long>(done - 1));
    lv_label_set_text_fmt(counter->total, "/%lu", static_cast<unsigned long>(total));
    lv_obj_set_y(counter->column, 0);
    // With done 3 and a line height of 8, the column holds "2" at 0 and "3" at 8; moving it to -8
    // brings "3" into the window.
    Anim(counter->column, y_exec, 0, -counter->line_height, roll_ms).delay(roll_delay_ms).path(lv_anim_path_ease_in_out).start();
}

} // extern "C"
