#pragma once
/* OverviewLabel: the work and rest minutes of an interval run, lit in turn. */
#include <stddef.h>
#include <stdint.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverviewLabel OverviewLabel;

OverviewLabel* overview_label_alloc(Widget* parent);
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_mn, uint32_t rest_mn);
/* The text shown for a length in minutes ("25m", "1:30", "2h"). */
void overview_label_format_minutes(char* buffer, size_t size, uint32_t minutes);

#ifdef __cplusplus
}
#endif
