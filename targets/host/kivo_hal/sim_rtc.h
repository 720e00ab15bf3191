#pragma once
/* The simulated real-time clock's test hook. Host-side only. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Test hook: a fixed time instead of the host clock (0 goes back to it). */
void kivo_hal_rtc_set_fixed_ms(uint64_t timestamp_ms);

#ifdef __cplusplus
}
#endif
