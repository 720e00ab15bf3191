#pragma once
/* The front panel's hardware: the panel supply with its power-good pin, the
 * link to the LED driver chain (data, LE and clock on a dual-line serial
 * port with DMA) and the row scan (row-select shift registers fed by a
 * circular transfer in step with the line timer). Completion and line
 * callbacks run in interrupt context. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_HAL_FRONT_ROW_SLOTS 24U

typedef void (*KivoHalFrontCallback)(void* context);

/* Supply: enable output and power-good input with a change interrupt. */
void kivo_hal_front_supply_init(void);
void kivo_hal_front_supply_enable(void);
void kivo_hal_front_supply_disable(void);
/* True while the panel's supply is good. */
bool kivo_hal_front_supply_read(void);
void kivo_hal_front_supply_attach_interrupt(KivoHalFrontCallback callback, void* context);
void kivo_hal_front_supply_mask_interrupt(void);
void kivo_hal_front_supply_unmask_interrupt(void);

/* Link: three pins, dual-line serial at the kernel clock / 8 (20 MHz). */
void kivo_hal_front_link_init(void);
void kivo_hal_front_link_deinit(void);
/* Sends and returns once the bytes are out. */
void kivo_hal_front_link_send(const uint8_t* data, size_t size);
/* Prepares a DMA transfer; `done` runs (interrupt) when it completes. The
 * buffer must stay unchanged until then. */
void kivo_hal_front_link_prepare(const uint8_t* data, size_t size, KivoHalFrontCallback done, void* context);
/* Starts the prepared transfer (from the line interrupt). */
void kivo_hal_front_link_start(void);
/* Writes one byte directly, ahead of a transfer. */
void kivo_hal_front_link_write_byte(uint8_t byte);

/* Row scan: 24 slots repeated for ever once started. */
void kivo_hal_front_scan_init(const uint8_t table[KIVO_HAL_FRONT_ROW_SLOTS]);
void kivo_hal_front_scan_start(void);
void kivo_hal_front_scan_set_table(const uint8_t table[KIVO_HAL_FRONT_ROW_SLOTS]);
/* Arms the line interrupt after the current scan cycle; `line` runs once at
 * the next line interrupt. */
void kivo_hal_front_scan_request_sync(KivoHalFrontCallback line, void* context);
void kivo_hal_front_scan_deinit(void);

#ifdef __cplusplus
}
#endif
