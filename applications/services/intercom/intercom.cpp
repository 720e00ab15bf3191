/*
 * Runs the serial link to the other processor: fixed-size checked frames shared by several
 * channels, and the handshake that brings both ends into step. A sender takes the single transmit
 * slot, fills the shared frame and wakes the service loop, which starts the DMA transfer; the
 * completion event then frees the slot or passes it on to a waiting sync or announcement. Received
 * frames go from the interrupt to a receive thread, which calls the channel's receiver. Channel
 * data waits until the peer has announced that channel on the meta channel. The slot first becomes
 * available after a successful sync.
 */
#include "intercom_i.h"

#include <new>

#define TAG "IntercomSrv"
#define TAG_CHANNEL "IntercomChannel"

#define INTERCOM_BAUD_RATE 11250000U

namespace {

// The order matters: the receive thread compares with the first entry's leader. 0x55 is sent again
// on every pass, 5 ms apart, so a peer that starts listening late can still catch one; 0xAA is
// sent once and then awaited with 1 ms between polls.
constexpr IntercomSyncSequence sync_sequences[] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

const char* intercom_error_message(IntercomError error) {
    switch(error) {
    case IntercomErrorSync:
        return "Externally requested sync failed";
    case IntercomErrorFraming:
        return "Corrupted frame received";
    case IntercomErrorTransmit:
        return "Other side has died";
    }
    return "Unknown error";
}

void intercom_set_sync_state(Intercom* intercom, bool in_sync) {
    // Losing sync is announced only once; every gain is announced.
    if(!in_sync && !intercom->is_in_sync.load()) return;
    IntercomEvent event = {};
    event.type = IntercomEventTypeSyncStateChanged;
    event.is_in_sync = in_sync;
    kivo_pubsub_publish(intercom->pubsub, &event);
    // Stored after publishing, so the flag still holds the former state while subscribers run.
    intercom->is_in_sync = in_sync;
}

/* Returns only while error handling is disabled; otherwise the calling
 * thread announces the dead link for ever and the device waits for a restart. */
void intercom_raise_error(Intercom* intercom, IntercomError error) {
    if(intercom->error_handling_disabled) {
        KIVO_LOG_E(TAG, "Intercom error in disabled state: %d", static_cast<int>(error));
        return;
    }
    intercom_set_sync_state(intercom, false);
    IntercomEvent event = {};
    event.type = IntercomEventTypeError;
    event.message = intercom_error_message(error);
    // The calling thread does no other work from here on. On the service loop, no completion is
    // handled any more and the transmit slot is not freed; on the receive thread, no further frame
    // is delivered.
    for(;;) {
        kivo_pubsub_publish(intercom->pubsub, &event);
        KIVO_LOG_E(TAG, "%s", event.message);
        kivo_delay_ms(INTERCOM_ERROR_REPEAT_MS);
    }
}

void intercom_dump_frame(const IntercomFrame* frame) {
    KivoString* text = kivo_string_alloc_printf(
        "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame->channel_id, static_cast<unsigned short>(frame->data_size));
    // Prints the whole data area instead of data_size bytes, because in a corrupted frame the size
    // may be wrong too. Lines break before bytes 32, 64 and so on.
    for(size_t i = 0; i < INTERCOM_FRAME_DATA_SIZE_MAX; i++) {
        if(i && i % 32 == 0) kivo_string_cat_str(text, "\r\n");
        kivo_string_cat_printf(text, "%02X ", frame->data[i]);
    }
    kivo_string_cat_printf(text, "\r\ncheck: 0x%04X", static_cast<unsigned>(frame->check));
    // Ends the line, so that the next log line does not run on after the check.
    kivo_string_cat_str(text, "\r\n");
    kivo_log_puts(kivo_string_get_cstr(text));
    kivo_string_free(text);
}

/* The transmit slot must be held: fills the transmit frame and hands it to
 * the service loop, which puts it on the wire. */
void intercom_send_frame(Intercom* intercom, uint8_t channel_id, const void* data, size_t size) {
    // There is one transmit frame for all channels; writing it without the slot would change a
    // frame that is still being sent.
    intercom_frame_build(&intercom->tx_frame, channel_id, data, size);
    // This only asks for the transfer. The slot stays taken after the return, until the loop has
    // handled the completion event.
    kivo_event_loop_set_custom_event(intercom->event_loop, IntercomLoopEventTx);
}

void intercom_channel_peer_ready(IntercomChannel* channel) {
    // Set before the mutex is taken, as intercom_channel_set_ready_callback reads it under that
    // mutex. Whichever side comes first, the announcement reaches the callback, though it may be
    // called twice.
    kivo_event_flag_set(channel->peer_ready, INTERCOM_CHANNEL_PEER_READY);
    kivo_check(kivo_mutex_acquire(channel->ready_mutex, KivoWaitForever) == KivoStatusOk);
    // Runs with the mutex held, so the callback must not set the ready callback of the same
    // channel. It runs again whenever the peer repeats its announcement.
    if(channel->ready_callback) channel->ready_callback(channel->ready_context);
    kivo_mutex_release(channel->ready_mutex);
}

void intercom_meta_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    uint8_t channel_id = 0;
    // The id is used as an array index only in the ready case; bad sizes and unknown channels are
    // logged and dropped.
    switch(intercom_meta_parse(data, size, &channel_id)) {
    case IntercomMetaParseReady:
        intercom_channel_peer_ready(&intercom->channels[channel_id]);
        KIVO_LOG_D(TAG_CHANNEL, "OTHER side ready: %s", intercom_channel_id_name(channel_id));
        break;
    case IntercomMetaParseIgnored:
        break;
    case IntercomMetaParseBadSize:
        KIVO_LOG_W(TAG, "Meta frame of %zu bytes dropped", size);
        break;
    case IntercomMetaParseBadChannel:
        KIVO_LOG_W(TAG, "Ready announcement for unknown channel %u dropped", static_cast<unsigned>(data[1]));
        break;
    }
}

void intercom_rx_frame(Intercom* intercom) {
    const IntercomFrame* frame = &intercom->rx_frame;
    // Frames have a fixed size and follow one another directly, so a bad one can mean that the
    // byte position is lost. It is therefore treated as a link error; with error handling disabled
    // the frame is just dropped.
    if(!intercom_frame_is_valid(frame)) {
        intercom_dump_frame(frame);
        intercom_raise_error(intercom, IntercomErrorFraming);
        return;
    }
    uint8_t channel_id = frame->channel_id;
    // Needed even for a valid frame, since the id indexes the channel array below.
    if(channel_id >= IntercomChannelIdMax) {
        KIVO_LOG_W(TAG, "Frame for unknown channel %u dropped", static_cast<unsigned>(channel_id));
        return;
    }
    IntercomChannel* channel = &intercom->channels[channel_id];
    // Held during the receiver call, so that closing the receiver waits for it to finish. A
    // receiver that closes its own channel from inside the call would wait for itself.
    kivo_check(kivo_mutex_acquire(channel->rx_mutex, KivoWaitForever) == KivoStatusOk);
    if(!channel->callback) {
        KIVO_LOG_W(TAG, "Frame for %s dropped: no receiver", intercom_channel_id_name(channel_id));
    } else {
        // The data lies in the receive frame, which the next transfer overwrites: a receiver must
        // copy what it wants to keep. Reception is armed again only after the return, so a slow
        // receiver holds up every channel.
        channel->callback(frame->data, frame->data_size, channel->context);
    }
    kivo_mutex_release(channel->rx_mutex);
}

/* Arms reception of the next frame. The first byte is cleared first, so that
 * a dropped transfer tells whether a leader started it. */
bool intercom_rx_arm(Intercom* intercom) {
    intercom->rx_frame.channel_id = 0;
    return kivo_hal_serial_dma_rx(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame), INTERCOM_FRAME_SIZE);
}

