/*
 * Shows the remaining time as a column of text over a gradient, in a box of 40 by 16 px.
 * timer_label_set_time derives format, font and colour from the seconds it is given, and its
 * warning colours are timed for one call a second. Showing and hiding slide the background and
 * fade the column, while colour has its own animation, so both can run at the same time. Each
 * animation is identified by its target and its exec function, which lets one be stopped without
 * the others.
 */
#include "timer_label.h"

#include "vorn_widget_i.h"

#include <gui.h>

#include <initializer_list>

using namespace vorn_widget;

const TimerLabelPreset timer_label_preset_work = {0xFF6077, 0x8B2939};
const TimerLabelPreset timer_label_preset_rest = {0x3EC287, 0x1D6344};

struct TimerLabel {
    Widget* base;
    lv_obj_t* background;
    lv_obj_t* column;
    lv_obj_t* main;
    lv_obj_t* seconds;
    lv_obj_t* left;
    TimerLabelPreset preset;
    /* The colour animation runs from `from` to `to`. */
    lv_color_t from;
    lv_color_t to;
    // The state last asked for; it changes at once, while the animation may still be running.
    bool shown;
};

namespace {

constexpr int32_t label_width = 40;
constexpr int32_t label_height = 16;
// Equal to the label's width, so the hidden background lies just past the right edge.
constexpr int32_t background_hidden_x = 40;
constexpr uint32_t fade_to_base_ms = 1000;
constexpr uint32_t blink_in_ms = 333;
// With the 333 ms in, one blink lasts 1000 ms and fills the second until the next call.
constexpr uint32_t blink_out_ms = 667;
constexpr uint32_t slide_ms = 667;
constexpr uint32_t text_fade_ms = 333;
// The text is complete at 250 + 333 = 583 ms, before the slide ends at 667 ms.
constexpr uint32_t text_appear_delay_ms = 250;

void set_text_color(TimerLabel* label, lv_color_t color) {
    for(lv_obj_t* text : {label->main, label->seconds, label->left}) {
        lv_obj_set_style_text_color(text, color, LV_PART_MAIN);
    }
}

void color_exec(void* var, int32_t value) {
    auto* label = static_cast<TimerLabel*>(var);
    // lv_color_mix weights its first colour by the value, so 0 shows `from` and 255 shows `to`.
    set_text_color(label, lv_color_mix(label->to, label->from, static_cast<uint8_t>(value)));
}

// Both colours are stored before the start because color_exec reads them at every step. With a
// back_duration of 0 the text stays at `to`; otherwise it returns to `from`.
void run_color(TimerLabel* label, lv_color_t from, lv_color_t to, uint32_t duration, uint32_t back_duration) {
    label->from = from;
    label->to = to;
    Anim anim(label, color_exec, 0, 255, duration);
    if(back_duration) anim.playback(back_duration);
    anim.start();
}

void stop_color(TimerLabel* label) {
    lv_anim_delete(label, color_exec);
}

void move(TimerLabel* label, bool show, bool animate) {
    int32_t x = show ? 0 : background_hidden_x;
    lv_opa_t opa = show ? LV_OPA_COVER : LV_OPA_TRANSP;
    // A running animation would overwrite the values set below, so both are stopped even when the
    // change is immediate.
    lv_anim_delete(label->background, x_exec);
    lv_anim_delete(label->column, opa_exec);
    if(!animate) {
        lv_obj_set_x(label->background, x);
        lv_obj_set_style_opa(label->column, opa, LV_PART_MAIN);
        return;
    }
    // Starts from the current position, so a reversal halfway through a slide does not jump.
    Anim(label->background, x_exec, lv_obj_get_x(label->background), x, slide_ms).bezier(102, 512, 358, 1024).start();
    Anim fade(label->column, opa_exec, lv_obj_get_style_opa_recursive(label->column, LV_PART_MAIN), opa, text_fade_ms);
    if(show) fade.delay(text_appear_delay_ms);
    fade.start();
}

} // namespace

