/*
 * Creates threads, configures them, runs them and reads their results, with C linkage for C++
 * callers. The usual path is an alloc call, the setters, start, join, the return code and then
 * free. KivoThread stays opaque here, so callers go through these functions; many calls about an
 * existing task take a KivoThreadId instead, which kivo_thread_get_id gives for a KivoThread.
 * Calls without either handle, such as yield, flag waiting and the standard streams, concern the
 * calling thread.
 */
#pragma once
/* KivoThread: a named thread with its own stack, priority, appid, return
 * code, state and signal callbacks, standard streams and optional heap
 * accounting. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The numbers do not follow a thread's life: Stopping (1) is below Starting (2), so compare for
   equality rather than with < or >. */
typedef enum {
    KivoThreadStateStopped = 0,
    KivoThreadStateStopping = 1,
    KivoThreadStateStarting = 2,
    KivoThreadStateRunning = 3,
} KivoThreadState;

/* The port's timer task runs at 30, above every value here except Isr. The host port only records
   priorities and leaves scheduling to the host, so code that relies on their order can behave
   differently there. */
typedef enum {
    KivoThreadPriorityIdle = 0,
    KivoThreadPriorityInit = 4,
    KivoThreadPriorityLowest = 14,
    KivoThreadPriorityLow = 15,
    KivoThreadPriorityNormal = 16,
    KivoThreadPriorityHigh = 17,
    KivoThreadPriorityHighest = 18,
    KivoThreadPriorityIsr = 31,
} KivoThreadPriority;

typedef enum {
    KivoSignalExit = 0,
    KivoSignalAboutToExit = 1,
    /* Signals travel as plain uint32_t, so values outside this enum, such as KivoSignalCustom + 1
       = 101, also fit. */
    KivoSignalCustom = 100,
} KivoSignal;

typedef struct KivoThread KivoThread;

