/*
 * Keeps a switch state, commissioning status and certificate choice in step with a co-processor
 * that is reached over an intercom channel. matter_receive puts incoming frames on one queue,
 * callers' requests arrive on another, and a single event loop thread handles both. Public calls
 * build a request on their own stack, queue its address and sleep until the loop has filled it in.
 * When the loop itself must wait for a certain frame, it sets other frames aside and handles them
 * afterwards in order. At start the certificate is handed over first, then the record is
 * published, then the loop runs.
 */
#include "matter_i.h"

#include <storage/storage.h>

#include <stdio.h>
#include <string.h>

#define TAG "MatterSrv"

// matter_receive accepts MATTER_FRAME_SIZE bytes and the frame queue copies
// sizeof(MatterIntercomFrame) of them, so the two must stay equal.
static_assert(sizeof(MatterIntercomFrame) == MATTER_FRAME_SIZE, "a channel 8 frame is 520 bytes");
static_assert(sizeof(((MatterIntercomFrame*)nullptr)->cd_certificate) == MATTER_FRAME_BODY_SIZE, "CD body");

// The order matters: matter_cd_find starts at the wanted name and falls back only to later
// entries.
const char* const matter_cd_names[MATTER_CD_NAMES_COUNT] = {"production", "dev", "certification"};

