#pragma once
/* TimerIndicator: the left part of the timer screen, up to three layers
 * (background animation, Lottie progress, foreground picture). */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TimerIndicatorProgressDirectionHorizontal = 0,
    TimerIndicatorProgressDirectionVertical = 1,
} TimerIndicatorProgressDirection;

typedef struct {
    const char* anim_path; /* background, looping; may be null */
    const char* lottie_path; /* progress; may be null */
    TimerIndicatorProgressDirection direction;
    uint8_t start_offset_px;
    uint8_t end_offset_px;
    const char* image_path; /* foreground; may be null */
} TimerIndicatorPreset;

typedef struct {
    const char* anim_path;
    uint32_t duration_ms;
    int32_t start_width_px;
    int32_t end_width_px;
} TimerIndicatorTransition;

extern const TimerIndicatorPreset timer_indicator_preset_work;
extern const TimerIndicatorPreset timer_indicator_preset_rest;
extern const TimerIndicatorPreset timer_indicator_preset_infinite;
extern const TimerIndicatorTransition timer_indicator_transition_from_infinite;

/* Longest slot text of the progress layer, with its terminator. */
#define TIMER_INDICATOR_SLOT_TEXT_SIZE 73

typedef struct TimerIndicator TimerIndicator;

TimerIndicator* timer_indicator_alloc(Widget* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);
/* transition may be null. */
void timer_indicator_set_preset(
    TimerIndicator* indicator,
    const TimerIndicatorPreset* preset,
    const TimerIndicatorTransition* transition);
/* 0.0 to 1.0; only with a progress layer. */
void timer_indicator_set_progress(TimerIndicator* indicator, float progress);
void timer_indicator_enable_animations(TimerIndicator* indicator);
/* The slot text last sent to the progress layer ("" before any). */
const char* timer_indicator_get_slot_text(TimerIndicator* indicator);
/* The slot text for a progress offset along a direction. */
void timer_indicator_format_slot(
    char* buffer,
    size_t size,
    TimerIndicatorProgressDirection direction,
    float offset_px);

#ifdef __cplusplus
}
#endif
