#pragma once
/* The kernel port: the small real-time kernel the core runtime stands on.
 * Every target implements it in lib/kivo/port/<target>/: on the device over
 * the RTOS; on the host, port/host over host threads. Only the core runtime
 * calls these functions. Neutral types only: no host header may leak through
 * this file. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoPortTask KivoPortTask;
typedef struct KivoPortQueue KivoPortQueue;
typedef struct KivoPortMutex KivoPortMutex;
typedef struct KivoPortSemaphore KivoPortSemaphore;
typedef struct KivoPortEventGroup KivoPortEventGroup;
typedef struct KivoPortStreamBuffer KivoPortStreamBuffer;
typedef struct KivoPortTimer KivoPortTimer;

typedef void (*KivoPortTaskFunction)(void* arg);
typedef void (*KivoPortPendFunction)(void* arg1, uint32_t arg2);

/* Bytes of task control block storage that a caller embeds to create a task
 * on its own storage (the thread object holds it). */
#define KIVO_PORT_TCB_SIZE 1024

typedef enum {
    KivoPortTaskStateRunning = 0,
    KivoPortTaskStateReady = 1,
    KivoPortTaskStateBlocked = 2,
    KivoPortTaskStateSuspended = 3,
    KivoPortTaskStateDeleted = 4,
    KivoPortTaskStateInvalid = 5,
} KivoPortTaskState;

/* ---- scheduler, time, interrupt context ---- */
void kivo_port_init(void);
bool kivo_port_scheduler_running(void);
/* Starts the scheduler. With `block` the caller never returns (the device's
 * main); without, the caller goes on as a foreign thread (tests). */
void kivo_port_scheduler_start(bool block);
uint32_t kivo_port_tick(void);
void kivo_port_spin_us(uint32_t us);
bool kivo_port_in_isr(void);
bool kivo_port_irq_masked(void);
/* Critical section: the recursive kernel lock, with interrupts counted as
 * masked while held. */
void kivo_port_critical_enter(void);
void kivo_port_critical_exit(void);
/* The interrupt being handled by the caller (null and 0 outside one), for
 * the crash report. */
const char* kivo_port_isr_name(void);
uint32_t kivo_port_isr_number(void);
/* Total run time and interrupt time counters (microseconds, wrapping). */
uint32_t kivo_port_runtime_counter(void);
uint32_t kivo_port_isr_time_counter(void);
/* Ends the process after a crash report (the board halts or its watchdog
 * fires). */
KIVO_NORETURN void kivo_port_halt(void);
/* The crash path's start (on the device: interrupts off). The first caller
 * owns the report and every other task stops at its next kernel call; a
 * crash in the reporting task itself is Nested; any other is Later and must
 * park. */
typedef enum {
    KivoPortCrashEntryFirst = 0,
    KivoPortCrashEntryNested = 1,
    KivoPortCrashEntryLater = 2,
} KivoPortCrashEntry;
KivoPortCrashEntry kivo_port_crash_enter(void);
/* Stops the calling task for ever without waiting on anything the report needs. */
KIVO_NORETURN void kivo_port_crash_park(void);
/* Raw bytes of a crash report that must reach the console even when the
 * log handlers are unusable. */
void kivo_port_emergency_write(const char* data, size_t size);

/* ---- tasks ---- */
KivoPortTask* kivo_port_task_create_static(
    void* tcb_storage,
    const char* name,
    uint32_t stack_bytes,
    uint32_t priority,
    KivoPortTaskFunction function,
    void* arg);
/* The calling thread's task; a host thread the kernel did not make gets a
 * record of its own on first use (a foreign task). */
KivoPortTask* kivo_port_task_current(void);
KivoPortTask* kivo_port_task_current_or_null(void);
bool kivo_port_task_is_foreign(KivoPortTask* task);
/* Deletes a task that is blocked or suspended; returns once its host thread is gone. */
void kivo_port_task_delete(KivoPortTask* task);
/* Suspends a task; suspending oneself blocks until resumed or deleted. */
void kivo_port_task_suspend(KivoPortTask* task);
void kivo_port_task_resume(KivoPortTask* task);
void kivo_port_task_yield(void);
void kivo_port_task_delay(uint32_t ticks);
const char* kivo_port_task_name(KivoPortTask* task);
uint32_t kivo_port_task_priority(KivoPortTask* task);
void kivo_port_task_set_priority(KivoPortTask* task, uint32_t priority);
void* kivo_port_task_tls_get(KivoPortTask* task, uint32_t index);
void kivo_port_task_tls_set(KivoPortTask* task, uint32_t index, void* value);
KivoPortTaskState kivo_port_task_state(KivoPortTask* task);
uint32_t kivo_port_task_stack_high_water(KivoPortTask* task);
uint32_t kivo_port_task_stack_bytes(KivoPortTask* task);
uintptr_t kivo_port_task_stack_base(KivoPortTask* task);
uint32_t kivo_port_task_runtime_counter(KivoPortTask* task);

typedef void (*KivoPortTaskVisitor)(KivoPortTask* task, void* context);
/* Calls the visitor for every live task, under the kernel lock. */
size_t kivo_port_task_for_each(KivoPortTaskVisitor visitor, void* context);

/* Task notification words (two per task). Notify ORs bits in, marks the
 * word pending and returns the value after the change. Wait clears `clear_on_entry` bits, blocks until the word is
 * pending, reports the value, then clears `clear_on_exit` bits. Returns true
 * when a notification arrived. */
