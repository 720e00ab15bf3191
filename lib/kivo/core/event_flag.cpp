/*
 * Wraps the port's event groups as flags that threads can wait on and an event loop can watch.
 * Setting, clearing and a successful wait act on the group first and then notify the loop link, In
 * for bits set and Out for bits cleared or consumed. Calls from an interrupt hand the change to
 * deferred_set or deferred_clear through the port's pend call, while threads act at once. The loop
 * reaches a flag through the contract, which yields its link and its current level.
 */
#include "event_flag.h"

#include "check.h"
#include "critical.h"
#include "event_loop_link_i.h"
#include "kernel.h"
#include "memmgr.h"
#include "port.h"

struct KivoEventFlag {
    KivoPortEventGroup* group;
    KivoEventLoopLink link;
};

namespace {

// 0xFF000000: refusing the upper eight bits keeps a flag value distinct from an error result,
// which has bit 31 set.
constexpr uint32_t kInvalidBits = ~static_cast<uint32_t>(KIVO_EVENT_FLAG_ALL_BITS);

KivoEventLoopLink* get_link(void* object) {
    return &static_cast<KivoEventFlag*>(object)->link;
}

// In holds while at least one usable bit is set, Out while at least one is clear, so a value of
// 0x1 satisfies both.
bool get_level(void* object, KivoEventLoopEvent event) {
    uint32_t bits = kivo_event_flag_get(static_cast<KivoEventFlag*>(object));
    if(event == KivoEventLoopEventIn) return (bits & KIVO_EVENT_FLAG_ALL_BITS) != 0;
    if(event == KivoEventLoopEventOut) return (bits & KIVO_EVENT_FLAG_ALL_BITS) != KIVO_EVENT_FLAG_ALL_BITS;
    kivo_crash("Unsupported event");
}

/* Interrupt-side changes run later in the kernel's timer thread; the loop is
 * notified there, once the change is visible. */
/* Change and notification happen in one critical section: a waiter woken by
 * the change may free the flag as soon as it runs. */
void deferred_set(void* arg, uint32_t bits) {
    auto* flag = static_cast<KivoEventFlag*>(arg);
    __KivoCriticalInfo info = kivo_critical_enter();
    uint32_t result = kivo_port_event_group_set(flag->group, bits);
    if(result & bits) kivo_event_loop_link_notify(&flag->link, KivoEventLoopEventIn);
    kivo_critical_exit(info);
}

void deferred_clear(void* arg, uint32_t bits) {
    auto* flag = static_cast<KivoEventFlag*>(arg);
    __KivoCriticalInfo info = kivo_critical_enter();
    uint32_t before = kivo_port_event_group_clear(flag->group, bits);
    // Only a bit that really went from set to clear counts as a change; clearing bits that were
    // already clear notifies nobody.
    if(before & bits) kivo_event_loop_link_notify(&flag->link, KivoEventLoopEventOut);
    kivo_critical_exit(info);
}

} // namespace

extern "C" {

const KivoEventLoopContract kivo_event_flag_contract = {get_link, get_level};

KivoEventFlag* kivo_event_flag_alloc(void) {
    kivo_check(!kivo_kernel_is_irq());
    auto* flag = static_cast<KivoEventFlag*>(kivo_malloc(sizeof(KivoEventFlag)));
    flag->group = kivo_port_event_group_create();
    kivo_check(flag->group);
    return flag;
}

void kivo_event_flag_free(KivoEventFlag* flag) {
    kivo_check(flag);
    kivo_check(!kivo_kernel_is_irq());
    // A subscribed loop still holds a pointer to this flag, so it must unsubscribe before the
    // memory goes.
    kivo_check(flag->link.item_in == nullptr && flag->link.item_out == nullptr);
    kivo_port_event_group_delete(flag->group);
    kivo_free(flag);
}

uint32_t kivo_event_flag_set(KivoEventFlag* flag, uint32_t bits) {
    kivo_check(flag);
    kivo_check((bits & kInvalidBits) == 0);
    if(kivo_kernel_is_irq()) {
        if(!kivo_port_timer_pend_function(deferred_set, flag, bits)) return KivoFlagErrorResource;
        // The change is only queued at this point, so the requested bits are returned rather than
        // the flag's value.
        return bits;
    }
    __KivoCriticalInfo info = kivo_critical_enter();
    uint32_t result = kivo_port_event_group_set(flag->group, bits);
    if(result & bits) kivo_event_loop_link_notify(&flag->link, KivoEventLoopEventIn);
    kivo_critical_exit(info);
    return result;
}

uint32_t kivo_event_flag_clear(KivoEventFlag* flag, uint32_t bits) {
    kivo_check(flag);
    kivo_check((bits & kInvalidBits) == 0);
    if(kivo_kernel_is_irq()) {
        // Read before the clear is queued; the bits may still change until the timer thread
        // carries it out.
        uint32_t before = kivo_port_event_group_get(flag->group);
        if(!kivo_port_timer_pend_function(deferred_clear, flag, bits)) return KivoFlagErrorResource;
        return before;
    }
    uint32_t before = kivo_port_event_group_clear(flag->group, bits);
    if(before & bits) kivo_event_loop_link_notify(&flag->link, KivoEventLoopEventOut);
    return before;
}

uint32_t kivo_event_flag_get(KivoEventFlag* flag) {
    kivo_check(flag);
    return kivo_port_event_group_get(flag->group);
}

uint32_t kivo_event_flag_wait(KivoEventFlag* flag, uint32_t bits, uint32_t options, uint32_t timeout) {
    kivo_check(flag);
    kivo_check(!kivo_kernel_is_irq());
    kivo_check((bits & kInvalidBits) == 0);
    bool wait_all = options & KivoFlagWaitAll;
    bool clear = !(options & KivoFlagNoClear);
    uint32_t seen = kivo_port_event_group_wait(flag->group, bits, clear, wait_all, timeout);
    // With bits 0x3 and only 0x1 seen, a wait for any bit succeeds, but a wait for both compares
    // 0x1 with 0x3 and fails.
    bool met = wait_all ? (seen & bits) == bits : (seen & bits) != 0;
    if(!met) return timeout == 0 ? KivoFlagErrorResource : KivoFlagErrorTimeout;
    kivo_event_loop_link_notify(&flag->link, KivoEventLoopEventOut);
    return seen;
}

} // extern "C"
