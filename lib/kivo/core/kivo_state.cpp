/*
 * Stores a value directly behind its KivoState header in one heap block, guarded by a mutex.
 * Setting or releasing a cell walks the subscriber list before unlocking, so callbacks see one
 * change at a time. Subscriptions are separate heap blocks, linked into the cell through their
 * embedded node.
 */
#include "kivo_state.h"

#include "check.h"
#include "intrusive_list_i.h"
#include "memmgr.h"
#include "mutex.h"
#include "thread.h"

#include <new>
#include <string.h>

/* A cell lock that cannot be had in this time means a subscriber waits on
 * its own cell or a holder never released it. */
#define KIVO_STATE_LOCK_TIMEOUT 5000U

struct KivoStateSub {
    KivoState* state;
    KivoStateCallback callback;
    void* context;
    kivo::ListNode node;
};

namespace {
using SubList = kivo::List<KivoStateSub, offsetof(KivoStateSub, node)>;
}

struct KivoState {
    KivoMutex* mutex;
    SubList sub_list;
    size_t item_size;
    // followed by the value itself, item_size bytes
};

namespace {

// state + 1 is the first byte past the header. A header size that is a multiple of 8 keeps the
// value as aligned as the block.
uint8_t* value_of(KivoState* state) {
    static_assert(sizeof(KivoState) % 8 == 0, "the value must stay 8-byte aligned");
    return reinterpret_cast<uint8_t*>(state + 1);
}

void lock(KivoState* state) {
    kivo_check(kivo_mutex_acquire(state->mutex, KIVO_STATE_LOCK_TIMEOUT) == KivoStatusOk);
}

void unlock(KivoState* state) {
    kivo_check(kivo_mutex_release(state->mutex) == KivoStatusOk);
}

// The lock must be held. next is read after the callback returns, so the subscriber must still be
// linked then.
void notify(KivoState* state) {
    for(KivoStateSub* sub = state->sub_list.front(); sub; sub = state->sub_list.next(sub)) {
        sub->callback(value_of(state), sub->context);
    }
}

} // namespace

extern "C" {

// Placement new runs the list constructor; zeroed memory alone would leave the sentinel's links
// null.
KivoState* kivo_state_alloc(size_t item_size) {
    kivo_check(item_size > 0);
    // Zero-filled by the allocator, so the value starts as zero.
    auto* state = new(kivo_malloc(sizeof(KivoState) + item_size)) KivoState();
    state->mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    state->item_size = item_size;
    return state;
}

void kivo_state_free(KivoState* state) {
    kivo_check(state);
    kivo_check(state->sub_list.empty());
    kivo_mutex_free(state->mutex);
    state->~KivoState();
    kivo_free(state);
}

void kivo_state_set(KivoState* state, const void* value) {
    kivo_check(state);
    kivo_check(value);
    lock(state);
    memcpy(value_of(state), value, state->item_size);
    notify(state);
    unlock(state);
}

void kivo_state_get(KivoState* state, void* value_out) {
    kivo_check(state);
    kivo_check(value_out);
    lock(state);
    memcpy(value_out, value_of(state), state->item_size);
    unlock(state);
}

void* kivo_state_acquire(KivoState* state) {
    kivo_check(state);
    lock(state);
    return value_of(state);
}

void kivo_state_release(KivoState* state) {
    kivo_check(state);
    // Checked before notifying, or callbacks would run on a cell this thread has not locked.
    kivo_check(kivo_mutex_get_owner(state->mutex) == kivo_thread_get_current_id());
    notify(state);
    unlock(state);
}

KivoStateSub* kivo_state_subscribe(KivoState* state, KivoStateCallback callback, void* context) {
    kivo_check(state);
    kivo_check(callback);
    auto* sub = new(kivo_malloc(sizeof(KivoStateSub))) KivoStateSub();
    sub->state = state;
    sub->callback = callback;
    sub->context = context;
    // Linking and the first call share one lock, so no change can fall between them and be missed.
    lock(state);
    state->sub_list.push_back(sub);
    callback(value_of(state), context);
    unlock(state);
    return sub;
}

void kivo_state_unsubscribe(KivoStateSub* sub) {
    kivo_check(sub);
    KivoState* state = sub->state;
    // Taking the lock waits out a notify in another thread, so the callback is not running when
    // sub is freed.
    lock(state);
    state->sub_list.remove(sub);
    unlock(state);
    sub->~KivoStateSub();
    kivo_free(sub);
}

} // extern "C"
