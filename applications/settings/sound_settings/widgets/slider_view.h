#pragma once
/* SliderView: a bar with "<", the value and ">" below it, and a picture that
 * follows the value (the first added level picture whose level the value
 * reaches). Up and Down move the value by the step. Call with the GUI lock
 * held, as every call below. */
#include <stdint.h>

#include <color.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SliderView SliderView;
/* GUI thread, after Up or Down changed the value. */
typedef void (*SliderViewCallback)(int32_t value, void* context);

SliderView* slider_view_alloc(Widget* parent);
void slider_view_free(SliderView* view);
Widget* slider_view_get_base(SliderView* view);
/* max below min stops the system; the value is clamped into the range. */
void slider_view_set_range(SliderView* view, int32_t min, int32_t max);
/* A step below 1 stops the system. */
void slider_view_set_step(SliderView* view, int32_t step);
/* Clamped into the range. */
void slider_view_set_value(SliderView* view, int32_t value);
int32_t slider_view_get_value(SliderView* view);
/* Copied; none shows the bare number. */
void slider_view_set_suffix(SliderView* view, const char* suffix);
void slider_view_set_bar_gradient(SliderView* view, Color start, Color end);
/* Pictures are tried in the order added. */
void slider_view_add_level_image(SliderView* view, int32_t level, const char* path);
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context);

#ifdef __cplusplus
}
#endif
