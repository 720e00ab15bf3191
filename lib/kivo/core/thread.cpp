#include "thread.h"

#include "check.h"
#include "kernel.h"
#include "kivo_stdio.h"
#include "kivo_string.h"
#include "log.h"
#include "memmgr.h"
#include "message_queue.h"
#include "port.h"

#include <string.h>

#include <unordered_map>
#include <vector>

#define TAG "KivoThread"

/* Slot 1 of a task's thread-local pointers holds its KivoThread; slot 0 is
 * free for users. */
#define THREAD_TLS_INDEX 1
// Flag setting and flag waiting must name the same notification slot, or waits would miss the
// bits.
#define THREAD_NOTIFY_INDEX 1
#define THREAD_MAX_STACK_SIZE 262140U

// Text collects in the buffer until a newline or a flush; with no callback set it goes to the log
// output.
struct KivoThreadStdout {
    KivoThreadStdoutWriteCallback write_callback;
    KivoString* buffer;
    void* context;
};

struct KivoThreadStdin {
    KivoThreadStdinReadCallback read_callback;
    KivoString* unread_buffer;
    void* context;
};

struct KivoThread {
    // The kernel task is created on this storage, so the object pointer and
    // the task handle identify each other.
    alignas(8) unsigned char tcb[KIVO_PORT_TCB_SIZE];
    void* stack_buffer;
    KivoThreadState state;
    int32_t ret;
    KivoThreadCallback callback;
    void* context;
    KivoThreadStateCallback state_callback;
    void* state_context;
    KivoThreadSignalCallback signal_callback;
    void* signal_context;
    // Held while a signal is delivered and while the callback changes, so a thread
    // that removes its callback (freeing its event loop) never races a delivery.
    KivoPortMutex* signal_mutex;
    char* name;
    char* appid;
    KivoThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    KivoThreadStdout output;
    KivoThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

static_assert(offsetof(KivoThread, tcb) == 0, "the task storage must come first");

namespace {

// Carries finished threads to kivo_background. It holds 8 pointers; a further finishing thread
// waits in its put until one is taken.
KivoMessageQueue* g_scrub_queue = nullptr;
KivoHeapTrackMode g_heap_track_mode = KivoHalMemoryHeapTrackModeNone;

// Pairs with the release store in set_state: whoever sees a state also sees what the storing
// thread wrote before it.
KivoThreadState load_state(const KivoThread* thread) {
    return __atomic_load_n(&thread->state, __ATOMIC_ACQUIRE);
}

void set_state(KivoThread* thread, KivoThreadState state) {
    // Read before the store: once Stopped is visible, a joiner may free the thread.
    KivoThreadStateCallback callback = thread->state_callback;
    void* context = thread->state_context;
    __atomic_store_n(&thread->state, state, __ATOMIC_RELEASE);
    if(callback) callback(thread, state, context);
    kivo_port_condition_changed();
}

// Null for a task whose slot is unset, such as one that was not started through this code.
KivoThread* thread_of(KivoPortTask* task) {
    if(!task) return nullptr;
    return static_cast<KivoThread*>(kivo_port_task_tls_get(task, THREAD_TLS_INDEX));
}

// Stores a private copy, or clears the field when text is null. The text must not be the field's
// own current string, because that is freed first.
void replace_text(char** field, const char* text) {
    if(*field) kivo_free(*field);
    *field = text ? kivo_strdup(text) : nullptr;
}

// Entry point of the kernel task; it never returns. The owner slot is filled before the Running
// callback, so that code called from there can already find its current thread.
void thread_body(void* context) {
    auto* thread = static_cast<KivoThread*>(context);
    kivo_check(thread);
    KivoPortTask* task = kivo_port_task_current();
    kivo_check(kivo_port_task_tls_get(task, THREAD_TLS_INDEX) == nullptr);
    kivo_port_task_tls_set(task, THREAD_TLS_INDEX, thread);

    kivo_check(load_state(thread) == KivoThreadStateStarting);
    set_state(thread, KivoThreadStateRunning);

    // Starts after the Running callback, so the traced stretch begins with the thread's own
    // callback.
    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(task);

    thread->ret = thread->callback(thread->context);

    // Comes before any clean-up, since nothing here can give a service's pool memory back.
    if(thread->is_service) kivo_crash("Service threads MUST NOT return");

    if(thread->heap_trace_enabled) {
        kivo_delay_ms(33);
        // A nonzero balance means memory allocated by the task is still held; it is logged as an
        // error, zero as information.
        thread->heap_size = memmgr_heap_get_thread_memory(task);
        kivo_log_print_format(
            thread->heap_size ? KivoLogLevelError : KivoLogLevelInfo,
            TAG,
            "%s allocation balance: %zu",
            thread->name ? thread->name : "Thread",
            thread->heap_size);
        memmgr_heap_disable_thread_trace(task);
    }

    kivo_check(load_state(thread) == KivoThreadStateRunning);
    // Must happen on this task, because the flush looks up the current thread; a last line without
    // a newline would otherwise stay in the buffer.
    kivo_thread_stdout_flush();
    set_state(thread, KivoThreadStateStopping);
    // The queue element is the pointer itself, so the address of the local variable is passed.
    kivo_check(kivo_message_queue_put(g_scrub_queue, &thread, KivoWaitForever) == KivoStatusOk);
    // A task cannot tear down the storage it runs on, so it parks here until kivo_background
    // deletes it. The crash below is reached only if something resumes it.
    kivo_port_task_suspend(task);
    kivo_crash("You are doing it wrong");
}

bool is_stopped(void* context) {
    return load_state(static_cast<KivoThread*>(context)) == KivoThreadStateStopped;
}

void stdout_flush(KivoThread* thread) {
    KivoString* buffer = thread->output.buffer;
    size_t size = kivo_string_size(buffer);
    if(size == 0) return;
    if(thread->output.write_callback) {
        thread->output.write_callback(kivo_string_get_cstr(buffer), size, thread->output.context);
    } else {
        kivo_log_tx(reinterpret_cast<const uint8_t*>(kivo_string_get_cstr(buffer)), size);
    }
    kivo_string_reset(buffer);
}

// Sends text straight to the sink, past the buffer; flush first, or older text would come out
// later.
void stdout_pass(KivoThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback)
        thread->output.write_callback(data, size, thread->output.context);
    else
        kivo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
}

} // namespace

