#pragma once
/* The intercom: the framed serial link to the network co-processor, shared by
 * several services through numbered channels. */
#include "intercom_frame.h"

#include <core/base.h>
#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INTERCOM "intercom"

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

/* Called on the receive thread once per received frame; the buffer is valid
 * only during the call. */
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t size, void* context);
/* Called on the receive thread each time the peer announces the channel
 * ready: after a reset it has forgotten what it was told on it. */
typedef void (*IntercomReadyCallback)(void* context);

typedef enum {
    IntercomEventTypeError = 0,
    IntercomEventTypeSyncStateChanged = 1,
} IntercomEventType;

typedef struct {
    IntercomEventType type;
    union {
        const char* message; /* IntercomEventTypeError */
        bool is_in_sync;     /* IntercomEventTypeSyncStateChanged */
    };
} IntercomEvent;

typedef enum {
    IntercomErrorSync = 0,
    IntercomErrorFraming = 1,
    IntercomErrorTransmit = 2,
} IntercomError;

/* Opens channel 0 to 9 and announces it ready to the peer; waits until the
 * link can transmit. A callback may be absent for a send-only channel. */
IntercomChannel* intercom_channel_open(
    Intercom* intercom,
    IntercomChannelId channel_id,
    IntercomRxCallback callback,
    void* context);

/* The channel's receiver is called no more once this returns (a frame being
 * handed over is waited for): a service that stops calls it before it frees
 * what its callback uses. */
void intercom_channel_close_receiver(IntercomChannel* channel);

/* Sends `size` bytes in frames of at most 1019 bytes once the peer has
 * announced the channel ready. `timeout_ms` bounds the whole call
 * (KivoWaitForever: no limit). Returns the bytes sent: anything short of
 * `size` is a failure. */
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t size, uint32_t timeout_ms);

/* Null removes it. Called at once as well when the peer is ready already. */
void intercom_channel_set_ready_callback(IntercomChannel* channel, IntercomReadyCallback callback, void* context);

/* Channel of IntercomEvent. */
KivoPubSub* intercom_get_pubsub(Intercom* intercom);

/* While disabled, link errors are only logged. */
void intercom_error_handling_disable(Intercom* intercom);
void intercom_error_handling_enable(Intercom* intercom);

/* Service thread entry; never returns. */
int32_t intercom_srv(void* context);

#ifdef __cplusplus
}
#endif