int32_t intercom_rx_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    bool receiving = false;
    for(;;) {
        // Several flags can arrive in one wake-up; they are then served in the order frame, pause,
        // resume.
        uint32_t flags = kivo_thread_flags_wait(IntercomRxFlagAll, KivoFlagWaitAny, KivoWaitForever);
        kivo_check(!(flags & KivoFlagError));
        if(flags & IntercomRxFlagFrame) {
            intercom_rx_frame(intercom);
            // A frame that completed just before a pause is still delivered;
            // reception then waits for the resume.
            if(receiving) kivo_check(intercom_rx_arm(intercom));
        }
        if(flags & IntercomRxFlagPause) {
            kivo_hal_serial_dma_rx_stop(intercom->serial);
            // Read after the DMA has stopped, so the byte no longer changes. If reception was not
            // armed, the buffer says nothing about the peer. A 0x55 here means the peer's
            // handshake had begun and the transfer took its first byte.
            intercom->is_leader_received = receiving && intercom->rx_frame.channel_id == sync_sequences[0].leader;
            receiving = false;
            kivo_semaphore_release(intercom->sync_semaphore);
        }
        if(flags & IntercomRxFlagResume) {
            receiving = intercom_rx_arm(intercom);
            kivo_check(receiving);
            // Released after arming, so the caller that sees the confirmation knows the receiver
            // is listening.
            kivo_semaphore_release(intercom->sync_semaphore);
        }
    }
}

