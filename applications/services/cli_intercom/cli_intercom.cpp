/* The co-processor bridge: a service thread that moves bytes between one
 * attached local pipe and the co-processor's shell on intercom channel 4. */
#include "cli_intercom.h"

#include <cli.h>
#include <intercom.h>
#include <kivo.h>

#include <string.h>

#include <atomic>
#include <new>

#define TAG "CliIntercom"

namespace {

constexpr uint32_t cli_intercom_queue_size = 4;
constexpr size_t cli_intercom_rx_stream_size = 252;
constexpr size_t cli_intercom_rx_chunk = 126;
constexpr uint32_t cli_intercom_control_timeout_ms = 100;
constexpr size_t cli_intercom_query_pipe_size = 128;
/* How long the query waits for each part of the co-processor's answer. */
constexpr uint32_t cli_intercom_query_timeout_ms = 3000;
/* After we end a session, the co-processor's shell answers with its own
 * Disconnect; the next session waits for it at most this long, so that the
 * answer cannot end the new one. */
constexpr uint32_t cli_intercom_close_wait_ms = 1000;
/* The link's receive thread serves every channel: console output waits at
 * most this long for room, then is dropped. */
constexpr uint32_t cli_intercom_rx_wait_ms = 50;
/* How often a full local pipe is looked at again. */
constexpr uint32_t cli_intercom_pipe_retry_ms = 10;
/* How long the link's thread waits for room in the bridge's queue to post a Disconnect. */
constexpr uint32_t cli_intercom_disconnect_post_ms = 100;

enum CliIntercomInternalEventType {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
};

// `pipe` and `status` belong to the calling thread, which stays blocked on `api_lock` while the
// event is handled. Events from the link carry no lock and leave all three null.
struct CliIntercomInternalEvent {
    CliIntercomInternalEventType type;
    KivoApiLock api_lock;
    PipeSide* pipe;
    CliIntercomSpawnStatus* status;
};

} // namespace

struct CliIntercom {
    IntercomChannel* intercom_ch;
    CliRegistry* registry;
    KivoMessageQueue* msg_queue;
    KivoStreamBuffer* intercom_rx_stream;
    KivoEventLoop* event_loop;
    void* cli_shell;
    PipeSide* own_pipe;
    KivoEventFlag* join_lock;
    /* We sent Disconnect; the co-processor's answer is still to come. */
    bool closing;
    KivoEventLoopTimer* close_timer;
    /* A spawn that waits for the closing session's answer. */
    bool spawn_held;
    CliIntercomInternalEvent held_spawn;
    /* The local pipe was full: the receive stream rests until it has room. */
    bool rx_paused;
    KivoEventLoopTimer* pipe_retry_timer;
    /* Console bytes dropped in the link's thread (receive stream full). */
    std::atomic<uint32_t> rx_dropped;
    std::atomic<bool> rx_overflowing;
};

