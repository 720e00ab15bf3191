#pragma once
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the buffer from the hardware random-number generator. */
void kivo_hal_random_fill_buf(uint8_t* buffer, uint32_t length);
uint32_t kivo_hal_random_get(void);

#ifdef __cplusplus
}
#endif