extern "C" {

void kivo_thread_init(void) {
    g_scrub_queue = kivo_message_queue_alloc(8, sizeof(KivoThread*));
}

void kivo_thread_set_heap_track_mode(KivoHeapTrackMode mode) {
    g_heap_track_mode = mode;
}

KivoHeapTrackMode kivo_thread_get_heap_track_mode(void) {
    return g_heap_track_mode;
}

static void thread_init_object(KivoThread* thread) {
    thread->signal_mutex = kivo_port_mutex_create(true);
    kivo_check(thread->signal_mutex);
    thread->output.buffer = kivo_string_alloc();
    thread->input.unread_buffer = kivo_string_alloc();
    thread->priority = KivoThreadPriorityNormal;
    KivoThread* parent = kivo_thread_get_current();
    if(!kivo_kernel_is_running()) {
        thread->appid = kivo_strdup("driver");
    } else if(parent && parent->appid) {
        thread->appid = kivo_strdup(parent->appid);
    } else {
        thread->appid = kivo_strdup("unknown");
    }
    if(g_heap_track_mode == KivoHalMemoryHeapTrackModeAll) {
        thread->heap_trace_enabled = true;
    } else if(g_heap_track_mode == KivoHalMemoryHeapTrackModeTree && parent) {
        thread->heap_trace_enabled = parent->heap_trace_enabled;
    }
}

KivoThread* kivo_thread_alloc(void) {
    auto* thread = static_cast<KivoThread*>(kivo_malloc(sizeof(KivoThread)));
    thread_init_object(thread);
    return thread;
}

KivoThread* kivo_thread_alloc_ex(const char* name, uint32_t stack_size, KivoThreadCallback callback, void* context) {
    KivoThread* thread = kivo_thread_alloc();
    kivo_thread_set_name(thread, name);
    kivo_thread_set_stack_size(thread, stack_size);
    kivo_thread_set_callback(thread, callback);
    kivo_thread_set_context(thread, context);
    return thread;
}

KivoThread* kivo_thread_alloc_service(const char* name, uint32_t stack_size, KivoThreadCallback callback, void* context) {
    // Checked before the pool is touched. A stack of 1024 bytes passes; 1022 fails because it
    // leaves a remainder of 2.
    kivo_check(stack_size > 0 && stack_size <= THREAD_MAX_STACK_SIZE && stack_size % 4 == 0);
    auto* thread = static_cast<KivoThread*>(memmgr_alloc_from_pool(sizeof(KivoThread)));
    // The setters below require the state to read as Stopped and free any old name they find, so
    // stale bytes must be cleared first.
    memset(static_cast<void*>(thread), 0, sizeof(KivoThread));
    thread_init_object(thread);
    kivo_thread_set_name(thread, name);
    kivo_thread_set_callback(thread, callback);
    kivo_thread_set_context(thread, context);
    thread->stack_buffer = memmgr_alloc_from_pool(stack_size);
    memset(thread->stack_buffer, 0, stack_size);
    thread->stack_size = stack_size;
    thread->is_service = true;
    return thread;
}

void kivo_thread_free(KivoThread* thread) {
    kivo_check(thread);
    kivo_check(!thread->is_service);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    replace_text(&thread->name, nullptr);
    replace_text(&thread->appid, nullptr);
    if(thread->stack_buffer) kivo_free(thread->stack_buffer);
    kivo_string_free(thread->output.buffer);
    kivo_string_free(thread->input.unread_buffer);
    kivo_port_mutex_delete(thread->signal_mutex);
    kivo_free(thread);
}

void kivo_thread_set_name(KivoThread* thread, const char* name) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    replace_text(&thread->name, name);
}

