/* The USB-C source on the simulated cable and the board's Type-C/PD port. */
#include "sim_usb_pd.h"

#include "kivo_hal_ucpd.h"
#include "sim_charger.h"

#include <port_host.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Plays the power source at the far end of a USB-C cable, together with the port functions that
// the firmware calls. A message from the sink goes through kivo_hal_ucpd_transmit into an inbox, a
// worker thread takes it out, and the answers reach the sink as callbacks in simulated interrupt
// context. Contract, message ids and VBUS values belong to one shared Source behind its mutex,
// which is released while a callback runs. The sink has to call kivo_hal_ucpd_init and then
// kivo_hal_ucpd_rx_enable with the plug's CC line before an offer can reach it.
constexpr uint8_t pd_ctrl_goodcrc = 1;
constexpr uint8_t pd_ctrl_accept = 3;
constexpr uint8_t pd_ctrl_reject = 4;
constexpr uint8_t pd_ctrl_ps_rdy = 6;
constexpr uint8_t pd_ctrl_get_sink_cap = 8;
constexpr uint8_t pd_ctrl_get_source_cap_extended = 17; // one the sink does not support
constexpr uint8_t pd_ctrl_not_supported = 16;
constexpr uint8_t pd_data_source_cap = 1;
constexpr uint8_t pd_data_request = 2;
constexpr uint8_t pd_data_sink_cap = 4;
constexpr auto caps_interval = 300ms;
constexpr auto vbus_transition = 30ms;
constexpr uint32_t ucpd_irq_number = 106;

// Values stand in the order of UsbSourceProfile: name, CC level, PD, hard resets, PDOs, CC line.
// Fixed entries repeat their voltage as minimum and maximum, which lets handle() use one range
// check for both kinds.
const UsbSourceProfile profiles[] = {
    {"5v", 3, true, false, {{true, 5000, 5000, 3000}}},
    {"9v", 3, true, false, {{true, 5000, 5000, 3000}, {true, 9000, 9000, 3000}, {true, 15000, 15000, 2000}}},
    {"pps", 3, true, false, {{true, 5000, 5000, 3000}, {true, 9000, 9000, 3000}, {false, 3300, 11000, 3000}}},
    {"legacy", 1, false, false, {}},
    {"hrst", 3, true, true, {{true, 5000, 5000, 3000}, {true, 9000, 9000, 3000}}},
    {"9v-cc2", 3, true, false, {{true, 5000, 5000, 3000}, {true, 9000, 9000, 3000}}, 2},
};

// An offer with three objects and id 0 gives 1 | 0x20 | 0x80 | 0x100 | 0x3000 = 0x31A1.
uint16_t header(uint8_t type, uint8_t count, uint8_t id) {
    // Source, DFP, revision 3.0.
    return static_cast<uint16_t>(type | 1 << 5 | 2 << 6 | 1 << 8 | (id & 7) << 9 | (count & 7) << 12);
}

// Lock order is fire_mutex before mutex, in fire() as in init and deinit; the other way round
// could deadlock. Callbacks run with fire_mutex held, so they must not call functions that take it
// again, such as plug, unplug, init or deinit.
class Source {
public:
    std::mutex mutex;
    std::mutex fire_mutex; // held while a callback runs, so deinit waits for it
    std::condition_variable cond;
    KivoHalUcpdCallbacks callbacks = {};
    void* context = nullptr;
    uint8_t rx_line = 0;
    bool plugged = false;
    UsbSourceProfile profile;
    uint8_t tx_id = 0;
    bool caps_acked = false;
    int contract = 0;
    uint32_t vbus_mv = 0;
    uint32_t current_ma = 0;
    uint32_t hard_resets = 0;
    uint32_t requests = 0;
    uint32_t hard_reset_next = 0;
    uint32_t goodcrc_mismatches = 0;
    uint32_t sink_caps = 0;
    uint32_t not_supported = 0;
    std::deque<uint8_t> awaiting_goodcrc; // ids of our messages not yet acknowledged, oldest first
    uint64_t generation = 0; // bumps on plug and unplug: stale work is dropped
    std::deque<std::vector<uint8_t>> inbox;
    Clock::time_point next_caps;
    std::thread worker;

