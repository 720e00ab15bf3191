#pragma once
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Real-time clock: milliseconds since the Unix epoch (host clock plus a
 * settable offset). */
uint64_t kivo_hal_rtc_get_timestamp_ms(void);
void kivo_hal_rtc_set_timestamp_ms(uint64_t timestamp_ms);

#ifdef __cplusplus
}
#endif