void kivo_thread_set_appid(KivoThread* thread, const char* appid) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    replace_text(&thread->appid, appid);
}

// Replaces the old stack, whose contents are lost. Services are refused because their stack is
// pool memory that kivo_free does not own.
void kivo_thread_set_stack_size(KivoThread* thread, size_t stack_size) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    kivo_check(!thread->is_service);
    kivo_check(stack_size > 0 && stack_size <= THREAD_MAX_STACK_SIZE && stack_size % 4 == 0);
    if(thread->stack_buffer) kivo_free(thread->stack_buffer);
    // The device stack is charged to the firmware heap even though the host
    // thread runs on a host stack of its own.
    thread->stack_buffer = kivo_malloc(stack_size);
    thread->stack_size = stack_size;
}

void kivo_thread_set_callback(KivoThread* thread, KivoThreadCallback callback) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    thread->callback = callback;
}

void kivo_thread_set_context(KivoThread* thread, void* context) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    thread->context = context;
}

// Only stored here; the kernel receives it at the next start.
void kivo_thread_set_priority(KivoThread* thread, KivoThreadPriority priority) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    kivo_check(priority <= KivoThreadPriorityIsr);
    thread->priority = priority;
}

// Acts on the running task and leaves the stored priority alone, so a restart goes back to the
// stored one.
void kivo_thread_set_current_priority(KivoThreadPriority priority) {
    kivo_check(priority <= KivoThreadPriorityIsr);
    kivo_port_task_set_priority(kivo_port_task_current(), priority);
}

void kivo_thread_set_state_callback(KivoThread* thread, KivoThreadStateCallback callback) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    thread->state_callback = callback;
}

void kivo_thread_set_state_context(KivoThread* thread, void* context) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    thread->state_context = context;
}

void kivo_thread_set_signal_callback(KivoThread* thread, KivoThreadSignalCallback callback, void* context) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped || thread == kivo_thread_get_current());
    kivo_check(kivo_port_mutex_take(thread->signal_mutex, KivoWaitForever));
    thread->signal_callback = callback;
    thread->signal_context = context;
    kivo_port_mutex_give(thread->signal_mutex);
}

KivoThreadSignalCallback kivo_thread_get_signal_callback(const KivoThread* thread) {
    kivo_check(thread);
    kivo_check(kivo_port_mutex_take(thread->signal_mutex, KivoWaitForever));
    KivoThreadSignalCallback callback = thread->signal_callback;
    kivo_port_mutex_give(thread->signal_mutex);
    return callback;
}

void kivo_thread_enable_heap_trace(KivoThread* thread) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    thread->heap_trace_enabled = true;
}

void kivo_thread_disable_heap_trace(KivoThread* thread) {
    kivo_check(thread);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    thread->heap_trace_enabled = false;
}

