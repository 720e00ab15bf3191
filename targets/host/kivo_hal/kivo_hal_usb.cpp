/* The USB device port of the simulated board. The bus and the computer are
 * simulated below the network class: a plugged cable is enumerated through the
 * firmware's descriptor callbacks on the device stack's task, and frames pass
 * to and from a backend (sim_usb.h). */
#include "kivo_hal_usb.h"
#include "sim_usb.h"

#include <core/check.h>
#include <core/semaphore.h>

#include <cstring>
#include <deque>
#include <mutex>

namespace {

// Plays the cable and the computer for the firmware's USB network device, with the whole state in
// one Port under its mutex. Calls from either side change that state and release a semaphore;
// kivo_hal_usb_task() then enumerates the device or hands queued frames to the receiver, one at a
// time until each is renewed. Frames the other way go straight to the computer's sink on the
// sender's thread. Firmware callbacks, the logger and the sink are copied under the mutex and
// called without it, because they may call back into this port. kivo_hal_usb_init() has to come
// before the task runs.
constexpr size_t QueueLimit = 64;       // frames from the computer not yet read
constexpr size_t TransmitLimit = 2048;  // the class's transmit buffer

struct Port {
    std::mutex mutex;
    bool plugged = true;
    bool suspended = false;
    bool initialised = false;
    bool mounted = false;
    bool enumerate = false;
    bool receiving = false; // a frame is with the firmware until renewed
    KivoHalUsbDeviceCallbacks callbacks = {};
    KivoHalUsbNetReceiver receiver = nullptr;
    void* receiver_context = nullptr;
    KivoHalUsbLogger logger = nullptr;
    void* logger_context = nullptr;
    KivoSemaphore* wake = nullptr;
    std::deque<std::vector<uint8_t>> frames;
    sim::usb::FrameSink computer;
    sim::usb::Enumeration enumeration;
    sim::usb::Counters counters;
};

Port& port() {
    static Port instance;
    return instance;
}

void wake(Port& p) {
    if(p.wake) kivo_semaphore_release(p.wake);
}

// Takes the mutex itself, so callers must have released it first.
void log(Port& p, const char* text) {
    KivoHalUsbLogger logger;
    void* context;
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        logger = p.logger;
        context = p.logger_context;
    }
    if(logger) logger(text, context);
}

void reset_locked(Port& p);

std::vector<uint8_t> copy(const uint8_t* data, size_t size) {
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

// Skips the two-byte descriptor header and keeps the low byte of each UTF-16 unit, which is enough
// for ASCII. The bytes 6, 3, 'H', 0, 'i', 0 give "Hi"; an odd byte at the end is ignored.
std::string utf16_text(const uint8_t* data, size_t size) {
    std::string text;
    for(size_t i = 2; i + 1 < size; i += 2) text.push_back(static_cast<char>(data[i]));
    return text;
}

/* What a computer does after a bus reset: read the descriptors, the strings,
 * the BOS and the WebUSB URL, then configure. */
void enumerate(Port& p) {
    KivoHalUsbDeviceCallbacks cb;
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        cb = p.callbacks;
    }
    sim::usb::Enumeration e;
    size_t size = 0;
    const uint8_t* data = cb.device_descriptor ? cb.device_descriptor(cb.context, &size) : nullptr;
    e.device = copy(data, size);
    data = cb.configuration_descriptor ? cb.configuration_descriptor(cb.context, true, false, &size) : nullptr;
    e.configuration = copy(data, size);
    for(uint8_t index = 1; index <= 5 && cb.string_descriptor; index++) {
        data = cb.string_descriptor(cb.context, index, 0x0409, &size);
        // A missing string is kept as an empty one, so position 0 in the list stays index 1 of the
        // device.
        e.strings.push_back(data ? utf16_text(data, size) : std::string());
    }
    data = cb.bos_descriptor ? cb.bos_descriptor(cb.context, &size) : nullptr;
    e.bos = copy(data, size);
    if(cb.vendor_control) {
        KivoHalUsbSetup setup = {0xC0, 1, 1, 2, 255};
        const uint8_t* url = nullptr;
        size_t url_size = 0;
        if(cb.vendor_control(cb.context, KivoHalUsbControlStageSetup, &setup, &url, &url_size) && url &&
           url_size >= 3) {
            e.url = (url[2] == 0 ? "http://" : "https://") + std::string(url + 3, url + url_size);
            cb.vendor_control(cb.context, KivoHalUsbControlStageAck, &setup, &url, &url_size);
        }
    }
    // The device and configuration descriptors decide whether the device counts as configured;
    // strings, BOS and URL are optional.
    bool configured = !e.device.empty() && !e.configuration.empty();
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        p.enumeration = e;
        // The cable may have gone while the descriptors were read.
        p.mounted = configured && p.plugged && !p.suspended;
    }
    log(p, configured ? "Device mounted" : "Enumeration failed");
}

} // namespace

