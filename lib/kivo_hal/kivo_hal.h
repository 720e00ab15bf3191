#pragma once
/* The board's hardware layer, as the firmware sees it. On the host every
 * operation acts on the simulated board. */
#include "kivo_hal_console.h"
#include "kivo_hal_front_panel.h"
#include "kivo_hal_gpio.h"
#include "kivo_hal_i2c.h"
#include "kivo_hal_nvm.h"
#include "kivo_hal_oled.h"
#include "kivo_hal_power.h"
#include "kivo_hal_rtc.h"
#include "kivo_hal_sai.h"
#include "kivo_hal_sd.h"
#include "kivo_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Early set-up before the scheduler (core, clocks, buses, DMA, pins, tick glue,
 * SPI, I2C, RTC, retained record, hardware version), in that order. */
void kivo_hal_init_early(void);
/* Full set-up in the Init thread (memory protection, clocks, retained record,
 * SD card, RNG, serial control, RTC, interrupts, flash, SPI, I2C, USB, audio). */
void kivo_hal_init(void);

#ifdef __cplusplus
}
#endif