extern "C" {

TimerLabel* timer_label_alloc(Widget* parent) {
    auto* label = static_cast<TimerLabel*>(kivo_malloc(sizeof(TimerLabel)));
    label->base = plain_widget(parent);
    lv_obj_t* base = obj(label->base);
    lv_obj_set_size(base, label_width, label_height);

    label->background = plain(base);
    lv_obj_set_size(label->background, lv_pct(100), lv_pct(100));
    lv_obj_add_flag(label->background, LV_OBJ_FLAG_IGNORE_LAYOUT);
    gradient(label->background, 0xFFFFFF, 0x000000, LV_GRAD_DIR_HOR);
    lv_obj_set_style_bg_main_stop(label->background, 0, LV_PART_MAIN);
    // The gradient ends at 63 of 255, about 10 of the 40 px, which is where the text column
    // begins.
    lv_obj_set_style_bg_grad_stop(label->background, 63, LV_PART_MAIN);
    // When multiplied, white leaves the picture below unchanged and black turns it black, so the
    // theme fades out towards the text.
    lv_obj_set_style_blend_mode(label->background, LV_BLEND_MODE_MULTIPLY, LV_PART_MAIN);
    set_hidden(label->background, true);

    label->column = flex(base, LV_FLEX_FLOW_COLUMN, 1);
    lv_obj_align(label->column, LV_ALIGN_LEFT_MID, 10, 0);
    lv_obj_t* row = flex(label->column, LV_FLEX_FLOW_ROW, 1);
    label->main = text(row, "00:00", gui_font_to_lvgl(GuiFontArkNumeralsRegular10), lv_color_white());
    label->seconds = text(row, "00", gui_font_to_lvgl(GuiFontArkNumeralsSmall10), lv_color_white());
    set_hidden(label->seconds, true);
    label->left = text(label->column, "LEFT", lv_theme_get_font_small(base), lv_color_white());

    label->preset = timer_label_preset_work;
    // The parts start in their shown positions, so a first timer_label_show does nothing.
    label->shown = true;
    return label;
}

void timer_label_free(TimerLabel* label) {
    kivo_check(label);
    // The colour animation's target is the struct and not an LVGL object, so deleting the widgets
    // would not end it.
    stop_color(label);
    lv_anim_delete(label->background, x_exec);
    lv_anim_delete(label->column, opa_exec);
    widget_free(label->base);
    kivo_free(label);
}

Widget* timer_label_get_base(TimerLabel* label) {
    kivo_check(label);
    return label->base;
}

// Copies the colours without repainting; they take effect at the next timer_label_set_time with 4
// seconds or less.
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset) {
    kivo_check(label);
    kivo_check(preset);
    label->preset = *preset;
}

void timer_label_set_time(TimerLabel* label, uint32_t seconds) {
    kivo_check(label);
    unsigned long s = seconds;
    if(seconds < 3600) {
        lv_label_set_text_fmt(label->main, "%02lu:%02lu", s / 60, s % 60);
        lv_obj_set_style_text_font(label->main, gui_font_to_lvgl(GuiFontArkNumeralsRegular10), LV_PART_MAIN);
        set_hidden(label->seconds, true);
    } else {
        // From 36000 seconds the hours need two digits, and the condensed font makes room for
        // them. For example, 3661 gives "1:01" with "01" in the smaller label.
        GuiFont font = seconds < 36000 ? GuiFontArkNumeralsRegular10 : GuiFontArkNumeralsCondensed10;
        lv_label_set_text_fmt(label->main, "%lu:%02lu", s / 3600, (s / 60) % 60);
        lv_obj_set_style_text_font(label->main, gui_font_to_lvgl(font), LV_PART_MAIN);
        lv_label_set_text_fmt(label->seconds, "%02lu", s % 60);
        set_hidden(label->seconds, false);
    }

    lv_color_t base = lv_color_hex(label->preset.base);
    // At 4 the text fades from white to the base colour, and at 3, 2, 1 and 0 it pulses from base
    // to blink and back. Each call at 4 or below starts its animation anew, so repeating the same
    // second restarts it.
    if(seconds == 4) {
        run_color(label, lv_color_white(), base, fade_to_base_ms, 0);
    } else if(seconds > 4) {
        // Needed when the time goes up again, as with a new timer: a pulse still running would
        // paint over the white.
        stop_color(label);
        set_text_color(label, lv_color_white());
    } else {
        run_color(label, base, lv_color_hex(label->preset.blink), blink_in_ms, blink_out_ms);
    }
}

void timer_label_show(TimerLabel* label, bool animate) {
    kivo_check(label);
    // A repeated request is ignored, so it neither restarts the slide nor, with animate false,
    // cuts short one that is running.
    if(label->shown) return;
    label->shown = true;
    move(label, true, animate);
}

void timer_label_hide(TimerLabel* label, bool animate) {
    kivo_check(label);
    if(!label->shown) return;
    label->shown = false;
    move(label, false, animate);
}

bool timer_label_is_shown(TimerLabel* label) {
    kivo_check(label);
    return label->shown;
}

// Independent of show and hide, which move the background even while it is disabled, so it is in
// the right place when enabled.
void timer_label_enable_background(TimerLabel* label, bool enable) {
    kivo_check(label);
    set_hidden(label->background, !enable);
}

} // extern "C"
