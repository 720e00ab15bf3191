#pragma once
/* ProgressView: a row of bars, one per work and rest interval of a run. */
#include <stdbool.h>
#include <stdint.h>
#include <widget.h>

typedef struct _lv_obj_t lv_obj_t;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressView ProgressView;

ProgressView* progress_view_alloc(Widget* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);
/* Bars up to interval_idx are done; wait_next makes the coming one blink.
 * A cycle count of 0 is a programming error. */
void progress_view_set_progress(ProgressView* view, uint32_t interval_idx, uint32_t cycles_count, bool wait_next);
uint32_t progress_view_get_bar_count(ProgressView* view);
/* The bar's object, for tests and layouts. */
lv_obj_t* progress_view_get_bar(ProgressView* view, uint32_t index);

#ifdef __cplusplus
}
#endif