namespace {

// One slot is enough because each caller waits for its own answer. A second caller waits in
// matter_request until the loop has taken the first pointer.
constexpr uint32_t matter_request_queue_size = 1;

uint32_t matter_now_ms() {
    return kivo_get_tick() * 1000U / kivo_kernel_get_tick_frequency();
}

// The sender used when matter_alloc gets none; its context is then the Matter itself. Returning 0
// without a channel makes matter_send_frame report a failure, as no frame has that size.
size_t matter_intercom_send(const void* data, size_t size, uint32_t timeout_ms, void* context) {
    auto* matter = static_cast<Matter*>(context);
    if(!matter->channel) return 0;
    return intercom_tx(matter->channel, data, size, timeout_ms);
}

bool matter_send_frame(Matter* matter, const MatterIntercomFrame* frame) {
    // The first-frame timeout applies until a send has succeeded, not just to the first attempt:
    // after a failure the next frame gets it again.
    uint32_t timeout = matter->first_frame_sent ? MATTER_SEND_TIMEOUT_MS : MATTER_FIRST_SEND_TIMEOUT_MS;
    size_t sent = matter->sender(frame, sizeof(*frame), timeout, matter->sender_context);
    // A partly sent frame counts as not sent, because the frame size is fixed.
    if(sent != sizeof(*frame)) {
        KIVO_LOG_E(TAG, "Frame of type %u not sent", frame->type);
        return false;
    }
    matter->first_frame_sent = true;
    return true;
}

/* Texts from the co-processor need not end in a zero. */
size_t matter_text_length(const char* text, size_t size) {
    // Stops at the first zero or at `size`, whichever comes first: with a size of 4, "AB" followed
    // by zeros gives 2 and "ABCD" with no zero gives 4.
    size_t length = 0;
    while(length < size && text[length] != '\0') length++;
    return length;
}

// For frames whose type is the whole message; the body goes out as zeros.
bool matter_send_simple(Matter* matter, MatterIntercomFrameType type) {
    MatterIntercomFrame frame;
    matter_frame_init(&frame, type);
    return matter_send_frame(matter, &frame);
}

void matter_publish(Matter* matter, MatterEvent event) {
    kivo_pubsub_publish(matter->pubsub, &event);
}

/* One frame from the co-processor, outside a wait for a type. */
void matter_handle_frame(Matter* matter, const MatterIntercomFrame* frame) {
    switch(frame->type) {
    case MatterIntercomFrameTypeSwitchState: {
        // The new state is stored and published but not sent back, so a change from the
        // co-processor causes no echo.
        matter->switch_state = frame->switch_state.value != 0;
        MatterEvent event = {};
        event.type = MatterEventTypeSwitchState;
        event.switch_state = matter->switch_state;
        KIVO_LOG_I(TAG, "Switch turned %s by the co-processor", matter->switch_state ? "on" : "off");
        matter_publish(matter, event);
        break;
    }
    case MatterIntercomFrameTypeCommissionStatus: {
        uint8_t status = frame->commission_status.status;
        // Checked before the cast, so that last_status never holds a value above
        // MatterCommissioningStatusFailed.
        if(status > MatterCommissioningStatusFailed) {
            KIVO_LOG_W(TAG, "Unknown commissioning status %u dropped", status);
            break;
        }
        matter->fabrics.last_status = static_cast<MatterCommissioningStatus>(status);
        matter->fabrics.last_status_at = matter_now_ms();
        MatterEvent event = {};
        event.type = MatterEventTypeCommissioning;
        event.commission_status = status;
        KIVO_LOG_I(TAG, "Commissioning status %u", status);
        matter_publish(matter, event);
        break;
    }
    // Publishes no event: callers see the new count when they ask through
    // matter_commissioned_fabrics.
    case MatterIntercomFrameTypeFabricCountUpdate:
        matter->fabrics.count = frame->fabric_count_update.fabric_count;
        KIVO_LOG_I(TAG, "Fabric count %u", frame->fabric_count_update.fabric_count);
        break;
    case MatterIntercomFrameTypeBackendReady:
        KIVO_LOG_D(TAG, "Backend ready again");
        break;
    case MatterIntercomFrameTypePairingCodes:
        // A late answer to a commissioning request that has given up.
        KIVO_LOG_W(TAG, "Pairing codes without a request dropped");
        break;
    default:
        KIVO_LOG_W(TAG, "Frame of type %u from the co-processor dropped", frame->type);
        break;
    }
}

// matter_handle_frame never waits for a frame, so nothing is added to the held ones during this
// walk.
void matter_process_held(Matter* matter) {
    for(size_t i = 0; i < matter->held_count; i++) matter_handle_frame(matter, &matter->held[i]);
    matter->held_count = 0;
}

/* Takes frames until one of `type` arrives or the time runs out, blocking on
 * the queue for the time left. Frames of other types are held, in their
 * order, and handled after the wait. */
bool matter_wait_for_frame(Matter* matter, MatterIntercomFrameType type, uint32_t timeout_ms, MatterIntercomFrame* out) {
    // The unsigned difference from this start stays right when the tick counter wraps: started at
    // 0xFFFFFFF0 and now at 0x10, elapsed is 0x20, or 32 ticks.
    uint32_t started = kivo_get_tick();
    uint32_t limit = kivo_ms_to_ticks(timeout_ms);
    for(;;) {
        uint32_t elapsed = kivo_get_tick() - started;
        // Only the rest of the limit is waited for, so other frames cannot extend it: with a limit
        // of 100 and 30 elapsed, 70 are left. With 0 left the queue is still asked once, and a
        // frame already in it is taken.
        uint32_t left = elapsed >= limit ? 0 : limit - elapsed;
        if(kivo_message_queue_get(matter->frame_queue, out, left) != KivoStatusOk) return false;
        // `out` receives every frame taken, so after a false return it may hold one of another
        // type and must not be used as the answer.
        if(out->type == type) return true;
        if(matter->held_count < MATTER_FRAME_QUEUE_SIZE) {
            matter->held[matter->held_count++] = *out;
        } else {
            KIVO_LOG_W(TAG, "Too many frames while waiting, frame of type %u dropped", out->type);
        }
    }
}

void matter_handle_commission(Matter* matter, MatterApiRequest* request) {
    // Whatever came before the request (such as the late answer to an
    // earlier one) is handled on its own, never taken as this answer.
    matter_process_frames(matter);
    // Set before anything can fail, so that both early returns leave a window of 0 seconds.
    request->commission.window_s = 0;
    if(!matter_send_simple(matter, MatterIntercomFrameTypeCommission)) return;
    MatterIntercomFrame frame;
    // This blocks the loop thread, so no other request is handled until the codes arrive or the
    // time runs out.
    if(!matter_wait_for_frame(matter, MatterIntercomFrameTypePairingCodes, MATTER_PAIRING_CODES_TIMEOUT_MS, &frame)) {
        KIVO_LOG_E(TAG, "Commissioning response timeout");
        return;
    }
    matter_pairing_codes_copy(&frame, request->commission.qr_code, request->commission.manual_code);
    KIVO_LOG_I(TAG, "Pairing codes received");
    request->commission.window_s = MATTER_COMMISSIONING_WINDOW_S;
    request->success = true;
}

void matter_handle_request(Matter* matter, MatterApiRequest* request) {
    // Failure is the default: a type with no case below, or a commissioning request that returns
    // early, is answered with false.
    request->success = false;
    switch(request->type) {
    case MatterApiRequestTypeGetSwitchState:
        request->switch_state = matter->switch_state;
        request->success = true;
        break;
    // No event is published here; subscribers hear only of changes that come from the
    // co-processor.
    case MatterApiRequestTypeSetSwitchState: {
        matter->switch_state = request->switch_state;
        MatterIntercomFrame frame;
        matter_frame_init(&frame, MatterIntercomFrameTypeSwitchState);
        frame.switch_state.value = request->switch_state ? 1 : 0;
        request->success = matter_send_frame(matter, &frame);
        break;
    }
    case MatterApiRequestTypeSetSwitchStartupMode: {
        MatterIntercomFrame frame;
        matter_frame_init(&frame, MatterIntercomFrameTypeSwitchStartupMode);
        frame.switch_startup_mode.mode = static_cast<uint8_t>(request->startup_mode);
        request->success = matter_send_frame(matter, &frame);
        break;
    }
    case MatterApiRequestTypeReset:
        request->success = matter_send_simple(matter, MatterIntercomFrameTypeReset);
        break;
    case MatterApiRequestTypeCommission:
        matter_handle_commission(matter, request);
        break;
    case MatterApiRequestTypeGetFabrics:
        request->fabrics = matter->fabrics;
        request->success = true;
        break;
    }
}

// Runs on the loop thread. The queue carries the address of a request on the caller's stack, which
// stays valid only while that caller waits on the lock.
void matter_request_callback(void* object, void* context) {
    auto* matter = static_cast<Matter*>(context);
    MatterApiRequest* request = nullptr;
    if(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &request, 0) != KivoStatusOk) return;
    matter_handle_request(matter, request);
    // The request must not be touched after this line: the caller wakes, and its stack frame may
    // be gone. Held frames are handled after it so that their events do not delay the answer.
    api_lock_unlock(request->api_lock);
    // Frames that came during the request, in the order they came.
    matter_process_held(matter);
}

