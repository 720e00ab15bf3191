#pragma once
/* KivoState: a locked cell holding one fixed-size value. Every change (set,
 * or acquire followed by release) calls every subscriber, in subscription
 * order, with the cell still locked, in the changing thread; a new
 * subscriber is called at once with the current value. A subscriber must not
 * use its own cell. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoState KivoState;
typedef struct KivoStateSub KivoStateSub;

typedef void (*KivoStateCallback)(const void* value, void* context);

KivoState* kivo_state_alloc(size_t item_size);
/* The cell must have no subscribers left. */
void kivo_state_free(KivoState* state);
void kivo_state_set(KivoState* state, const void* value);
void kivo_state_get(KivoState* state, void* value_out);
/* Locks the cell and returns the stored value for a change in place. */
void* kivo_state_acquire(KivoState* state);
/* Notifies every subscriber, then unlocks; the caller must hold the lock. */
void kivo_state_release(KivoState* state);
KivoStateSub* kivo_state_subscribe(KivoState* state, KivoStateCallback callback, void* context);
void kivo_state_unsubscribe(KivoStateSub* sub);

#ifdef __cplusplus
}
#endif
