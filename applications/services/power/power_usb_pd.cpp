/*
 * Negotiates a USB supply voltage as a Power Delivery sink, falling back to the plain current
 * advertised on the CC lines. Interrupt handlers and requests from other threads put PdEvent items
 * on one queue; the event loop feeds them to power_usb_pd_handle_event, which drives the
 * negotiation. A source's capability list leads to a 5 V request, Accept records the capability
 * taken, and PS_RDY publishes the new voltage and current through the callback. Other threads read
 * the info structure too, so once the service runs it is touched only under the mutex.
 */
#include "power_usb_pd.h"

#include <kivo_hal_ucpd.h>

#include <string.h>

#define TAG "UsbPd"

namespace {

constexpr uint32_t pd_queue_size = 16;
constexpr uint32_t pd_cc_poll_ms = 500;
constexpr uint32_t pd_keep_alive_ms = 10000;
// The comparison is "greater than", so two hard resets in a row are tolerated and the third one
// switches to passive mode.
constexpr uint8_t pd_hard_reset_limit = 2;
constexpr uint16_t pd_default_voltage = 5000;

enum : uint8_t {
    PdCtrlGoodCrc = 1,
    PdCtrlAccept = 3,
    PdCtrlReject = 4,
    PdCtrlPsRdy = 6,
    PdCtrlGetSinkCap = 8,
    PdCtrlNotSupported = 16,
};

// These numbers overlap the control ones: type 1 is GoodCRC without data objects but
// Source_Capabilities with them. A type therefore means something only together with the object
// count.
enum : uint8_t {
    PdDataSourceCap = 1,
    PdDataRequest = 2,
    PdDataSinkCap = 4,
};

uint16_t pd_header_type(uint16_t header) {
    return header & 0x1F;
}
uint8_t pd_header_count(uint16_t header) {
    return (header >> 12) & 7;
}
uint8_t pd_header_id(uint16_t header) {
    return (header >> 9) & 7;
}
bool pd_header_from_source(uint16_t header) {
    return header & (1U << 8);
}
bool pd_header_extended(uint16_t header) {
    return header & (1U << 15);
}

// Packs the fields at their bit positions. For example, a Request (type 2) with one object and
// message ID 3 gives 0x0002 | 0x0080 | 0x0600 | 0x1000 = 0x1682.
uint16_t pd_header(uint8_t type, uint8_t count, uint8_t id) {
    // Sink, UFP, revision 3.0.
    return static_cast<uint16_t>(type | 2U << 6 | (id & 7U) << 9 | (count & 7U) << 12);
}

// Levels 0 and 1 both map to 500 mA, so a detached cable is also reported with 500 mA.
uint16_t pd_cc_current(uint8_t level) {
    return level == 2 ? 1500 : level == 3 ? 3000 : 500;
}

} // namespace

// Apart from info, the changing fields belong to the loop's thread and have no lock. Interrupt
// code must stay limited to posting events and must not touch them.
struct PowerUsbPd {
    KivoEventLoop* loop;
    KivoMessageQueue* queue;
    KivoEventLoopTimer* poll_timer;
    KivoEventLoopTimer* keep_alive_timer;
    KivoMutex* mutex; // guards info
    PowerUsbPdCallback callback;
    void* context;
    PowerPdInfo info;
    bool started;
    // Set after too many hard resets; only a change on the CC lines clears it.
    bool passive;
    uint8_t cc_levels[2];
    uint8_t tx_id;
    uint8_t hard_resets;
    // The last request sent, not yet a contract. It moves into info on PS_RDY, and the keep-alive
    // timer repeats it.
    uint16_t requested_voltage;
    uint16_t requested_current;
    uint8_t requested_cap; // index into info.cap
    // Marks the next PS_RDY as the answer to a repeated request, so it is not reported as a new
    // contract.
    bool keep_alive_pending;
    PdEvent last_request;
};

