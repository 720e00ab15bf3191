#pragma once
/* SummaryLabel: "Well done!" and the count of finished cycles, taking turns. */
#include <stdint.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SummaryLabel SummaryLabel;

SummaryLabel* summary_label_alloc(Widget* parent);
void summary_label_free(SummaryLabel* label);
Widget* summary_label_get_base(SummaryLabel* label);
void summary_label_set_cycles_count(SummaryLabel* label, uint32_t count);
/* Drops the other element into place from above while the shown one rises away. */
void summary_label_switch_display(SummaryLabel* label);

#ifdef __cplusplus
}
#endif
