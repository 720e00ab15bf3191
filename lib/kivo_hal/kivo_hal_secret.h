#pragma once
/* The device's own secret: 32 bytes that never leave the board and are not
 * on the SD card. Keys for data at rest are derived from it. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_HAL_SECRET_SIZE 32

void kivo_hal_secret_get(uint8_t secret[KIVO_HAL_SECRET_SIZE]);

#ifdef __cplusplus
}
#endif
