#pragma once
/* The back panel's hardware: the OLED controller on SPI with its
 * data/command line, the panel supply enable, and the controller's frame
 * signal (an interrupt on its rising edge, about 60 times a second). */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KivoHalOledCallback)(void* context);

/* Supply-enable and data/command lines as outputs, supply off. */
void kivo_hal_oled_init_pins(void);
void kivo_hal_oled_set_supply(bool on);
/* One SPI transfer with the data/command line low (commands) or high
 * (pixel data). False when it did not finish within `timeout_ms`. */
bool kivo_hal_oled_write(bool data, const uint8_t* bytes, size_t size, uint32_t timeout_ms);
/* The frame pin as a rising-edge interrupt; the callback runs in interrupt context. */
void kivo_hal_oled_attach_frame_interrupt(KivoHalOledCallback callback, void* context);
void kivo_hal_oled_detach_frame_interrupt(void);

#ifdef __cplusplus
}
#endif
