#pragma once
/* Internals of the intercom, shared with its tests. */
#include "intercom.h"

#include <kivo.h>
#include <kivo_hal.h>

#include <atomic>

#define INTERCOM_TX_WATCHDOG_MS 1000U
#define INTERCOM_SYNC_TIMEOUT_MS 1000U
#define INTERCOM_SYNC_SETTLE_MS 100U
/* How long the receive thread may take to confirm a pause or resume. */
#define INTERCOM_RX_COMMAND_TIMEOUT_MS 2000U
#define INTERCOM_INITIAL_SYNC_ATTEMPTS 10
#define INTERCOM_INITIAL_SYNC_RETRY_MS 500
#define INTERCOM_ERROR_REPEAT_MS 5000U

/* Custom events of the service's loop, handled in this order. */
typedef enum {
    IntercomLoopEventSync = (1U << 0),
    IntercomLoopEventTxDone = (1U << 1),
    IntercomLoopEventTx = (1U << 2),
} IntercomLoopEvent;

/* Flags of the receive thread, handled in this order. */
typedef enum {
    IntercomRxFlagFrame = (1U << 0),
    IntercomRxFlagPause = (1U << 1),
    IntercomRxFlagResume = (1U << 2),
    IntercomRxFlagAll = 0x7U,
} IntercomRxFlag;

#define INTERCOM_CHANNEL_PEER_READY (1U << 0)

struct IntercomChannel {
    Intercom* intercom;
    IntercomChannelId id;
    /* Opened on this side: announced again after every re-synchronisation. */
    bool is_open;
    KivoEventFlag* peer_ready;
    /* Set and called under rx_mutex, so that a receiver that closes is never called afterwards. */
    KivoMutex* rx_mutex;
    IntercomRxCallback callback;
    void* context;
    /* Set and called under ready_mutex. */
    KivoMutex* ready_mutex;
    IntercomReadyCallback ready_callback;
    void* ready_context;
};

typedef struct {
    uint8_t leader;
    uint32_t interval;
    bool repeat_leader;
} IntercomSyncSequence;

struct Intercom {
    KivoThread* rx_thread;
    KivoSemaphore* sync_semaphore;
    KivoEventLoop* event_loop;
    KivoSemaphore* tx_slot;
    KivoEventLoopTimer* tx_watchdog;
    KivoHalSerialHandle* serial;
    KivoPubSub* pubsub;
    bool is_initial_sync_done;
    bool error_handling_disabled;
    /* A peer's sync request that came while a frame of ours was on the wire;
     * it runs once that frame has left. */
    bool is_sync_deferred;
    /* The peer's first leader came before the receiver paused: it lies at the
     * start of the dropped transfer (no frame starts with it). Written by the
     * receive thread before it confirms the pause. */
    bool is_leader_received;
    /* Next channel to announce again after a re-synchronisation, or
     * IntercomChannelIdMax when none is due. */
    uint32_t announce_next;
    std::atomic<bool> is_in_sync;
    IntercomChannel channels[IntercomChannelIdMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
};

/* Builds the state, starts the receive thread, publishes record "intercom"
 * and runs the initial synchronisation. On the thread that then runs the
 * event loop. */
Intercom* intercom_alloc(void);

/* Pulses the shared request line low for 10 us. */
void intercom_sync_request(const KivoHalGpio* pin);

/* `leader_received`: the peer's leader has already come; it is answered once. */
bool intercom_sync_sequence(Intercom* intercom, const IntercomSyncSequence* sequence, bool leader_received);
bool intercom_sync_serial(Intercom* intercom);
bool intercom_try_sync(Intercom* intercom);
