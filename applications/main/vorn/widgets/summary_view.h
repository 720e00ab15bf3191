/*
 * Lets C and C++ code replay the bars by setting a count and learn through a callback when the
 * last has faded in.
 */
#pragma once
/* SummaryView: one bar per finished cycle, lit one after the other. */
#include <stdint.h>
#include <widget.h>

typedef struct _lv_obj_t lv_obj_t;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SummaryView SummaryView;
typedef void (*SummaryViewCompletedCallback)(void* context);

SummaryView* summary_view_alloc(Widget* parent);
void summary_view_free(SummaryView* view);
Widget* summary_view_get_base(SummaryView* view);
void summary_view_set_cycles_count(SummaryView* view, uint32_t count);
void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback, void* context);
uint32_t summary_view_get_bar_count(SummaryView* view);
/* The index must be below the bar count, and the next summary_view_set_cycles_count deletes the
   object. */
lv_obj_t* summary_view_get_bar(SummaryView* view, uint32_t index);

#ifdef __cplusplus
}
#endif
