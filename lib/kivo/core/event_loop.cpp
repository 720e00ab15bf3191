/*
 * Runs one thread's callbacks from a single wait on its notification word. kivo_event_loop_run
 * sleeps until a flag is raised or the nearest timer or tick is due, then dispatches by flag: one
 * waiting subscription, timer requests, pended callbacks, custom events, and after that one
 * expired timer or the tick. Object changes arrive through kivo_event_loop_link_notify, which
 * finds the subscription in the object's link and puts it on the waiting list. That list, the link
 * slots and the custom mask are shared with other threads, hence the critical sections; timers,
 * tick and pended callbacks stay with the owner.
 */
#include "event_loop.h"

#include "check.h"
#include "critical.h"
#include "event_loop_link_i.h"
#include "intrusive_list_i.h"
#include "kernel.h"
#include "log.h"
#include "memmgr.h"
#include "port.h"
#include "thread.h"

#include <new>

#define TAG "KivoEventLoop"

/* The loop's wake flags live in notification word 0 of the owner thread;
 * word 1 holds the thread flags. */
#define LOOP_NOTIFY_INDEX 0U

// One subscription. It is reachable from the loop's tree, from the object's link slot and, once
// notified, from the waiting list; it must be out of all three before it is freed.
struct KivoEventLoopItem {
    KivoEventLoop* owner; // none once marked for release after its callback
    // Holds the direction together with the Edge and Once bits; use direction_of to compare it.
    KivoEventLoopEvent event;
    void* object;
    const KivoEventLoopContract* contract;
    KivoEventLoopEventCallback callback;
    void* callback_context;
    kivo::ListNode waiting_node;
    KivoEventLoopItem* tree_next;
};

typedef enum {
    KivoEventLoopTimerRequestNone = 0,
    KivoEventLoopTimerRequestStart = 1,
    KivoEventLoopTimerRequestStop = 2,
    KivoEventLoopTimerRequestFree = 3,
} KivoEventLoopTimerRequest;

// A timer can sit in two lists at once: timer_node in the list ordered by due time, queue_node in
// the queue of requests not yet carried out.
struct KivoEventLoopTimer {
    KivoEventLoop* owner;
    KivoEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    // The interval asked for by the last start. It becomes `interval` only when the request is
    // handled, so a running timer keeps its old timing until then.
    uint32_t next_interval;
    kivo::ListNode timer_node;
    kivo::ListNode queue_node;
    KivoEventLoopTimerRequest request;
    bool active;
    KivoEventLoopTimerType periodic;
};

namespace {

struct PendingEntry {
    KivoEventLoopPendingCallback callback;
    void* context;
    kivo::ListNode node;
};

using WaitingList = kivo::List<KivoEventLoopItem, offsetof(KivoEventLoopItem, waiting_node)>;
using TimerList = kivo::List<KivoEventLoopTimer, offsetof(KivoEventLoopTimer, timer_node)>;
using TimerQueue = kivo::List<KivoEventLoopTimer, offsetof(KivoEventLoopTimer, queue_node)>;
using PendingQueue = kivo::List<PendingEntry, offsetof(PendingEntry, node)>;

// What is left to do with an item after its callback: nothing, queue it again because its level
// still holds, or free it because it was unsubscribed meanwhile.
typedef enum {
    KivoEventLoopProcessStatusComplete,
    KivoEventLoopProcessStatusIncomplete,
    KivoEventLoopProcessStatusFreeLater,
} KivoEventLoopProcessStatus;

} // namespace

struct KivoEventLoop {
    KivoThreadId thread_id = nullptr;
    KivoEventLoopState state = KivoEventLoopStateStopped;
    // Set while an item is being processed, so that unsubscribing it from its own callback does
    // not free it under the caller.
    KivoEventLoopItem* current_item = nullptr;
    // Object-to-item map: a short singly linked list, as a loop holds a
    // handful of subscriptions and lookups happen only on (un)subscribe.
    KivoEventLoopItem* tree = nullptr;
    WaitingList waiting_list;
    TimerList timer_list;
    TimerQueue timer_queue;
    PendingQueue pending_queue;
    struct {
        uint32_t interval = 0;
        uint32_t prev_time = 0;
        KivoEventLoopTickCallback callback = nullptr;
        void* callback_context = nullptr;
    } tick;
    struct {
        uint32_t events = 0;
        KivoEventLoopCustomCallback callback = nullptr;
        void* context = nullptr;
    } custom;
    // Counts timers from allocation until their Free request is carried out, which lets
    // kivo_event_loop_free detect any that remain.
    size_t timer_count = 0;
};

