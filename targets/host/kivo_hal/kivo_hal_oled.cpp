/* The back panel of the simulated board over the OLED model. The frame
 * signal is a periodic kernel timer of 16 ticks (about 60 Hz) that runs
 * only while an interrupt is attached. */
#include "kivo_hal_oled.h"

#include "sim_displays.h"

#include <core/check.h>
#include <port_host.h>
#include <core/timer.h>

#include <mutex>

namespace {

constexpr uint32_t frame_irq_number = 26;

struct BackPanel {
    std::mutex mutex;
    std::mutex isr_mutex; // held while the frame interrupt runs
    KivoHalOledCallback callback = nullptr;
    void* context = nullptr;
    KivoTimer* timer = nullptr;
};

BackPanel& panel() {
    static BackPanel* instance = new BackPanel; // outlives every thread that may still call in
    return *instance;
}

void frame_timer_callback(void*) {
    BackPanel& p = panel();
    KivoHalOledCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        callback = p.callback;
        context = p.context;
    }
    if(!callback) return;
    std::lock_guard<std::mutex> isr(p.isr_mutex);
    {
        // Detached meanwhile: its owner may be gone.
        std::lock_guard<std::mutex> lock(p.mutex);
        if(p.callback != callback || p.context != context) return;
    }
    kivo_port_isr_enter("EXTI", frame_irq_number);
    callback(context);
    kivo_port_isr_exit();
}

} // namespace

extern "C" {

void kivo_hal_oled_init_pins(void) {
    sim::back_oled().set_powered(false);
}

void kivo_hal_oled_set_supply(bool on) {
    sim::back_oled().set_powered(on);
}

bool kivo_hal_oled_write(bool data, const uint8_t* bytes, size_t size, uint32_t timeout_ms) {
    kivo_check(bytes && size);
    (void)timeout_ms; // the model takes everything at once
    if(data)
        sim::back_oled().data(bytes, size);
    else
        sim::back_oled().command(bytes, size);
    return true;
}

void kivo_hal_oled_attach_frame_interrupt(KivoHalOledCallback callback, void* context) {
    kivo_check(callback);
    BackPanel& p = panel();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.callback = callback;
        p.context = context;
        if(!p.timer) p.timer = kivo_timer_alloc(frame_timer_callback, KivoTimerTypePeriodic, nullptr);
    }
    kivo_timer_start(p.timer, 16);
}

void kivo_hal_oled_detach_frame_interrupt(void) {
    BackPanel& p = panel();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.callback = nullptr;
        p.context = nullptr;
    }
    if(p.timer) kivo_timer_stop(p.timer);
    std::lock_guard<std::mutex> isr(p.isr_mutex); // a frame interrupt already running ends first
}

} // extern "C"
