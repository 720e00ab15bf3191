/*
 * Wraps the port's software timers in a heap record that holds the user's callback and context.
 * Start and stop only pass requests on to the port, and each expiry comes back through the
 * trampoline on the timer thread. Freeing requests the delete, then queues a marker behind it and
 * blocks until the marker has run, and only then releases the record.
 */
#include "timer.h"

#include "check.h"
#include "event_flag.h"
#include "kernel.h"
#include "memmgr.h"
#include "port.h"

struct KivoTimer {
    KivoPortTimer* timer;
    KivoTimerCallback cb_func;
    void* cb_context;
};

namespace {

void timer_trampoline(KivoPortTimer* port_timer, void* context) {
    (void)port_timer;
    auto* timer = static_cast<KivoTimer*>(context);
    timer->cb_func(timer->cb_context);
}

/* Runs in the timer thread after every command and callback queued before it. */
void flush_marker(void* arg, uint32_t bits) {
    kivo_event_flag_set(static_cast<KivoEventFlag*>(arg), bits);
}

} // namespace

extern "C" {

KivoTimer* kivo_timer_alloc(KivoTimerCallback callback, KivoTimerType type, void* context) {
    kivo_check(!kivo_kernel_is_irq_or_masked());
    kivo_check(callback);
    kivo_check(type == KivoTimerTypeOnce || type == KivoTimerTypePeriodic);
    auto* timer = static_cast<KivoTimer*>(kivo_malloc(sizeof(KivoTimer)));
    timer->cb_func = callback;
    timer->cb_context = context;
    // The record is its own port context, which is how timer_trampoline finds the user's callback.
    timer->timer = kivo_port_timer_create(type == KivoTimerTypePeriodic, timer_trampoline, timer);
    kivo_check(timer->timer);
    return timer;
}

void kivo_timer_free(KivoTimer* timer) {
    kivo_check(timer);
    kivo_check(!kivo_kernel_is_irq_or_masked());
    // The flush below waits for the timer thread: from there it never ends.
    if(kivo_port_task_current_or_null() == kivo_port_timer_task())
        kivo_crash("kivo_timer_free from a timer callback");
    kivo_check(kivo_port_timer_delete(timer->timer));
    KivoEventFlag* flag = kivo_event_flag_alloc();
    // The marker must be queued after the delete: the timer thread works in order, so once the
    // flag is set no callback can still be reading the record.
    kivo_check(kivo_port_timer_pend_function(flush_marker, flag, 1));
    kivo_event_flag_wait(flag, 1, KivoFlagWaitAny, KivoWaitForever);
    kivo_event_flag_free(flag);
    kivo_free(timer);
}

KivoStatus kivo_timer_start(KivoTimer* timer, uint32_t ticks) {
    kivo_check(timer);
    kivo_check(!kivo_kernel_is_irq_or_masked());
    kivo_check(ticks != KivoWaitForever);
    return kivo_port_timer_start(timer->timer, ticks) ? KivoStatusOk : KivoStatusErrorResource;
}

KivoStatus kivo_timer_stop(KivoTimer* timer) {
    kivo_check(timer);
    kivo_check(!kivo_kernel_is_irq_or_masked());
    // Success means the request was accepted; a callback already under way on the timer thread may
    // still finish afterwards.
    kivo_check(kivo_port_timer_stop(timer->timer));
    return KivoStatusOk;
}

bool kivo_timer_is_running(KivoTimer* timer) {
    kivo_check(timer);
    return kivo_port_timer_is_active(timer->timer);
}

} // extern "C"
