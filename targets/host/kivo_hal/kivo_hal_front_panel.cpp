/* The front panel of the simulated board over the LED matrix model. Timing
 * runs on the kernel clock: the line interrupt comes one tick after a sync
 * request (a scan cycle is 432 us) and a frame load takes 3 ticks (13 824
 * bytes at 20 MHz, two bits per clock: 2.8 ms). Nothing runs while no load
 * is pending. */
#include "kivo_hal_front_panel.h"

#include "sim_displays.h"

#include <core/check.h>
#include <port_host.h>
#include <core/log.h>
#include <core/timer.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Keeps the state of the panel's supply, data link and row scan in one shared object, and plays
// its interrupts from kernel timers or from the thread that changes the supply. A frame is
// prepared and started, but goes out only after a requested sync: the sync timer runs the line
// callback, then starts the load timer, which feeds the matrix model and runs the completion
// callback. With a sync requested at tick 100, the line callback is due at 101 and the completion
// at 104. Callbacks run with the state lock released, so they can prepare, start and request the
// next frame.
constexpr uint32_t line_irq_number = 44;
constexpr uint32_t dma_irq_number = 29;
constexpr uint32_t exti_irq_number = 25;
constexpr uint32_t sync_ticks = 1;
constexpr uint32_t load_ticks = 3;

// Where both locks are held, isr_mutex is taken first and mutex second; the reverse order could
// deadlock.
struct FrontPanel {
    std::mutex mutex;
    // Held while an interrupt callback runs: releasing a source waits for it,
    // so its owner may free what the callback uses.
    std::mutex isr_mutex;
    bool supply_initialised = false;
    bool supply_enabled = false;
    bool supply_fault = false;
    KivoHalFrontCallback supply_callback = nullptr;
    void* supply_context = nullptr;
    // A supply change while masked is dropped, not kept for later.
    bool supply_masked = false;

    bool link_ready = false;
    // Borrowed from the caller: the buffer must stay valid until the load completes or the link is
    // deinitialised.
    const uint8_t* prepared = nullptr;
    size_t prepared_size = 0;
    KivoHalFrontCallback done = nullptr;
    void* done_context = nullptr;
    // True from link_start until the load timer has fed the frame; prepare and start are refused
    // meanwhile.
    bool started = false;
    std::vector<uint8_t> at_start; // the buffer as the transfer began
    uint32_t overwritten_loads = 0;

    bool scan_ready = false;
    // Non-null while a sync request is waiting.
    KivoHalFrontCallback line = nullptr;
    void* line_context = nullptr;

    KivoTimer* sync_timer = nullptr;
    KivoTimer* load_timer = nullptr;

    bool good() const {
        return supply_initialised && supply_enabled && !supply_fault;
    }
};

FrontPanel& panel() {
    static FrontPanel* instance = new FrontPanel; // outlives every thread that may still call in
    return *instance;
}

/* Under isr_mutex. */
void run_isr(const char* name, uint32_t number, KivoHalFrontCallback callback, void* context) {
    // The caller must have released the state mutex, because callbacks may call functions here
    // that lock it. A callback must not call a function that takes isr_mutex, such as the deinit,
    // mask or supply enable functions, since its own thread already holds it.
    kivo_port_isr_enter(name, number);
    callback(context);
    kivo_port_isr_exit();
}

/* Kernel timer thread: the transfer has gone out. */
void load_timer_callback(void*) {
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> isr(p.isr_mutex);
    KivoHalFrontCallback done;
    void* context;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // A deinit may slip in between the timer's expiry and this lock; the load is then dropped
        // without a completion.
        if(!p.started || !p.link_ready) return;
        // The DMA reads the buffer over the whole transfer: a write meanwhile would go out half old, half new.
        if(p.at_start.size() != p.prepared_size || memcmp(p.at_start.data(), p.prepared, p.prepared_size) != 0) {
            p.overwritten_loads++;
            KIVO_LOG_E("FrontPanel", "Buffer written during a load");
        }
        // The matrix gets the buffer as it is now, even when it was overwritten; the copy serves
        // only to detect that.
        sim::front_matrix().feed(p.prepared, p.prepared_size);
        // Cleared before the completion runs, so that callback can already prepare and start the
        // next frame.
        p.started = false;
        done = p.done;
        context = p.done_context;
    }
    if(done) run_isr("GPDMA1_CH0", dma_irq_number, done, context);
}