void matter_frame_callback(void* object, void* context) {
    (void)object;
    matter_process_frames(static_cast<Matter*>(context));
}

// Must not be called on the loop's thread, which would then wait for an answer that only it can
// give. The results in `request` may be read once the wait below returns, since the loop has
// finished writing them.
bool matter_request(Matter* matter, MatterApiRequest* request) {
    kivo_check(matter);
    request->api_lock = api_lock_alloc_locked();
    // The address of the pointer is passed, as the queue's items are the pointers themselves.
    kivo_check(kivo_message_queue_put(matter->request_queue, &request, KivoWaitForever) == KivoStatusOk);
    api_lock_wait_unlock_and_free(request->api_lock);
    if(!request->success) KIVO_LOG_E(TAG, "Request failed");
    return request->success;
}

// The caller holds cd_mutex, because `wanted` is also written by matter_set_wanted_cd_selection on
// other threads.
void matter_cd_read_wanted(MatterCd* cd) {
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    char text[MATTER_CD_SELECTION_SIZE + 1];
    storage_simply_read_entire_file(storage, MATTER_CD_SELECTION_PATH, text, sizeof(text));
    kivo_record_close(RECORD_STORAGE);
    // A hand-written file may end in a line break.
    size_t length = strlen(text);
    while(length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) length--;
    // matter_cd_find compares whole names, so "dev\r\n" has to become "dev" here to be recognised.
    text[length] = '\0';
    memcpy(cd->wanted, text, length + 1);
}

} // namespace