/* Bounded: a receive thread stuck in the error state never confirms. */
bool intercom_rx_thread_command(Intercom* intercom, IntercomRxFlag flag) {
    // A confirmation that came after an earlier command had given up.
    kivo_semaphore_acquire(intercom->sync_semaphore, 0);
    kivo_thread_flags_set(kivo_thread_get_id(intercom->rx_thread), flag);
    return kivo_semaphore_acquire(intercom->sync_semaphore, INTERCOM_RX_COMMAND_TIMEOUT_MS) == KivoStatusOk;
}

/* Sends the next due re-announcement with the transmit slot held; false when
 * none is left. */
bool intercom_announce_next(Intercom* intercom) {
    while(intercom->announce_next < IntercomChannelIdMeta) {
        // The cursor moves on before the open test, so each call continues behind the last channel
        // looked at. If only channels 0 and 2 are open, the first call announces 0, the second
        // skips 1 and announces 2, and the third returns false.
        IntercomChannel* channel = &intercom->channels[intercom->announce_next++];
        if(!channel->is_open) continue;
        IntercomMetaFrame meta = {IntercomMetaTypeChannelReady, static_cast<uint8_t>(channel->id)};
        intercom_send_frame(intercom, IntercomChannelIdMeta, &meta, sizeof(meta));
        KIVO_LOG_D(TAG_CHANNEL, "THIS side ready again: %s", intercom_channel_id_name(channel->id));
        return true;
    }
    // This value means that no round is running, and the completion handler then frees the slot.
    intercom->announce_next = IntercomChannelIdMax;
    return false;
}

void intercom_sync_request_isr(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    // Each arming serves one request; a successful attempt arms it again.
    kivo_hal_gpio_remove_int_callback(&gpio_917_irq);
    kivo_event_loop_set_custom_event(intercom->event_loop, IntercomLoopEventSync);
}

void intercom_tx_complete_isr(KivoHalSerialHandle* handle, void* context) {
    (void)handle;
    // The slot is not freed here: the loop must first stop the watchdog and look for a deferred
    // sync or a further announcement.
    kivo_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomLoopEventTxDone);
}

void intercom_rx_complete_isr(KivoHalSerialHandle* handle, void* context) {
    (void)handle;
    // Hands the work to the thread, because delivering a frame can wait for a mutex.
    kivo_thread_flags_set(kivo_thread_get_id(static_cast<Intercom*>(context)->rx_thread), IntercomRxFlagFrame);
}

void intercom_tx_watchdog_callback(void* context) {
    // Reached when a started transfer has not completed in time. The timer runs on the service
    // loop, so with error handling enabled the loop stays in the error state.
    intercom_raise_error(static_cast<Intercom*>(context), IntercomErrorTransmit);
}