namespace {

bool cli_intercom_send(CliIntercom* bridge, CliIntercomMessageType type, const void* data, size_t size, uint32_t timeout) {
    uint8_t frame[1 + CLI_INTERCOM_MAX_PAYLOAD];
    size_t length = cli_intercom_message_encode(type, data, size, frame);
    // Success means the whole frame was taken; a partial send counts as failure.
    return intercom_tx(bridge->intercom_ch, frame, length, timeout) == length;
}

void cli_intercom_release_join(CliIntercom* bridge) {
    if(bridge->join_lock) {
        api_lock_unlock(bridge->join_lock);
        bridge->join_lock = nullptr;
    }
}

// Only lets go of the pipe. The side belongs to whoever passed it to cli_intercom_spawn, who also
// frees it.
void cli_intercom_detach_pipe(CliIntercom* bridge) {
    if(!bridge->own_pipe) return;
    pipe_detach_from_event_loop(bridge->own_pipe);
    bridge->own_pipe = nullptr;
}

/* The local side is gone and everything it wrote went out: the session
 * ends here. */
void cli_intercom_finish_if_gone(CliIntercom* bridge) {
    PipeSide* pipe = bridge->own_pipe;
    if(!pipe || pipe_state(pipe) != PipeStateBroken || pipe_bytes_available(pipe)) return;
    if(!cli_intercom_send(bridge, CliIntercomMessageTypeDisconnect, nullptr, 0, cli_intercom_control_timeout_ms)) {
        KIVO_LOG_W(TAG, "Disconnect not sent");
    } else {
        // The co-processor's shell answers with a Disconnect of its own, which must not end the next session.
        bridge->closing = true;
        kivo_event_loop_timer_start(bridge->close_timer, kivo_ms_to_ticks(cli_intercom_close_wait_ms));
    }
    cli_intercom_detach_pipe(bridge);
    // Whoever waits for the session is done too.
    cli_intercom_release_join(bridge);
}

void cli_intercom_pipe_data_arrived(PipeSide* pipe, void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    uint8_t data[CLI_INTERCOM_MAX_PAYLOAD];
    // Read the level once: more bytes may arrive while this runs.
    const size_t available = pipe_bytes_available(pipe);
    size_t size = KIVO_MIN(available, sizeof(data));
    if(size) {
        size = pipe_receive(pipe, data, size);
        if(!cli_intercom_send(bridge, CliIntercomMessageTypeData, data, size, KivoWaitForever)) {
            KIVO_LOG_E(TAG, "Sending data failed");
        }
    }
    cli_intercom_finish_if_gone(bridge);
}

void cli_intercom_pipe_broken(PipeSide* pipe, void* context) {
    (void)pipe;
    cli_intercom_finish_if_gone(static_cast<CliIntercom*>(context));
}

void cli_intercom_attach_pipe(CliIntercom* bridge, PipeSide* pipe) {
    bridge->own_pipe = pipe;
    pipe_attach_to_event_loop(pipe, bridge->event_loop);
    pipe_set_callback_context(pipe, bridge);
    pipe_set_data_arrived_callback(pipe, cli_intercom_pipe_data_arrived, static_cast<KivoEventLoopEvent>(0));
    // Edge-triggered, so that a pipe which stays broken while its last bytes drain does not keep
    // firing.
    pipe_set_broken_callback(pipe, cli_intercom_pipe_broken, KivoEventLoopEventFlagEdge);
}

void cli_intercom_rx_stream_callback(void* object, void* context);

void cli_intercom_pause_rx(CliIntercom* bridge) {
    if(bridge->rx_paused) return;
    bridge->rx_paused = true;
    kivo_event_loop_unsubscribe(bridge->event_loop, bridge->intercom_rx_stream);
    kivo_event_loop_timer_start(bridge->pipe_retry_timer, kivo_ms_to_ticks(cli_intercom_pipe_retry_ms));
}

void cli_intercom_resume_rx(CliIntercom* bridge) {
    if(!bridge->rx_paused) return;
    bridge->rx_paused = false;
    kivo_event_loop_timer_stop(bridge->pipe_retry_timer);
    kivo_event_loop_subscribe_stream_buffer(
        bridge->event_loop, bridge->intercom_rx_stream, KivoEventLoopEventIn, cli_intercom_rx_stream_callback, bridge);
}

/* Moves only what the local pipe can take, so a reader that does not read
 * never blocks the bridge; the rest waits in the stream. */
void cli_intercom_rx_stream_callback(void* object, void* context) {
    (void)object;
    auto* bridge = static_cast<CliIntercom*>(context);
    uint8_t data[cli_intercom_rx_chunk];
    size_t size = sizeof(data);
    // Without a local pipe nobody listens: the bytes are dropped.
    if(bridge->own_pipe) {
        // Read the free space once: the reader may drain the pipe meanwhile.
        const size_t spaces = pipe_spaces_available(bridge->own_pipe);
        size = KIVO_MIN(size, spaces);
    }
    if(size == 0) {
        cli_intercom_pause_rx(bridge);
        return;
    }
    size = kivo_stream_buffer_receive(bridge->intercom_rx_stream, data, size, 0);
    if(size && bridge->own_pipe) pipe_send(bridge->own_pipe, data, size);
}

void cli_intercom_pipe_retry_callback(void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    if(!bridge->own_pipe || pipe_spaces_available(bridge->own_pipe)) cli_intercom_resume_rx(bridge);
}

void cli_intercom_start_session(CliIntercom* bridge, const CliIntercomInternalEvent& event) {
    cli_intercom_attach_pipe(bridge, event.pipe);
    bool sent = cli_intercom_send(bridge, CliIntercomMessageTypeSpawn, nullptr, 0, cli_intercom_control_timeout_ms);
    *event.status = sent ? CliIntercomSpawnStatusOk : CliIntercomSpawnStatusTimeout;
    // Nobody would ever end a session that never began.
    if(!sent) cli_intercom_detach_pipe(bridge);
    api_lock_unlock(event.api_lock);
}

/* The closing session is over (answered, or its time is up): a held spawn goes ahead. */
void cli_intercom_closed(CliIntercom* bridge) {
    bridge->closing = false;
    kivo_event_loop_timer_stop(bridge->close_timer);
    if(bridge->spawn_held) {
        bridge->spawn_held = false;
        cli_intercom_start_session(bridge, bridge->held_spawn);
    }
}

void cli_intercom_close_timer_callback(void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    if(!bridge->closing) return;
    KIVO_LOG_W(TAG, "Co-processor did not answer the disconnect");
    cli_intercom_closed(bridge);
}

void cli_intercom_queue_callback(void* object, void* context) {
    (void)object;
    auto* bridge = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    kivo_check(kivo_message_queue_get(bridge->msg_queue, &event, 0) == KivoStatusOk);
    switch(event.type) {
    case CliIntercomInternalEventTypeApiSpawn:
        if(bridge->own_pipe || bridge->spawn_held) {
            *event.status = CliIntercomSpawnStatusChannelTaken;
            api_lock_unlock(event.api_lock);
        } else if(bridge->closing) {
            bridge->held_spawn = event;
            bridge->spawn_held = true;
        } else {
            cli_intercom_start_session(bridge, event);
        }
        break;
    case CliIntercomInternalEventTypeApiJoin:
        if(bridge->own_pipe && !bridge->join_lock) {
            bridge->join_lock = event.api_lock;
        } else {
            api_lock_unlock(event.api_lock);
        }
        break;
    case CliIntercomInternalEventTypeProtocolDisconnect:
        if(bridge->closing) {
            // The answer to the Disconnect we sent: that session is over on both ends.
            cli_intercom_closed(bridge);
            break;
        }
        cli_intercom_detach_pipe(bridge);
        cli_intercom_release_join(bridge);
        break;
    case CliIntercomInternalEventTypeProtocolSpawn:
        break;
    }
}

/* Link's receive thread. */
void cli_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    CliIntercomMessageType type;
    const uint8_t* payload = nullptr;
    size_t payload_size = 0;
    CliIntercomDecodeResult result = cli_intercom_message_decode(data, size, &type, &payload, &payload_size);
    if(result != CliIntercomDecodeOk || type == CliIntercomMessageTypeSpawn) {
        KIVO_LOG_E(TAG, "Malformed message dropped: %u bytes, error %d", static_cast<unsigned>(size), result);
        return;
    }
    if(type == CliIntercomMessageTypeDisconnect) {
        CliIntercomInternalEvent event = {CliIntercomInternalEventTypeProtocolDisconnect, nullptr, nullptr, nullptr};
        if(kivo_message_queue_put(bridge->msg_queue, &event, kivo_ms_to_ticks(cli_intercom_disconnect_post_ms)) !=
           KivoStatusOk) {
            KIVO_LOG_E(TAG, "Queue full, disconnect dropped");
        }
        return;
    }
    // Never block this thread for long: every channel's frames come through it. Once the stream
    // is full, later output is dropped at once until the reader makes room.
    uint32_t wait = bridge->rx_overflowing.load() ? 0 : kivo_ms_to_ticks(cli_intercom_rx_wait_ms);
    size_t sent = kivo_stream_buffer_send(bridge->intercom_rx_stream, payload, payload_size, wait);
    if(sent < payload_size) {
        uint32_t dropped = bridge->rx_dropped.fetch_add(static_cast<uint32_t>(payload_size - sent)) +
                           static_cast<uint32_t>(payload_size - sent);
        if(!bridge->rx_overflowing.exchange(true)) {
            KIVO_LOG_W(TAG, "Console output not read, dropping it (%lu bytes so far)", static_cast<unsigned long>(dropped));
        }
    } else {
        bridge->rx_overflowing.store(false);
    }
}