namespace {

void pd_post(PowerUsbPd* pd, const PdEvent* event) {
    // Posted from interrupts and from the loop's own thread: never waits; a
    // full queue drops the event.
    if(kivo_message_queue_put(pd->queue, event, 0) != KivoStatusOk) KIVO_LOG_W(TAG, "Event %u lost", event->id);
}

// Sends the header and objects low byte first. The buffer holds 2 + 7 * 4 = 30 bytes, so count
// must not exceed 7. The message ID is not advanced here but when the source's GoodCRC arrives.
void pd_transmit(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    uint8_t message[POWER_USB_PD_MESSAGE_MAX];
    uint16_t header = pd_header(type, count, pd->tx_id);
    message[0] = header & 0xFF;
    message[1] = header >> 8;
    for(uint8_t i = 0; i < count; i++) {
        for(uint8_t b = 0; b < 4; b++) message[2 + i * 4 + b] = static_cast<uint8_t>(objects[i] >> (8 * b));
    }
    kivo_hal_ucpd_transmit(message, 2U + count * 4U);
}

void pd_isr_cc(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdEvent event = {};
    event.id = PdEventIdCcChange;
    kivo_hal_ucpd_get_cc(&event.cc.cc1, &event.cc.cc2);
    pd_post(pd, &event);
}

// Runs in interrupt context. The size check comes first because it bounds both the header read and
// the copy into the event's 30-byte array.
void pd_isr_rx(const uint8_t* data, size_t size, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    if(size < 2 || size > POWER_USB_PD_MESSAGE_MAX) return;
    uint16_t header = static_cast<uint16_t>(data[0] | data[1] << 8);
    if(pd_header_type(header) == 0 || !pd_header_from_source(header)) return;
    // GoodCRC goes out at once, before anything else looks at the message.
    uint16_t ack = pd_header(PdCtrlGoodCrc, 0, pd_header_id(header));
    uint8_t ack_bytes[2] = {static_cast<uint8_t>(ack & 0xFF), static_cast<uint8_t>(ack >> 8)};
    // A GoodCRC is itself never acknowledged, or the two ends would answer each other endlessly.
    // The count test keeps Source_Capabilities, which is also type 1 but carries objects, on the
    // acknowledged path.
    if(pd_header_type(header) != PdCtrlGoodCrc || pd_header_count(header) != 0) {
        kivo_hal_ucpd_transmit(ack_bytes, sizeof(ack_bytes));
    }
    PdEvent event = {};
    event.id = PdEventIdRxDone;
    event.rx.size = static_cast<uint8_t>(size);
    memcpy(event.rx.data, data, size);
    pd_post(pd, &event);
}

void pd_isr_rx_error(void* context) {
    PdEvent event = {};
    event.id = PdEventIdRxError;
    pd_post(static_cast<PowerUsbPd*>(context), &event);
}

void pd_isr_hard_reset(void* context) {
    PdEvent event = {};
    event.id = PdEventIdHrst;
    pd_post(static_cast<PowerUsbPd*>(context), &event);
}

const KivoHalUcpdCallbacks pd_callbacks = {pd_isr_cc, pd_isr_rx, pd_isr_rx_error, pd_isr_hard_reset};

// Backs up the CC interrupt: if its event was lost to a full queue, the next poll still sees the
// new levels. It already runs on the loop, so it calls the handler directly and needs no queue
// slot.
void pd_poll_timer(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdEvent event = {};
    event.id = PdEventIdCcPoll;
    kivo_hal_ucpd_get_cc(&event.cc.cc1, &event.cc.cc2);
    power_usb_pd_handle_event(pd, &event);
}

void pd_keep_alive_timer(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdEvent event = {};
    event.id = PdEventIdPpsKeepAlive;
    power_usb_pd_handle_event(pd, &event);
}

void pd_queue_callback(void* object, void* context) {
    PdEvent event;
    if(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &event, 0) != KivoStatusOk) return;
    power_usb_pd_handle_event(static_cast<PowerUsbPd*>(context), &event);
}

uint8_t pd_active_line(const PowerUsbPd* pd) {
    if(pd->cc_levels[0]) return 1;
    if(pd->cc_levels[1]) return 2;
    return 0;
}

void pd_arm_reception(PowerUsbPd* pd) {
    kivo_hal_ucpd_rx_enable(pd->started && !pd->passive ? pd_active_line(pd) : 0);
}

void pd_report(PowerUsbPd* pd, uint16_t millivolts, uint16_t milliamps) {
    if(pd->callback) pd->callback(millivolts, milliamps, pd->context);
}