// Clearing the whole frame keeps leftover stack bytes out of what is sent, since every frame goes
// out at full size whatever its type uses.
void matter_frame_init(MatterIntercomFrame* frame, MatterIntercomFrameType type) {
    memset(frame, 0, sizeof(*frame));
    frame->type = static_cast<uint8_t>(type);
}

void matter_pairing_codes_copy(const MatterIntercomFrame* frame, KivoString* qr_code, KivoString* manual_code) {
    // Texts from the co-processor: bounded by their fields, whatever it sent.
    kivo_string_printf(
        qr_code,
        "%.*s",
        static_cast<int>(matter_text_length(frame->pairing_codes.qr_code, MATTER_QR_CODE_SIZE)),
        frame->pairing_codes.qr_code);
    kivo_string_printf(
        manual_code,
        "%.*s",
        static_cast<int>(matter_text_length(frame->pairing_codes.manual_code, MATTER_MANUAL_CODE_SIZE)),
        frame->pairing_codes.manual_code);
}

// Tries the wanted certificate and then the ones after it in matter_cd_names. With "dev" wanted
// the search starts at index 1 and goes on to "certification", never to "production"; an unknown
// name starts at 0 and can reach all three. Returns the length read, or 0 when none could be used.
size_t matter_cd_find(MatterCd* cd, uint8_t* contents, size_t contents_size) {
    size_t start = 0;
    bool known = false;
    for(size_t i = 0; i < MATTER_CD_NAMES_COUNT; i++) {
        if(strcmp(cd->wanted, matter_cd_names[i]) == 0) {
            start = i;
            known = true;
        }
    }
    if(!known) KIVO_LOG_I(TAG, "no certificate selected or invalid selection - falling back");
    // Emptied first, so that it names a certificate only if this search finds one.
    cd->de_facto[0] = '\0';
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    size_t length = 0;
    // The first file that yields any bytes ends the search; one that is absent, empty or too large
    // leaves `length` at 0 and the next name is tried.
    for(size_t i = start; i < MATTER_CD_NAMES_COUNT && length == 0; i++) {
        char path[96];
        snprintf(path, sizeof(path), MATTER_CD_PATH_FORMAT, matter_cd_names[i]);
        KIVO_LOG_D(TAG, "trying \"%s\" (idx %zu) at \"%s\"", matter_cd_names[i], i, path);
        File* file = storage_file_alloc(storage);
        if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            // Without this check a larger file would be cut to the buffer and handed over as if it
            // were whole.
            if(storage_file_size(file) <= contents_size) {
                length = storage_file_read(file, contents, contents_size);
            } else {
                KIVO_LOG_W(TAG, "\"%s\" is larger than %zu bytes, skipped", path, contents_size);
            }
        }
        storage_file_close(file);
        storage_file_free(file);
        if(length > 0) snprintf(cd->de_facto, sizeof(cd->de_facto), "%s", matter_cd_names[i]);
    }
    kivo_record_close(RECORD_STORAGE);
    if(length == 0) {
        KIVO_LOG_E(TAG, "no certificates available");
        memset(contents, 0, contents_size);
    }
    return length;
}

// The intercom's receive callback. It only checks and queues, leaving the handling to the loop
// thread, so that the Matter's state is not changed from here.
void matter_receive(const uint8_t* data, size_t size, void* context) {
    auto* matter = static_cast<Matter*>(context);
    // The queue copies a full frame from `data`, so a shorter message would be read past its end.
    if(size != MATTER_FRAME_SIZE) {
        KIVO_LOG_W(TAG, "Frame of %zu bytes dropped", size);
        return;
    }
    if(data[0] > MATTER_FRAME_TYPE_MAX) {
        KIVO_LOG_W(TAG, "Frame of unknown type %u dropped", data[0]);
        return;
    }
    // With a timeout of 0 a full queue costs the frame rather than holding up the intercom.
    if(kivo_message_queue_put(matter->frame_queue, data, 0) != KivoStatusOk) {
        KIVO_LOG_W(TAG, "Frame queue full, frame of type %u dropped", data[0]);
    }
}

