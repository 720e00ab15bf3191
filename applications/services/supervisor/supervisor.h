#pragma once
/* The supervisor: watches for conditions that stop normal use (no battery, a
 * critically low or low battery, missing or corrupt volumes, a broken link
 * to the co-processor) and puts a warning over everything on both displays.
 * Some warnings lock input; some offer a repair on OK. It has no record. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Service thread entry; never returns. */
int32_t supervisor_start(void* context);

#ifdef __cplusplus
}
#endif
