#pragma once
/* TimerLabel: the time left beside the timer indicator, with the word
 * "LEFT", colours that warn of the end and a background for themes. */
#include <stdbool.h>
#include <stdint.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t base; /* 0xRRGGBB */
    uint32_t blink;
} TimerLabelPreset;

extern const TimerLabelPreset timer_label_preset_work;
extern const TimerLabelPreset timer_label_preset_rest;

typedef struct TimerLabel TimerLabel;

TimerLabel* timer_label_alloc(Widget* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset);
void timer_label_set_time(TimerLabel* label, uint32_t seconds);
void timer_label_show(TimerLabel* label, bool animate);
void timer_label_hide(TimerLabel* label, bool animate);
bool timer_label_is_shown(TimerLabel* label);
void timer_label_enable_background(TimerLabel* label, bool enable);

#ifdef __cplusplus
}
#endif