    Source() {
        worker = std::thread([this] { run(); });
        worker.detach();
    }

    static uint32_t cc_current(uint8_t level) {
        return level == 3 ? 3000 : level == 2 ? 1500 : 500;
    }

    void fire(const std::function<void(const KivoHalUcpdCallbacks&, void*)>& call) {
        std::lock_guard<std::mutex> firing(fire_mutex);
        KivoHalUcpdCallbacks copy;
        void* ctx;
        {
            // The copy lets the callback run without the mutex, so it may call
            // kivo_hal_ucpd_transmit or kivo_hal_ucpd_get_cc, which lock it themselves.
            std::lock_guard<std::mutex> guard(mutex);
            copy = callbacks;
            ctx = context;
        }
        kivo_port_isr_enter("UCPD1", ucpd_irq_number);
        call(copy, ctx);
        kivo_port_isr_exit();
    }

    void set_vbus(uint32_t mv, uint32_t ma) {
        vbus_mv = mv;
        current_ma = ma;
        charger_chip().set_vbus(mv, ma);
    }

    /* Under the lock; sends unlocked. False when the sink does not listen.
     * A GoodCRC carries the id of the message it acknowledges and uses none
     * of ours; every other message takes the next id and awaits its GoodCRC. */
    bool deliver(std::unique_lock<std::mutex>& lock, uint8_t type, const std::vector<uint32_t>& objects, int goodcrc_id = -1) {
        if(!plugged || rx_line != profile.cc_line || !callbacks.rx_done) return false;
        std::vector<uint8_t> message;
        uint8_t id = tx_id;
        if(goodcrc_id >= 0) {
            id = static_cast<uint8_t>(goodcrc_id);
        } else {
            // Recorded before the callback runs, because the sink may acknowledge from inside it.
            // After id 7 the next is 0.
            awaiting_goodcrc.push_back(tx_id);
            tx_id = (tx_id + 1) & 7;
        }
        uint16_t h = header(type, static_cast<uint8_t>(objects.size()), id);
        message.push_back(h & 0xFF);
        message.push_back(h >> 8);
        for(uint32_t object : objects) {
            for(int i = 0; i < 4; i++) message.push_back(static_cast<uint8_t>(object >> (8 * i)));
        }
        lock.unlock();
        fire([&](const KivoHalUcpdCallbacks& c, void* ctx) {
            if(c.rx_done) c.rx_done(message.data(), message.size(), ctx);
        });
        // The state may have changed while unlocked, for instance by an unplug.
        lock.lock();
        return true;
    }

    // Fixed 9000 mV at 3000 mA becomes 180 << 10 | 300 = 0x2D12C, in units of 50 mV and 10 mA. The
    // PPS range 3300 to 11000 mV at 3000 mA becomes 3 << 30 | 110 << 17 | 33 << 8 | 60 =
    // 0xC0DC213C, in units of 100 mV and 50 mA.
    std::vector<uint32_t> pdos() const {
        std::vector<uint32_t> objects;
        for(const auto& pdo : profile.pdos) {
            if(pdo.fixed)
                objects.push_back((pdo.max_mv / 50) << 10 | std::min<uint32_t>(pdo.max_ma / 10, 1023));
            else
                objects.push_back(3U << 30 | (pdo.max_mv / 100) << 17 | (pdo.min_mv / 100) << 8 | (pdo.max_ma / 50));
        }
        return objects;
    }

    void hard_reset(std::unique_lock<std::mutex>& lock) {
        hard_resets++;
        // With contract and caps_acked cleared, run() offers the capabilities anew after
        // caps_interval.
        contract = 0;
        caps_acked = false;
        lock.unlock();
        fire([](const KivoHalUcpdCallbacks& c, void* ctx) {
            if(c.hard_reset) c.hard_reset(ctx);
        });
        lock.lock();
        tx_id = 0;
        awaiting_goodcrc.clear();
        set_vbus(5000, cc_current(profile.cc_level));
        next_caps = Clock::now() + caps_interval;
    }

