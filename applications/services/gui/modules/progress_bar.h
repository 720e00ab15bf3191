#pragma once
/* ProgressBar: a container with a fill as wide as the given percentage of it. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressBar ProgressBar;
typedef struct _lv_obj_class_t lv_obj_class_t;

/* The bar and its fill, for the display themes. */
extern const lv_obj_class_t progress_bar_class;
extern const lv_obj_class_t progress_bar_fill_class;

ProgressBar* progress_bar_alloc(Widget* parent);
void progress_bar_free(ProgressBar* bar);
Widget* progress_bar_get_base(ProgressBar* bar);
/* 0-100; more is shown as 100. */
void progress_bar_set_value(ProgressBar* bar, uint8_t percent);

#ifdef __cplusplus
}
#endif
