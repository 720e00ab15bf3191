/*
 * Wraps a kernel semaphore so that threads can block on it and an event loop can watch it. Acquire
 * and release change the kernel's count and then tell the link which direction may have become
 * ready: a release makes units available (In), an acquire makes room (Out). The contract lets a
 * loop reach the link and test the present level through an untyped object pointer.
 */
#include "semaphore.h"

#include "check.h"
#include "critical.h"
#include "event_loop_link_i.h"
#include "kernel.h"
#include "memmgr.h"
#include "port.h"

struct KivoSemaphore {
    KivoPortSemaphore* sem;
    KivoEventLoopLink link;
    uint32_t max_count;
};

namespace {

KivoEventLoopLink* get_link(void* object) {
    return &static_cast<KivoSemaphore*>(object)->link;
}

// With a maximum of 3 and a count of 3, In is true and Out is false; at a count of 1 both are
// true.
bool get_level(void* object, KivoEventLoopEvent event) {
    auto* sem = static_cast<KivoSemaphore*>(object);
    if(event == KivoEventLoopEventIn) return kivo_semaphore_get_count(sem) > 0;
    if(event == KivoEventLoopEventOut) return kivo_semaphore_get_count(sem) < sem->max_count;
    kivo_crash("Unsupported event");
}

} // namespace

extern "C" {

const KivoEventLoopContract kivo_semaphore_contract = {get_link, get_level};

KivoSemaphore* kivo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    kivo_check(!kivo_kernel_is_irq());
    kivo_check(max_count > 0 && initial_count <= max_count);
    auto* sem = static_cast<KivoSemaphore*>(kivo_malloc(sizeof(KivoSemaphore)));
    sem->sem = kivo_port_semaphore_create(max_count, initial_count);
    kivo_check(sem->sem);
    sem->max_count = max_count;
    return sem;
}

void kivo_semaphore_free(KivoSemaphore* sem) {
    kivo_check(sem);
    kivo_check(!kivo_kernel_is_irq());
    // An event loop still attached in either direction would keep using the link inside this
    // object.
    kivo_check(sem->link.item_in == nullptr && sem->link.item_out == nullptr);
    kivo_port_semaphore_delete(sem->sem);
    kivo_free(sem);
}

KivoStatus kivo_semaphore_acquire(KivoSemaphore* sem, uint32_t timeout) {
    kivo_check(sem);
    if(kivo_kernel_is_irq()) {
        // An interrupt cannot block, so a nonzero timeout is refused before the count is touched.
        if(timeout != 0) return KivoStatusErrorParameter;
        if(!kivo_port_semaphore_take(sem->sem, 0)) return KivoStatusErrorResource;
    } else if(!kivo_port_semaphore_take(sem->sem, timeout)) {
        return timeout == 0 ? KivoStatusErrorResource : KivoStatusErrorTimeout;
    }
    kivo_event_loop_link_notify(&sem->link, KivoEventLoopEventOut);
    return KivoStatusOk;
}

KivoStatus kivo_semaphore_release(KivoSemaphore* sem) {
    kivo_check(sem);
    // Give and notification in one critical section: a waiter woken by the
    // give may free the semaphore as soon as it runs.
    __KivoCriticalInfo info = kivo_critical_enter();
    // Fails when the count is already at its maximum; nothing changes then, so no loop is
    // notified.
    bool given = kivo_port_semaphore_give(sem->sem);
    if(given) kivo_event_loop_link_notify(&sem->link, KivoEventLoopEventIn);
    kivo_critical_exit(info);
    return given ? KivoStatusOk : KivoStatusErrorResource;
}

uint32_t kivo_semaphore_get_count(KivoSemaphore* sem) {
    kivo_check(sem);
    return kivo_port_semaphore_count(sem->sem);
}

uint32_t kivo_semaphore_get_space(KivoSemaphore* sem) {
    kivo_check(sem);
    return sem->max_count - kivo_port_semaphore_count(sem->sem);
}

} // extern "C"