void pd_clear_capabilities(PowerUsbPd* pd) {
    kivo_mutex_acquire(pd->mutex, KivoWaitForever);
    pd->info.cap_number = 0;
    pd->info.cap_id = 0;
    memset(pd->info.cap, 0, sizeof(pd->info.cap));
    kivo_mutex_release(pd->mutex);
}

// Drops the pending request and stops the keep-alive timer, which would otherwise repeat a request
// from a contract that no longer exists.
void pd_reset_negotiation(PowerUsbPd* pd) {
    pd->requested_voltage = pd_default_voltage;
    pd->requested_current = 0;
    pd->keep_alive_pending = false;
    kivo_event_loop_timer_stop(pd->keep_alive_timer);
}

void pd_cc_update(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    // The poll delivers the same levels every 500 ms; without this return each poll would tear
    // down a running contract.
    if(pd->cc_levels[0] == cc1 && pd->cc_levels[1] == cc2) return;
    pd->cc_levels[0] = cc1;
    pd->cc_levels[1] = cc2;
    uint8_t line = pd_active_line(pd);
    uint8_t level = line ? pd->cc_levels[line - 1] : 0;
    KIVO_LOG_I(TAG, "CC change line:%u level:%u", line, level);
    pd_reset_negotiation(pd);
    pd->hard_resets = 0;
    // A new cable state gets a fresh chance at negotiation, even if the previous one ended in
    // passive mode.
    pd->passive = false;
    pd_clear_capabilities(pd);
    kivo_mutex_acquire(pd->mutex, KivoWaitForever);
    pd->info.cc_line = line;
    pd->info.passive_mode_current = pd_cc_current(level);
    pd->info.voltage_set = pd_default_voltage;
    pd->info.current_max = pd_cc_current(level);
    kivo_mutex_release(pd->mutex);
    pd_arm_reception(pd);
    // Called with the mutex released, as at the other report sites, so the callback may use
    // functions that take it.
    pd_report(pd, pd_default_voltage, pd_cc_current(level));
}

// Chooses a capability again even though power_usb_pd_request already checked, because the list
// may have changed while the event was queued. With no match it returns silently and the current
// contract stays.
void pd_send_request(PowerUsbPd* pd, uint16_t millivolts, uint16_t milliamps, bool keep_alive) {
    kivo_mutex_acquire(pd->mutex, KivoWaitForever);
    const PowerPdCap* cap = power_usb_pd_select(&pd->info, millivolts, milliamps);
    // The pointer leads into the shared list, so the entry and its index are taken while the mutex
    // is held. After the release, cap is only compared with null.
    PowerPdCap chosen = cap ? *cap : PowerPdCap{};
    uint8_t index = cap ? static_cast<uint8_t>(cap - pd->info.cap) : 0;
    kivo_mutex_release(pd->mutex);
    if(!cap) return;
    // Zero asks for the maximum: on a 3000 mA capability, 0 becomes 3000 and 2000 stays 2000.
    uint16_t current = milliamps && milliamps < chosen.current_max ? milliamps : chosen.current_max;
    uint32_t rdo;
    if(chosen.is_fixed) {
        // Fixed supplies take the current in 10 mA units, written as both operating and maximum
        // current: 3000 mA gives 300 in each field.
        uint32_t units = current / 10U;
        rdo = static_cast<uint32_t>(chosen.pdo_id) << 28 | 1U << 25 | units << 10 | units;
        KIVO_LOG_D(TAG, "Request fixed cap %u", chosen.pdo_id);
    } else {
        // Programmable supplies take 20 mV and 50 mA units, rounded down: 9000 mV and 3000 mA
        // become 450 and 60.
        rdo = static_cast<uint32_t>(chosen.pdo_id) << 28 | 1U << 25 | (millivolts / 20U) << 9 | (current / 50U);
        KIVO_LOG_D(TAG, "Request PPS cap %u", chosen.pdo_id);
        // The timer is one-shot and is armed again by each PPS request, including the repeated
        // one, which keeps the cycle going. The source would drop a programmable contract that is
        // not refreshed.
        kivo_event_loop_timer_start(pd->keep_alive_timer, pd_keep_alive_ms);
    }
    pd->requested_voltage = millivolts;
    pd->requested_current = current;
    pd->requested_cap = index;
    pd->keep_alive_pending = keep_alive;
    pd_transmit(pd, PdDataRequest, &rdo, 1);
}