    void handle(std::unique_lock<std::mutex>& lock, const std::vector<uint8_t>& message) {
        if(message.size() < 2) return;
        uint16_t h = static_cast<uint16_t>(message[0] | message[1] << 8);
        uint8_t type = h & 0x1F;
        uint8_t count = (h >> 12) & 7;
        uint8_t id = (h >> 9) & 7;
        // Control and data messages share type numbers, so the object count must be tested too:
        // type 4 is a Reject without objects and a Sink_Capabilities with some.
        if(count == 0 && type == pd_ctrl_goodcrc) {
            if(awaiting_goodcrc.empty() || awaiting_goodcrc.front() != id) {
                goodcrc_mismatches++;
            } else {
                awaiting_goodcrc.pop_front();
            }
            caps_acked = true;
            return;
        }
        deliver(lock, pd_ctrl_goodcrc, {}, id);
        if(count == 0) {
            if(type == pd_ctrl_not_supported) not_supported++;
            return;
        }
        if(type == pd_data_sink_cap) {
            sink_caps++;
            return;
        }
        if(type != pd_data_request || message.size() < 6) return;
        uint32_t rdo = static_cast<uint32_t>(message[2] | message[3] << 8 | message[4] << 16 | message[5] << 24);
        requests++;
        if(profile.hard_resets || hard_reset_next) {
            if(hard_reset_next) hard_reset_next--;
            hard_reset(lock);
            return;
        }
        // The top four bits name the offered entry, counted from 1, so 2 picks pdos[1]; 0 and
        // numbers past the list are rejected.
        size_t position = rdo >> 28;
        if(position == 0 || position > profile.pdos.size()) {
            deliver(lock, pd_ctrl_reject, {});
            return;
        }
        const UsbSourcePdo& pdo = profile.pdos[position - 1];
        uint32_t mv;
        uint32_t ma;
        if(pdo.fixed) {
            mv = pdo.max_mv;
            ma = ((rdo >> 10) & 0x3FF) * 10;
        } else {
            // Units of 20 mV and 50 mA: fields 450 and 40 ask for 9000 mV at 2000 mA.
            mv = ((rdo >> 9) & 0xFFF) * 20;
            ma = (rdo & 0x7F) * 50;
        }
        if(ma > pdo.max_ma || mv < pdo.min_mv || mv > pdo.max_mv) {
            deliver(lock, pd_ctrl_reject, {});
            return;
        }
        deliver(lock, pd_ctrl_accept, {});
        // A plug or unplug during the unlocked wait bumps the generation; without the check the
        // old contract's voltage would land on a new source or an empty port.
        uint64_t gen = generation;
        lock.unlock();
        std::this_thread::sleep_for(vbus_transition);
        lock.lock();
        if(gen != generation) return;
        contract = static_cast<int>(position);
        set_vbus(mv, ma);
        // The worker has been busy here since the Accept, so the GoodCRC for that may still wait
        // in the inbox. Two ids can then be outstanding, which is why awaiting_goodcrc is a queue.
        deliver(lock, pd_ctrl_ps_rdy, {});
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for(;;) {
            // The timeout lets the loop look at next_caps even with an empty inbox; a plug sends
            // no notification.
            cond.wait_for(lock, 20ms, [this] { return !inbox.empty(); });
            while(!inbox.empty()) {
                auto message = std::move(inbox.front());
                inbox.pop_front();
                handle(lock, message);
            }
            if(plugged && profile.pd && !caps_acked && contract == 0 && Clock::now() >= next_caps) {
                next_caps = Clock::now() + caps_interval;
                tx_id = 0;
                awaiting_goodcrc.clear(); // a fresh start: the unanswered offer is given up
                deliver(lock, pd_data_source_cap, pdos());
            }
        }
    }
};

Source& source() {
    // Kept on the heap and not freed, because the detached worker uses it until the process ends.
    static Source* instance = new Source;
    return *instance;
}

} // namespace

bool usb_source_profile(const std::string& name, UsbSourceProfile* profile) {
    for(const auto& candidate : profiles) {
        if(candidate.name == name) {
            *profile = candidate;
            return true;
        }
    }
    return false;
}

std::string usb_source_profile_names() {
    std::string names;
    for(const auto& candidate : profiles) names += (names.empty() ? "" : "|") + candidate.name;
    return names;
}

