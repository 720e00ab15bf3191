#pragma once
/* The serial audio interface: mono 16-bit samples at 44.1 kHz, sent
 * cyclically from one buffer. The event callback runs in interrupt context:
 * HalfTransfer once the first half has been sent, TransferComplete once the
 * second has. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KivoHalSaiEventHalfTransfer = 0,
    KivoHalSaiEventTransferComplete = 1,
} KivoHalSaiEvent;

typedef void (*KivoHalSaiEventCallback)(KivoHalSaiEvent event, void* context);

#define KIVO_HAL_SAI_SAMPLE_RATE 44100U

/* `depth` in samples (transmitted as depth * 2 bytes). */
void kivo_hal_sai_set_tx_buffer(int16_t* buffer, size_t depth);
void kivo_hal_sai_set_event_callback(KivoHalSaiEventCallback callback, void* context);
/* Transmission from the start of the buffer; the amplifier must be on. */
void kivo_hal_sai_start(void);
void kivo_hal_sai_stop(void);

#ifdef __cplusplus
}
#endif