typedef int32_t (*KivoThreadCallback)(void* context);
typedef void (*KivoThreadStateCallback)(KivoThread* thread, KivoThreadState state, void* context);
typedef bool (*KivoThreadSignalCallback)(uint32_t signal, void* arg, void* context);
/* The length comes in size, so a callback must not count on a terminating zero. */
typedef void (*KivoThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*KivoThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

KivoThread* kivo_thread_alloc(void);
KivoThread* kivo_thread_alloc_ex(const char* name, uint32_t stack_size, KivoThreadCallback callback, void* context);
KivoThread* kivo_thread_alloc_service(const char* name, uint32_t stack_size, KivoThreadCallback callback, void* context);
void kivo_thread_free(KivoThread* thread);

void kivo_thread_set_name(KivoThread* thread, const char* name);
void kivo_thread_set_appid(KivoThread* thread, const char* appid);
void kivo_thread_set_stack_size(KivoThread* thread, size_t stack_size);
void kivo_thread_set_callback(KivoThread* thread, KivoThreadCallback callback);
void kivo_thread_set_context(KivoThread* thread, void* context);
void kivo_thread_set_priority(KivoThread* thread, KivoThreadPriority priority);
void kivo_thread_set_current_priority(KivoThreadPriority priority);
void kivo_thread_set_state_callback(KivoThread* thread, KivoThreadStateCallback callback);
/* Set apart from its callback, while the signal callback takes both in one call; have both in
   place before the thread starts. */
void kivo_thread_set_state_context(KivoThread* thread, void* context);
void kivo_thread_set_signal_callback(KivoThread* thread, KivoThreadSignalCallback callback, void* context);
KivoThreadSignalCallback kivo_thread_get_signal_callback(const KivoThread* thread);
void kivo_thread_enable_heap_trace(KivoThread* thread);
void kivo_thread_disable_heap_trace(KivoThread* thread);

/* Finish the set-up first: once the scheduler runs, the host port holds a task's creator until the
   new task first blocks or ends, for at most 5 seconds, so the callback may already be done when
   the creator goes on. */
void kivo_thread_start(KivoThread* thread);
bool kivo_thread_join(KivoThread* thread);
/* Runs `callback(context)` on a new thread named `name` with `stack_size`
 * bytes of stack and the calling thread's application id (so "/data" is
 * still the caller's folder), waits for it to end and returns its return
 * code. For work that does not fit the caller's own stack, such as a
 * service's settings file on a small service stack. */
int32_t kivo_thread_run_and_join(const char* name, uint32_t stack_size, KivoThreadCallback callback, void* context);
KivoThreadState kivo_thread_get_state(KivoThread* thread);
int32_t kivo_thread_get_return_code(KivoThread* thread);
size_t kivo_thread_get_heap_size(KivoThread* thread);

KivoThreadId kivo_thread_get_id(KivoThread* thread);
KivoThread* kivo_thread_get_current(void);
KivoThreadId kivo_thread_get_current_id(void);
const char* kivo_thread_get_name(KivoThreadId thread_id);
const char* kivo_thread_get_appid(KivoThreadId thread_id);
uint32_t kivo_thread_get_stack_space(KivoThreadId thread_id);

bool kivo_thread_signal(const KivoThread* thread, uint32_t signal, void* arg);
void kivo_thread_yield(void);
/* In the host port, suspending another task takes hold only at its next kernel wait, so it may
   still be running, even holding a mutex, when the call returns. */
void kivo_thread_suspend(KivoThreadId thread_id);
void kivo_thread_resume(KivoThreadId thread_id);

void* kivo_thread_local_storage_pointer_get(KivoThreadId thread_id, uint32_t index);
void kivo_thread_local_storage_pointer_set(KivoThreadId thread_id, uint32_t index, void* value);

/* Port notifications OR their bits together: 0x1 sent twice and then 0x4 leaves 0x5, so flags tell
   that something happened, not how often. */
uint32_t kivo_thread_flags_set(KivoThreadId thread_id, uint32_t flags);
uint32_t kivo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

void kivo_thread_set_stdout_callback(KivoThreadStdoutWriteCallback callback, void* context);
void kivo_thread_set_stdin_callback(KivoThreadStdinReadCallback callback, void* context);
size_t kivo_thread_stdout_write(const char* data, size_t size);
void kivo_thread_stdout_flush(void);
size_t kivo_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);

/* Thread list behind `top`. */
typedef struct {
    KivoThread* thread;
    const char* app_id;
    const char* name;
    KivoThreadPriority priority;
    uintptr_t stack_address;
    size_t heap;
    uint32_t stack_size;
    uint32_t stack_min_free;
    const char* state;
    float cpu;
    /* The host port's run-time counter is 32 bits of microseconds and wraps after about 71
       minutes. Unsigned subtraction survives one wrap: from 0xFFFFFFF0 to 0x10 is 0x20, or 32. */
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;
} KivoThreadListItem;

typedef struct KivoThreadList KivoThreadList;

KivoThreadList* kivo_thread_list_alloc(void);
void kivo_thread_list_free(KivoThreadList* list);
size_t kivo_thread_list_size(const KivoThreadList* list);
KivoThreadListItem* kivo_thread_list_get_at(KivoThreadList* list, size_t index);
bool kivo_thread_enumerate(KivoThreadList* list);
float kivo_thread_list_get_isr_time(const KivoThreadList* list);

/* Heap-track mode reported by the hardware layer. */
typedef enum {
    KivoHalMemoryHeapTrackModeNone = 0,
    KivoHalMemoryHeapTrackModeMain = 1,
    KivoHalMemoryHeapTrackModeTree = 2,
    KivoHalMemoryHeapTrackModeAll = 3,
} KivoHeapTrackMode;
void kivo_thread_set_heap_track_mode(KivoHeapTrackMode mode);
KivoHeapTrackMode kivo_thread_get_heap_track_mode(void);

/* Start-up: the scrub queue (kivo_init) and the scrubber loop (Init thread). */
void kivo_thread_init(void);
/* Control never comes back to the caller, so all other start-up work has to come before this call. */
KIVO_NORETURN void kivo_background(void);

#ifdef __cplusplus
}
#endif