CliIntercomSpawnStatus cli_intercom_call(CliIntercom* bridge, CliIntercomInternalEventType type, PipeSide* pipe) {
    CliIntercomSpawnStatus status = CliIntercomSpawnStatusOk;
    CliIntercomInternalEvent event = {type, api_lock_alloc_locked(), pipe, &status};
    // A full queue (several callers at once) is waited out.
    kivo_check(kivo_message_queue_put(bridge->msg_queue, &event, KivoWaitForever) == KivoStatusOk);
    api_lock_wait_unlock_and_free(event.api_lock);
    return status;
}

/* Reads from `source` until `terminator`, copying what comes before it into
 * `dest` (may be null); false when the pipe broke or time ran out. */
bool cli_intercom_read_until(PipeSide* source, PipeSide* dest, const char* terminator, uint32_t timeout_ms) {
    size_t length = strlen(terminator);
    size_t matched = 0;
    uint32_t start = kivo_get_tick();
    // Bytes that match are held back until it is clear what they are. With "\r\n" as terminator
    // and "a\rb\r\n" as input, `a` is copied, the first "\r" is held, `b` releases it and both are
    // copied, and the final pair ends the read without being copied.
    while(matched < length) {
        if(!pipe_bytes_available(source)) {
            // Asked only when the pipe is empty, so data left behind by a closed peer is still
            // read.
            if(pipe_state(source) == PipeStateBroken) return false;
            // Counted from the start of the call but tested only while there is nothing to read,
            // so output that keeps coming can run past the limit.
            if(kivo_get_tick() - start >= kivo_ms_to_ticks(timeout_ms)) return false;
            kivo_delay_ms(1);
            continue;
        }
        char c = 0;
        if(pipe_receive(source, &c, 1) != 1) return false;
        if(c == terminator[matched]) {
            matched++;
            continue;
        }
        // A partial match that failed is output after all.
        if(dest && matched && pipe_send(dest, terminator, matched) != matched) return false;
        // The byte that broke the match may itself begin a new one: in "\r\r\n" the second "\r"
        // counts as the first matched byte.
        matched = c == terminator[0] ? 1 : 0;
        if(!matched && dest && pipe_send(dest, &c, 1) != 1) return false;
    }
    return true;
}

} // namespace

