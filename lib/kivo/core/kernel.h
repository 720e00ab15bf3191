#pragma once
/* Kernel time, delays and the context the caller runs in. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t kivo_get_tick(void);
uint32_t kivo_kernel_get_tick_frequency(void);
uint32_t kivo_ms_to_ticks(uint32_t ms);
void kivo_delay_tick(uint32_t ticks);
void kivo_delay_ms(uint32_t ms);
void kivo_delay_us(uint32_t us);
bool kivo_kernel_is_irq_or_masked(void);
bool kivo_kernel_is_running(void);
/* True inside a (simulated) interrupt handler. */
bool kivo_kernel_is_irq(void);

#ifdef __cplusplus
}
#endif
