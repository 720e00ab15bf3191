#pragma once
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Directs log output to a serial port (on the host: the terminal, or a file
 * chosen by a simulator option). */
void kivo_hal_console_init(uint32_t usart_id, uint32_t baud_rate);
void kivo_hal_console_deinit(void);

#define KIVO_HAL_USART6 6U

#ifdef __cplusplus
}
#endif