// Also replaces a source that is still plugged in. VBUS is up before cc_changed fires, and the
// inner block ends first because fire() locks the mutex itself.
void usb_source_plug(const UsbSourceProfile& profile) {
    Source& s = source();
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.generation++;
        s.plugged = true;
        s.profile = profile;
        s.contract = 0;
        s.caps_acked = false;
        s.hard_resets = 0;
        s.requests = 0;
        s.hard_reset_next = 0;
        s.goodcrc_mismatches = 0;
        s.sink_caps = 0;
        s.not_supported = 0;
        s.awaiting_goodcrc.clear();
        s.tx_id = 0;
        s.inbox.clear();
        s.next_caps = Clock::now() + caps_interval;
        s.set_vbus(5000, Source::cc_current(profile.cc_level));
    }
    s.fire([](const KivoHalUcpdCallbacks& c, void* ctx) {
        if(c.cc_changed) c.cc_changed(ctx);
    });
}

void usb_source_unplug() {
    Source& s = source();
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.generation++;
        s.plugged = false;
        s.contract = 0;
        s.inbox.clear();
        s.set_vbus(0, 0);
    }
    s.fire([](const KivoHalUcpdCallbacks& c, void* ctx) {
        if(c.cc_changed) c.cc_changed(ctx);
    });
}

UsbSourceState usb_source_state() {
    Source& s = source();
    std::lock_guard<std::mutex> guard(s.mutex);
    return {s.plugged, s.plugged ? s.profile.name : "", s.vbus_mv, s.current_ma, s.contract, s.hard_resets, s.requests,
            s.goodcrc_mismatches, s.sink_caps, s.not_supported};
}

// Sets the number without adding to what is left. A plug clears it, so call this after
// usb_source_plug.
void usb_source_hard_reset_next(uint32_t count) {
    Source& s = source();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.hard_reset_next = count;
}

// Sends from the caller's thread, so the sink's callback runs there before this returns. False
// means that no source is plugged or no sink listens on its line; the worker counts the answer
// later, in sink_caps.
bool usb_source_get_sink_cap() {
    Source& s = source();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.deliver(lock, pd_ctrl_get_sink_cap, {});
}

bool usb_source_send_unsupported() {
    Source& s = source();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.deliver(lock, pd_ctrl_get_source_cap_extended, {});
}

} // namespace sim

extern "C" {

void kivo_hal_ucpd_init(const KivoHalUcpdCallbacks* callbacks, void* context) {
    sim::Source& s = sim::source();
    std::lock_guard<std::mutex> firing(s.fire_mutex);
    std::lock_guard<std::mutex> guard(s.mutex);
    s.callbacks = *callbacks;
    s.context = context;
}

// Waits for a running callback through fire_mutex; once this returns, the old callbacks and
// context are no longer used.
void kivo_hal_ucpd_deinit(void) {
    sim::Source& s = sim::source();
    std::lock_guard<std::mutex> firing(s.fire_mutex);
    std::lock_guard<std::mutex> guard(s.mutex);
    s.callbacks = {};
    s.context = nullptr;
    s.rx_line = 0;
}

// A flipped plug shows on the second line: "9v-cc2" gives cc1 0 and cc2 3. Both read 0 when
// unplugged.
void kivo_hal_ucpd_get_cc(uint8_t* cc1, uint8_t* cc2) {
    sim::Source& s = sim::source();
    std::lock_guard<std::mutex> guard(s.mutex);
    *cc1 = s.plugged && s.profile.cc_line == 1 ? s.profile.cc_level : 0;
    *cc2 = s.plugged && s.profile.cc_line == 2 ? s.profile.cc_level : 0;
}

void kivo_hal_ucpd_rx_enable(uint8_t cc_line) {
    sim::Source& s = sim::source();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.rx_line = cc_line;
}

// Copies the bytes, so the caller may reuse its buffer on return. True means queued for the
// worker, not accepted by the source.
bool kivo_hal_ucpd_transmit(const uint8_t* data, size_t size) {
    sim::Source& s = sim::source();
    std::lock_guard<std::mutex> guard(s.mutex);
    if(!s.plugged || s.rx_line == 0) return false;
    s.inbox.emplace_back(data, data + size);
    s.cond.notify_one();
    return true;
}

} // extern "C"
