/*
 * Brings the runtime up and starts the scheduler, for good or returning to the caller; each entry
 * point first insists on thread context, interrupts unmasked and no kernel running yet.
 */
#include "kivo.h"

#include <core/port.h>

namespace {

void check_start_context() {
    kivo_check(!kivo_kernel_is_irq_or_masked());
    kivo_check(!kivo_port_in_isr() && !kivo_port_irq_masked());
    kivo_check(!kivo_kernel_is_running());
}

} // namespace

extern "C" {

void kivo_init(void) {
    check_start_context();
    kivo_port_init();
    kivo_thread_init();
    kivo_log_init();
    kivo_record_init();
}

void kivo_run(void) {
    check_start_context();
    kivo_port_scheduler_start(true);
    kivo_crash("Kernel is Dead");
}

void kivo_run_detached(void) {
    check_start_context();
    kivo_port_scheduler_start(false);
}

} // extern "C"
