#pragma once
/* Debug apps internals, for tests. */
#include "debug_app_list.h"

#include <applications.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The rows listed; none: ORVAN_DEBUG_APPS. */
void debug_app_list_set_rows(const OrvanInternalApplication* rows, size_t count);

#ifdef __cplusplus
}
#endif
