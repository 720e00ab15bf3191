/*
 * Draws an interval run as a row of thin bars, work at even indexes and rest at odd ones. Each
 * call to progress_view_set_progress throws the old row away through clear and builds a new one,
 * then picks the motion: a blinking next bar while waiting, or a strip that uncovers the current
 * bar. Long runs are also scrolled, at once or from a one-shot timer. The animations are keyed on
 * the view itself and reach the bars through its pointers, so clear has to stop them before it
 * deletes the bars.
 */
#include "progress_view.h"

#include "vorn_widget_i.h"

using namespace vorn_widget;

// The blinking, strip and scroll_target pointers refer to objects inside the row, null when the
// present state has no use for them. blink_from and blink_to are the top and bottom colours of the
// highlight, not its start and end in time.
struct ProgressView {
    Widget* base;
    lv_obj_t** bars;
    uint32_t bar_count;
    lv_obj_t* blinking;
    lv_obj_t* strip;
    lv_timer_t* scroll_timer;
    lv_obj_t* scroll_target;
    bool scroll_animated;
    uint32_t blink_from;
    uint32_t blink_to;
};

namespace {

constexpr int32_t bar_height = 3;
constexpr uint32_t pending_color = 0x656C6F;
// Indexed by cycles less one, up to 6. With the 1 pixel gaps, one to seven cycles each fill 72
// pixels: three cycles give 3 * 18 + 2 * 7 + 4 = 72. Eight cycles reuse the last widths and need 8
// * 6 + 7 * 3 + 14 = 83, so the row must scroll.
constexpr uint8_t work_widths[] = {72, 31, 18, 12, 8, 7, 6};
constexpr uint8_t rest_widths[] = {0, 8, 7, 6, 6, 4, 3};
constexpr uint32_t scroll_delay_ms = 600;

struct BarColors {
    uint32_t top, bottom, highlight_top, highlight_bottom;
};
constexpr BarColors work_colors = {0xFF0002, 0x9B0000, 0xFE567A, 0xE80919};
constexpr BarColors rest_colors = {0x00E96B, 0x00833D, 0x00FB91, 0x00FB91};

/* Towards the highlight and back, each way with its own curve. */
int32_t blink_path(const lv_anim_t* a) {
    // The path receives a const animation, so the curve's control points go into a copy.
    lv_anim_t copy = *a;
    if(a->playback_now) {
        lv_anim_set_bezier3_param(&copy, 716, 0, 204, 1024);
    } else {
        lv_anim_set_bezier3_param(&copy, 204, 0, 716, 1024);
    }
    return lv_anim_path_custom_bezier3(&copy);
}

// At 0 the bar has the pending colour it was built with, so the blink starts without a jump; at
// 255 it has the full highlight.
void blink_exec(void* var, int32_t value) {
    auto* view = static_cast<ProgressView*>(var);
    if(!view->blinking) return;
    auto mix = [value](uint32_t highlight) {
        return lv_color_mix(lv_color_hex(highlight), lv_color_hex(pending_color), static_cast<uint8_t>(value));
    };
    lv_obj_set_style_bg_color(view->blinking, mix(view->blink_from), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(view->blinking, mix(view->blink_to), LV_PART_MAIN);
}

void strip_exec(void* var, int32_t value) {
    auto* view = static_cast<ProgressView*>(var);
    if(view->strip) lv_obj_set_width(view->strip, lv_pct(value));
}

void scroll_timer_callback(lv_timer_t* timer) {
    auto* view = static_cast<ProgressView*>(lv_timer_get_user_data(timer));
    // LVGL deletes the timer once its single run is over, so the pointer is dropped here to keep
    // clear from deleting it again.
    view->scroll_timer = nullptr;
    if(view->scroll_target) {
        lv_obj_scroll_to_view(view->scroll_target, view->scroll_animated ? LV_ANIM_ON : LV_ANIM_OFF);
    }
}

// Deleting the bars doesn't end animations whose variable is the view, so those go first. The
// strip is a child of a bar and goes with the row.
void clear(ProgressView* view) {
    lv_anim_delete(view, blink_exec);
    lv_anim_delete(view, strip_exec);
    if(view->scroll_timer) lv_timer_delete(view->scroll_timer);
    view->scroll_timer = nullptr;
    lv_obj_clean(obj(view->base));
    kivo_free(view->bars);
    view->bars = nullptr;
    view->bar_count = 0;
    view->blinking = nullptr;
    view->strip = nullptr;
    view->scroll_target = nullptr;
}

} // namespace

extern "C" {

ProgressView* progress_view_alloc(Widget* parent) {
    auto* view = static_cast<ProgressView*>(kivo_malloc(sizeof(ProgressView)));
    view->base = plain_widget(parent);
    lv_obj_t* base = obj(view->base);
    lv_obj_set_size(base, lv_pct(100), bar_height);
    lv_obj_set_flex_flow(base, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(base, 1, LV_PART_MAIN);
    lv_obj_add_flag(base, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(base, LV_SCROLLBAR_MODE_OFF);
    return view;
}

void progress_view_free(ProgressView* view) {
    kivo_check(view);
    clear(view);
    widget_free(view->base);
    kivo_free(view);
}

Widget* progress_view_get_base(ProgressView* view) {
    kivo_check(view);
    return view->base;
}

void progress_view_set_progress(ProgressView* view, uint32_t interval_idx, uint32_t cycles_count, bool wait_next) {
    kivo_check(view);
    kivo_check(cycles_count > 0);
    clear(view);
    uint32_t w = cycles_count - 1 < 6 ? cycles_count - 1 : 6;
    // No rest follows the last work interval: 4 cycles make 4 + 3 = 7 bars.
    view->bar_count = 2 * cycles_count - 1;
    view->bars = static_cast<lv_obj_t**>(kivo_malloc(view->bar_count * sizeof(lv_obj_t*)));
    lv_obj_t* base = obj(view->base);
    for(uint32_t i = 0; i < view->bar_count; i++) {
        bool work = i % 2 == 0;
        const BarColors& colors = work ? work_colors : rest_colors;
        lv_obj_t* bar = plain(base);
        view->bars[i] = bar;
        lv_obj_set_size(bar, work ? work_widths[w] : rest_widths[w], bar_height);
        lv_obj_set_style_radius(bar, 1, LV_PART_MAIN);
        lv_obj_set_style_clip_corner(bar, true, LV_PART_MAIN);
        if(i <= interval_idx) {
            lv_color_t top = lv_color_hex(colors.top);
            lv_color_t bottom = lv_color_hex(colors.bottom);
            // While waiting, the finished bars drop to about half brightness.
            if(wait_next) {
                top = lv_color_darken(top, 127);
                bottom = lv_color_darken(bottom, 127);
            }
            lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_MAIN);
            lv_obj_set_style_bg_color(bar, top, LV_PART_MAIN);
            lv_obj_set_style_bg_grad_color(bar, bottom, LV_PART_MAIN);
            lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_VER, LV_PART_MAIN);
        } else {
            lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_MAIN);
            lv_obj_set_style_bg_color(bar, lv_color_hex(pending_color), LV_PART_MAIN);
            lv_obj_set_style_bg_grad_color(bar, lv_color_hex(pending_color), LV_PART_MAIN);
            lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_VER, LV_PART_MAIN);
        }
        // When interval_idx is the last bar, no index matches, blinking stays null and no blink is
        // started.
        if(wait_next && i == interval_idx + 1) {
            view->blinking = bar;
            view->blink_from = colors.highlight_top;
            view->blink_to = colors.highlight_bottom;
        }
        if(!wait_next && i == interval_idx) {
            view->strip = plain(bar);
            lv_obj_set_size(view->strip, lv_pct(100), lv_pct(100));
            // Anchored on the right, the strip shrinks away from the left edge, so the bar's
            // colour appears from left to right.
            lv_obj_align(view->strip, LV_ALIGN_TOP_RIGHT, 0, 0);
            gradient(view->strip, 0x9FAAAF, pending_color, LV_GRAD_DIR_HOR);
        }
    }
    if(view->blinking) {
        Anim(view, blink_exec, 0, 255, 500)
            .path(blink_path)
            .playback(1500)
            .delay(1000)
            .repeat(LV_ANIM_REPEAT_INFINITE)
            .start();
    }
    if(view->strip) Anim(view, strip_exec, 100, 0, 333).delay(1000).start();
    if(interval_idx > 5) {
        // Aims seven bars ahead, stopping at the last one, so that coming intervals are in view
        // too. With 10 cycles there are 19 bars: interval 6 aims at bar 13, interval 12 at bar 18.
        uint32_t target = interval_idx + 7 < view->bar_count - 1 ? interval_idx + 7 : view->bar_count - 1;
        view->scroll_target = view->bars[target];
        view->scroll_animated = !wait_next;
        if(wait_next) {
            // The scroll distance depends on the bars' positions, which the flex layout has yet to
            // work out for a new row.
            lv_obj_update_layout(base);
            lv_obj_scroll_to_view(view->scroll_target, LV_ANIM_OFF);
        } else {
            view->scroll_timer = lv_timer_create(scroll_timer_callback, scroll_delay_ms, view);
            lv_timer_set_repeat_count(view->scroll_timer, 1);
        }
    }
}

uint32_t progress_view_get_bar_count(ProgressView* view) {
    kivo_check(view);
    return view->bar_count;
}

lv_obj_t* progress_view_get_bar(ProgressView* view, uint32_t index) {
    kivo_check(view);
    kivo_check(index < view->bar_count);
    // The object lasts only until the next progress_view_set_progress, which deletes the row.
    return view->bars[index];
}

} // extern "C"
