#pragma once
/* ProgressCounter: "done/total", the done count rolling up from the one before. */
#include <stdint.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressCounter ProgressCounter;

ProgressCounter* progress_counter_alloc(Widget* parent);
void progress_counter_free(ProgressCounter* counter);
Widget* progress_counter_get_base(ProgressCounter* counter);
/* done 0 is a programming error. */
void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total);

#ifdef __cplusplus
}
#endif