void pd_handle_control(PowerUsbPd* pd, uint16_t header) {
    switch(pd_header_type(header)) {
    case PdCtrlGoodCrc:
        // The source confirmed the last message, so the next one takes a new ID; after 7 the count
        // returns to 0.
        pd->tx_id = (pd->tx_id + 1) & 7;
        break;
    case PdCtrlAccept:
        kivo_mutex_acquire(pd->mutex, KivoWaitForever);
        // This is an index into info.cap, not the object position sent to the source. If the
        // second of three objects was skipped, the third has index 1 but pdo_id 3.
        pd->info.cap_id = pd->requested_cap;
        kivo_mutex_release(pd->mutex);
        break;
    case PdCtrlReject:
        KIVO_LOG_W(TAG, "Request rejected");
        break;
    case PdCtrlPsRdy:
        // A contract holds: hard resets count "in a row" from here.
        pd->hard_resets = 0;
        // A keep-alive renews what info already holds, so neither info nor the callback is
        // touched.
        if(pd->keep_alive_pending) {
            pd->keep_alive_pending = false;
            break;
        }
        kivo_mutex_acquire(pd->mutex, KivoWaitForever);
        pd->info.voltage_set = pd->requested_voltage;
        pd->info.current_max = pd->requested_current;
        kivo_mutex_release(pd->mutex);
        pd_report(pd, pd->requested_voltage, pd->requested_current);
        break;
    case PdCtrlGetSinkCap: {
        // 5 V / 3 A and 9 V / 3 A, fixed, USB communications capable.
        const uint32_t objects[2] = {1U << 26 | (5000U / 50U) << 10 | 300U, (9000U / 50U) << 10 | 300U};
        pd_transmit(pd, PdDataSinkCap, objects, 2);
        break;
    }
    default:
        KIVO_LOG_W(TAG, "Unsupported control msg %u", pd_header_type(header));
        pd_transmit(pd, PdCtrlNotSupported, nullptr, 0);
        break;
    }
}

void pd_handle_rx(PowerUsbPd* pd, const PdEvent* event) {
    PdMessage message;
    switch(power_usb_pd_parse_message(event->rx.data, event->rx.size, &message)) {
    case PdMessageKindInvalid:
        KIVO_LOG_W(TAG, "Rx error");
        return;
    case PdMessageKindExtended:
        KIVO_LOG_W(TAG, "Unsupported ext msg %u", message.type);
        pd_transmit(pd, PdCtrlNotSupported, nullptr, 0);
        return;
    case PdMessageKindControl:
        pd_handle_control(pd, message.header);
        return;
    case PdMessageKindData:
        break;
    }
    if(message.type != PdDataSourceCap) {
        KIVO_LOG_W(TAG, "Unsupported data msg %u", message.type);
        pd_transmit(pd, PdCtrlNotSupported, nullptr, 0);
        return;
    }
    kivo_mutex_acquire(pd->mutex, KivoWaitForever);
    power_usb_pd_parse_capabilities(&pd->info, message.objects, message.count);
    bool valid = pd->info.cap_number > 0;
    kivo_mutex_release(pd->mutex);
    // Every usable capability list is answered with a 5 V request at full current. Higher voltages
    // come only from later power_usb_pd_request calls.
    if(valid) {
        PdEvent request = {};
        request.id = PdEventIdRequest;
        request.request.voltage = pd_default_voltage;
        request.request.current = 0;
        pd_post(pd, &request);
    }
}

} // namespace

// Clears the output first, so its fields are defined for every result. Extended messages return
// before the length check with objects left at zero. A data message with two objects needs at
// least 2 + 2 * 4 = 10 bytes; the 3-bit count cannot exceed the seven slots in objects.
PdMessageKind power_usb_pd_parse_message(const uint8_t* data, size_t size, PdMessage* message) {
    *message = {};
    if(size < 2) return PdMessageKindInvalid;
    message->header = static_cast<uint16_t>(data[0] | data[1] << 8);
    message->type = static_cast<uint8_t>(pd_header_type(message->header));
    message->count = pd_header_count(message->header);
    if(pd_header_extended(message->header)) return PdMessageKindExtended;
    if(message->count == 0) return PdMessageKindControl;
    if(size < 2U + message->count * 4U) return PdMessageKindInvalid;
    for(uint8_t i = 0; i < message->count; i++) {
        const uint8_t* o = data + 2 + i * 4;
        message->objects[i] = static_cast<uint32_t>(o[0] | o[1] << 8 | o[2] << 16 | static_cast<uint32_t>(o[3]) << 24);
    }
    return PdMessageKindData;
}