// Empties the queue without waiting. Used for the loop's frame events, and before a commissioning
// request to clear out older frames.
void matter_process_frames(Matter* matter) {
    MatterIntercomFrame frame;
    while(kivo_message_queue_get(matter->frame_queue, &frame, 0) == KivoStatusOk) matter_handle_frame(matter, &frame);
}

// A null `sender` selects the intercom, and `sender_context` is then ignored. Fields not set here,
// such as `channel`, `held_count` and `first_frame_sent`, must start as zero.
Matter* matter_alloc(MatterFrameSender sender, void* sender_context) {
    auto* matter = static_cast<Matter*>(kivo_malloc(sizeof(Matter)));
    matter->event_loop = kivo_event_loop_alloc();
    matter->frame_queue = kivo_message_queue_alloc(MATTER_FRAME_QUEUE_SIZE, sizeof(MatterIntercomFrame));
    matter->request_queue = kivo_message_queue_alloc(matter_request_queue_size, sizeof(MatterApiRequest*));
    matter->pubsub = kivo_pubsub_alloc();
    matter->cd_mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    matter->sender = sender ? sender : matter_intercom_send;
    matter->sender_context = sender ? sender_context : matter;
    matter->fabrics.last_status = MatterCommissioningStatusNeverStarted;
    kivo_event_loop_subscribe_message_queue(
        matter->event_loop, matter->request_queue, KivoEventLoopEventIn, matter_request_callback, matter);
    kivo_event_loop_subscribe_message_queue(
        matter->event_loop, matter->frame_queue, KivoEventLoopEventIn, matter_frame_callback, matter);
    return matter;
}

// Accepts only a Matter that was never attached to the intercom, whose channel would go on
// delivering frames to the freed object. The queues are unsubscribed before they are freed, as the
// loop still refers to them until then.
void matter_free(Matter* matter) {
    kivo_check(matter && !matter->channel);
    kivo_event_loop_unsubscribe(matter->event_loop, matter->frame_queue);
    kivo_event_loop_unsubscribe(matter->event_loop, matter->request_queue);
    kivo_mutex_free(matter->cd_mutex);
    kivo_pubsub_free(matter->pubsub);
    kivo_message_queue_free(matter->request_queue);
    kivo_message_queue_free(matter->frame_queue);
    kivo_event_loop_free(matter->event_loop);
    kivo_free(matter);
}

// Frames may arrive as soon as the channel is open, so the queues must already exist. A Matter can
// be attached only once.
void matter_attach_intercom(Matter* matter, Intercom* intercom) {
    kivo_check(matter && intercom && !matter->channel);
    matter->channel = intercom_channel_open(intercom, IntercomChannelIdMatter, matter_receive, matter);
}

// Sends the certificate and waits for the co-processor to report ready. It takes frames from the
// queue directly, so it has to run on the loop's thread or before the loop starts.
bool matter_hand_over_cd(Matter* matter) {
    MatterIntercomFrame frame;
    matter_frame_init(&frame, MatterIntercomFrameTypeCdCertificate);
    // Held over both steps, so that the name read from the file is the one the search uses.
    kivo_check(kivo_mutex_acquire(matter->cd_mutex, KivoWaitForever) == KivoStatusOk);
    matter_cd_read_wanted(&matter->cd);
    size_t length = matter_cd_find(&matter->cd, frame.cd_certificate.contents, MATTER_CD_CONTENTS_SIZE);
    kivo_mutex_release(matter->cd_mutex);
    // Without a certificate the frame is still sent, with length 0 and zeroed contents.
    frame.cd_certificate.contents_length = static_cast<uint32_t>(length);
    // A failed send skips the wait. The same frame then serves as the receive buffer, as its
    // contents are no longer needed.
    bool ready = matter_send_frame(matter, &frame) &&
                 matter_wait_for_frame(matter, MatterIntercomFrameTypeBackendReady, MATTER_BACKEND_READY_TIMEOUT_MS, &frame);
    // Frames that came before the ready one, such as a fabric count, are handled even when the
    // wait failed.
    matter_process_held(matter);
    if(!ready) KIVO_LOG_E(TAG, "initialization timed out");
    return ready;
}