extern "C" {

void kivo_hal_usb_get_mac_address(uint8_t mac[KIVO_HAL_USB_MAC_SIZE]) {
    // Locally administered, fixed for the simulated board.
    static constexpr uint8_t address[KIVO_HAL_USB_MAC_SIZE] = {0x02, 0x50, 0x4C, 0x55, 0x4D, 0x4F};
    memcpy(mac, address, sizeof(address));
}

void kivo_hal_uid_get(uint8_t uid[KIVO_HAL_UID_SIZE]) {
    static constexpr uint8_t id[KIVO_HAL_UID_SIZE] = {
        0x00, 0x3A, 0x00, 0x21, 0x51, 0x4B, 0x50, 0x11, 0x20, 0x36, 0x37, 0x38};
    memcpy(uid, id, sizeof(id));
}

// The callback table is copied, so the caller's struct may go away, but the context in it must
// stay valid. A second init without a reset in between fails the check. With the cable out or the
// bus suspended, enumeration waits until that changes.
void kivo_hal_usb_init(uint8_t usb_port, const KivoHalUsbDeviceCallbacks* callbacks) {
    kivo_check(usb_port == 0 && callbacks);
    Port& p = port();
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        kivo_check(!p.initialised);
        p.callbacks = *callbacks;
        if(!p.wake) p.wake = kivo_semaphore_alloc(1, 0);
        p.initialised = true;
        p.enumerate = p.plugged && !p.suspended;
    }
    wake(p);
}

void kivo_hal_usb_install_interrupt(void) {
    // The simulated bus raises no interrupts: its events reach the task directly.
}

// Blocks for one wake, then works until nothing is left and returns, so it is meant to be called
// again and again. One wake can cover several events, and a wake with no work behind it just
// returns.
void kivo_hal_usb_task(void) {
    Port& p = port();
    kivo_check(p.wake);
    kivo_semaphore_acquire(p.wake, KivoWaitForever);
    for(;;) {
        bool do_enumerate = false;
        std::vector<uint8_t> frame;
        KivoHalUsbNetReceiver receiver = nullptr;
        void* context = nullptr;
        {
            std::lock_guard<std::mutex> guard(p.mutex);
            // Enumeration goes before frames, so a newly plugged device is configured before the
            // receiver gets more traffic.
            if(p.enumerate) {
                p.enumerate = false;
                do_enumerate = true;
            } else if(!p.receiving && p.receiver && !p.frames.empty()) {
                frame = std::move(p.frames.front());
                p.frames.pop_front();
                p.receiving = true;
                receiver = p.receiver;
                context = p.receiver_context;
            } else {
                return;
            }
        }
        if(do_enumerate) {
            enumerate(p);
        } else {
            // The frame lives until the end of this pass, so the receiver must copy what it wants
            // to keep. If it renews before returning, the next pass can deliver the following
            // frame at once.
            receiver(frame.data(), frame.size(), context);
        }
    }
}

bool kivo_hal_usb_is_mounted(void) {
    Port& p = port();
    std::lock_guard<std::mutex> guard(p.mutex);
    return p.mounted;
}

bool kivo_hal_usb_is_suspended(void) {
    Port& p = port();
    std::lock_guard<std::mutex> guard(p.mutex);
    return p.suspended;
}

void kivo_hal_usb_net_set_receiver(KivoHalUsbNetReceiver receiver, void* context) {
    Port& p = port();
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        p.receiver = receiver;
        p.receiver_context = context;
    }
    // Frames may have been queued before there was a receiver; the wake lets the task deliver them
    // now.
    wake(p);
}

void kivo_hal_usb_net_receive_renew(void) {
    Port& p = port();
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        p.receiving = false;
    }
    wake(p);
}