// Replaces the old list completely. The caller must hold the mutex when info is the shared one.
void power_usb_pd_parse_capabilities(PowerPdInfo* info, const uint32_t* objects, size_t count) {
    info->cap_number = 0;
    memset(info->cap, 0, sizeof(info->cap));
    if(count > POWER_PD_CAP_MAX) count = POWER_PD_CAP_MAX;
    for(size_t i = 0; i < count; i++) {
        uint32_t object = objects[i];
        uint32_t kind = object >> 30;
        PowerPdCap cap = {};
        // The source numbers its objects from 1 and counts the ones skipped below too, so the
        // position has to be kept from the original list.
        cap.pdo_id = static_cast<uint8_t>(i + 1);
        if(kind == 0) {
            // Voltage is in 50 mV units and current in 10 mA units: 0x0001912C holds 100 and 300,
            // which is 5000 mV and 3000 mA. Larger currents are capped at 3000.
            uint32_t voltage = ((object >> 10) & 0x3FF) * 50U;
            uint32_t current_field = object & 0x3FF;
            cap.voltage_min = cap.voltage_max = static_cast<uint16_t>(voltage);
            cap.current_max = static_cast<uint16_t>(current_field > 300 ? 3000 : current_field * 10U);
            cap.is_fixed = true;
        } else if(kind == 3 && ((object >> 28) & 3) == 0) {
            // Here voltages are in 100 mV units and current in 50 mA units, so a field of 60 is
            // exactly the 3000 mA cap.
            uint32_t current_field = object & 0x7F;
            cap.voltage_min = static_cast<uint16_t>(((object >> 8) & 0xFF) * 100U);
            cap.voltage_max = static_cast<uint16_t>(((object >> 17) & 0xFF) * 100U);
            cap.current_max = static_cast<uint16_t>(current_field > 60 ? 3000 : current_field * 50U);
            cap.is_fixed = false;
        } else {
            continue; // other supplies keep their position but are not offered
        }
        info->cap[info->cap_number++] = cap;
    }
}

// With a fixed 9000 mV entry and a PPS range of 3300 to 11000 mV, 9000 picks the fixed one and
// 8000 the PPS one. The result points into info, so it is valid only while the list is unchanged.
const PowerPdCap* power_usb_pd_select(const PowerPdInfo* info, uint16_t millivolts, uint16_t milliamps) {
    const PowerPdCap* fixed = nullptr;
    const PowerPdCap* pps = nullptr;
    for(uint8_t i = 0; i < info->cap_number && i < POWER_PD_CAP_MAX; i++) {
        const PowerPdCap* cap = &info->cap[i];
        bool enough = milliamps == 0 || cap->current_max >= milliamps;
        if(!enough) continue;
        if(cap->is_fixed && cap->voltage_max == millivolts) fixed = cap;
        if(!cap->is_fixed && cap->voltage_min <= millivolts && millivolts <= cap->voltage_max) pps = cap;
    }
    return fixed ? fixed : pps;
}