// A stopped thread can be started again with the same callback, context and stack.
void kivo_thread_start(KivoThread* thread) {
    kivo_check(thread);
    kivo_check(thread->callback);
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    kivo_check(thread->stack_size);
    // Must precede the create: the new task may run at once, and thread_body checks for Starting.
    set_state(thread, KivoThreadStateStarting);
    // A thread that ends at once may be freed by its state callback before
    // the create returns: only its address is compared afterwards.
    void* tcb = thread->tcb;
    KivoPortTask* task = kivo_port_task_create_static(
        tcb,
        thread->name ? thread->name : "",
        static_cast<uint32_t>(thread->stack_size),
        thread->priority,
        thread_body,
        thread);
    kivo_check(task == static_cast<KivoPortTask*>(tcb));
}

// Returns at once for a thread that is already stopped or was never started. A thread joining
// itself would wait for an end it is holding up, hence the check.
bool kivo_thread_join(KivoThread* thread) {
    kivo_check(thread);
    kivo_check(!thread->is_service);
    kivo_check(thread != kivo_thread_get_current());
    // Woken by every state change instead of polling, so that joins also
    // work while a test holds the clock.
    kivo_port_wait_condition(is_stopped, thread);
    return true;
}

int32_t kivo_thread_run_and_join(const char* name, uint32_t stack_size, KivoThreadCallback callback, void* context) {
    kivo_check(!kivo_kernel_is_irq());
    kivo_check(callback);
    KivoThread* thread = kivo_thread_alloc_ex(name, stack_size, callback, context);
    kivo_thread_set_appid(thread, kivo_thread_get_appid(kivo_thread_get_current_id()));
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    int32_t result = kivo_thread_get_return_code(thread);
    kivo_thread_free(thread);
    return result;
}

KivoThreadState kivo_thread_get_state(KivoThread* thread) {
    kivo_check(thread);
    return load_state(thread);
}

int32_t kivo_thread_get_return_code(KivoThread* thread) {
    kivo_check(thread);
    // The code is final only once Stopped; earlier the callback may still be running and ret may
    // hold an older run's value.
    kivo_check(load_state(thread) == KivoThreadStateStopped);
    return thread->ret;
}

size_t kivo_thread_get_heap_size(KivoThread* thread) {
    kivo_check(thread);
    return thread->heap_size;
}

// The task storage is the object's first member, so this address is also the kernel's task handle.
KivoThreadId kivo_thread_get_id(KivoThread* thread) {
    kivo_check(thread);
    return thread->tcb;
}

KivoThread* kivo_thread_get_current(void) {
    return thread_of(kivo_port_task_current_or_null());
}

KivoThreadId kivo_thread_get_current_id(void) {
    return kivo_port_task_current();
}

const char* kivo_thread_get_name(KivoThreadId thread_id) {
    if(kivo_kernel_is_irq() || !thread_id) return nullptr;
    return kivo_port_task_name(static_cast<KivoPortTask*>(thread_id));
}

// Falls back to "system" in interrupts, for a null id and for tasks without a thread object.
// Otherwise the text belongs to the thread and lasts only until its appid is replaced or it is
// freed.
const char* kivo_thread_get_appid(KivoThreadId thread_id) {
    if(kivo_kernel_is_irq() || !thread_id) return "system";
    KivoThread* thread = thread_of(static_cast<KivoPortTask*>(thread_id));
    if(!thread || !thread->appid) return "system";
    return thread->appid;
}

uint32_t kivo_thread_get_stack_space(KivoThreadId thread_id) {
    if(kivo_kernel_is_irq() || !thread_id) return 0;
    return kivo_port_task_stack_high_water(static_cast<KivoPortTask*>(thread_id));
}

bool kivo_thread_signal(const KivoThread* thread, uint32_t signal, void* arg) {
    kivo_check(thread);
    kivo_check(kivo_port_mutex_take(thread->signal_mutex, KivoWaitForever));
    bool answer = thread->signal_callback && thread->signal_callback(signal, arg, thread->signal_context);
    kivo_port_mutex_give(thread->signal_mutex);
    return answer;
}

void kivo_thread_yield(void) {
    kivo_check(!kivo_kernel_is_irq());
    kivo_port_task_yield();
}

void kivo_thread_suspend(KivoThreadId thread_id) {
    kivo_check(thread_id);
    kivo_port_task_suspend(static_cast<KivoPortTask*>(thread_id));
}

void kivo_thread_resume(KivoThreadId thread_id) {
    kivo_check(thread_id);
    kivo_port_task_resume(static_cast<KivoPortTask*>(thread_id));
}

