#pragma once
/* KivoEventLoop: the single-threaded dispatcher of a service. The owner
 * thread subscribes kernel objects, adds timers, a tick, deferred callbacks
 * and custom events, then runs the loop; every callback runs in the owner.
 * Other threads and interrupts only change the objects, or call
 * kivo_event_loop_stop / kivo_event_loop_set_custom_event. */
#include "base.h"
#include "event_flag.h"
#include "event_loop_link.h"
#include "message_queue.h"
#include "semaphore.h"
#include "stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoEventLoop KivoEventLoop;
typedef struct KivoEventLoopTimer KivoEventLoopTimer;

/* Wake flags, kept in the owner thread's notification word of the loop. */
typedef enum {
    KivoEventLoopFlagEvent = (1U << 0),
    KivoEventLoopFlagStop = (1U << 1),
    KivoEventLoopFlagTimer = (1U << 2),
    KivoEventLoopFlagPending = (1U << 3),
    KivoEventLoopFlagCustom = (1U << 4),
    KivoEventLoopFlagAll = 0x1FU,
} KivoEventLoopFlag;

typedef enum {
    KivoEventLoopStateStopped = 0,
    KivoEventLoopStateRunning = 1,
} KivoEventLoopState;

typedef enum {
    KivoEventLoopTimerTypeOnce = 0,
    KivoEventLoopTimerTypePeriodic = 1,
} KivoEventLoopTimerType;

typedef void (*KivoEventLoopEventCallback)(void* object, void* context);
typedef void (*KivoEventLoopTimerCallback)(void* context);
typedef void (*KivoEventLoopTickCallback)(void* context);
typedef void (*KivoEventLoopPendingCallback)(void* context);
typedef void (*KivoEventLoopCustomCallback)(uint32_t events, void* context);

/* Owner: the calling thread. Installs the loop's own signal callback (Exit
 * stops the loop) when the thread has none. */
KivoEventLoop* kivo_event_loop_alloc(void);
/* The loop must be stopped; every object unsubscribed, every timer freed. */
void kivo_event_loop_free(KivoEventLoop* loop);
/* Runs until stopped; may be called again later. */
void kivo_event_loop_run(KivoEventLoop* loop);
/* Any thread or interrupt. */
void kivo_event_loop_stop(KivoEventLoop* loop);

/* `event`: exactly one direction (In or Out) plus optional Edge / Once. */
void kivo_event_loop_subscribe_message_queue(
    KivoEventLoop* loop,
    KivoMessageQueue* queue,
    KivoEventLoopEvent event,
    KivoEventLoopEventCallback callback,
    void* context);
void kivo_event_loop_subscribe_semaphore(
    KivoEventLoop* loop,
    KivoSemaphore* semaphore,
    KivoEventLoopEvent event,
    KivoEventLoopEventCallback callback,
    void* context);
void kivo_event_loop_subscribe_stream_buffer(
    KivoEventLoop* loop,
    KivoStreamBuffer* stream_buffer,
    KivoEventLoopEvent event,
    KivoEventLoopEventCallback callback,
    void* context);
void kivo_event_loop_subscribe_event_flag(
    KivoEventLoop* loop,
    KivoEventFlag* event_flag,
    KivoEventLoopEvent event,
    KivoEventLoopEventCallback callback,
    void* context);
void kivo_event_loop_unsubscribe(KivoEventLoop* loop, void* object);
bool kivo_event_loop_is_subscribed(KivoEventLoop* loop, void* object);

/* Runs `callback` from the loop soon, after the current callback returns. */
void kivo_event_loop_pend_callback(KivoEventLoop* loop, KivoEventLoopPendingCallback callback, void* context);

void kivo_event_loop_set_custom_event_callback(
    KivoEventLoop* loop,
    KivoEventLoopCustomCallback callback,
    void* context);
/* Any thread or interrupt: ORs `events` into the pending mask. */
void kivo_event_loop_set_custom_event(KivoEventLoop* loop, uint32_t events);

/* A null callback switches the tick off; a callback needs a non-zero interval. */
void kivo_event_loop_tick_set(
    KivoEventLoop* loop,
    uint32_t interval,
    KivoEventLoopTickCallback callback,
    void* context);

/* Timers belong to the loop's owner thread; every operation takes effect
 * when the loop next handles its timer requests. */
KivoEventLoopTimer* kivo_event_loop_timer_alloc(
    KivoEventLoop* loop,
    KivoEventLoopTimerCallback callback,
    KivoEventLoopTimerType type,
    void* context);
void kivo_event_loop_timer_free(KivoEventLoopTimer* timer);
void kivo_event_loop_timer_start(KivoEventLoopTimer* timer, uint32_t interval);
void kivo_event_loop_timer_restart(KivoEventLoopTimer* timer);
void kivo_event_loop_timer_stop(KivoEventLoopTimer* timer);
uint32_t kivo_event_loop_timer_get_remaining_time(const KivoEventLoopTimer* timer);
uint32_t kivo_event_loop_timer_get_interval(const KivoEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