/* Kernel timer thread: the line interrupt after the current scan cycle. */
void sync_timer_callback(void*) {
    FrontPanel& p = panel();
    bool started;
    {
        std::lock_guard<std::mutex> isr(p.isr_mutex);
        KivoHalFrontCallback line;
        void* context;
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            if(!p.scan_ready) return;
            line = p.line;
            context = p.line_context;
            // The request is taken out before its callback runs, so the callback can request the
            // next sync without failing the check there.
            p.line = nullptr;
        }
        if(line) run_isr("TIM1_CC", line_irq_number, line, context);
        std::lock_guard<std::mutex> lock(p.mutex);
        // Read after the line callback, so a load started inside it goes out with this sync.
        started = p.started && p.link_ready;
    }
    if(started) kivo_timer_start(p.load_timer, load_ticks);
}

void ensure_timers() {
    FrontPanel& p = panel();
    if(!p.sync_timer) p.sync_timer = kivo_timer_alloc(sync_timer_callback, KivoTimerTypeOnce, nullptr);
    if(!p.load_timer) p.load_timer = kivo_timer_alloc(load_timer_callback, KivoTimerTypeOnce, nullptr);
}

/* Under the lock: the power-good level changed? Returns the callback to run. */
KivoHalFrontCallback supply_update(FrontPanel& p, bool before, void** context) {
    // The matrix follows the power state even when masked. A callback is due only on a real
    // change: a fault raised while the supply is disabled leaves good() false before and after, so
    // nothing fires.
    bool after = p.good();
    sim::front_matrix().set_powered(after);
    if(before == after || p.supply_masked || !p.supply_callback) return nullptr;
    *context = p.supply_context;
    return p.supply_callback;
}

void supply_set(bool enabled) {
    FrontPanel& p = panel();
    // Held until the callback has returned, so two supply changes cannot deliver their callbacks
    // out of order.
    std::lock_guard<std::mutex> isr(p.isr_mutex);
    std::unique_lock<std::mutex> lock(p.mutex);
    bool before = p.good();
    p.supply_enabled = enabled;
    void* context = nullptr;
    KivoHalFrontCallback callback = supply_update(p, before, &context);
    lock.unlock();
    if(callback) run_isr("EXTI", exti_irq_number, callback, context);
}

} // namespace

namespace sim {

uint32_t front_link_overwritten_loads() {
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.overwritten_loads;
}

// The callback runs on the calling thread before this returns. The fault lasts until it is cleared
// by a call with false.
void front_supply_set_fault(bool fault) {
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> isr(p.isr_mutex);
    std::unique_lock<std::mutex> lock(p.mutex);
    bool before = p.good();
    p.supply_fault = fault;
    void* context = nullptr;
    KivoHalFrontCallback callback = supply_update(p, before, &context);
    lock.unlock();
    if(callback) run_isr("EXTI", exti_irq_number, callback, context);
}

} // namespace sim

extern "C" {

void kivo_hal_front_supply_init(void) {
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.supply_initialised = true;
    p.supply_masked = false;
    p.supply_callback = nullptr;
}

void kivo_hal_front_supply_enable(void) {
    supply_set(true);
}

void kivo_hal_front_supply_disable(void) {
    supply_set(false);
}

bool kivo_hal_front_supply_read(void) {
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.good();
}

// Only later changes are reported; a supply that is already good causes no call.
void kivo_hal_front_supply_attach_interrupt(KivoHalFrontCallback callback, void* context) {
    kivo_check(callback);
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.supply_callback = callback;
    p.supply_context = context;
}

// The flag is set first, then any running callback is waited for, so none runs once this has
// returned. The state lock is released in between to keep the lock order.
void kivo_hal_front_supply_mask_interrupt(void) {
    FrontPanel& p = panel();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.supply_masked = true;
    }
    std::lock_guard<std::mutex> isr(p.isr_mutex); // one already running ends first
}

