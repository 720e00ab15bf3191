#pragma once
/* The USB Type-C / Power Delivery port, as a sink. Callbacks run in
 * interrupt context. Messages are SOP messages without the CRC: a 16-bit
 * little-endian header followed by 32-bit little-endian data objects. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /* The CC lines changed; read them with kivo_hal_ucpd_get_cc. */
    void (*cc_changed)(void* context);
    void (*rx_done)(const uint8_t* data, size_t size, void* context);
    void (*rx_error)(void* context);
    /* The source signalled a hard reset. */
    void (*hard_reset)(void* context);
} KivoHalUcpdCallbacks;

/* CC line levels: 0 open, 1 default USB current, 2 1.5 A, 3 3.0 A. */
void kivo_hal_ucpd_init(const KivoHalUcpdCallbacks* callbacks, void* context);
void kivo_hal_ucpd_deinit(void);
void kivo_hal_ucpd_get_cc(uint8_t* cc1, uint8_t* cc2);
/* Receives on CC line 1 or 2; 0 switches reception off. */
void kivo_hal_ucpd_rx_enable(uint8_t cc_line);
/* Sends one message; false when nothing is attached or reception is off. */
bool kivo_hal_ucpd_transmit(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