/* One attempt with the transmit slot already held by the caller. */
bool intercom_sync_attempt(Intercom* intercom) {
    intercom->is_leader_received = false;
    // The handshake polls the port byte by byte, so the receive DMA must let go of it first.
    bool paused = intercom_rx_thread_command(intercom, IntercomRxFlagPause);
    if(!paused) KIVO_LOG_E(TAG, "Receiver did not pause");
    bool synced = paused && intercom_sync_serial(intercom);
    // Read before a success changes the flag below. It separates a first sync, whose failure is
    // left to the caller's retries, from a later one, whose failure is an error. A failed first
    // attempt also leaves the slot unavailable, which intercom_try_sync relies on.
    bool resync = intercom->is_initial_sync_done;
    if(synced) {
        // The request pin is armed only after a success, so the pulses sent on the same pin during
        // start-up do not trigger a sync.
        kivo_hal_gpio_init(&gpio_917_irq, KivoHalGpioModeInterruptFall, KivoHalGpioPullNo);
        kivo_hal_gpio_add_int_callback(&gpio_917_irq, intercom_sync_request_isr, intercom);
        // Leftover handshake bytes would become the start of the next frame; a single one would
        // shift all the following data by one byte.
        kivo_hal_serial_discard(intercom->serial);
        intercom_set_sync_state(intercom, true);
        intercom->is_initial_sync_done = true;
        KIVO_LOG_D(TAG, "In sync");
        kivo_delay_ms(INTERCOM_SYNC_SETTLE_MS);
    } else if(resync) {
        intercom_raise_error(intercom, IntercomErrorSync);
    }
    // Reception resumes after a failed handshake too. If the pause was not confirmed, there is
    // nothing to resume.
    if(paused && !intercom_rx_thread_command(intercom, IntercomRxFlagResume)) KIVO_LOG_E(TAG, "Receiver did not resume");
    if(synced && resync) {
        // A peer that was reset has forgotten our channels: announce every
        // open one again, one frame after the other, before the slot circulates.
        intercom->announce_next = 0;
        // The slot stays taken on this return; each completion event sends the next announcement,
        // and the last one frees it.
        if(intercom_announce_next(intercom)) return synced;
    }
    // After a success, or a failure that only logged (error handling off),
    // senders go on.
    if(synced || resync) kivo_semaphore_release(intercom->tx_slot);
    return synced;
}

void intercom_loop_custom_callback(uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    // Handled first, so that a request and a finished frame seen together are served in one pass:
    // the slot is still taken, the sync is deferred, and the completion branch below starts it.
    if(events & IntercomLoopEventSync) {
        // Must not wait: while a frame is out, only this same loop can free the slot.
        if(kivo_semaphore_acquire(intercom->tx_slot, 0) == KivoStatusOk) {
            intercom_sync_attempt(intercom);
        } else {
            // A frame of ours is still on the wire: the attempt takes over
            // the slot when that frame has left.
            intercom->is_sync_deferred = true;
        }
    }
    if(events & IntercomLoopEventTxDone) {
        kivo_event_loop_timer_stop(intercom->tx_watchdog);
        // A waiting sync goes ahead of the remaining announcements. Nothing is lost by that, since
        // a successful attempt starts the round again from channel 0.
        if(intercom->announce_next < IntercomChannelIdMax && !intercom->is_sync_deferred &&
           intercom_announce_next(intercom)) {
            // The slot stays held for the next announcement.
        } else if(intercom->is_sync_deferred) {
            intercom->is_sync_deferred = false;
            intercom_sync_attempt(intercom);
        } else {
            kivo_semaphore_release(intercom->tx_slot);
        }
    }
    if(events & IntercomLoopEventTx) {
        kivo_event_loop_timer_start(intercom->tx_watchdog, INTERCOM_TX_WATCHDOG_MS);
        // The full frame goes out even for a few data bytes, because the receiving side's transfer
        // completes only after exactly this many.
        kivo_check(kivo_hal_serial_dma_tx(
            intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame), INTERCOM_FRAME_SIZE));
    }
}

} // namespace

