/*
 * Joins a port mutex, which does the locking, to an event loop link: a successful acquire
 * announces the output event and a release the input event. Acquire and release return an ISR
 * error in an interrupt, whereas alloc and free treat that as a failed check.
 */
#include "mutex.h"

#include "check.h"
#include "event_loop_link.h"
#include "kernel.h"
#include "memmgr.h"
#include "port.h"

struct KivoMutex {
    KivoPortMutex* mutex;
    KivoEventLoopLink link;
};

extern "C" {

KivoMutex* kivo_mutex_alloc(KivoMutexType type) {
    kivo_check(!kivo_kernel_is_irq());
    kivo_check(type == KivoMutexTypeNormal || type == KivoMutexTypeRecursive);
    // Zeroed memory leaves the link without subscribers, which kivo_mutex_free checks for.
    auto* mutex = static_cast<KivoMutex*>(kivo_malloc(sizeof(KivoMutex)));
    mutex->mutex = kivo_port_mutex_create(type == KivoMutexTypeRecursive);
    kivo_check(mutex->mutex);
    return mutex;
}

void kivo_mutex_free(KivoMutex* mutex) {
    kivo_check(mutex);
    kivo_check(!kivo_kernel_is_irq());
    kivo_check(mutex->link.item_in == nullptr && mutex->link.item_out == nullptr);
    kivo_port_mutex_delete(mutex->mutex);
    kivo_free(mutex);
}

KivoStatus kivo_mutex_acquire(KivoMutex* mutex, uint32_t timeout) {
    kivo_check(mutex);
    if(kivo_kernel_is_irq()) return KivoStatusErrorISR;
    if(!kivo_port_mutex_take(mutex->mutex, timeout)) {
        // Separates a mutex found taken without waiting from a wait that ran out.
        return timeout == 0 ? KivoStatusErrorResource : KivoStatusErrorTimeout;
    }
    // Runs while the caller still holds the mutex.
    kivo_event_loop_link_notify(&mutex->link, KivoEventLoopEventOut);
    return KivoStatusOk;
}

KivoStatus kivo_mutex_release(KivoMutex* mutex) {
    kivo_check(mutex);
    if(kivo_kernel_is_irq()) return KivoStatusErrorISR;
    // Looked at before giving: once given, another thread may take, release
    // and free the mutex (a pipe's last side does), so it is not read after.
    bool watched = __atomic_load_n(&mutex->link.item_in, __ATOMIC_ACQUIRE) != nullptr;
    // A refused give returns before any notification.
    if(!kivo_port_mutex_give(mutex->mutex)) return KivoStatusErrorResource;
    if(watched) kivo_event_loop_link_notify(&mutex->link, KivoEventLoopEventIn);
    return KivoStatusOk;
}

KivoThreadId kivo_mutex_get_owner(KivoMutex* mutex) {
    kivo_check(mutex);
    return kivo_port_mutex_owner(mutex->mutex);
}

} // extern "C"