uint32_t kivo_port_task_notify(KivoPortTask* task, uint32_t index, uint32_t bits);
bool kivo_port_task_notify_wait(
    uint32_t index,
    uint32_t clear_on_entry,
    uint32_t clear_on_exit,
    uint32_t* value,
    uint32_t timeout);
/* Clears bits of a notification word without waiting; returns the value before. */
uint32_t kivo_port_task_notify_clear(KivoPortTask* task, uint32_t index, uint32_t bits);
/* Reads and clears a notification word without waiting. */
uint32_t kivo_port_task_notify_take_all(KivoPortTask* task, uint32_t index);

/* A wait for a condition over state the kernel does not own (a thread's
 * lifecycle state): woken whenever kivo_port_condition_changed is called. */
typedef bool (*KivoPortCondition)(void* context);
void kivo_port_wait_condition(KivoPortCondition condition, void* context);
void kivo_port_condition_changed(void);

/* ---- queues ---- */
/* The items live in `storage` (count × item_size bytes), which the caller
 * owns and keeps until the delete. */
KivoPortQueue* kivo_port_queue_create(uint32_t count, uint32_t item_size, void* storage);
void kivo_port_queue_delete(KivoPortQueue* queue);
bool kivo_port_queue_send(KivoPortQueue* queue, const void* item, uint32_t timeout);
bool kivo_port_queue_receive(KivoPortQueue* queue, void* item, uint32_t timeout);
uint32_t kivo_port_queue_count(KivoPortQueue* queue);
uint32_t kivo_port_queue_space(KivoPortQueue* queue);
void kivo_port_queue_reset(KivoPortQueue* queue);

/* ---- mutexes (owner, recursion) ---- */
KivoPortMutex* kivo_port_mutex_create(bool recursive);
void kivo_port_mutex_delete(KivoPortMutex* mutex);
bool kivo_port_mutex_take(KivoPortMutex* mutex, uint32_t timeout);
bool kivo_port_mutex_give(KivoPortMutex* mutex);
KivoPortTask* kivo_port_mutex_owner(KivoPortMutex* mutex);

/* ---- semaphores ---- */
KivoPortSemaphore* kivo_port_semaphore_create(uint32_t max_count, uint32_t initial);
void kivo_port_semaphore_delete(KivoPortSemaphore* sem);
bool kivo_port_semaphore_take(KivoPortSemaphore* sem, uint32_t timeout);
bool kivo_port_semaphore_give(KivoPortSemaphore* sem);
uint32_t kivo_port_semaphore_count(KivoPortSemaphore* sem);

/* ---- event groups (24 bits) ---- */
KivoPortEventGroup* kivo_port_event_group_create(void);
void kivo_port_event_group_delete(KivoPortEventGroup* group);
uint32_t kivo_port_event_group_set(KivoPortEventGroup* group, uint32_t bits);
uint32_t kivo_port_event_group_clear(KivoPortEventGroup* group, uint32_t bits);
uint32_t kivo_port_event_group_get(KivoPortEventGroup* group);
/* Returns the bits at the moment the wait ended (condition met or timed out). */
uint32_t kivo_port_event_group_wait(
    KivoPortEventGroup* group,
    uint32_t bits,
    bool clear_on_exit,
    bool wait_all,
    uint32_t timeout);

/* ---- stream buffers ---- */
/* The ring lives in `storage` (size + 1 bytes), owned by the caller; the
 * trigger level is from 1 to size. */
KivoPortStreamBuffer* kivo_port_stream_buffer_create(size_t size, size_t trigger_level, void* storage);
void kivo_port_stream_buffer_delete(KivoPortStreamBuffer* buffer);
size_t kivo_port_stream_buffer_send(KivoPortStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout);
size_t kivo_port_stream_buffer_receive(KivoPortStreamBuffer* buffer, void* data, size_t length, uint32_t timeout);
size_t kivo_port_stream_buffer_bytes_available(KivoPortStreamBuffer* buffer);
size_t kivo_port_stream_buffer_spaces_available(KivoPortStreamBuffer* buffer);

/* ---- software timers, run in the kernel's timer task ---- */
typedef void (*KivoPortTimerCallback)(KivoPortTimer* timer, void* context);
KivoPortTimer* kivo_port_timer_create(bool periodic, KivoPortTimerCallback callback, void* context);
bool kivo_port_timer_start(KivoPortTimer* timer, uint32_t period);
bool kivo_port_timer_stop(KivoPortTimer* timer);
/* Queues the delete; the timer is released by the timer task. */
bool kivo_port_timer_delete(KivoPortTimer* timer);
bool kivo_port_timer_is_active(KivoPortTimer* timer);
/* Runs a function in the timer task, after every command queued before it. */
bool kivo_port_timer_pend_function(KivoPortPendFunction function, void* arg1, uint32_t arg2);
KivoPortTask* kivo_port_timer_task(void);

/* ---- memory regions of the firmware heap and the static pool ---- */
void kivo_port_heap_region(uint8_t** base, size_t* size);
void kivo_port_pool_region(uint8_t** base, size_t* size);
/* Marks memory unusable (free) or usable for the address sanitizer; no-ops elsewhere. */
void kivo_port_poison(const void* address, size_t size);
void kivo_port_unpoison(const void* address, size_t size);

/* Hook into the core: a fatal kernel misuse ends the system through the crash path. */
KIVO_NORETURN void kivo_port_fatal(const char* message);

#ifdef __cplusplus
}
#endif
