#pragma once
/* The front panel's hardware layer: the LED driver chain behind its link,
 * the row scan and the frame loads in step with it. */
#include "led_driver.h"

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads that only count after a start; the last of them turns the rows on. */
#define FRONT_DISPLAY_DRIVER_STARTUP_LOADS 11U
/* Loads after a start preceded by VSYNC. */
#define FRONT_DISPLAY_DRIVER_VSYNC_LOADS 10U
#define FRONT_DISPLAY_DRIVER_STARTUP_WAIT_MS 5U

typedef void (*FrontDisplayLoadDoneCallback)(void* context);

typedef struct {
    uint8_t spi_buf[LED_DRIVER_SPI_BUF_SIZE];
    LedDriverTables tables; /* gamma_lut, index_lut and the gamma table's wire words */
    uint32_t dma_channel;
    volatile uint32_t refresh_count; /* completed loads since start, up to 11 */
    volatile uint32_t vsync_count;   /* VSYNC commands since start, up to 10 */
    volatile bool load_in_flight;
    FrontDisplayLoadDoneCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

/* Row table slots: all dark, and the scan order with output on. */
extern const uint8_t front_display_rows_off[24];
extern const uint8_t front_display_rows_on[24];

/* Rows off, tables for `brightness`, link and registers, the eleven black
 * loads; returns with the rows on. `done` runs (interrupt) after each later load. */
void front_display_driver_start(
    FrontDisplayDriver* driver,
    uint32_t brightness,
    FrontDisplayLoadDoneCallback done,
    void* context);
/* Row scan and link stopped and released. */
void front_display_driver_stop(FrontDisplayDriver* driver);
void front_display_driver_set_brightness(FrontDisplayDriver* driver, uint32_t brightness);
/* Encodes `frame` and loads it at the next scan sync. At most one load in flight. */
void front_display_driver_load(FrontDisplayDriver* driver, const uint8_t* frame);
/* A register write, sent synchronously. */
void front_display_driver_write_reg(FrontDisplayDriver* driver, LedDriverCmd cmd, const uint16_t data[3]);

#ifdef __cplusplus
}
#endif