extern "C" {

// The top two bits of the first byte are the type, the low six the payload length. 0x85 means type
// 2 with 5 bytes and is accepted only if `size` is exactly 6. The outputs are written only on
// success, and `payload` points into `data`, so it lives no longer than that buffer.
CliIntercomDecodeResult cli_intercom_message_decode(
    const uint8_t* data,
    size_t size,
    CliIntercomMessageType* type,
    const uint8_t** payload,
    size_t* payload_size) {
    if(size == 0) return CliIntercomDecodeEmpty;
    uint8_t raw_type = data[0] >> 6;
    size_t length = data[0] & 0x3F;
    if(raw_type > CliIntercomMessageTypeData) return CliIntercomDecodeBadType;
    if(size != 1 + length) return CliIntercomDecodeBadSize;
    // Only Data messages may carry a payload.
    if(raw_type != CliIntercomMessageTypeData && length != 0) return CliIntercomDecodeBadSize;
    *type = static_cast<CliIntercomMessageType>(raw_type);
    *payload = data + 1;
    *payload_size = length;
    return CliIntercomDecodeOk;
}

size_t cli_intercom_message_encode(CliIntercomMessageType type, const void* payload, size_t size, uint8_t* out) {
    // A larger size would spill into the type bits. Type 1 with 3 bytes gives 0x43.
    kivo_check(size <= CLI_INTERCOM_MAX_PAYLOAD);
    out[0] = static_cast<uint8_t>(type << 6 | size);
    if(size) memcpy(out + 1, payload, size);
    return 1 + size;
}

CliIntercom* cli_intercom_alloc(void) {
    auto* bridge = new(kivo_malloc(sizeof(CliIntercom))) CliIntercom();
    bridge->registry = static_cast<CliRegistry*>(kivo_record_open(RECORD_CLI));
    bridge->event_loop = kivo_event_loop_alloc();
    bridge->msg_queue = kivo_message_queue_alloc(cli_intercom_queue_size, sizeof(CliIntercomInternalEvent));
    kivo_event_loop_subscribe_message_queue(
        bridge->event_loop, bridge->msg_queue, KivoEventLoopEventIn, cli_intercom_queue_callback, bridge);
    bridge->intercom_rx_stream = kivo_stream_buffer_alloc(cli_intercom_rx_stream_size, 1);
    kivo_event_loop_subscribe_stream_buffer(
        bridge->event_loop, bridge->intercom_rx_stream, KivoEventLoopEventIn, cli_intercom_rx_stream_callback, bridge);
    bridge->close_timer =
        kivo_event_loop_timer_alloc(bridge->event_loop, cli_intercom_close_timer_callback, KivoEventLoopTimerTypeOnce, bridge);
    bridge->pipe_retry_timer = kivo_event_loop_timer_alloc(
        bridge->event_loop, cli_intercom_pipe_retry_callback, KivoEventLoopTimerTypePeriodic, bridge);
    auto* intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
    bridge->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCli, cli_intercom_rx_callback, bridge);
    kivo_record_create(RECORD_CLI_INTERCOM, bridge);
    return bridge;
}