void intercom_sync_request(const KivoHalGpio* pin) {
    // Open drain only pulls the line low and lets go for high, so the two ends do not drive
    // against each other. Afterwards the pin becomes an input again, ready for the peer's
    // requests.
    kivo_hal_gpio_init(pin, KivoHalGpioModeOutputOpenDrain, KivoHalGpioPullNo);
    kivo_hal_gpio_write(pin, false);
    kivo_delay_us(10);
    kivo_hal_gpio_write(pin, true);
    kivo_hal_gpio_init(pin, KivoHalGpioModeInput, KivoHalGpioPullNo);
}

bool intercom_sync_sequence(Intercom* intercom, const IntercomSyncSequence* sequence, bool leader_received) {
    uint32_t start = kivo_get_tick();
    bool send_leader = true;
    // The unsigned difference stays correct when the tick counter wraps: from 0xFFFFFFFE to 3 it
    // gives 5.
    while(kivo_get_tick() - start < INTERCOM_SYNC_TIMEOUT_MS) {
        if(send_leader) {
            if(!kivo_hal_serial_tx(intercom->serial, &sequence->leader, 1, INTERCOM_SYNC_TIMEOUT_MS)) return false;
            if(!kivo_hal_serial_tx_wait_complete(intercom->serial, INTERCOM_SYNC_TIMEOUT_MS)) return false;
            // In the second step 0xAA goes out once, and later passes only listen. Repeated 0x55
            // bytes still arriving from the first step are dropped one per pass until the peer's
            // 0xAA comes or time runs out.
            if(!sequence->repeat_leader) send_leader = false;
        }
        // The peer's leader came already: it has been answered just now.
        if(leader_received) return true;
        // One byte per pass: bytes other than the leader are dropped.
        uint8_t byte;
        if(kivo_hal_serial_rx_available(intercom->serial) && kivo_hal_serial_rx_byte(intercom->serial, &byte) &&
           byte == sequence->leader) {
            return true;
        }
        kivo_delay_ms(sequence->interval);
    }
    return false;
}

bool intercom_sync_serial(Intercom* intercom) {
    // Only the first step's leader can have come before the pause.
    bool leader_received = intercom->is_leader_received;
    for(const auto& sequence : sync_sequences) {
        if(!intercom_sync_sequence(intercom, &sequence, leader_received)) return false;
        leader_received = false;
    }
    return true;
}

bool intercom_try_sync(Intercom* intercom) {
    // The slot circulates only after the first success, and between
    // frames it is free: the attempt keeps it so that nobody transmits.
    bool slot_taken = kivo_semaphore_acquire(intercom->tx_slot, 0) == KivoStatusOk;
    // Before the first success the slot has no token and both sides are false; after it both must
    // be true. A mismatch, such as a frame still on its way, stops the device.
    kivo_check(slot_taken == intercom->is_initial_sync_done);
    return intercom_sync_attempt(intercom);
}