extern "C" {

bool matter_get_switch_state(Matter* matter, bool* state) {
    kivo_check(state);
    MatterApiRequest request = {};
    request.type = MatterApiRequestTypeGetSwitchState;
    bool ok = matter_request(matter, &request);
    // On failure the caller's value is left as it was.
    if(ok) *state = request.switch_state;
    return ok;
}

bool matter_set_switch_state(Matter* matter, bool state) {
    MatterApiRequest request = {};
    request.type = MatterApiRequestTypeSetSwitchState;
    request.switch_state = state;
    return matter_request(matter, &request);
}

bool matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode) {
    // Checked here because the mode is later narrowed to one byte for the frame.
    kivo_check(mode <= MatterSwitchStartupModeLast);
    MatterApiRequest request = {};
    request.type = MatterApiRequestTypeSetSwitchStartupMode;
    request.startup_mode = mode;
    return matter_request(matter, &request);
}

bool matter_factory_reset(Matter* matter) {
    MatterApiRequest request = {};
    request.type = MatterApiRequestTypeReset;
    return matter_request(matter, &request);
}

// Returns how many seconds the window stays open, or 0 on failure. The loop thread writes both
// strings while the caller waits, so the caller must not share them with other threads meanwhile.
size_t matter_enable_commissioning(Matter* matter, KivoString* qr_code, KivoString* manual_code) {
    kivo_check(qr_code && manual_code);
    MatterApiRequest request = {};
    request.type = MatterApiRequestTypeCommission;
    request.commission.qr_code = qr_code;
    request.commission.manual_code = manual_code;
    return matter_request(matter, &request) ? request.commission.window_s : 0;
}

void matter_commissioned_fabrics(MatterCommissionedFabrics* result, Matter* matter) {
    kivo_check(result);
    MatterApiRequest request = {};
    request.type = MatterApiRequestTypeGetFabrics;
    matter_request(matter, &request);
    *result = request.fabrics;
}

KivoPubSub* matter_get_pubsub(Matter* matter) {
    kivo_check(matter);
    return matter->pubsub;
}

// The text belongs to the service and changes with the next successful
// matter_set_wanted_cd_selection.
const char* matter_get_wanted_cd_selection(Matter* matter) {
    kivo_check(matter);
    return matter->cd.wanted;
}

// Empty when the last search found no usable certificate; otherwise it can differ from the wanted
// name because of the fallback.
const char* matter_get_de_facto_cd_selection(Matter* matter) {
    kivo_check(matter);
    return matter->cd.de_facto;
}

// Stores the choice for the next matter_hand_over_cd; nothing is sent to the co-processor here.
// The name is checked only for length, and one that is not in matter_cd_names makes the search
// start from the first entry.
bool matter_set_wanted_cd_selection(Matter* matter, const char* name) {
    kivo_check(matter && name);
    size_t length = strlen(name);
    if(length > MATTER_CD_SELECTION_SIZE) return false;
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    // The parent comes first, as the second directory is created inside it.
    storage_simply_mkdir(storage, "/ext/apps_data");
    storage_simply_mkdir(storage, "/ext/apps_data/matter");
    bool written = storage_simply_write_entire_file(storage, MATTER_CD_SELECTION_PATH, name, length);
    kivo_record_close(RECORD_STORAGE);
    // The copy in memory follows only a successful write, so that it does not name a choice the
    // file lacks.
    if(written) {
        kivo_check(kivo_mutex_acquire(matter->cd_mutex, KivoWaitForever) == KivoStatusOk);
        memcpy(matter->cd.wanted, name, length + 1);
        kivo_mutex_release(matter->cd_mutex);
    }
    return written;
}

int32_t matter_srv(void* context) {
    (void)context;
    Matter* matter = matter_alloc(nullptr, nullptr);
    matter_attach_intercom(matter, static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM)));
    // Done before the record exists, so no client request can arrive during the wait for the
    // co-processor. The service is published whatever the outcome.
    matter_hand_over_cd(matter);
    kivo_record_create(RECORD_MATTER, matter);
    kivo_event_loop_run(matter->event_loop);
    return 0;
}

} // extern "C"
