#pragma once
/* Serial ports with DMA transfers and a polled mode. Completion callbacks run
 * in interrupt context. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KivoHalSerialIdUsart1 = 0, /* the intercom to the network co-processor */
    KivoHalSerialIdMax,
} KivoHalSerialId;

typedef struct KivoHalSerialHandle KivoHalSerialHandle;

/* Interrupt context. */
typedef void (*KivoHalSerialCallback)(KivoHalSerialHandle* handle, void* context);

/* Exclusive use of a port until released. */
KivoHalSerialHandle* kivo_hal_serial_control_acquire(KivoHalSerialId id);
void kivo_hal_serial_control_release(KivoHalSerialHandle* handle);

void kivo_hal_serial_init(KivoHalSerialHandle* handle, uint32_t baud_rate);
void kivo_hal_serial_deinit(KivoHalSerialHandle* handle);
/* RTS/CTS hardware flow control: while this side does not receive, the
 * peer is held back. */
void kivo_hal_serial_set_flow_control(KivoHalSerialHandle* handle, bool enable);

void kivo_hal_serial_set_tx_complete_callback(
    KivoHalSerialHandle* handle,
    KivoHalSerialCallback callback,
    void* context);
void kivo_hal_serial_set_rx_complete_callback(
    KivoHalSerialHandle* handle,
    KivoHalSerialCallback callback,
    void* context);

/* Starts a DMA transmission of `size` bytes; the buffer must stay untouched
 * until the transmit-complete callback. False when one is already running. */
bool kivo_hal_serial_dma_tx(KivoHalSerialHandle* handle, const uint8_t* data, size_t size);
/* Starts a DMA reception of exactly `size` bytes; the receive-complete
 * callback fires once they are all in. */
bool kivo_hal_serial_dma_rx(KivoHalSerialHandle* handle, uint8_t* buffer, size_t size);
/* Stops a running DMA reception; bytes of the unfinished transfer are lost.
 * No receive-complete callback fires after it returns. */
void kivo_hal_serial_dma_rx_stop(KivoHalSerialHandle* handle);

/* Polled transmission; false when it did not finish within the timeout. */
bool kivo_hal_serial_tx(KivoHalSerialHandle* handle, const uint8_t* data, size_t size, uint32_t timeout_ms);
/* Waits until the last byte left the port. */
bool kivo_hal_serial_tx_wait_complete(KivoHalSerialHandle* handle, uint32_t timeout_ms);
/* Polled reception: number of bytes waiting, and one byte. */
size_t kivo_hal_serial_rx_available(KivoHalSerialHandle* handle);
bool kivo_hal_serial_rx_byte(KivoHalSerialHandle* handle, uint8_t* byte);
/* Drops whatever the port holds in both directions. */
void kivo_hal_serial_discard(KivoHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