bool kivo_hal_usb_net_can_xmit(size_t size) {
    Port& p = port();
    std::lock_guard<std::mutex> guard(p.mutex);
    return p.mounted && !p.suspended && size <= TransmitLimit;
}

// Asking for more than TransmitLimit fails the check, while a frame for an unmounted or suspended
// device is dropped silently. copy_frame has been called by then in both mounted and unmounted
// states.
void kivo_hal_usb_net_xmit(size_t size, KivoHalUsbNetCopy copy_frame, void* context) {
    kivo_check(copy_frame && size <= TransmitLimit);
    Port& p = port();
    std::vector<uint8_t> frame(size);
    copy_frame(frame.data(), size, context);
    sim::usb::FrameSink sink;
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        if(!p.mounted || p.suspended) return;
        sink = p.computer;
        if(sink) p.counters.to_computer++;
    }
    // Called without the mutex, so the sink can answer at once through deliver().
    if(sink) sink(frame.data(), frame.size());
}

void kivo_hal_usb_set_logger(KivoHalUsbLogger logger, void* context) {
    Port& p = port();
    std::lock_guard<std::mutex> guard(p.mutex);
    p.logger = logger;
    p.logger_context = context;
}

} // extern "C"

namespace sim::usb {

void set_computer(FrameSink sink) {
    Port& p = port();
    std::lock_guard<std::mutex> guard(p.mutex);
    p.computer = std::move(sink);
}

// Frames are accepted even before a receiver is set. With 64 unread frames in the queue the next
// one is dropped and counted, as is an empty frame or one sent while unmounted or suspended.
void deliver(const uint8_t* frame, size_t size) {
    Port& p = port();
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        if(!p.mounted || p.suspended || size == 0 || p.frames.size() >= QueueLimit) {
            p.counters.dropped_to_device++;
            return;
        }
        p.frames.emplace_back(frame, frame + size);
        p.counters.to_device++;
    }
    wake(p);
}

// Setting the current state again does nothing, not even a log line. Unplugging discards unread
// frames but leaves the receiving flag, so a frame still with the firmware has to be renewed
// before another is delivered.
void set_plugged(bool plugged) {
    Port& p = port();
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        if(p.plugged == plugged) return;
        p.plugged = plugged;
        if(!plugged) {
            p.mounted = false;
            p.frames.clear();
        } else if(p.initialised && !p.suspended) {
            p.enumerate = true;
        }
    }
    log(p, plugged ? "Bus reset" : "Device unmounted");
    wake(p);
}

void set_suspended(bool suspended) {
    Port& p = port();
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        if(p.suspended == suspended) return;
        p.suspended = suspended;
        if(suspended) {
            // Suspending keeps the device mounted, so a resume normally needs no new enumeration.
            // One is requested if the cable was plugged in or the port initialised during the
            // suspension.
            p.frames.clear();
        } else if(p.plugged && p.initialised && !p.mounted) {
            p.enumerate = true;
        }
    }
    log(p, suspended ? "Bus suspended" : "Bus resumed");
    wake(p);
}

bool is_plugged() {
    Port& p = port();
    std::lock_guard<std::mutex> guard(p.mutex);
    return p.plugged;
}

bool is_suspended() {
    Port& p = port();
    std::lock_guard<std::mutex> guard(p.mutex);
    return p.suspended;
}

Enumeration last_enumeration() {
    Port& p = port();
    std::lock_guard<std::mutex> guard(p.mutex);
    return p.enumeration;
}

Counters counters() {
    Port& p = port();
    std::lock_guard<std::mutex> guard(p.mutex);
    return p.counters;
}

void reset() {
    Port& p = port();
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        reset_locked(p);
    }
    // A task waiting for work returns, so that its caller sees the reset.
    wake(p);
}

} // namespace sim::usb

namespace {

// The caller must hold the mutex. The wake semaphore is kept, because a task may be blocked on it
// and the next kivo_hal_usb_init() uses it again.
void reset_locked(Port& p) {
    p.plugged = true;
    p.suspended = false;
    p.initialised = false;
    p.mounted = false;
    p.enumerate = false;
    p.receiving = false;
    p.callbacks = {};
    p.receiver = nullptr;
    p.receiver_context = nullptr;
    p.logger = nullptr;
    p.frames.clear();
    p.computer = nullptr;
    p.enumeration = {};
    p.counters = {};
}

} // namespace
