/* The BLE service: system commands, the command engine, reception on
 * channel 5 and the API. */
#include "ble_i.h"

#include <core/kivo_string.h>
#include <device_name.h>

#include <string.h>

#define TAG BLE_TAG

namespace {

constexpr uint32_t ble_answer_timeout_ms = BLE_ANSWER_TIMEOUT_MS;

/* ---- state ---- */

/* An answer for a command that is no longer waited for (it came after the
 * time limit) must not complete another one. */
bool is_current(Ble* ble, const BleIntercomFrameGeneric* frame) {
    return ble->command_active && ble->command.command == frame->command;
}

BleServiceState state_of(Ble* ble) {
    return ble->state;
}

/* Judges a response or notification of the co-processor. */
bool ble_judge(Ble* ble, const BleIntercomFrameGeneric* frame) {
    // A false return leaves the service in the Error state, whichever test failed. The first data
    // byte is read as the remote state; an answer without data passes if its result is true.
    // Handlers call this even for late answers, so that an error is noticed anyway.
    if(!frame->result) {
        ble_set_state(ble, BleServiceStateError);
        KIVO_LOG_W(TAG, "Failed to get state from remote");
        return false;
    }
    if(state_of(ble) == BleServiceStateError) {
        KIVO_LOG_W(TAG, "Local service error");
        return false;
    }
    if(frame->data_size >= 1 && frame->data[0] == BleServiceStateError) {
        ble_set_state(ble, BleServiceStateError);
        KIVO_LOG_W(TAG, "Remote service error");
        return false;
    }
    return true;
}

/* The co-processor's view of advertising and connection, while enabled. */
void ble_follow_remote_state(Ble* ble, uint8_t remote) {
    // The remote side can switch between advertising and connected but cannot enable the service:
    // with the local state Ready, a remote Connected changes nothing.
    BleServiceState local = state_of(ble);
    bool enabled = local == BleServiceStateAdvertising || local == BleServiceStateConnected;
    if(enabled && (remote == BleServiceStateAdvertising || remote == BleServiceStateConnected)) {
        ble_set_state(ble, static_cast<BleServiceState>(remote));
    }
}

/* The address is text from outside: it is cut to its field and terminated. */
void ble_take_status(Ble* ble, const BleIntercomFrameGeneric* frame) {
    // Byte 0 is the state, byte 1 the pairing and the rest the address. An unknown pairing value
    // keeps the old one, whereas a frame without an address clears the stored one.
    if(frame->data_size >= 2 && frame->data[1] <= BlePairingStatePaired) {
        ble->pairing = static_cast<BlePairingState>(frame->data[1]);
    }
    char address[BLE_REMOTE_ADDRESS_SIZE] = {};
    if(frame->data_size > 2) {
        size_t length = KIVO_MIN(static_cast<size_t>(frame->data_size - 2), sizeof(address) - 1);
        memcpy(address, frame->data + 2, length);
    }
    memcpy(ble->remote_device_address, address, sizeof(address));
    if(frame->data_size >= 1) ble_follow_remote_state(ble, frame->data[0]);
}

// Builds the frame in the shared outgoing buffer, so the data must not lie in that buffer, and
// whatever was prepared there is lost.
void ble_send_system(Ble* ble, uint8_t command, const void* data, size_t size) {
    BleIntercomFrameGeneric* out = &ble->out;
    ble_frame_set(out, BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, command, 0, true);
    out->data_size = static_cast<uint32_t>(size);
    if(size > 0) memcpy(out->data, data, size);
    ble_send_frame(ble, out);
    // The current command's answer is awaited for a limited time.
    if(ble->command_active && command == ble->command.command) {
        kivo_event_loop_timer_start(ble->answer_timer, ble_answer_timeout_ms);
    }
}

void ble_send_current(Ble* ble, const BleIntercomFrameGeneric* frame) {
    ble_send_system(ble, frame->command, frame->data, frame->data_size);
}

// Reads the name at the time of sending, so a change that came in meanwhile is included. A name
// longer than the data field is cut by bytes.
void ble_send_device_name(Ble* ble) {
    auto* device_name = static_cast<DeviceName*>(kivo_record_open(RECORD_DEVICE_NAME));
    KivoString* name = kivo_string_alloc();
    device_name_get(device_name, name);
    kivo_record_close(RECORD_DEVICE_NAME);
    size_t length = KIVO_MIN(kivo_string_size(name), static_cast<size_t>(BLE_INTERCOM_FRAME_DATA_SIZE_MAX));
    ble_send_system(ble, BleCommandSetDeviceName, kivo_string_get_cstr(name), length);
    kivo_string_free(name);
}

void ble_name_changed(const void* message, void* context) {
    KIVO_UNUSED(message);
    // Hands over to the loop, where commands are started and run.
    kivo_event_loop_set_custom_event(static_cast<Ble*>(context)->loop, BleEventTypeDeviceNameChanged);
}

/* After the Init response: done when all five services are ready. */
void ble_init_wait(Ble* ble) {
    // Called through post_process after each service message, so it returns early until the last
    // service has become ready.
    for(BleServiceObject* service : ble->services) {
        if(!service->ready) return;
    }
    // Cleared first, so that later service messages don't finish the initialisation again.
    ble->post_process = nullptr;
    ble_set_state(ble, BleServiceStateReady);
    ble_command_complete(ble, true);
    // A second subscription would send each name change twice. The record stays open for as long
    // as the subscription lives; ble_free closes it.
    if(ble->name_subscription == nullptr) {
        auto* device_name = static_cast<DeviceName*>(kivo_record_open(RECORD_DEVICE_NAME));
        ble->name_subscription = kivo_pubsub_subscribe(device_name_get_pubsub(device_name), ble_name_changed, ble);
    }
    // Enabling is a command of its own. It goes through an event and starts once the loop comes
    // round, after Init has given the command mutex back.
    if(ble_settings_load_enabled()) kivo_event_loop_set_custom_event(ble->loop, BleEventTypeEnableOnStart);
}

/* ---- system command handlers ---- */

void init_request(Ble* ble, const BleIntercomFrameGeneric* frame) {
    // The frame goes out from Reset alone. In a state that Init has already led to, the command
    // succeeds without asking the co-processor again.
    switch(state_of(ble)) {
    case BleServiceStateReset:
        ble_set_state(ble, BleServiceStateInitialization);
        ble_send_current(ble, frame);
        break;
    case BleServiceStateReady:
    case BleServiceStateAdvertising:
    case BleServiceStateConnected:
        ble_command_complete(ble, true);
        break;
    case BleServiceStateError:
        KIVO_LOG_W(TAG, "No init, error occured");
        ble_command_complete(ble, false);
        break;
    case BleServiceStateInitialization:
        // The running initialisation completes it.
        break;
    }
}

void init_response(Ble* ble, const BleIntercomFrameGeneric* frame) {
    if(!is_current(ble, frame)) return;
    if(!ble_judge(ble, frame)) {
        ble_command_complete(ble, false);
        return;
    }
    // The command stays active here: ble_init_wait completes it when the services are ready, or
    // the timer fails it.
    ble->post_process = ble_init_wait;
    // The services' own answers come within the same limit.
    kivo_event_loop_timer_start(ble->answer_timer, ble_answer_timeout_ms);
    // The outgoing frame is free until the name goes: no frame on the stack.
    BleIntercomFrameGeneric* init = &ble->out;
    ble_frame_set(init, BleIntercomFrameSourceService, BleIntercomFrameTypeRequest, BleServiceCommandInit, 0, true);
    init->data_size = 0;
    for(BleServiceObject* service : ble->services) {
        init->service_index = service->descriptor->index;
        KIVO_LOG_I(BLE_SERVICE_TAG, "%s - enqueue init", service->descriptor->name);
        ble_service_put_frame(service, init);
    }
    // This has to come last, because it rebuilds the outgoing frame that the loop above was still
    // using.
    ble_send_device_name(ble);
}

// Asks the co-processor only when Ready. If the service is already advertising or connected, the
// command succeeds at once and nothing is sent.
void enable_request(Ble* ble, const BleIntercomFrameGeneric* frame) {
    switch(state_of(ble)) {
    case BleServiceStateReady:
        ble_send_current(ble, frame);
        break;
    case BleServiceStateAdvertising:
    case BleServiceStateConnected:
        ble_command_complete(ble, true);
        break;
    case BleServiceStateError:
        KIVO_LOG_W(TAG, "No enable, error occured");
        ble_command_complete(ble, false);
        break;
    default:
        // Not initialised yet: nothing to enable.
        ble_command_complete(ble, false);
        break;
    }
}

void enable_response(Ble* ble, const BleIntercomFrameGeneric* frame) {
    if(!is_current(ble, frame)) return;
    bool ok = ble_judge(ble, frame);
    // The state is set before the command completes, so a caller woken by the completion already
    // sees the new one. The setting is saved after a success only, so a failed attempt does not
    // change what happens at the next start.
    ble_set_state(ble, ok ? BleServiceStateAdvertising : BleServiceStateError);
    if(ok) ble_settings_save_enabled(true);
    ble_command_complete(ble, ok);
    if(ok && ble->http) ble_http_start(ble->http);
}

void disable_request(Ble* ble, const BleIntercomFrameGeneric* frame) {
    if(state_of(ble) == BleServiceStateError) {
        KIVO_LOG_W(TAG, "No disable, error occured");
        ble_command_complete(ble, false);
        return;
    }
    ble_send_current(ble, frame);
}

// The pairing state is reset and HTTP is stopped even if the co-processor refused; the saved
// setting changes on success alone.
void disable_response(Ble* ble, const BleIntercomFrameGeneric* frame) {
    if(!is_current(ble, frame)) return;
    bool ok = ble_judge(ble, frame);
    ble_set_state(ble, ok ? BleServiceStateReady : BleServiceStateError);
    if(ok) ble_settings_save_enabled(false);
    ble->pairing = BlePairingStateUnkown;
    ble_command_complete(ble, ok);
    if(ble->http) ble_http_stop(ble->http);
}

void send_request(Ble* ble, const BleIntercomFrameGeneric* frame) {
    ble_send_current(ble, frame);
}

// A late answer still updates the stored status, but it completes no command.
void get_status_response(Ble* ble, const BleIntercomFrameGeneric* frame) {
    bool ok = ble_judge(ble, frame);
    if(ok) ble_take_status(ble, frame);
    if(is_current(ble, frame)) {
        // The answer replaces the request's data in the command frame, from which ble_send_message
        // copies it to the caller. A short answer is padded with zeros and counts as a failure.
        memset(ble->command.data, 0, BLE_STATUS_SIZE);
        memcpy(ble->command.data, frame->data, KIVO_MIN(frame->data_size, static_cast<uint32_t>(BLE_STATUS_SIZE)));
        ble->command.data_size = BLE_STATUS_SIZE;
        ble_command_complete(ble, ok && frame->data_size >= BLE_STATUS_SIZE);
    }
    if(ble->http) ble_http_link_changed(ble->http);
}

// Sent by the co-processor of its own accord, so there is no command to complete. What is
// published is the local state after ble_follow_remote_state, which can differ from the byte
// received.
void set_status_request(Ble* ble, const BleIntercomFrameGeneric* frame) {
    if(!ble_judge(ble, frame)) return;
    ble_take_status(ble, frame);
    BleStatus status = {};
    status.state = static_cast<uint8_t>(state_of(ble));
    status.pairing = static_cast<uint8_t>(ble->pairing);
    memcpy(status.remote_device_address, ble->remote_device_address, sizeof(status.remote_device_address));
    if(ble->http) ble_http_link_changed(ble->http);
    kivo_pubsub_publish(ble->status_pubsub, &status);
}

void forget_response(Ble* ble, const BleIntercomFrameGeneric* frame) {
    bool ok = ble_judge(ble, frame);
    if(is_current(ble, frame)) ble_command_complete(ble, ok);
}

// The request's own data is ignored, since the name comes from the device name record.
void set_device_name_request(Ble* ble, const BleIntercomFrameGeneric* frame) {
    KIVO_UNUSED(frame);
    ble_send_device_name(ble);
}

void set_device_name_response(Ble* ble, const BleIntercomFrameGeneric* frame) {
    bool ok = ble_judge(ble, frame);
    if(is_current(ble, frame)) ble_command_complete(ble, ok);
}

// Handles answers to commands whose table row has no response handler.
void command_response(Ble* ble, const BleIntercomFrameGeneric* frame) {
    bool ok = ble_judge(ble, frame);
    if(is_current(ble, frame)) ble_command_complete(ble, ok);
}

/* ---- internal commands ---- */

void ble_invoke_internal(Ble* ble, uint8_t command, uint32_t event) {
    if(kivo_mutex_acquire(ble->command_mutex, BLE_LOCK_TIMEOUT_MS) != KivoStatusOk) {
        KIVO_LOG_W(TAG, "Invoke retry");
        kivo_event_loop_set_custom_event(ble->loop, event);
        return;
    }
    ble->command_active = true;
    ble->command_internal = true;
    ble->command_result = false;
    ble_frame_set(&ble->command, BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, command, 0, true);
    ble->command.data_size = 0;
    kivo_event_loop_set_custom_event(ble->loop, BleEventTypeIncomingMessage);
}

/* No answer in time (a lost frame, a restarted co-processor): the command
 * fails instead of holding every later one. A missing answer to Init,
 * Enable or Disable is a failure of the service, as a refusal is. */
void ble_answer_timer_callback(void* context) {
    auto* ble = static_cast<Ble*>(context);
    // The command may have completed just before the timer's callback ran.
    if(!ble->command_active) return;
    uint8_t command = ble->command.command;
    KIVO_LOG_W(TAG, "No answer to command %d", command);
    if(command == BleCommandInit || command == BleCommandEnable || command == BleCommandDisable) {
        // Otherwise services that become ready late would let ble_init_wait turn the error into
        // Ready.
        ble->post_process = nullptr;
        ble_set_state(ble, BleServiceStateError);
    }
    ble_command_complete(ble, false);
}

void ble_queue_callback(void* object, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleServiceObject* service = nullptr;
    while(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &service, 0) == KivoStatusOk) {
        ble_service_process(service);
        // Checked anew after each message, as the callback clears itself once it is done.
        if(ble->post_process) ble->post_process(ble);
    }
}

