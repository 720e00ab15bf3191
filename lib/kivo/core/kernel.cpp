#include "kernel.h"

#include "check.h"
#include "critical.h"
#include "port.h"

extern "C" {

uint32_t kivo_get_tick(void) {
    return kivo_port_tick();
}

uint32_t kivo_kernel_get_tick_frequency(void) {
    return 1000;
}

uint32_t kivo_ms_to_ticks(uint32_t ms) {
    return ms;
}

bool kivo_kernel_is_irq(void) {
    return kivo_port_in_isr();
}

bool kivo_kernel_is_irq_or_masked(void) {
    return kivo_port_in_isr() || (kivo_port_irq_masked() && kivo_port_scheduler_running());
}

bool kivo_kernel_is_running(void) {
    return kivo_port_scheduler_running();
}

void kivo_delay_tick(uint32_t ticks) {
    kivo_check(!kivo_kernel_is_irq_or_masked());
    kivo_port_task_delay(ticks);
}

void kivo_delay_ms(uint32_t ms) {
    if(kivo_kernel_is_irq_or_masked() || !kivo_kernel_is_running()) {
        // No scheduler to sleep on: spin.
        if(ms) kivo_port_spin_us(ms * 1000u);
        return;
    }
    if(ms == 0) {
        kivo_port_task_delay(0);
    } else if(ms <= 0xFFFFFFFDU) {
        // One more tick so that the delay is never shorter than asked.
        kivo_port_task_delay(ms + 1);
    } else {
        kivo_port_task_delay(ms);
    }
}

void kivo_delay_us(uint32_t us) {
    kivo_port_spin_us(us);
}

__KivoCriticalInfo kivo_critical_enter(void) {
    __KivoCriticalInfo info = {};
    info.kernel_running = kivo_port_scheduler_running();
    info.from_isr = kivo_port_in_isr() || kivo_port_irq_masked();
    info.isrm = kivo_port_irq_masked() ? 1u : 0u;
    // On the host one recursive kernel lock stands for all three forms:
    // masking from an interrupt, the kernel's critical section, and
    // disabling interrupts before the scheduler runs.
    kivo_port_critical_enter();
    return info;
}

void kivo_critical_exit(__KivoCriticalInfo info) {
    (void)info;
    kivo_port_critical_exit();
}

} // extern "C"
