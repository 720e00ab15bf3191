#pragma once
/* Kernel timers: callbacks run in the kernel's timer thread. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KivoTimerTypeOnce = 0,
    KivoTimerTypePeriodic = 1,
} KivoTimerType;

typedef void (*KivoTimerCallback)(void* context);
typedef struct KivoTimer KivoTimer;

KivoTimer* kivo_timer_alloc(KivoTimerCallback callback, KivoTimerType type, void* context);
/* Waits until every queued command and callback has run, so it cannot be
 * called from a timer callback (a check failure that says so). */
void kivo_timer_free(KivoTimer* timer);
KivoStatus kivo_timer_start(KivoTimer* timer, uint32_t ticks);
KivoStatus kivo_timer_stop(KivoTimer* timer);
bool kivo_timer_is_running(KivoTimer* timer);

#ifdef __cplusplus
}
#endif