bool ble_signal_callback(uint32_t signal, void* arg, void* context) {
    KIVO_UNUSED(arg);
    if(signal != KivoSignalExit) return false;
    // Lets kivo_event_loop_run return, so that ble_srv goes on to its clean-up.
    kivo_event_loop_stop(static_cast<Ble*>(context)->loop);
    return true;
}

void ble_intercom_transmit(Ble* ble, const void* data, size_t size, void* context) {
    KIVO_UNUSED(context);
    size_t sent = intercom_tx(ble->channel, data, size, KivoWaitForever);
    // A short send is only logged here. For the active command the answer timer then brings the
    // failure to the caller.
    if(sent != size) KIVO_LOG_E(TAG, "Send failed");
}

} // namespace

extern "C" {

// Indexed by command code, so the order of the rows must match the codes. Each row holds the
// request handler and then the response handler.
const BleCommandHandlers ble_commands[BleCommandCount] = {
    {nullptr, nullptr},
    {init_request, init_response},
    {enable_request, enable_response},
    {disable_request, disable_response},
    {send_request, get_status_response},
    {set_status_request, nullptr},
    {send_request, forget_response},
    {set_device_name_request, set_device_name_response},
};

void ble_set_state(Ble* ble, BleServiceState state) {
    ble->state = state;
}

void ble_send_frame(Ble* ble, const BleIntercomFrameGeneric* frame) {
    ble->transmit(ble, frame, ble_frame_size(frame), ble->transmit_context);
}

// Ends the active command once; a further call finds none active and does nothing. A command
// started by the loop gives back the mutex that ble_invoke_internal took. For an API command the
// waiting caller is woken and releases the mutex itself after reading the result, which is
// therefore stored first.
void ble_command_complete(Ble* ble, bool result) {
    if(!ble->command_active) return;
    kivo_event_loop_timer_stop(ble->answer_timer);
    ble->command_active = false;
    ble->command_result = result;
    if(ble->command_internal) {
        ble->command_internal = false;
        kivo_mutex_release(ble->command_mutex);
    } else {
        kivo_event_flag_set(ble->command_done, 1);
    }
}

// Serves both directions. A local GetStatus first comes as a request from the command frame and is
// sent by send_request; the answer comes later from the mailbox and goes to get_status_response.
// Unknown codes and requests without a handler are ignored.
void ble_command_engine_run(Ble* ble, const BleIntercomFrameGeneric* frame) {
    if(frame->command == 0 || frame->command >= BleCommandCount) return;
    const BleCommandHandlers* row = &ble_commands[frame->command];
    if(frame->frame_type == BleIntercomFrameTypeRequest && row->request) {
        row->request(ble, frame);
    } else if(frame->frame_type == BleIntercomFrameTypeResponse && row->response) {
        row->response(ble, frame);
    } else if(frame->frame_type == BleIntercomFrameTypeResponse) {
        command_response(ble, frame);
    }
}

void ble_custom_event(uint32_t events, void* context) {
    auto* ble = static_cast<Ble*>(context);
    if(kivo_mutex_acquire(ble->lock, BLE_LOCK_TIMEOUT_MS) != KivoStatusOk) {
        KIVO_LOG_W(TAG, "Unable to lock BLE");
        // The dropped frame must not keep the mailbox: every later system
        // frame would be lost.
        if(events & BleEventTypeFrameReceived) kivo_semaphore_release(ble->mailbox_semaphore);
        return;
    }
    if(events & BleEventTypeDeviceNameChanged) {
        ble_invoke_internal(ble, BleCommandSetDeviceName, BleEventTypeDeviceNameChanged);
        BleServiceObject* events_service = ble->services[BleServiceIndexDeviceEvents];
        // Before that service is ready, it is not told about the change.
        if(events_service->ready) ble_service_events_name_changed(events_service);
    }
    if(events & BleEventTypeInitOnStart) ble_invoke_internal(ble, BleCommandInit, BleEventTypeInitOnStart);
    if(events & BleEventTypeEnableOnStart) ble_invoke_internal(ble, BleCommandEnable, BleEventTypeEnableOnStart);
    // Commands started in the lines above are not run in this pass: they raise this bit again, and
    // the loop delivers it in a later call.
    if(events & BleEventTypeIncomingMessage) ble_command_engine_run(ble, &ble->command);
    if(events & BleEventTypeFrameReceived) {
        ble_command_engine_run(ble, &ble->mailbox);
        // Released after the handlers, because they read the frame in place and the receiver may
        // overwrite it from here on.
        kivo_semaphore_release(ble->mailbox_semaphore);
    }
    kivo_mutex_release(ble->lock);
}

// Runs on the intercom's thread and just sorts frames: system frames go through the one-frame
// mailbox to the loop, all others to the service they name.
void ble_receive(const uint8_t* data, size_t size, void* context) {
    auto* ble = static_cast<Ble*>(context);
    // Only the intercom's receive thread uses this buffer.
    BleIntercomFrameGeneric* frame = &ble->received;
    BleFrameCheck check = ble_frame_parse(data, size, frame);
    if(check != BleFrameCheckOk) {
        KIVO_LOG_W(TAG, "Frame dropped: %s", ble_frame_check_text(check));
    } else if(frame->source == BleIntercomFrameSourceSystem) {
        // The semaphore stands for the empty mailbox, and ble_custom_event gives it back. If the
        // loop does not empty the mailbox in time, the new frame is dropped and the old one kept.
        if(kivo_semaphore_acquire(ble->mailbox_semaphore, BLE_MAILBOX_TIMEOUT_MS) != KivoStatusOk) {
            KIVO_LOG_W(TAG, "Packet lost!");
        } else {
            memcpy(&ble->mailbox, frame, sizeof(*frame));
            kivo_event_loop_set_custom_event(ble->loop, BleEventTypeFrameReceived);
        }
    } else {
        ble_service_put_frame(ble->services[frame->service_index], frame);
    }
}

// Runs one command from start to end for an API caller. The mutex lets one command through at a
// time and is held until the answer has been copied out. `data` serves both ways, holding the
// request before the call and the answer after it. It must not be called on the loop's thread,
// which has to complete the command this function waits for.
void ble_send_message(Ble* ble, uint8_t command, uint8_t* data, size_t size, bool* result) {
    kivo_check(size <= BLE_INTERCOM_FRAME_DATA_SIZE_MAX);
    kivo_check(kivo_mutex_acquire(ble->command_mutex, KivoWaitForever) == KivoStatusOk);
    // A completion flag left set would end the wait below before this command has run.
    kivo_event_flag_clear(ble->command_done, 1);
    ble->command_internal = false;
    ble->command_result = false;
    ble_frame_set(&ble->command, BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, command, 0, true);
    ble->command.data_size = static_cast<uint32_t>(size);
    if(size > 0) memcpy(ble->command.data, data, size);
    // Set once the frame is complete, since from here on an incoming answer with the same code is
    // matched to the command.
    ble->command_active = true;
    kivo_event_loop_set_custom_event(ble->loop, BleEventTypeIncomingMessage);
    // Has no time limit of its own: once the frame is sent, the answer timer makes sure that the
    // command ends.
    kivo_event_flag_wait(ble->command_done, 1, KivoFlagWaitAny, KivoWaitForever);
    if(result) *result = ble->command_result;
    // Copied on failure too, so a caller has to look at the result before it uses the data.
    if(data && size > 0) memcpy(data, ble->command.data, KIVO_MIN(size, static_cast<size_t>(ble->command.data_size)));
    memset(&ble->command, 0, sizeof(ble->command));
    kivo_mutex_release(ble->command_mutex);
}

// True also when the service is already on; false before initialisation, after an error or without
// an answer in time.
bool ble_start(Ble* ble) {
    kivo_check(ble);
    bool result = false;
    ble_send_message(ble, BleCommandEnable, nullptr, 0, &result);
    return result;
}

bool ble_stop(Ble* ble) {
    kivo_check(ble);
    bool result = false;
    ble_send_message(ble, BleCommandDisable, nullptr, 0, &result);
    return result;
}

bool ble_get_status(Ble* ble, BleStatus* status) {
    kivo_check(ble && status);
    uint8_t data[BLE_STATUS_SIZE] = {};
    bool result = false;
    ble_send_message(ble, BleCommandGetStatus, data, sizeof(data), &result);
    static_assert(sizeof(BleStatus) == BLE_STATUS_SIZE, "wire layout");
    // The bytes go into the structure as received, so its layout has to equal the wire format. The
    // state in it is the co-processor's, not the one ble_get_state returns.
    memcpy(status, data, sizeof(*status));
    // The remote text may fill its whole field, leaving no terminator.
    status->remote_device_address[BLE_REMOTE_ADDRESS_SIZE - 1] = '\0';
    return result;
}

bool ble_forget(Ble* ble) {
    kivo_check(ble);
    BleStatus status;
    // Asks for the status first and goes on only if the co-processor answers and is neither in
    // Error nor in Reset. These are two separate commands, each with its own wait.
    if(!ble_get_status(ble, &status)) return false;
    if(status.state == BleServiceStateError || status.state == BleServiceStateReset) return false;
    bool result = false;
    ble_send_message(ble, BleCommandForgetPairing, nullptr, 0, &result);
    return result;
}

BleServiceState ble_get_state(Ble* ble) {
    kivo_check(ble);
    // Returns the last known state at once, without a command to the co-processor.
    return ble->state;
}

BlePairingState ble_get_pairing(Ble* ble) {
    kivo_check(ble);
    return ble->pairing;
}

KivoPubSub* ble_get_status_pubsub(Ble* ble) {
    kivo_check(ble);
    return ble->status_pubsub;
}

Ble* ble_alloc(void) {
    // Zeroed memory matters: the HTTP part, the name subscription and the post-process callback
    // count as absent while they are null.
    auto* ble = static_cast<Ble*>(kivo_calloc(1, sizeof(Ble)));
    ble->state = BleServiceStateReset;
    ble->lock = kivo_mutex_alloc(KivoMutexTypeNormal);
    // Starts with one token, as the mailbox is empty.
    ble->mailbox_semaphore = kivo_semaphore_alloc(1, 1);
    ble->loop = kivo_event_loop_alloc();
    ble->queue = kivo_message_queue_alloc(BLE_MESSAGE_QUEUE_SIZE, sizeof(BleServiceObject*));
    ble->status_pubsub = kivo_pubsub_alloc();
    ble->command_mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    ble->command_done = kivo_event_flag_alloc();
    ble->transmit = ble_intercom_transmit;
    ble->answer_timer =
        kivo_event_loop_timer_alloc(ble->loop, ble_answer_timer_callback, KivoEventLoopTimerTypeOnce, ble);
    for(size_t i = 0; i < BLE_SERVICE_COUNT; i++) ble->services[i] = ble_service_alloc(ble, &ble_service_descriptors[i]);
    kivo_event_loop_set_custom_event_callback(ble->loop, ble_custom_event, ble);
    kivo_event_loop_subscribe_message_queue(ble->loop, ble->queue, KivoEventLoopEventIn, ble_queue_callback, ble);
    return ble;
}

void ble_free(Ble* ble) {
    if(ble->http) ble_http_free(ble->http);
    if(ble->name_subscription) {
        auto* device_name = static_cast<DeviceName*>(kivo_record_open(RECORD_DEVICE_NAME));
        kivo_pubsub_unsubscribe(device_name_get_pubsub(device_name), ble->name_subscription);
        kivo_record_close(RECORD_DEVICE_NAME);
        // The second close belongs to the open in ble_init_wait, which was kept for the
        // subscription; the first one matches the open just above.
        kivo_record_close(RECORD_DEVICE_NAME);
    }
    kivo_event_loop_unsubscribe(ble->loop, ble->queue);
    ble_service_events_free(ble->services[BleServiceIndexDeviceEvents]);
    // The timer was created on the loop, so it is freed before the loop is.
    kivo_event_loop_timer_free(ble->answer_timer);
    for(BleServiceObject* service : ble->services) ble_service_free(service);
    kivo_event_loop_free(ble->loop);
    kivo_message_queue_free(ble->queue);
    kivo_pubsub_free(ble->status_pubsub);
    kivo_event_flag_free(ble->command_done);
    kivo_mutex_free(ble->command_mutex);
    kivo_semaphore_free(ble->mailbox_semaphore);
    kivo_mutex_free(ble->lock);
    kivo_free(ble);
}

int32_t ble_srv(void* context) {
    KIVO_UNUSED(context);
    Ble* ble = ble_alloc();
    ble->intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
    // Frames can arrive as soon as the channel is open, so the object has to be complete by now.
    // Their events wait until the loop runs.
    ble->channel = intercom_channel_open(ble->intercom, IntercomChannelIdBle, ble_receive, ble);
    for(BleServiceObject* service : ble->services) service->channel = ble->channel;
    ble->http = ble_http_alloc(ble);
    // Initialisation begins once the loop runs. The record is published before that, so early
    // clients can still see the Reset state.
    kivo_event_loop_set_custom_event(ble->loop, BleEventTypeInitOnStart);
    kivo_record_create(RECORD_BLE, ble);
    kivo_thread_set_signal_callback(kivo_thread_get_current(), ble_signal_callback, ble);
    kivo_event_loop_run(ble->loop);

    // Only tests stop the service; the device's runs for ever.
    kivo_record_destroy(RECORD_BLE);
    // HTTP stops while the intercom record is still open; ble_free then releases the rest.
    ble_http_stop(ble->http);
    kivo_record_close(RECORD_INTERCOM);
    ble_free(ble);
    return 0;
}

} // extern "C"