int32_t cli_intercom_srv(void* context) {
    (void)context;
    CliIntercom* bridge = cli_intercom_alloc();
    kivo_event_loop_run(bridge->event_loop);
    // Other threads may hold the bridge through its record, so the loop ending is treated as
    // fatal.
    kivo_crash("Service threads MUST NOT return");
}

// On success the caller still owns `pipe`, but must keep it until cli_intercom_join has returned.
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe) {
    kivo_check(cli_intercom);
    kivo_check(pipe);
    return cli_intercom_call(cli_intercom, CliIntercomInternalEventTypeApiSpawn, pipe);
}

void cli_intercom_join(CliIntercom* cli_intercom) {
    kivo_check(cli_intercom);
    cli_intercom_call(cli_intercom, CliIntercomInternalEventTypeApiJoin, nullptr);
}

// Runs one command in the co-processor's shell and copies its output into `pipe`, without echo or
// prompt. On false, part of the output may already have been copied.
bool cli_command_sl_cli_send_command_get_response(PipeSide* pipe, const char* command) {
    kivo_check(pipe);
    kivo_check(command);
    if(!kivo_record_exists(RECORD_CLI_INTERCOM)) return false;
    auto* bridge = static_cast<CliIntercom*>(kivo_record_open(RECORD_CLI_INTERCOM));
    PipeSideBundle bundle = pipe_alloc(cli_intercom_query_pipe_size, 1);
    bool ok = cli_intercom_spawn(bridge, bundle.alices_side) == CliIntercomSpawnStatusOk;
    if(ok) {
        PipeSide* ours = bundle.bobs_side;
        // The shell has to show its prompt before it is sent anything. For "uptime" the exchange
        // is then: send "uptime" and "\r", skip the echoed "uptime" and "\r\n", and copy up to the
        // next prompt.
        ok = cli_intercom_read_until(ours, nullptr, CLI_INTERCOM_PROMPT, cli_intercom_query_timeout_ms);
        size_t length = strlen(command);
        ok = ok && pipe_send(ours, command, length) == length && pipe_send(ours, "\r", 1) == 1;
        // Past the echo of the command and its line break.
        ok = ok && cli_intercom_read_until(ours, nullptr, command, cli_intercom_query_timeout_ms);
        ok = ok && cli_intercom_read_until(ours, nullptr, "\r\n", cli_intercom_query_timeout_ms);
        ok = ok && cli_intercom_read_until(ours, pipe, CLI_INTERCOM_PROMPT, cli_intercom_query_timeout_ms);
        // Closing our end breaks the bridge's side, which makes the loop send Disconnect and
        // detach. The join waits for that, and only then may the bridge's side be freed. This runs
        // after a failed exchange as well.
        pipe_free(ours);
        cli_intercom_join(bridge);
        pipe_free(bundle.alices_side);
    } else {
        // The bridge never took the pipe or has already let go of it, so both ends can be freed
        // without a join.
        pipe_free(bundle.bobs_side);
        pipe_free(bundle.alices_side);
    }
    kivo_record_close(RECORD_CLI_INTERCOM);
    return ok;
}

} // extern "C"
