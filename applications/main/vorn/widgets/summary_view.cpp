/*
 * Fills a framed strip with one bar per cycle, up to ten, and lights them from left to right.
 * Setting a count rebuilds the bars transparent and starts a counter; as it rises, counter_exec
 * passes each newly reached bar to light, which fades it in under a white flash. The end of the
 * last bar's fade calls the owner back. Animations run on both the view and the bars, so stop must
 * come before the bars are deleted or their number changes.
 */
#include "summary_view.h"

#include "vorn_widget_i.h"

using namespace vorn_widget;

namespace {
constexpr uint32_t max_bars = 10;
}

struct SummaryView {
    Widget* base;
    lv_obj_t* bars[max_bars];
    lv_obj_t* flashes[max_bars];
    uint32_t bar_count;
    uint32_t lit;
    SummaryViewCompletedCallback callback;
    void* context;
};

namespace {

constexpr int32_t bars_width = 70;
constexpr int32_t bar_height = 7;
constexpr uint32_t counter_delay_ms = 500;
constexpr uint32_t counter_ms = 1000;
constexpr uint32_t fade_ms = 500;
constexpr uint32_t flash_ms = 250;

void last_faded(lv_anim_t* anim) {
    auto* view = static_cast<SummaryView*>(lv_anim_get_user_data(anim));
    if(view->callback) view->callback(view->context);
}

void light(SummaryView* view, uint32_t index) {
    Anim fade(view->bars[index], opa_exec, LV_OPA_TRANSP, LV_OPA_COVER, fade_ms);
    // Only the last bar reports completion, so the callback comes once, 500 ms after that bar
    // starts to light. With a count of 0 no bar is lit and it isn't called.
    if(index + 1 == view->bar_count) fade.completed(last_faded, view);
    fade.start();
    Anim(view->flashes[index], opa_exec, LV_OPA_TRANSP, LV_OPA_COVER, flash_ms).playback(flash_ms).start();
}

// The counter can skip values between ticks, so the loop catches up: with 2 bars lit, a value of 5
// lights indexes 2, 3 and 4.
void counter_exec(void* var, int32_t value) {
    auto* view = static_cast<SummaryView*>(var);
    while(view->lit < view->bar_count && static_cast<int32_t>(view->lit) < value) light(view, view->lit++);
}

// Relies on bar_count still matching the bars that exist.
void stop(SummaryView* view) {
    lv_anim_delete(view, counter_exec);
    for(uint32_t i = 0; i < view->bar_count; i++) {
        lv_anim_delete(view->bars[i], opa_exec);
        lv_anim_delete(view->flashes[i], opa_exec);
    }
}

} // namespace

extern "C" {

SummaryView* summary_view_alloc(Widget* parent) {
    auto* view = static_cast<SummaryView*>(kivo_malloc(sizeof(SummaryView)));
    view->base = flex_widget(parent, LV_FLEX_FLOW_ROW, 0);
    lv_obj_t* base = obj(view->base);
    gradient(base, 0x4F4B4B, 0x3B3939, LV_GRAD_DIR_VER);
    lv_obj_set_style_radius(base, 2, LV_PART_MAIN);
    lv_obj_set_style_clip_corner(base, true, LV_PART_MAIN);
    lv_obj_set_style_pad_all(base, 1, LV_PART_MAIN);
    return view;
}

void summary_view_free(SummaryView* view) {
    kivo_check(view);
    stop(view);
    widget_free(view->base);
    kivo_free(view);
}

Widget* summary_view_get_base(SummaryView* view) {
    kivo_check(view);
    return view->base;
}

void summary_view_set_cycles_count(SummaryView* view, uint32_t count) {
    kivo_check(view);
    stop(view);
    lv_obj_clean(obj(view->base));
    view->bar_count = count < max_bars ? count : max_bars;
    view->lit = 0;
    for(uint32_t i = 0; i < view->bar_count; i++) {
        lv_obj_t* bar = plain(obj(view->base));
        // Whole pixels only: 10 bars get 7 each and fill all 70, while 4 bars get 17 each and fill
        // 68. A count of 0 never gets to this division.
        lv_obj_set_size(bar, bars_width / static_cast<int32_t>(view->bar_count), bar_height);
        gradient(bar, 0xFF001D, 0x680000, LV_GRAD_DIR_VER);
        lv_obj_set_style_opa(bar, LV_OPA_TRANSP, LV_PART_MAIN);
        // The flash is a child of the bar, so the bar's own opacity also weakens it while the bar
        // fades in.
        lv_obj_t* flash = plain(bar);
        lv_obj_set_size(flash, lv_pct(100), lv_pct(100));
        lv_obj_set_style_bg_opa(flash, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_bg_color(flash, lv_color_white(), LV_PART_MAIN);
        lv_obj_set_style_opa(flash, LV_OPA_TRANSP, LV_PART_MAIN);
        view->bars[i] = bar;
        view->flashes[i] = flash;
    }
    // Easing in makes the bars follow one another faster towards the end of the second.
    Anim(view, counter_exec, 0, static_cast<int32_t>(view->bar_count), counter_ms)
        .delay(counter_delay_ms)
        .path(lv_anim_path_ease_in)
        .start();
}

void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback, void* context) {
    kivo_check(view);
    view->callback = callback;
    view->context = context;
}

uint32_t summary_view_get_bar_count(SummaryView* view) {
    kivo_check(view);
    return view->bar_count;
}

lv_obj_t* summary_view_get_bar(SummaryView* view, uint32_t index) {
    kivo_check(view);
    kivo_check(index < view->bar_count);
    return view->bars[index];
}

} // extern "C"