void power_usb_pd_handle_event(PowerUsbPd* pd, const PdEvent* event) {
    switch(event->id) {
    case PdEventIdCcChange:
    case PdEventIdCcPoll:
        pd_cc_update(pd, event->cc.cc1, event->cc.cc2);
        break;
    case PdEventIdRxDone:
        // Also discards messages that were still queued when passive mode began.
        if(pd->started && !pd->passive) pd_handle_rx(pd, event);
        break;
    case PdEventIdRxError:
        KIVO_LOG_W(TAG, "Rx error");
        break;
    case PdEventIdHrst: {
        KIVO_LOG_W(TAG, "HRST");
        pd_reset_negotiation(pd);
        // A hard reset restarts message numbering on both sides.
        pd->tx_id = 0;
        pd_clear_capabilities(pd);
        pd->hard_resets++;
        if(pd->hard_resets > pd_hard_reset_limit) {
            KIVO_LOG_W(TAG, "Fallback to passive mode");
            pd->passive = true;
            pd_arm_reception(pd);
            uint8_t line = pd_active_line(pd);
            uint16_t current = pd_cc_current(line ? pd->cc_levels[line - 1] : 0);
            // Tells the owner to go by the current advertised on the CC line, since no contract
            // will follow.
            pd_report(pd, pd_default_voltage, current);
        }
        break;
    }
    case PdEventIdStart:
        pd->started = true;
        pd_arm_reception(pd);
        break;
    case PdEventIdRequest:
        pd_send_request(pd, event->request.voltage, event->request.current, false);
        break;
    case PdEventIdPpsKeepAlive:
        pd_send_request(pd, pd->requested_voltage, pd->requested_current, true);
        break;
    }
}

// The callback must be ready to run as soon as the loop does. The first CC event is queued rather
// than handled here, so the callback does not fire before the caller has the returned pointer.
PowerUsbPd* power_usb_pd_alloc(KivoEventLoop* loop, PowerUsbPdCallback callback, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(kivo_malloc(sizeof(PowerUsbPd)));
    pd->loop = loop;
    pd->callback = callback;
    pd->context = context;
    pd->mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    pd->queue = kivo_message_queue_alloc(pd_queue_size, sizeof(PdEvent));
    pd->requested_voltage = pd_default_voltage;
    pd->info.voltage_set = pd_default_voltage;
    pd->info.passive_mode_current = pd_cc_current(0);
    kivo_event_loop_subscribe_message_queue(loop, pd->queue, KivoEventLoopEventIn, pd_queue_callback, pd);
    pd->poll_timer = kivo_event_loop_timer_alloc(loop, pd_poll_timer, KivoEventLoopTimerTypePeriodic, pd);
    pd->keep_alive_timer = kivo_event_loop_timer_alloc(loop, pd_keep_alive_timer, KivoEventLoopTimerTypeOnce, pd);
    kivo_event_loop_timer_start(pd->poll_timer, pd_cc_poll_ms);
    // Comes after the queue exists, because the interrupt handlers post to it.
    kivo_hal_ucpd_init(&pd_callbacks, pd);
    // The cable may already be in.
    PdEvent event = {};
    event.id = PdEventIdCcChange;
    kivo_hal_ucpd_get_cc(&event.cc.cc1, &event.cc.cc2);
    pd_post(pd, &event);
    return pd;
}

void power_usb_pd_free(PowerUsbPd* pd) {
    // The peripheral is shut down first, since its interrupt handlers use the queue and pd, which
    // are freed below.
    kivo_hal_ucpd_deinit();
    kivo_event_loop_timer_free(pd->poll_timer);
    kivo_event_loop_timer_free(pd->keep_alive_timer);
    kivo_event_loop_unsubscribe(pd->loop, pd->queue);
    kivo_message_queue_free(pd->queue);
    kivo_mutex_free(pd->mutex);
    kivo_free(pd);
}

void power_usb_pd_start(PowerUsbPd* pd) {
    PdEvent event = {};
    event.id = PdEventIdStart;
    pd_post(pd, &event);
}

// Callable from other threads. True means that a capability matched at this moment, not that the
// source agreed; the outcome arrives through the callback after PS_RDY.
bool power_usb_pd_request(PowerUsbPd* pd, uint16_t millivolts, uint16_t milliamps) {
    kivo_mutex_acquire(pd->mutex, KivoWaitForever);
    bool found = power_usb_pd_select(&pd->info, millivolts, milliamps) != nullptr;
    kivo_mutex_release(pd->mutex);
    if(!found) return false;
    PdEvent event = {};
    event.id = PdEventIdRequest;
    event.request.voltage = millivolts;
    event.request.current = milliamps;
    pd_post(pd, &event);
    return true;
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerPdInfo* info) {
    kivo_mutex_acquire(pd->mutex, KivoWaitForever);
    *info = pd->info;
    kivo_mutex_release(pd->mutex);
}