Intercom* intercom_alloc(void) {
    // The raw memory needs constructed members, among them the atomic sync flag.
    auto* intercom = new(kivo_malloc(sizeof(Intercom))) Intercom();
    intercom->rx_thread = kivo_thread_alloc_ex("IntercomRxSrv", 2048, intercom_rx_thread, intercom);
    intercom->sync_semaphore = kivo_semaphore_alloc(1, 0);
    intercom->event_loop = kivo_event_loop_alloc();
    // Starts empty, so every sender blocks until the first successful sync releases it.
    intercom->tx_slot = kivo_semaphore_alloc(1, 0);
    intercom->tx_watchdog = kivo_event_loop_timer_alloc(
        intercom->event_loop, intercom_tx_watchdog_callback, KivoEventLoopTimerTypeOnce, intercom);
    intercom->serial = kivo_hal_serial_control_acquire(KivoHalSerialIdUsart1);
    intercom->pubsub = kivo_pubsub_alloc();
    intercom->error_handling_disabled = false;
    for(uint32_t id = 0; id < IntercomChannelIdMax; id++) {
        IntercomChannel* channel = &intercom->channels[id];
        channel->intercom = intercom;
        channel->id = static_cast<IntercomChannelId>(id);
        channel->peer_ready = kivo_event_flag_alloc();
        channel->ready_mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
        channel->rx_mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    }
    intercom->announce_next = IntercomChannelIdMax;
    // Set directly because intercom_channel_open refuses the meta channel. The receive thread has
    // not started yet, so no lock is needed.
    intercom->channels[IntercomChannelIdMeta].callback = intercom_meta_rx_callback;
    intercom->channels[IntercomChannelIdMeta].context = intercom;
    kivo_event_loop_set_custom_event_callback(intercom->event_loop, intercom_loop_custom_callback, intercom);

    kivo_hal_serial_init(intercom->serial, INTERCOM_BAUD_RATE);
    kivo_hal_serial_set_flow_control(intercom->serial, true);
    kivo_hal_serial_set_tx_complete_callback(intercom->serial, intercom_tx_complete_isr, intercom);
    kivo_hal_serial_set_rx_complete_callback(intercom->serial, intercom_rx_complete_isr, intercom);

    // Must run before the first sync, which waits for this thread to confirm the pause.
    kivo_thread_start(intercom->rx_thread);
    // Other threads can get the service from here on, before the link is in sync; opening a
    // channel then blocks on the empty slot.
    kivo_record_create(RECORD_INTERCOM, intercom);

    bool synced = false;
    for(int attempt = 0; attempt < INTERCOM_INITIAL_SYNC_ATTEMPTS && !synced; attempt++) {
        intercom_sync_request(&gpio_917_irq);
        synced = intercom_try_sync(intercom);
        if(synced) break;
        KIVO_LOG_E(
            TAG,
            "Initial sync failed, retrying (#%d) in %ld ms",
            INTERCOM_INITIAL_SYNC_ATTEMPTS - 1 - attempt,
            static_cast<long>(INTERCOM_INITIAL_SYNC_RETRY_MS));
        // Gives the peer time to come up before the next request pulse.
        kivo_delay_ms(INTERCOM_INITIAL_SYNC_RETRY_MS);
    }
    // The outcome of the attempts, not the shared flag: a framing error on
    // the receive thread may already have cleared that one.
    if(!synced) intercom_raise_error(intercom, IntercomErrorSync);
    return intercom;
}

