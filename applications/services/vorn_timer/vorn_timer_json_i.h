#pragma once
/* JSON conversions shared by the snapshot and the settings file. */
#include <core/base.h>

#include <cJSON.h>

/* Truncates toward zero; negatives give 0, values beyond the type its maximum. */
uint32_t vorn_timer_json_to_u32(double value);
/* Truncates toward zero, saturating at the type's limits (NaN gives 0). */
int64_t vorn_timer_json_to_i64(double value);
/* Prints into a kivo_malloc()ed text. */
char* vorn_timer_json_print(cJSON* root, bool formatted);