void kivo_hal_front_supply_unmask_interrupt(void) {
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.supply_masked = false;
}

void kivo_hal_front_link_init(void) {
    ensure_timers();
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.link_ready = true;
    p.started = false;
    p.prepared = nullptr;
}

// Clearing the flags first makes a timer callback that still fires return early. After the final
// wait the caller may free the buffer and the completion context. The link must have been
// initialised before, since that creates the timer stopped here.
void kivo_hal_front_link_deinit(void) {
    FrontPanel& p = panel();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.link_ready = false;
        p.started = false;
        p.prepared = nullptr;
        p.done = nullptr;
    }
    kivo_timer_stop(p.load_timer);
    std::lock_guard<std::mutex> isr(p.isr_mutex); // a completion already running ends first
}

// Feeds the matrix at once, with no timer, sync or completion, and does not keep the pointer here.
void kivo_hal_front_link_send(const uint8_t* data, size_t size) {
    kivo_check(data && size);
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    kivo_check(p.link_ready);
    sim::front_matrix().feed(data, size);
}

void kivo_hal_front_link_prepare(const uint8_t* data, size_t size, KivoHalFrontCallback done, void* context) {
    kivo_check(data && size && done);
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Replacing the buffer during a load would make the timer feed, and compare, the wrong data.
    kivo_check(p.link_ready && !p.started);
    p.prepared = data;
    p.prepared_size = size;
    p.done = done;
    p.done_context = context;
}

// Only marks the frame as started; without a sync request it does not go out. The prepared buffer
// stays set after a load, so it can be started again without another prepare.
void kivo_hal_front_link_start(void) {
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    kivo_check(p.link_ready && p.prepared && !p.started);
    p.started = true;
    // The overwrite check begins here, so a write between this call and the sync counts as well.
    p.at_start.assign(p.prepared, p.prepared + p.prepared_size);
}

void kivo_hal_front_link_write_byte(uint8_t byte) {
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    kivo_check(p.link_ready);
    sim::front_matrix().feed(&byte, 1);
}

void kivo_hal_front_scan_init(const uint8_t table[KIVO_HAL_FRONT_ROW_SLOTS]) {
    kivo_check(table);
    ensure_timers();
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.scan_ready = true;
    p.line = nullptr;
    sim::front_matrix().set_row_table(table);
}

void kivo_hal_front_scan_start(void) {
    FrontPanel& p = panel();
    std::lock_guard<std::mutex> lock(p.mutex);
    kivo_check(p.scan_ready);
    sim::front_matrix().set_scanning(true);
}

void kivo_hal_front_scan_set_table(const uint8_t table[KIVO_HAL_FRONT_ROW_SLOTS]) {
    kivo_check(table);
    sim::front_matrix().set_row_table(table);
}

void kivo_hal_front_scan_request_sync(KivoHalFrontCallback line, void* context) {
    kivo_check(line);
    FrontPanel& p = panel();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // One request at a time: a second before the line callback fires fails this check.
        kivo_check(p.scan_ready && !p.line);
        p.line = line;
        p.line_context = context;
    }
    kivo_timer_start(p.sync_timer, sync_ticks);
}

// Works like the link's deinit: the pending request is dropped, the timer stopped and a running
// callback waited for, and only then does scanning end.
void kivo_hal_front_scan_deinit(void) {
    FrontPanel& p = panel();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.scan_ready = false;
        p.line = nullptr;
    }
    kivo_timer_stop(p.sync_timer);
    std::lock_guard<std::mutex> isr(p.isr_mutex); // a line interrupt already running ends first
    sim::front_matrix().set_scanning(false);
}

} // extern "C"
