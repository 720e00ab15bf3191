/*
 * Polls the real-time clock from an LVGL timer and rewrites a label when the second changes. The
 * constructor makes the label empty and the timer paused; countdown_begin stores the settings,
 * draws once through the timer callback and starts the polling. From then on the timer keeps
 * running, even once the value has reached 0, until the object is deleted or countdown_begin sets
 * a new target.
 */
#include "countdown.h"

#include "module_i.h"

#include <kivo_hal_rtc.h>

#include <limits.h>

struct Countdown {
    Widget widget;
    lv_obj_t* label;
    lv_timer_t* timer;
    int64_t timestamp;
    int64_t shown_second; // of the clock, when the text was last made
    CountdownDirection direction;
    CountdownShowHour hours;
};

namespace {

/* Often enough that the text follows the clock's second closely. */
constexpr uint32_t countdown_poll_period_ms = 100;
// Marks that no text has been made yet. A millisecond count divided by 1000 cannot reach this
// value, so the next callback is sure to redraw.
constexpr int64_t countdown_no_second = INT64_MIN;

// Splits the seconds into fields: 3725 gives 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, shown
// as 01:02:05. With CountdownShowHourWhenNonZero, 125 is shown as 02:05.
void countdown_update(Countdown* c, int64_t now) {
    int64_t value = c->direction == CountdownDirectionTimeLeft ? c->timestamp - now : now - c->timestamp;
    if(value < 0) value = 0;
    // The hours are printed in full: beyond 255 an 8-bit conversion would wrap.
    int64_t full_hours = value / 3600;
    // Where unsigned long has 32 bits, an hour count too large for it is held at ULONG_MAX instead
    // of being cut.
    auto hours = static_cast<unsigned long>(static_cast<uint64_t>(full_hours) < ULONG_MAX ? full_hours : ULONG_MAX);
    auto minutes = static_cast<unsigned char>(value / 60 % 60);
    auto seconds = static_cast<unsigned char>(value % 60);
    if(hours == 0 && c->hours == CountdownShowHourWhenNonZero) {
        lv_label_set_text_fmt(c->label, "%02hhu:%02hhu", minutes, seconds);
    } else {
        lv_label_set_text_fmt(c->label, "%02lu:%02hhu:%02hhu", hours, minutes, seconds);
    }
}

void countdown_timer_callback(lv_timer_t* timer) {
    auto* c = static_cast<Countdown*>(lv_timer_get_user_data(timer));
    int64_t now = static_cast<int64_t>(kivo_hal_rtc_get_timestamp_ms() / 1000);
    // Tests for a different second, not a later one, so a clock that is set back also updates the
    // text.
    if(now == c->shown_second) return;
    c->shown_second = now;
    countdown_update(c, now);
}

void countdown_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* c = reinterpret_cast<Countdown*>(obj);
    c->label = lv_label_create(obj);
    lv_label_set_text(c->label, "");
    c->timer = lv_timer_create(countdown_timer_callback, countdown_poll_period_ms, c);
    // Paused until countdown_begin, since there is no moment to count to before that.
    lv_timer_pause(c->timer);
    c->shown_second = countdown_no_second;
}

void countdown_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // The timer is not a child of the object, so LVGL would leave it running with a pointer to
    // freed memory. The label is a child and needs no such step.
    lv_timer_delete(reinterpret_cast<Countdown*>(obj)->timer);
}

const lv_obj_class_t countdown_class = {
    .base_class = &widget_class,
    .constructor_cb = countdown_constructor,
    .destructor_cb = countdown_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-countdown",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Countdown),
    .theme_inheritable = 0,
};

} // namespace

extern "C" {

Countdown* countdown_alloc(Widget* parent) {
    return gui_module_create<Countdown>(&countdown_class, parent);
}

void countdown_free(Countdown* countdown) {
    lv_obj_delete(widget_get_obj(&gui_module_checked(countdown)->widget));
}

Widget* countdown_get_base(Countdown* countdown) {
    return &gui_module_checked(countdown)->widget;
}

void countdown_begin(Countdown* countdown, int64_t timestamp, CountdownDirection direction, CountdownShowHour hours) {
    Countdown* c = gui_module_checked(countdown);
    kivo_check(static_cast<uint32_t>(direction) <= CountdownDirectionTimeSince);
    kivo_check(static_cast<uint32_t>(hours) <= CountdownShowHourWhenNonZero);
    c->timestamp = timestamp;
    c->direction = direction;
    c->hours = hours;
    // The text is right at once, then follows the clock.
    c->shown_second = countdown_no_second;
    // Called directly so the text does not wait for the first poll; resetting shown_second above
    // keeps the callback from returning early when the second is unchanged.
    countdown_timer_callback(c->timer);
    lv_timer_resume(c->timer);
}

void countdown_set_text_color(Countdown* countdown, Color color) {
    lv_obj_t* label = gui_module_checked(countdown)->label;
    lv_obj_set_style_text_color(label, gui_module_color(color), LV_PART_MAIN);
    lv_obj_set_style_text_opa(label, color.a, LV_PART_MAIN);
}

} // extern "C"