void* kivo_thread_local_storage_pointer_get(KivoThreadId thread_id, uint32_t index) {
    // Slot 1 is refused because overwriting it would cut the task off from its thread object.
    kivo_check(index == 0);
    return kivo_port_task_tls_get(thread_id ? static_cast<KivoPortTask*>(thread_id) : kivo_port_task_current(), 0);
}

void kivo_thread_local_storage_pointer_set(KivoThreadId thread_id, uint32_t index, void* value) {
    kivo_check(index == 0);
    kivo_port_task_tls_set(thread_id ? static_cast<KivoPortTask*>(thread_id) : kivo_port_task_current(), 0, value);
}

uint32_t kivo_thread_flags_set(KivoThreadId thread_id, uint32_t flags) {
    // The error bit marks failed results of the flag functions, so it cannot be used as a flag.
    if(!thread_id || (flags & KivoFlagError)) return KivoFlagErrorParameter;
    return kivo_port_task_notify(static_cast<KivoPortTask*>(thread_id), THREAD_NOTIFY_INDEX, flags);
}

// Returns the requested bits seen, or an error value. Waiting for all of 0x3 with 0x1 already
// stored blocks; when 0x2 arrives, received becomes 0x3 and is returned.
uint32_t kivo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(kivo_kernel_is_irq()) return KivoFlagErrorISR;
    if(flags & KivoFlagError) return KivoFlagErrorParameter;
    uint32_t clear = (options & KivoFlagNoClear) ? 0 : flags;
    auto satisfied = [flags, options](uint32_t bits) {
        return (options & KivoFlagWaitAll) ? (bits & flags) == flags : (bits & flags) != 0;
    };
    // Bits kept by an earlier NoClear wait count at once; the kernel's
    // pending state alone would hide them.
    KivoPortTask* self = kivo_port_task_current();
    // Clearing no bits makes this a plain read of what is stored.
    uint32_t stored = kivo_port_task_notify_clear(self, THREAD_NOTIFY_INDEX, 0);
    if(satisfied(stored)) {
        // Clears just the requested bits, so others stay for a later wait.
        kivo_port_task_notify_clear(self, THREAD_NOTIFY_INDEX, clear);
        return stored & flags;
    }
    uint32_t received = stored & flags;
    uint32_t remaining = timeout;
    uint32_t start = kivo_get_tick();
    for(;;) {
        uint32_t value = 0;
        if(!kivo_port_task_notify_wait(THREAD_NOTIFY_INDEX, 0, clear, &value, remaining)) {
            return timeout == 0 ? KivoFlagErrorResource : KivoFlagErrorTimeout;
        }
        // Gathers bits over several wake-ups, because each successful wait may already have
        // cleared its share from the task.
        received |= value & flags;
        if(satisfied(received)) return received;
        if(timeout == 0) return KivoFlagErrorResource;
        if(timeout != KivoWaitForever) {
            // Unsigned subtraction survives a tick wrap: from 4294967290 to 10 gives 16. With a
            // timeout of 100 and 30 ticks gone, the next wait gets 70, so unrelated flags cannot
            // stretch the total.
            uint32_t elapsed = kivo_get_tick() - start;
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
    }
}

void kivo_thread_set_stdout_callback(KivoThreadStdoutWriteCallback callback, void* context) {
    KivoThread* thread = kivo_thread_get_current();
    kivo_check(thread);
    // Text already buffered goes to the old sink before the new one takes over.
    stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void kivo_thread_set_stdin_callback(KivoThreadStdinReadCallback callback, void* context) {
    KivoThread* thread = kivo_thread_get_current();
    kivo_check(thread);
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t kivo_thread_stdout_write(const char* data, size_t size) {
    KivoThread* thread = kivo_thread_get_current();
    if(!thread) {
        // A thread the runtime did not make has no line buffer.
        if(data && size) kivo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
        return size;
    }
    if(!data || size == 0) {
        stdout_flush(thread);
        return 0;
    }
    if(data[size - 1] == '\n' && kivo_string_size(thread->output.buffer) == 0) {
        stdout_pass(thread, data, size);
        return size;
    }
    for(size_t i = 0; i < size; i++) {
        kivo_string_push_back(thread->output.buffer, data[i]);
        if(data[i] == '\n') stdout_flush(thread);
    }
    return size;
}

void kivo_thread_stdout_flush(void) {
    KivoThread* thread = kivo_thread_get_current();
    if(thread) stdout_flush(thread);
}

size_t kivo_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    KivoThread* thread = kivo_thread_get_current();
    if(!thread) return 0;
    size_t taken = 0;
    KivoString* unread = thread->input.unread_buffer;
    // Leftover input is served before the callback is asked. For 10 bytes with 4 left over, the
    // callback is asked for 6; with 10 or more left over it is not called.
    if(kivo_string_size(unread)) {
        taken = KIVO_MIN(size, kivo_string_size(unread));
        memcpy(buffer, kivo_string_get_cstr(unread), taken);
        kivo_string_right(unread, taken);
    }
    if(taken < size && thread->input.read_callback) {
        taken += thread->input.read_callback(buffer + taken, size - taken, timeout, thread->input.context);
    }
    return taken;
}

/* ---- the firmware's printf family over the thread's standard streams ---- */

int kivo_vprintf(const char* format, va_list args) {
    // Formatted in full first, so the stream gets one write and the length is known for the
    // result.
    KivoString* text = kivo_string_alloc_vprintf(format, args);
    size_t size = kivo_string_size(text);
    kivo_thread_stdout_write(kivo_string_get_cstr(text), size);
    kivo_string_free(text);
    return static_cast<int>(size);
}

int kivo_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = kivo_vprintf(format, args);
    va_end(args);
    return result;
}