namespace {

KivoPortTask* task_of(const KivoEventLoop* loop) {
    return static_cast<KivoPortTask*>(loop->thread_id);
}

// Confining these calls to the owner thread is what lets the timer, tick and pending state go
// without critical sections.
void check_owner(const KivoEventLoop* loop) {
    kivo_check(loop);
    kivo_check(loop->thread_id == kivo_thread_get_current_id());
}

void raise_flags(KivoEventLoop* loop, uint32_t flags) {
    kivo_port_task_notify(task_of(loop), LOOP_NOTIFY_INDEX, flags);
}

KivoEventLoopEvent direction_of(const KivoEventLoopItem* item) {
    return static_cast<KivoEventLoopEvent>(item->event & KivoEventLoopEventMask);
}

// One slot per direction means an object has at most one In and one Out subscriber, whichever
// loops they belong to.
KivoEventLoopItem** link_slot(KivoEventLoopLink* link, KivoEventLoopEvent direction) {
    return direction == KivoEventLoopEventIn ? &link->item_in : &link->item_out;
}

/* Slots change inside critical sections; link notify peeks at them first
 * without one. */
KivoEventLoopItem* slot_load(KivoEventLoopItem** slot) {
    // Pairs with the release store in slot_store: whoever sees the item pointer also sees the
    // fields filled in before it was published.
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

void slot_store(KivoEventLoopItem** slot, KivoEventLoopItem* item) {
    __atomic_store_n(slot, item, __ATOMIC_RELEASE);
}

/* Caller holds a critical section. */
void item_notify(KivoEventLoopItem* item) {
    KivoEventLoop* owner = item->owner;
    // An item found through a link slot still has its owner, because unsubscribing empties the
    // slot before it clears the owner.
    kivo_check(owner);
    // Notifications for an item that already waits coalesce.
    if(!WaitingList::contains(item)) owner->waiting_list.push_back(item);
    raise_flags(owner, KivoEventLoopFlagEvent);
}

void item_free(KivoEventLoopItem* item) {
    // Freeing an item that is still queued would leave the waiting list pointing at released
    // memory.
    kivo_check(!WaitingList::contains(item));
    item->~KivoEventLoopItem();
    kivo_free(item);
}

KivoEventLoopItem* tree_find(const KivoEventLoop* loop, const void* object) {
    for(KivoEventLoopItem* item = loop->tree; item; item = item->tree_next) {
        if(item->object == object) return item;
    }
    return nullptr;
}

KivoEventLoopItem* tree_take(KivoEventLoop* loop, const void* object) {
    // Walks the pointers that lead to the items, so removing the head needs no special case.
    for(KivoEventLoopItem** at = &loop->tree; *at; at = &(*at)->tree_next) {
        KivoEventLoopItem* item = *at;
        if(item->object == object) {
            *at = item->tree_next;
            item->tree_next = nullptr;
            return item;
        }
    }
    return nullptr;
}

// Turns the thread's Exit signal into a loop stop and reports it as handled; other signals are
// reported as not handled.
bool signal_callback(uint32_t signal, void* arg, void* context) {
    KIVO_UNUSED(arg);
    if(signal == KivoSignalExit) {
        kivo_event_loop_stop(static_cast<KivoEventLoop*>(context));
        return true;
    }
    return false;
}

void subscribe(
    KivoEventLoop* loop,
    void* object,
    const KivoEventLoopContract* contract,
    KivoEventLoopEvent event,
    KivoEventLoopEventCallback callback,
    void* context) {
    check_owner(loop);
    kivo_check(object);
    kivo_check(contract);
    kivo_check(callback);
    auto direction = static_cast<KivoEventLoopEvent>(event & KivoEventLoopEventMask);
    kivo_check(direction == KivoEventLoopEventIn || direction == KivoEventLoopEventOut);

    // Allocated and filled in before the critical section, which then only has to check and link
    // it.
    auto* item = new(kivo_malloc(sizeof(KivoEventLoopItem))) KivoEventLoopItem();
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;

    KivoCriticalSection critical;
    // An object can be subscribed only once per loop, even for the other direction, since
    // unsubscribing looks it up by object alone.
    kivo_check(!tree_find(loop, object));
    KivoEventLoopItem** slot = link_slot(contract->get_link(object), direction);
    kivo_check(*slot == nullptr);
    item->tree_next = loop->tree;
    loop->tree = item;
    slot_store(slot, item);
    // If the level already holds, no further change may come to announce it, so the item is queued
    // at once. A flag with bit 0 already set thus gets its In callback without another set. Edge
    // subscriptions wait for the next change.
    if(!(event & KivoEventLoopEventFlagEdge) && contract->get_level(object, direction)) item_notify(item);
}

/* One wake handles one subscription and at most one callback call. */
void process_waiting(KivoEventLoop* loop) {
    KivoEventLoopItem* item;
    {
        KivoCriticalSection critical;
        item = loop->waiting_list.pop_front();
    }
    // The wake flag can outlive its item, for example when the item was unsubscribed after it was
    // notified.
    if(!item) return;

    // Must come before the Once unsubscribe below, which would otherwise free the item while it is
    // still needed here.
    loop->current_item = item;
    // Unsubscribed first, released after this one call.
    if(item->event & KivoEventLoopEventFlagOnce) kivo_event_loop_unsubscribe(loop, item->object);

    KivoEventLoopProcessStatus status = KivoEventLoopProcessStatusComplete;
    if(item->event & KivoEventLoopEventFlagEdge) {
        // An edge callback runs once per queued notification, without asking the level or queuing
        // the item again.
        item->callback(item->object, item->callback_context);
    } else {
        KivoEventLoopEvent direction = direction_of(item);
        // The level may have gone since the notification, for example because another thread
        // consumed the data first; then there is nothing to report.
        if(item->contract->get_level(item->object, direction)) {
            item->callback(item->object, item->callback_context);
            // A callback that unsubscribed may also have freed the object:
            // its level is only asked while the subscription lives.
            if(item->owner && item->contract->get_level(item->object, direction)) {
                status = KivoEventLoopProcessStatusIncomplete;
            }
        }
    }
    loop->current_item = nullptr;
    // Covers both Once items and items whose callback unsubscribed them; no list or slot refers to
    // the item any more.
    if(!item->owner) status = KivoEventLoopProcessStatusFreeLater;

    if(status == KivoEventLoopProcessStatusFreeLater) item_free(item);

    KivoCriticalSection critical;
    switch(status) {
    case KivoEventLoopProcessStatusComplete:
    case KivoEventLoopProcessStatusFreeLater:
        break;
    case KivoEventLoopProcessStatusIncomplete:
        item_notify(item); // to the back of the list
        break;
    default:
        kivo_crash("Unexpected process status");
    }
    // Only one item was taken in this wake, so the flag is raised again for the rest. Three
    // waiting items take three wakes, and a stop, timers and other work get their turn in between.
    if(!loop->waiting_list.empty()) raise_flags(loop, KivoEventLoopFlagEvent);
}

uint32_t timer_remaining(const KivoEventLoopTimer* timer, uint32_t now) {
    // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and now 0x10
    // give 32 elapsed, so an interval of 100 has 68 left. An overdue timer yields 0.
    uint32_t elapsed = now - timer->start_time;
    return elapsed >= timer->interval ? 0 : timer->interval - elapsed;
}

/* Ordered by remaining time; timers due at the same moment keep start order. */
void timer_insert(KivoEventLoop* loop, KivoEventLoopTimer* timer, uint32_t now) {
    uint32_t remaining = timer_remaining(timer, now);
    // Searches from the back and stops at the first timer due no later than the new one. Inserting
    // 20 into 10, 20, 30 places it after the existing 20.
    for(KivoEventLoopTimer* it = loop->timer_list.back(); it; it = loop->timer_list.prev(it)) {
        if(timer_remaining(it, now) <= remaining) {
            loop->timer_list.insert_after(it, timer);
            return;
        }
    }
    loop->timer_list.push_front(timer);
}

void timer_release(KivoEventLoop* loop, KivoEventLoopTimer* timer) {
    kivo_check(loop->timer_count > 0);
    loop->timer_count--;
    timer->~KivoEventLoopTimer();
    kivo_free(timer);
}

void process_timer_queue(KivoEventLoop* loop) {
    // Read once, so timers started in the same pass share a start time. Their interval counts from
    // here, not from the call that requested the start.
    uint32_t now = kivo_get_tick();
    while(KivoEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        // Taken out for every request: Start puts it back at its new position, Stop leaves it out,
        // and Free must not leave a node of released memory behind.
        if(TimerList::contains(timer)) loop->timer_list.remove(timer);
        switch(timer->request) {
        case KivoEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = now;
            timer->request = KivoEventLoopTimerRequestNone;
            timer_insert(loop, timer, now);
            break;
        case KivoEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = KivoEventLoopTimerRequestNone;
            break;
        case KivoEventLoopTimerRequestFree:
            timer_release(loop, timer);
            break;
        default:
            kivo_crash("Unexpected timer request");
        }
    }
}

/* Fires at most one expired timer; returns whether one fired. */
bool process_expired_timer(KivoEventLoop* loop) {
    // The list is ordered by remaining time, so if the front timer has not expired, none has.
    KivoEventLoopTimer* timer = loop->timer_list.front();
    if(!timer) return false;
    uint32_t now = kivo_get_tick();
    if(now - timer->start_time < timer->interval) return false;
    // A callback in this iteration may have asked for a stop or free after the request queue was
    // handled. The timer is held back here and the raised Timer flag gets the request carried out
    // in a later wake.
    if(timer->request == KivoEventLoopTimerRequestStop || timer->request == KivoEventLoopTimerRequestFree) {
        return false;
    }
    loop->timer_list.remove(timer);
    if(timer->periodic == KivoEventLoopTimerTypePeriodic) {
        // Skip missed periods, keep the phase.
        uint32_t periods = (now - timer->start_time) / timer->interval;
        // With interval 100, start 1000 and now 1350, three periods have passed: the start moves
        // to 1300 and the next call is due at 1400. The interval cannot be 0 here, as start and
        // restart refuse that for periodic timers.
        timer->start_time += periods * timer->interval;
        timer_insert(loop, timer, now);
    } else {
        timer->active = false;
    }
    // Called last, once the lists are settled. The callback may start, stop or free this timer,
    // because those calls only queue a request.
    timer->callback(timer->context);
    return true;
}

uint32_t tick_remaining(const KivoEventLoop* loop, uint32_t now) {
    uint32_t elapsed = now - loop->tick.prev_time;
    return elapsed >= loop->tick.interval ? 0 : loop->tick.interval - elapsed;
}

void process_tick(KivoEventLoop* loop) {
    if(!loop->tick.callback) return;
    if(tick_remaining(loop, kivo_get_tick()) > 0) return;
    // Moves on by one interval rather than to the current time, so late ticks are made up one per
    // call. With interval 100, previous time 1000 and now 1350, three calls follow, unlike a
    // periodic timer, which skips them. Done before the callback, so that a
    // kivo_event_loop_tick_set made inside it is not overwritten.
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}

void process_pending(KivoEventLoop* loop) {
    // Callbacks pended meanwhile join the queue and run in this pass.
    while(PendingEntry* entry = loop->pending_queue.pop_front()) {
        entry->callback(entry->context);
        entry->~PendingEntry();
        kivo_free(entry);
    }
}

void process_custom(KivoEventLoop* loop) {
    // Without a callback the mask is left untouched, for kivo_event_loop_set_custom_event_callback
    // to deliver later.
    if(!loop->custom.callback) return;
    uint32_t events;
    {
        KivoCriticalSection critical;
        // Reading and clearing form one step, or events added in between would be lost. Events set
        // before this point merge: 0x1 and then 0x4 arrive as a single call with 0x5.
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

// Time until the nearest timer or tick: with 40 left on the timer and 25 on the tick the loop
// waits 25. An overdue one gives 0, so the loop checks its flags without sleeping.
uint32_t wait_time(const KivoEventLoop* loop) {
    KivoEventLoopTimer* first = loop->timer_list.front();
    if(!first && !loop->tick.callback) return KivoWaitForever;
    uint32_t now = kivo_get_tick();
    uint32_t timeout = KivoWaitForever;
    if(first) timeout = timer_remaining(first, now);
    if(loop->tick.callback) timeout = KIVO_MIN(timeout, tick_remaining(loop, now));
    return timeout;
}

void timer_request(KivoEventLoopTimer* timer, KivoEventLoopTimerRequest request) {
    kivo_check(timer);
    KivoEventLoop* loop = timer->owner;
    check_owner(loop);
    // A Free request is final; the timer may be released at the next pass, so no later request can
    // replace it.
    kivo_check(timer->request != KivoEventLoopTimerRequestFree);
    timer->request = request;
    // A request not yet carried out is replaced; the timer moves to the back.
    if(TimerQueue::contains(timer)) loop->timer_queue.remove(timer);
    loop->timer_queue.push_back(timer);
    raise_flags(loop, KivoEventLoopFlagTimer);
}

} // namespace

extern "C" {

KivoEventLoop* kivo_event_loop_alloc(void) {
    auto* loop = new(kivo_malloc(sizeof(KivoEventLoop))) KivoEventLoop();
    loop->thread_id = kivo_thread_get_current_id();
    // Discards flags left over on this thread; a stale Stop would otherwise end the first run at
    // once.
    kivo_port_task_notify_take_all(task_of(loop), LOOP_NOTIFY_INDEX);
    // A foreign host thread has no KivoThread and so no signal callback.
    KivoThread* thread = kivo_thread_get_current();
    // A callback installed by the thread's own code is kept, and the Exit signal then does not
    // stop the loop by itself.
    if(thread && !kivo_thread_get_signal_callback(thread)) {
        kivo_thread_set_signal_callback(thread, signal_callback, loop);
    }
    return loop;
}

void kivo_event_loop_free(KivoEventLoop* loop) {
    check_owner(loop);
    kivo_check(loop->state == KivoEventLoopStateStopped);

    KivoThread* thread = kivo_thread_get_current();
    // Removes only the callback this code installs, leaving a foreign one in place.
    if(thread && kivo_thread_get_signal_callback(thread) == signal_callback) {
        kivo_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    // Carries out queued Free requests, releasing those timers.
    process_timer_queue(loop);
    kivo_check(loop->timer_count == 0);
    {
        KivoCriticalSection critical;
        kivo_check(loop->waiting_list.empty());
        // Every object must be unsubscribed: its link would point at a freed item.
        kivo_check(loop->tree == nullptr);
    }
    // Callbacks that did not get to run are dropped, not called.
    while(PendingEntry* entry = loop->pending_queue.pop_front()) {
        entry->~PendingEntry();
        kivo_free(entry);
    }

    // Empties the word for the thread's next user. A Timer flag is common here, since the Free
    // requests handled above had raised it.
    uint32_t flags = kivo_port_task_notify_take_all(task_of(loop), LOOP_NOTIFY_INDEX);
    if(flags) {
        KIVO_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    }
    loop->~KivoEventLoop();
    kivo_free(loop);
}

void kivo_event_loop_run(KivoEventLoop* loop) {
    check_owner(loop);
    // Restarts the tick's phase, so that time spent stopped does not count as missed ticks.
    if(loop->tick.callback) loop->tick.prev_time = kivo_get_tick();
    loop->state = KivoEventLoopStateRunning;

    for(;;) {
        uint32_t flags = 0;
        uint32_t timeout = wait_time(loop);
        // When the wait times out there are no flags to act on, and only the timer and tick checks
        // below run.
        if(kivo_port_task_notify_wait(LOOP_NOTIFY_INDEX, 0, KivoEventLoopFlagAll, &flags, timeout)) {
            if(flags & KivoEventLoopFlagStop) {
                // Flags raised in the same wake are dropped.
                loop->state = KivoEventLoopStateStopped;
                return;
            }
            if(flags & KivoEventLoopFlagEvent) process_waiting(loop);
            if(flags & KivoEventLoopFlagTimer) process_timer_queue(loop);
            if(flags & KivoEventLoopFlagPending) process_pending(loop);
            if(flags & KivoEventLoopFlagCustom) process_custom(loop);
        }
        // The tick never runs in an iteration in which a timer fired.
        if(!process_expired_timer(loop)) process_tick(loop);
    }
}

// Has no owner check, as other threads and interrupts may call it. Called from a callback, it lets
// the rest of the iteration finish first; the loop ends when it next collects its flags.
void kivo_event_loop_stop(KivoEventLoop* loop) {
    kivo_check(loop);
    raise_flags(loop, KivoEventLoopFlagStop);
}

// These wrappers pair an object with the contract of its type. From here on the object is a plain
// void pointer, so a wrong pairing would make the contract read it as another type.
void kivo_event_loop_subscribe_message_queue(
    KivoEventLoop* loop,
    KivoMessageQueue* queue,
    KivoEventLoopEvent event,
    KivoEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, queue, &kivo_message_queue_contract, event, callback, context);
}

void kivo_event_loop_subscribe_semaphore(
    KivoEventLoop* loop,
    KivoSemaphore* semaphore,
    KivoEventLoopEvent event,
    KivoEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, semaphore, &kivo_semaphore_contract, event, callback, context);
}

void kivo_event_loop_subscribe_stream_buffer(
    KivoEventLoop* loop,
    KivoStreamBuffer* stream_buffer,
    KivoEventLoopEvent event,
    KivoEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, stream_buffer, &kivo_stream_buffer_contract, event, callback, context);
}

void kivo_event_loop_subscribe_event_flag(
    KivoEventLoop* loop,
    KivoEventFlag* event_flag,
    KivoEventLoopEvent event,
    KivoEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, event_flag, &kivo_event_flag_contract, event, callback, context);
}

void kivo_event_loop_unsubscribe(KivoEventLoop* loop, void* object) {
    check_owner(loop);
    kivo_check(object);
    KivoEventLoopItem* release = nullptr;
    {
        KivoCriticalSection critical;
        KivoEventLoopItem* item = tree_take(loop, object);
        // Unsubscribing an object that this loop does not hold crashes; ask
        // kivo_event_loop_is_subscribed first if unsure.
        kivo_check(item);
        kivo_check(item->owner == loop);
        KivoEventLoopItem** slot = link_slot(item->contract->get_link(object), direction_of(item));
        kivo_check(*slot == item);
        // From here on notifiers find no subscriber; removing the item from the waiting list next
        // also cancels a notification not yet handled.
        slot_store(slot, nullptr);
        if(WaitingList::contains(item)) loop->waiting_list.remove(item);
        if(loop->current_item == item) {
            item->owner = nullptr; // released once its running callback returns
        } else {
            release = item;
        }
    }
    if(release) item_free(release);
}

// Already false inside the callback of a Once subscription, which is removed before the call.
bool kivo_event_loop_is_subscribed(KivoEventLoop* loop, void* object) {
    check_owner(loop);
    kivo_check(object);
    KivoCriticalSection critical;
    return tree_find(loop, object) != nullptr;
}

void kivo_event_loop_pend_callback(KivoEventLoop* loop, KivoEventLoopPendingCallback callback, void* context) {
    check_owner(loop);
    kivo_check(callback);
    auto* entry = new(kivo_malloc(sizeof(PendingEntry))) PendingEntry();
    entry->callback = callback;
    entry->context = context;
    loop->pending_queue.push_back(entry);
    raise_flags(loop, KivoEventLoopFlagPending);
}

// The callback can be replaced but not removed, since null is refused.
void kivo_event_loop_set_custom_event_callback(
    KivoEventLoop* loop,
    KivoEventLoopCustomCallback callback,
    void* context) {
    check_owner(loop);
    kivo_check(callback);
    KivoCriticalSection critical;
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Events raised before there was a callback are delivered now.
    if(loop->custom.events) raise_flags(loop, KivoEventLoopFlagCustom);
}

void kivo_event_loop_set_custom_event(KivoEventLoop* loop, uint32_t events) {
    kivo_check(loop);
    {
        KivoCriticalSection critical;
        // The bits go in before the flag is raised, so the woken owner finds them.
        loop->custom.events |= events;
    }
    raise_flags(loop, KivoEventLoopFlagCustom);
}

void kivo_event_loop_tick_set(
    KivoEventLoop* loop,
    uint32_t interval,
    KivoEventLoopTickCallback callback,
    void* context) {
    check_owner(loop);
    if(callback) kivo_check(interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    // The first tick comes one full interval after this call.
    loop->tick.prev_time = kivo_get_tick();
}

// The new timer is in neither list and does not fire until a start request has been handled.
KivoEventLoopTimer* kivo_event_loop_timer_alloc(
    KivoEventLoop* loop,
    KivoEventLoopTimerCallback callback,
    KivoEventLoopTimerType type,
    void* context) {
    check_owner(loop);
    kivo_check(callback);
    kivo_check(type == KivoEventLoopTimerTypeOnce || type == KivoEventLoopTimerTypePeriodic);
    auto* timer = new(kivo_malloc(sizeof(KivoEventLoopTimer))) KivoEventLoopTimer();
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type;
    loop->timer_count++;
    return timer;
}

// The memory stays valid until the loop handles the request, so a timer may free itself from its
// own callback.
void kivo_event_loop_timer_free(KivoEventLoopTimer* timer) {
    timer_request(timer, KivoEventLoopTimerRequestFree);
}

void kivo_event_loop_timer_start(KivoEventLoopTimer* timer, uint32_t interval) {
    kivo_check(timer);
    // A periodic timer of interval 0 would fire on every iteration.
    kivo_check(interval > 0 || timer->periodic == KivoEventLoopTimerTypeOnce);
    timer_request(timer, KivoEventLoopTimerRequestStart);
    // May follow the request because the queue is handled later on this same thread. After a start
    // with 50, a timer running at 100 still reports 100 until then.
    timer->next_interval = interval;
}

// Reuses the interval of the last start, also after a stop. A periodic timer that has not been
// given one crashes here.
void kivo_event_loop_timer_restart(KivoEventLoopTimer* timer) {
    kivo_check(timer);
    kivo_check(timer->next_interval > 0 || timer->periodic == KivoEventLoopTimerTypeOnce);
    timer_request(timer, KivoEventLoopTimerRequestStart);
}

void kivo_event_loop_timer_stop(KivoEventLoopTimer* timer) {
    timer_request(timer, KivoEventLoopTimerRequestStop);
}

uint32_t kivo_event_loop_timer_get_remaining_time(const KivoEventLoopTimer* timer) {
    kivo_check(timer);
    check_owner(timer->owner);
    return timer_remaining(timer, kivo_get_tick());
}

uint32_t kivo_event_loop_timer_get_interval(const KivoEventLoopTimer* timer) {
    kivo_check(timer);
    check_owner(timer->owner);
    return timer->interval;
}

void kivo_event_loop_link_notify(KivoEventLoopLink* link, KivoEventLoopEvent event) {
    kivo_check(link);
    KivoEventLoopItem** slot;
    if(event & KivoEventLoopEventIn) {
        slot = &link->item_in;
    } else if(event & KivoEventLoopEventOut) {
        slot = &link->item_out;
    } else {
        kivo_crash("Unsupported event");
    }
    // Most changes have no subscriber: skip the critical section for them. A
    // subscription made after this look sees the change through its level.
    if(!slot_load(slot)) return;
    KivoCriticalSection critical;
    // The slot is read again inside the section: the subscription seen by the first look may have
    // been removed and freed since.
    if(KivoEventLoopItem* item = *slot) item_notify(item);
}

} // extern "C"
