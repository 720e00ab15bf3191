/*
 * Stacks a line of text and a row with a tick and a count in the same place and shows one at a
 * time. The shown and hidden pointers say which is which; a switch cross-fades the two and swaps
 * the pointers only at its end. Setting a count cancels a running switch and puts the row in front
 * at once.
 */
#include "summary_label.h"

#include "vorn_widget_i.h"

#include <image.h>

using namespace vorn_widget;

struct SummaryLabel {
    Widget* base;
    Widget* count_row;
    Image* tick;
    lv_obj_t* count;
    lv_obj_t* text;
    lv_obj_t* shown;
    lv_obj_t* hidden;
};

namespace {

constexpr uint32_t switch_ms = 250;

// Value runs from 0 to 255 and offsets from -7 to 0 for the incoming element, 0 to -7 for the
// outgoing one. At 128 the incoming one has opacity 128 and offset -3, the other opacity 127 and
// offset -4.
void switch_exec(void* var, int32_t value) {
    auto* label = static_cast<SummaryLabel*>(var);
    lv_obj_set_style_opa(label->hidden, static_cast<lv_opa_t>(value), LV_PART_MAIN);
    lv_obj_set_style_translate_y(label->hidden, (value - 255) / 32, LV_PART_MAIN);
    lv_obj_set_style_opa(label->shown, static_cast<lv_opa_t>(255 - value), LV_PART_MAIN);
    lv_obj_set_style_translate_y(label->shown, -value / 32, LV_PART_MAIN);
}

// The swap makes the next switch run the other way. It must wait for the end, since switch_exec
// reads both pointers at each step.
void switch_completed(lv_anim_t* anim) {
    auto* label = static_cast<SummaryLabel*>(lv_anim_get_user_data(anim));
    lv_obj_t* previous = label->shown;
    label->shown = label->hidden;
    label->hidden = previous;
}

} // namespace

extern "C" {

SummaryLabel* summary_label_alloc(Widget* parent) {
    auto* label = static_cast<SummaryLabel*>(kivo_malloc(sizeof(SummaryLabel)));
    label->base = plain_widget(parent);
    lv_obj_t* base = obj(label->base);
    lv_obj_set_size(base, lv_pct(100), LV_SIZE_CONTENT);

    label->count_row = flex_widget(label->base, LV_FLEX_FLOW_ROW, 2);
    lv_obj_t* row = obj(label->count_row);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(row, LV_ALIGN_CENTER, 0, 0);
    label->tick = image_alloc(label->count_row);
    image_set_source(label->tick, "/ext/apps_assets/vorn/images/tick_red_6x5.bin");
    label->count = text(row, "0/0", nullptr, lv_color_white());
    // Transparent instead of flagged hidden, because switch_exec brings it in by opacity alone.
    lv_obj_set_style_opa(row, LV_OPA_TRANSP, LV_PART_MAIN);

    label->text = text(base, "Well done!", nullptr, lv_color_white());
    lv_obj_align(label->text, LV_ALIGN_CENTER, 0, 0);
    label->shown = label->text;
    label->hidden = row;
    return label;
}

void summary_label_free(SummaryLabel* label) {
    kivo_check(label);
    lv_anim_delete(label, switch_exec);
    widget_free(label->base);
    kivo_free(label);
}

Widget* summary_label_get_base(SummaryLabel* label) {
    kivo_check(label);
    return label->base;
}

void summary_label_set_cycles_count(SummaryLabel* label, uint32_t count) {
    kivo_check(label);
    // A cancelled switch never reaches its swap and leaves both elements half faded, so the
    // opacities and both pointers are set outright below. The text's offset can stay, as the next
    // switch sets it.
    lv_anim_delete(label, switch_exec);
    unsigned long n = count;
    lv_label_set_text_fmt(label->count, "%lu/%lu", n, n);
    lv_obj_t* row = obj(label->count_row);
    lv_obj_set_style_opa(row, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_translate_y(row, 0, LV_PART_MAIN);
    lv_obj_set_style_opa(label->text, LV_OPA_TRANSP, LV_PART_MAIN);
    label->shown = row;
    label->hidden = label->text;
}

void summary_label_switch_display(SummaryLabel* label) {
    kivo_check(label);
    Anim(label, switch_exec, 0, 255, switch_ms)
        .path(lv_anim_path_ease_in_out)
        .completed(switch_completed, label)
        .start();
}

} // extern "C"