int kivo_puts(const char* text) {
    // Stays buffered unless the text itself holds a newline; the write below then sends the rest
    // of the line.
    kivo_thread_stdout_write(text, strlen(text));
    kivo_thread_stdout_write("\n", 1);
    return 1;
}

int kivo_putchar(int c) {
    char byte = static_cast<char>(c);
    kivo_thread_stdout_write(&byte, 1);
    return c;
}

void kivo_fflush_stdout(void) {
    kivo_thread_stdout_flush();
}

int kivo_getchar(void) {
    char byte = 0;
    // No byte, whether from a missing callback or an empty read, gives -1.
    if(kivo_thread_stdin_read(&byte, 1, KivoWaitForever) == 0) return -1;
    // The cast keeps byte 0xFF at 255, apart from the -1 above.
    return static_cast<unsigned char>(byte);
}

/* ---- the scrubber ---- */

KIVO_NORETURN void kivo_background(void) {
    // Completes the end of each thread, one at a time. The Stopped callback runs in this loop, so
    // a slow one delays all other finishing threads.
    for(;;) {
        KivoThread* thread = nullptr;
        kivo_check(kivo_message_queue_get(g_scrub_queue, &thread, KivoWaitForever) == KivoStatusOk);
        auto* task = reinterpret_cast<KivoPortTask*>(thread->tcb);
        // The slot is read before the task's storage is torn down.
        kivo_check(kivo_port_task_tls_get(task, THREAD_TLS_INDEX) == thread);
        // Cuts the way from task to object, so a later lookup cannot reach an object that may be
        // freed.
        kivo_port_task_tls_set(task, THREAD_TLS_INDEX, nullptr);
        kivo_port_task_delete(task);
        // Must come last: once Stopped is visible, a joiner may free the object, and with it the
        // storage the task was using.
        set_state(thread, KivoThreadStateStopped);
    }
}

} // extern "C"

/* ---- thread list ---- */

namespace {

// One task's row; generation records the last pass that met the task.
struct ListEntry {
    KivoThreadListItem item;
    uint32_t generation;
};

} // namespace

// The entries are owned through items, while by_thread only finds them by task handle. The
// previous and current pairs hold the last two samples, whose differences give the usage figures.
struct KivoThreadList {
    std::vector<ListEntry*> items;
    std::unordered_map<KivoThreadId, ListEntry*> by_thread;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
    uint32_t generation;
};

