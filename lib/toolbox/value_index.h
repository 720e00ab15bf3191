#pragma once
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The index of the first non-null entry equal to `value`; 0 when none is, so
 * index 0 doubles as "not found". */
size_t value_index_string(const char* value, const char* const values[], size_t values_count);

#ifdef __cplusplus
}
#endif