extern "C" {

IntercomChannel* intercom_channel_open(
    Intercom* intercom,
    IntercomChannelId channel_id,
    IntercomRxCallback callback,
    void* context) {
    kivo_check(intercom);
    kivo_check(static_cast<uint32_t>(channel_id) < IntercomChannelIdMeta);
    // A channel used only for sending may have no receiver, but then it must not pass a context
    // either.
    kivo_check(callback || !context);
    IntercomChannel* channel = &intercom->channels[channel_id];
    kivo_check(kivo_mutex_acquire(channel->rx_mutex, KivoWaitForever) == KivoStatusOk);
    // The receiver is in place before the announcement, because the peer may send as soon as it
    // has seen it.
    channel->callback = callback;
    channel->context = context;
    kivo_mutex_release(channel->rx_mutex);

    // Blocks until the first sync is done and any current frame has left. On the service loop's
    // own thread this could wait for ever, since the loop is what frees the slot.
    kivo_check(kivo_semaphore_acquire(intercom->tx_slot, KivoWaitForever) == KivoStatusOk);
    // Changed with the slot held, as a round of announcements reads it with the slot held too.
    channel->is_open = true;
    IntercomMetaFrame meta = {IntercomMetaTypeChannelReady, static_cast<uint8_t>(channel_id)};
    intercom_send_frame(intercom, IntercomChannelIdMeta, &meta, sizeof(meta));
    KIVO_LOG_D(TAG_CHANNEL, "THIS side ready: %s", intercom_channel_id_name(channel_id));
    return channel;
}

void intercom_channel_close_receiver(IntercomChannel* channel) {
    kivo_check(channel);
    // Waits for a frame being handed over right now.
    kivo_check(kivo_mutex_acquire(channel->rx_mutex, KivoWaitForever) == KivoStatusOk);
    // The channel stays open for the peer: later frames are logged and dropped, it is still
    // announced after a sync, and sending goes on working.
    channel->callback = nullptr;
    channel->context = nullptr;
    kivo_mutex_release(channel->rx_mutex);
}

void intercom_channel_set_ready_callback(IntercomChannel* channel, IntercomReadyCallback callback, void* context) {
    kivo_check(channel);
    kivo_check(kivo_mutex_acquire(channel->ready_mutex, KivoWaitForever) == KivoStatusOk);
    channel->ready_callback = callback;
    channel->ready_context = context;
    // An announcement that came before is not missed.
    bool ready = kivo_event_flag_get(channel->peer_ready) & INTERCOM_CHANNEL_PEER_READY;
    // This call comes on the caller's thread, later ones on the receive thread, in both cases with
    // the mutex held.
    if(callback && ready) callback(context);
    kivo_mutex_release(channel->ready_mutex);
}

// Returns the number of bytes handed over, which is less than size if time ran out between frames
// and 0 if the peer was not ready in time. The timeout covers the whole call.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t size, uint32_t timeout_ms) {
    kivo_check(channel && data && size);
    Intercom* intercom = channel->intercom;
    bool forever = timeout_ms == KivoWaitForever;
    uint32_t timeout = forever ? KivoWaitForever : kivo_ms_to_ticks(timeout_ms);
    uint32_t start = kivo_get_tick();

    // The flag is not cleared, so one announcement serves all later calls and other senders.
    uint32_t ready = kivo_event_flag_wait(
        channel->peer_ready, INTERCOM_CHANNEL_PEER_READY, KivoFlagWaitAny | KivoFlagNoClear, timeout);
    if(ready & KivoFlagError) return 0;

    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < size) {
        uint32_t wait = KivoWaitForever;
        if(!forever) {
            uint32_t elapsed = kivo_get_tick() - start;
            // With a timeout of 100 ticks, 30 elapsed leave 70; after 120 the wait is 0, and a
            // frame goes out only if the slot is free at once.
            wait = elapsed >= timeout ? 0 : timeout - elapsed;
        }
        if(kivo_semaphore_acquire(intercom->tx_slot, wait) != KivoStatusOk) return sent;
        // Twice the maximum plus one byte makes three frames, the last with one byte. The slot is
        // taken anew for each, so frames of other channels can come in between.
        size_t chunk = KIVO_MIN(static_cast<size_t>(INTERCOM_FRAME_DATA_SIZE_MAX), size - sent);
        intercom_send_frame(intercom, static_cast<uint8_t>(channel->id), bytes + sent, chunk);
        sent += chunk;
    }
    // The last frame may still be on its way at this point; the count does not confirm that the
    // peer received it.
    return sent;
}

KivoPubSub* intercom_get_pubsub(Intercom* intercom) {
    kivo_check(intercom);
    return intercom->pubsub;
}

void intercom_error_handling_disable(Intercom* intercom) {
    kivo_check(intercom);
    // Read when an error is raised; a thread already repeating an error does not leave its loop
    // because of it.
    intercom->error_handling_disabled = true;
}

void intercom_error_handling_enable(Intercom* intercom) {
    kivo_check(intercom);
    intercom->error_handling_disabled = false;
}

int32_t intercom_srv(void* context) {
    (void)context;
    // The reset comes before the link is set up, so the first handshake meets a freshly started
    // peer.
    if(kivo_hal_nvm_is_flag_set(KivoHalNvmFlagDebug)) {
        kivo_hal_power_reset_917(false);
        KIVO_LOG_I(TAG, "917 was reset");
    }
    Intercom* intercom = intercom_alloc();
    // From here completions are handled, so the slot circulates. The loop runs on the thread that
    // created it.
    kivo_event_loop_run(intercom->event_loop);
    return 0;
}

} // extern "C"