namespace {

const char* state_text(KivoPortTaskState state) {
    switch(state) {
    case KivoPortTaskStateRunning:
        return "Running";
    case KivoPortTaskStateReady:
        return "Ready";
    case KivoPortTaskStateBlocked:
        return "Blocked";
    case KivoPortTaskStateSuspended:
        return "Suspended";
    case KivoPortTaskStateDeleted:
        return "Deleted";
    case KivoPortTaskStateInvalid:
        return "Invalid";
    }
    return "?";
}

struct EnumerateContext {
    KivoThreadList* list;
    uint32_t tick;
};

void enumerate_task(KivoPortTask* task, void* raw) {
    auto* context = static_cast<EnumerateContext*>(raw);
    KivoThreadList* list = context->list;
    // A handle not seen before inserts a null pointer, which the reference then lets the code fill
    // in place.
    ListEntry*& entry = list->by_thread[task];
    if(!entry) {
        entry = new ListEntry();
        list->items.push_back(entry);
    }
    KivoThreadListItem& item = entry->item;
    KivoThread* thread = thread_of(task);
    item.thread = thread;
    item.app_id = kivo_thread_get_appid(task);
    item.name = kivo_port_task_name(task);
    item.priority = static_cast<KivoThreadPriority>(kivo_port_task_priority(task));
    item.stack_address = kivo_port_task_stack_base(task);
    size_t heap = memmgr_heap_get_thread_memory(task);
    // SIZE_MAX is a marker rather than an amount, so it is shown as 0.
    item.heap = heap == SIZE_MAX ? 0 : heap;
    item.stack_size = kivo_port_task_stack_bytes(task);
    item.stack_min_free = kivo_port_task_stack_high_water(task);
    item.state = state_text(kivo_port_task_state(task));
    // Shifts the last reading down before taking the new one. A new entry starts zeroed, so its
    // previous counter is 0 on the first pass.
    item.counter_previous = item.counter_current;
    item.counter_current = kivo_port_task_runtime_counter(task);
    item.tick = context->tick;
    entry->generation = list->generation;
}

} // namespace

extern "C" {

KivoThreadList* kivo_thread_list_alloc(void) {
    return new KivoThreadList();
}

void kivo_thread_list_free(KivoThreadList* list) {
    kivo_check(list);
    for(ListEntry* entry : list->items) delete entry;
    delete list;
}

size_t kivo_thread_list_size(const KivoThreadList* list) {
    kivo_check(list);
    return list->items.size();
}

KivoThreadListItem* kivo_thread_list_get_at(KivoThreadList* list, size_t index) {
    kivo_check(list);
    if(index >= list->items.size()) return nullptr;
    // Entries are allocated one by one, so the pointer survives growth of the list, but not an
    // enumeration that finds the task gone.
    return &list->items[index]->item;
}

// Refreshes the list in place. Call it repeatedly with the same list: usage is measured between
// two passes, so the first shows 0 for all tasks.
bool kivo_thread_enumerate(KivoThreadList* list) {
    kivo_check(list);
    kivo_check(!kivo_kernel_is_irq());
    kivo_port_critical_enter();
    EnumerateContext context = {list, kivo_get_tick()};
    // Raised before the walk; entries still carrying an older number afterwards were not met and
    // are dropped below.
    list->generation++;
    kivo_port_task_for_each(enumerate_task, &context);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = kivo_port_runtime_counter();
    list->isr_previous = list->isr_current;
    list->isr_current = kivo_port_isr_time_counter();
    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    for(size_t i = 0; i < list->items.size();) {
        ListEntry* entry = list->items[i];
        if(entry->generation != list->generation) {
            // The task is gone.
            for(auto it = list->by_thread.begin(); it != list->by_thread.end(); ++it) {
                if(it->second == entry) {
                    list->by_thread.erase(it);
                    break;
                }
            }
            delete entry;
            // The next entry moves into position i, so the loop continues without advancing.
            list->items.erase(list->items.begin() + static_cast<long>(i));
            continue;
        }
        KivoThreadListItem& item = entry->item;
        uint32_t delta = item.counter_current - item.counter_previous;
        float cpu = 0.0f;
        // Needs an earlier sample of both the task and the total. A task that ran 250 counts out
        // of 1000 gets 25.0.
        if(delta && item.counter_previous && list->runtime_previous && runtime_delta) {
            cpu = static_cast<float>(delta) / static_cast<float>(runtime_delta) * 100.0f;
            // An implausible share is shown as 0: 2500 counts against 1000 would give 250.
            if(cpu > 200.0f) cpu = 0.0f;
        }
        item.cpu = cpu;
        i++;
    }
    kivo_port_critical_exit();
    return true;
}

// A fraction, not a percentage: 50 interrupt counts out of 1000 give 0.05. Without elapsed run
// time it is 0, which also avoids dividing by zero.
float kivo_thread_list_get_isr_time(const KivoThreadList* list) {
    kivo_check(list);
    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    if(!runtime_delta) return 0.0f;
    return static_cast<float>(list->isr_current - list->isr_previous) / static_cast<float>(runtime_delta);
}

} // extern "C"
