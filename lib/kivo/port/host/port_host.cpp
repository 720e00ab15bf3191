/* Host port of the kernel: tasks are host threads, every kernel object is
 * guarded by one recursive kernel lock (which also stands for critical
 * sections and scheduler suspension), and blocking waits sleep on condition
 * variables with deadlines taken from the kernel tick. The tick follows the
 * monotonic clock, or a test clock that only moves when a test advances it. */
#include "port_host.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(PLUMO_SANITIZE_ADDRESS) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Set only in builds with AddressSanitizer; it switches kivo_port_poison and kivo_port_unpoison
// from doing nothing to marking memory.
#define PORT_HAVE_ASAN 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

// How many times this thread holds g_kernel. kernel_wait demands exactly 1, and park_for_crash
// uses it to know how many unlocks are due.
thread_local uint32_t t_lock_depth = 0;
// Nesting depth of critical sections. Each level also holds the kernel lock once, so other threads
// stay out of the kernel until the outermost exit.
thread_local uint32_t t_masked = 0;
// Interrupts are played by ordinary host threads: the flag is per thread, so one thread can be in
// an interrupt while the others run as tasks.
thread_local bool t_in_isr = false;
thread_local const char* t_isr_name = nullptr;
thread_local uint32_t t_isr_number = 0;
thread_local Clock::time_point t_isr_since;
// Stays null on a host thread that the port did not create until that thread first calls
// current_task().
thread_local KivoPortTask* t_task = nullptr;

/* Set by the first crash: from then on only the crashing thread may enter the
 * kernel, as on the device where the crash runs with interrupts off. */
std::atomic<bool> g_crashing{false};
// True only on the thread that won the exchange in kivo_port_crash_enter; it lets that thread go
// on using the kernel lock for its report.
thread_local bool t_crash_owner = false;

// Declared ahead because KernelLock::lock calls it, while its body needs g_kernel, which needs the
// complete KernelLock.
[[noreturn]] void park_for_crash();

/* The recursive kernel lock; it counts the calling thread's depth so that a
 * wait can tell whether the caller still holds a critical section. */
struct KernelLock {
    std::recursive_mutex mutex;
    void lock() {
        if(g_crashing.load(std::memory_order_acquire) && !t_crash_owner) park_for_crash();
        acquire();
        ++t_lock_depth;
        // A crash that began while this thread waited for the lock stops it here.
        if(g_crashing.load(std::memory_order_acquire) && !t_crash_owner) park_for_crash();
    }
    void unlock() {
        --t_lock_depth;
        mutex.unlock();
    }

private:
    /* Holders keep the lock for well under a microsecond: spin a little before
     * letting the mutex put the thread to sleep, since a sleeper on the mutex
     * makes the holder's unlock a system call as well. */
    void acquire() {
        for(int i = 0; i < kSpins; i++) {
            if(mutex.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        mutex.lock();
    }
    static constexpr int kSpins = 200;
};

/* A condition variable that knows whether anyone waits on it: waking an
 * empty queue costs nothing. Used only under the kernel lock. */
struct WaitQueue {
    // The counters come first: in a task record they share a cache line with
    // the notification values before them, which a wake writes too.
    uint32_t waiters = 0;  // spinning or sleeping
    uint32_t sleepers = 0; // of those, on the condition variable
    std::atomic<uint32_t> generation{0}; // bumped by every wake, watched by spinners
    std::condition_variable_any cv;
    void notify_all() {
        if(waiters) {
            generation.fetch_add(1, std::memory_order_release);
            // Spinners see the generation; only sleepers need the system call.
            if(sleepers) cv.notify_all();
        }
    }
    void wait(KernelLock& lock) {
        waiters++;
        sleepers++;
        cv.wait(lock);
        sleepers--;
        waiters--;
    }
    template <class TimePoint>
    std::cv_status wait_until(KernelLock& lock, const TimePoint& until) {
        waiters++;
        sleepers++;
        std::cv_status status = cv.wait_until(lock, until);
        sleepers--;
        waiters--;
        return status;
    }
};

// Kernel objects are never destroyed: host threads may still wait on them
// while the process exits.
KernelLock& g_kernel = *new KernelLock;

/* Stops the calling thread for good, first letting go of the kernel lock so
 * that the crash report never waits for it. */
[[noreturn]] void park_for_crash() {
    // A recursive mutex is released only after as many unlocks as locks: at depth 2 this loop runs
    // twice.
    while(t_lock_depth) {
        --t_lock_depth;
        g_kernel.mutex.unlock();
    }
    t_masked = 0;
    // pause() returns after a signal handler has run, hence the loop.
    for(;;) pause();
}
// New task threads sleep here until g_running is set or they are deleted.
WaitQueue& g_scheduler_gate = *new WaitQueue;
// Shared by creators waiting for a new task's first block or end, and by deleters waiting for
// those creators to let go of the task.
WaitQueue& g_start_cv = *new WaitQueue;
// Changed under the kernel lock but atomic, because kivo_port_scheduler_running reads it without
// the lock.
std::atomic<bool> g_running{false};
bool g_initialised = false;

Clock::time_point g_boot = Clock::now();
bool g_manual_clock = false;
std::atomic<uint32_t> g_manual_tick{0};
uint32_t g_tick_offset = 0; // tick value at g_boot in real mode
std::atomic<uint64_t> g_isr_time_us{0};
// A waiting task copies this into seen_epoch each time it looks at the clock; equal values tell
// kivo_port_clock_advance that the task has seen the newest time.
uint64_t g_clock_epoch = 0; // bumped by every test clock advance

size_t g_heap_size = 1024 * 1024;
uint8_t* g_heap = nullptr;
constexpr size_t kPoolSize = 160 * 1024;
uint8_t* g_pool = nullptr;

constexpr size_t kHostStackBytes = 1024 * 1024;
constexpr uint32_t kForever = 0xFFFFFFFFU;

uint32_t real_tick() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_boot).count();
    return g_tick_offset + static_cast<uint32_t>(ms);
}

uint32_t now_tick() {
    return g_manual_clock ? g_manual_tick.load() : real_tick();
}

// Turns a tick into a point on the monotonic clock by undoing real_tick: with g_tick_offset 1000,
// target 1500 lies 500 ms after g_boot. The unsigned subtraction also carries a target past the
// wrap: offset 0xFFFFFF00 and target 0x10 give 272 ms.
Clock::time_point deadline_of(uint32_t target_tick) {
    return g_boot + std::chrono::milliseconds(static_cast<uint32_t>(target_tick - g_tick_offset));
}

} // namespace

struct KivoPortTask {
    // What a wake touches, together at the start (see WaitQueue).
    uint32_t notify_value[2] = {0, 0};
    bool notify_pending[2] = {false, false};
    WaitQueue cv;
    char name[32] = {};
    uint32_t priority = 0;
    uint32_t stack_bytes = 0;
    KivoPortTaskFunction function = nullptr;
    void* arg = nullptr;
    void* tls[2] = {nullptr, nullptr};
    WaitQueue* blocked_on = nullptr;
    bool blocked = false;
    bool suspended = false;
    bool deleted = false;
    bool first_block = false;
    bool ended = false;
    bool foreign = false;
    bool has_thread = false;
    uint32_t start_waiters = 0; // creators still looking at the task after starting it
    uint64_t seen_epoch = 0; // the test clock's epoch last seen in a wait
    uint32_t seen_wakes = 0; // blocked_on's wake count when the task last looked
    uint32_t deadline = 0;   // tick at which a timed wait ends
    bool timed = false;
    pthread_t thread{};
    clockid_t cpu_clock{};
    bool has_cpu_clock = false;
    uintptr_t stack_top = 0;
    uintptr_t stack_lowest = 0;
    uint32_t spin_limit = 256; // pause instructions spun before sleeping, adapted per wait
};

// Creators reserve KIVO_PORT_TCB_SIZE bytes without knowing this type, so a field that outgrows
// them has to stop the build.
static_assert(sizeof(KivoPortTask) <= KIVO_PORT_TCB_SIZE, "task control block storage too small");
static_assert(alignof(KivoPortTask) <= 8, "task storage comes from the 8-byte aligned heap");

namespace {

// Tasks known to the port, in order of creation or first use. It holds plain pointers, so a record
// must leave the list before its memory goes.
std::vector<KivoPortTask*>& g_tasks = *new std::vector<KivoPortTask*>;

[[noreturn]] void fatal(const char* message) {
    kivo_port_fatal(message);
}

// Stacks grow downwards here, so a lower frame address means deeper use. It measures the calling
// thread's stack, so it may only be used on the caller's own task.
void sample_stack(KivoPortTask* task) {
    uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if(task->stack_top && sp < task->stack_lowest) task->stack_lowest = sp;
}

void remove_task(KivoPortTask* task) {
    auto it = std::find(g_tasks.begin(), g_tasks.end(), task);
    if(it != g_tasks.end()) g_tasks.erase(it);
}

/* Foreign host threads get a task record on first use; it goes away with
 * the thread. */
struct ForeignTaskHolder {
    KivoPortTask* task = nullptr;
    // Runs when the host thread exits; task is null on threads that current_task() did not
    // register. The record leaves the list under the lock before it is deleted, so nobody walking
    // the list meets freed memory.
    ~ForeignTaskHolder() {
        if(!task) return;
        {
            std::lock_guard<KernelLock> guard(g_kernel);
            remove_task(task);
        }
        delete task;
        t_task = nullptr;
    }
};
thread_local ForeignTaskHolder t_foreign;

KivoPortTask* current_task() {
    // The usual path needs no lock, as t_task belongs to this thread. Below it a record is made
    // for a foreign thread; the lock taken there is recursive, so callers may already hold it.
    if(t_task) return t_task;
    auto* task = new KivoPortTask();
    task->foreign = true;
    task->priority = 0;
    snprintf(task->name, sizeof(task->name), "%s", "foreign");
    task->stack_top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    task->stack_lowest = task->stack_top;
    task->thread = pthread_self();
    if(pthread_getcpuclockid(task->thread, &task->cpu_clock) == 0) task->has_cpu_clock = true;
    t_foreign.task = task;
    t_task = task;
    std::lock_guard<KernelLock> guard(g_kernel);
    g_tasks.push_back(task);
    return task;
}

[[noreturn]] void exit_deleted_thread() {
    // Called with the kernel lock held by the caller's guard, which the
    // unwinding of the thread exit releases; the deleter joins us.
    KivoPortTask* self = t_task;
    self->ended = true;
    // Wakes a creator that is still waiting for this task's first block; the task will not reach
    // one now.
    g_start_cv.notify_all();
    pthread_exit(nullptr);
}

/* The task looks at the time and at what it waits for (with the kernel lock held). */
void mark_looked(KivoPortTask* self, WaitQueue* cv) {
    self->seen_epoch = g_clock_epoch;
    self->seen_wakes = cv->generation.load(std::memory_order_relaxed);
}

/* Waits with a wake it has not yet looked at: woken, not yet run. */
bool has_unseen_wake(const KivoPortTask* task) {
    return task->blocked_on && task->blocked_on->generation.load(std::memory_order_relaxed) != task->seen_wakes;
}

void mark_blocked(KivoPortTask* self, WaitQueue* cv) {
    self->blocked = true;
    mark_looked(self, cv);
    self->blocked_on = cv;
    sample_stack(self);
    if(!self->first_block) {
        self->first_block = true;
        g_start_cv.notify_all();
    }
}

void mark_unblocked(KivoPortTask* self) {
    self->blocked = false;
    self->blocked_on = nullptr;
}

/* A hand-off between threads is often answered within microseconds: spin
 * briefly, with the kernel lock released, before sleeping on the condition
 * variable (whose wake-up costs tens of microseconds on a host). Returns
 * true when a wake came in meanwhile. How long a thread spins adapts to what
 * its waits were like (see adapt_spin): a thread in a request-and-answer
 * exchange spins long enough to catch the answer, an idle one hardly at all. */
bool spin_for_wake(WaitQueue& queue, uint32_t spins) {
    uint32_t generation = queue.generation.load(std::memory_order_acquire);
    queue.waiters++;
    g_kernel.unlock();
    bool woken = false;
    for(uint32_t i = 0; i < spins; i++) {
        if(queue.generation.load(std::memory_order_acquire) != generation) {
            woken = true;
            break;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    g_kernel.lock();
    queue.waiters--;
    return woken || queue.generation.load(std::memory_order_acquire) != generation;
}

/* Spinning waits for another CPU to answer: with one CPU to run on, the
 * spinner only keeps the answering thread from running. */
bool g_spin = true;

constexpr uint32_t kSpinMin = 64;
constexpr uint32_t kSpinMax = 8192;
/* A sleep shorter than this would have been caught by spinning longer. */
constexpr auto kShortSleep = std::chrono::microseconds(200);

/* After a wait that slept: short sleeps grow the spin, long ones shrink it. */
void adapt_spin(KivoPortTask* self, Clock::duration slept) {
    if(slept < kShortSleep) {
        self->spin_limit = std::min(self->spin_limit * 2, kSpinMax);
    } else {
        self->spin_limit = std::max(self->spin_limit / 2, kSpinMin);
    }
}

/* The one blocking primitive of the port. The caller holds the kernel lock
 * exactly once. Returns whether the condition holds when the wait ends. */
template <class Pred>
bool kernel_wait(WaitQueue& cv, uint32_t timeout, Pred pred) {
    if(pred()) return true;
    if(timeout == 0) return false;
    if(t_in_isr) fatal("blocking call in interrupt");
    if(t_lock_depth != 1 || t_masked) fatal("blocking call inside a critical section");
    KivoPortTask* self = current_task();
    uint32_t start = now_tick();
    bool ok = false;
    self->timed = timeout != kForever;
    self->deadline = start + timeout;
    mark_blocked(self, &cv);
    for(;;) {
        mark_looked(self, &cv);
        if(self->deleted) exit_deleted_thread();
        if(!self->suspended && pred()) {
            ok = true;
            break;
        }
        if(g_spin && !g_manual_clock && !self->suspended && spin_for_wake(cv, self->spin_limit)) continue;
        Clock::time_point slept_from = Clock::now();
        if(timeout != kForever && !self->suspended) {
            uint32_t elapsed = now_tick() - start;
            if(elapsed >= timeout) break;
            if(g_manual_clock)
                cv.wait(g_kernel);
            else
                cv.wait_until(g_kernel, deadline_of(start + timeout));
        } else {
            cv.wait(g_kernel);
        }
        if(!g_manual_clock) adapt_spin(self, Clock::now() - slept_from);
    }
    self->timed = false;
    mark_unblocked(self);
    return ok;
}

void* task_trampoline(void* raw) {
    auto* task = static_cast<KivoPortTask*>(raw);
    // Set first, so that the lock, the waits and the task's own code all find this record instead
    // of registering the thread as foreign.
    t_task = task;
    {
        std::lock_guard<KernelLock> guard(g_kernel);
        task->stack_top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        task->stack_lowest = task->stack_top;
        if(pthread_getcpuclockid(pthread_self(), &task->cpu_clock) == 0) task->has_cpu_clock = true;
        // Tasks made before the scheduler starts wait for it, as on the device.
        while(!g_running) g_scheduler_gate.wait(g_kernel);
        // A task deleted before the scheduler started leaves here, and its function is not run.
        if(task->deleted) exit_deleted_thread();
    }
    task->function(task->arg);
    std::lock_guard<KernelLock> guard(g_kernel);
    // The record stays valid after this; kivo_port_task_delete joins the thread and destroys it.
    // The notification serves a creator whose new task ended without ever blocking.
    task->ended = true;
    g_start_cv.notify_all();
    return nullptr;
}

void start_thread(KivoPortTask* task) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Host frames need more room than the device's, so a task asking for 1024 bytes gets 1 MiB.
    // stack_bytes keeps the requested size for the stack figures.
    size_t stack = std::max<size_t>(kHostStackBytes, task->stack_bytes);
    pthread_attr_setstacksize(&attr, stack);
    // The creator holds the kernel lock here, so the new thread stops at the lock in its
    // trampoline until the thread handle and has_thread are in place.
    int rc = pthread_create(&task->thread, &attr, task_trampoline, task);
    pthread_attr_destroy(&attr);
    if(rc != 0) fatal("task creation failed");
    task->has_thread = true;
}

/* ---------------- timer task ---------------- */

enum class TimerCommandType { Start, Stop, Delete, Pend };

// One request to the timer task. Start uses timer and period, Stop and Delete only timer, Pend
// only function and its two arguments, with timer left null.
struct TimerCommand {
    TimerCommandType type;
    KivoPortTimer* timer;
    uint32_t period;
    KivoPortPendFunction function;
    void* arg1;
    uint32_t arg2;
};

// Worked off strictly first in, first out; kivo_timer_free relies on this when it queues a marker
// behind a delete.
std::deque<TimerCommand>& g_timer_commands = *new std::deque<TimerCommand>;
WaitQueue& g_timer_cv = *new WaitQueue;
// Static storage, so the timer task can be created during kivo_port_init without asking the heap
// for a control block.
alignas(16) unsigned char g_timer_task_storage[KIVO_PORT_TCB_SIZE];
KivoPortTask* g_timer_task = nullptr;

} // namespace

struct KivoPortTimer {
    bool periodic = false;
    KivoPortTimerCallback callback = nullptr;
    void* context = nullptr;
    uint32_t period = 0;
    // The tick the current period counts from, not the tick of expiry; the timer is due once now -
    // start reaches period.
    uint32_t start = 0;
    // True exactly while the timer is in g_active_timers; timer_deactivate and the Start command
    // change both together.
    bool active = false;
};

namespace {

std::vector<KivoPortTimer*>& g_active_timers = *new std::vector<KivoPortTimer*>;

// Harmless on a timer that is not active, so every command can call it without asking first.
void timer_deactivate(KivoPortTimer* timer) {
    timer->active = false;
    auto it = std::find(g_active_timers.begin(), g_active_timers.end(), timer);
    if(it != g_active_timers.end()) g_active_timers.erase(it);
}

// Holds the kernel lock except while user code runs. Each round takes all queued commands, then
// handles at most one expiry, so a stop issued by one callback takes effect before the next timer
// fires.
void timer_task_main(void*) {
    std::lock_guard<KernelLock> guard(g_kernel);
    for(;;) {
        while(!g_timer_commands.empty()) {
            // Copied out, because pop_front destroys the element and the Pend case drops the lock,
            // during which the queue can change.
            TimerCommand command = g_timer_commands.front();
            g_timer_commands.pop_front();
            switch(command.type) {
            case TimerCommandType::Start:
                // Starting a running timer restarts it; removing it first keeps it from being
                // listed twice.
                timer_deactivate(command.timer);
                command.timer->period = command.period;
                // The period runs from the moment the command is handled, not from the moment it
                // was posted.
                command.timer->start = now_tick();
                command.timer->active = true;
                g_active_timers.push_back(command.timer);
                break;
            case TimerCommandType::Stop:
                timer_deactivate(command.timer);
                break;
            case TimerCommandType::Delete:
                timer_deactivate(command.timer);
                // Timers are freed on this thread only, so the delete cannot overlap one of the
                // timer's callbacks.
                delete command.timer;
                break;
            case TimerCommandType::Pend:
                // The lock is dropped so that the function can use the kernel itself; kernel_wait
                // would reject a wait made with this extra hold.
                g_kernel.unlock();
                command.function(command.arg1, command.arg2);
                g_kernel.lock();
                break;
            }
        }
        uint32_t now = now_tick();
        KivoPortTimer* next = nullptr;
        uint32_t next_remaining = kForever;
        for(KivoPortTimer* timer : g_active_timers) {
            uint32_t elapsed = now - timer->start;
            // With period 100 and start 950, tick 1000 gives elapsed 50 and remaining 50; tick
            // 1070 gives elapsed 120, so 0. Clamping to 0 keeps an overdue timer from turning into
            // a huge unsigned number.
            uint32_t remaining = elapsed >= timer->period ? 0 : timer->period - elapsed;
            // The strict comparison leaves ties to the timer earlier in the list, which is the one
            // started first.
            if(!next || remaining < next_remaining) {
                next = timer;
                next_remaining = remaining;
            }
        }
        if(next && next_remaining == 0) {
            if(next->periodic) {
                // Moving start by one period instead of to now keeps the rhythm free of drift, and
                // missed expiries are made up: period 10, start 100 and now 135 run the callback
                // three times, and the next is due at 140.
                next->start += next->period ? next->period : 1;
            } else {
                // Done before the callback, so a one-shot timer already reads as inactive inside
                // it and can be started again from there.
                timer_deactivate(next);
            }
            KivoPortTimerCallback callback = next->callback;
            void* context = next->context;
            g_kernel.unlock();
            callback(next, context);
            g_kernel.lock();
            // Back to the commands first: the callback may have stopped, restarted or deleted this
            // or another timer.
            continue;
        }
        // The result does not matter, because the next round looks at both commands and expiries
        // again. A newly posted command ends the wait early, which lets a shorter timer take over.
        kernel_wait(g_timer_cv, next ? next_remaining : kForever, [] { return !g_timer_commands.empty(); });
    }
}

// Does not block, so it may be used in interrupts and critical sections. The queue has no fixed
// limit, so the return value is true whenever the call returns.
bool timer_post(const TimerCommand& command) {
    std::lock_guard<KernelLock> guard(g_kernel);
    g_timer_commands.push_back(command);
    g_timer_cv.notify_all();
    return true;
}

} // namespace

/* ---------------- scheduler, time, interrupts ---------------- */

extern "C" void kivo_port_init(void) {
    std::lock_guard<KernelLock> guard(g_kernel);
    if(g_initialised) return;
    g_initialised = true;
    if(const char* env = getenv("PLUMO_HEAP_SIZE")) {
        long long value = atoll(env);
        if(value >= 64 * 1024) g_heap_size = static_cast<size_t>(value);
    }
    cpu_set_t cpus;
    g_spin = sched_getaffinity(0, sizeof(cpus), &cpus) != 0 || CPU_COUNT(&cpus) > 1;
    g_heap = static_cast<uint8_t*>(aligned_alloc(16, (g_heap_size + 15) & ~size_t(15)));
    g_pool = static_cast<uint8_t*>(aligned_alloc(16, kPoolSize));
    if(!g_heap || !g_pool) fatal("no host memory for the firmware heap");
    g_timer_task = kivo_port_task_create_static(
        g_timer_task_storage, "Tmr Svc", 1024, 30, timer_task_main, nullptr);
}

extern "C" bool kivo_port_scheduler_running(void) {
    return g_running.load(std::memory_order_acquire);
}

extern "C" void kivo_port_scheduler_start(bool block) {
    {
        std::lock_guard<KernelLock> guard(g_kernel);
        // Set under the lock, so a thread cannot read false and then miss the notification before
        // it sleeps.
        g_running = true;
        g_scheduler_gate.notify_all();
    }
    if(!block) return;
    // The device's main never continues; the host's main thread sleeps here
    // until the process ends.
    for(;;) pause();
}

extern "C" uint32_t kivo_port_tick(void) {
    return now_tick();
}

extern "C" void kivo_port_spin_us(uint32_t us) {
    // Wall time, also while the test clock is in use: a busy wait would not end if it depended on
    // a tick that only moves by hand.
    auto until = Clock::now() + std::chrono::microseconds(us);
    while(Clock::now() < until) {
    }
}

extern "C" bool kivo_port_in_isr(void) {
    return t_in_isr;
}

extern "C" bool kivo_port_irq_masked(void) {
    return t_masked != 0;
}

extern "C" void kivo_port_critical_enter(void) {
    // Taking the kernel lock is what shuts the other threads out; the counter only records it for
    // kivo_port_irq_masked and kernel_wait. Each enter needs its own exit on the same thread.
    g_kernel.lock();
    ++t_masked;
}

extern "C" void kivo_port_critical_exit(void) {
    if(t_masked == 0) fatal("critical section exit without enter");
    --t_masked;
    g_kernel.unlock();
}

extern "C" void kivo_port_isr_enter(const char* name, uint32_t number) {
    // From here until kivo_port_isr_exit this thread counts as an interrupt, and a kernel call
    // that would have to sleep is fatal.
    t_in_isr = true;
    t_isr_name = name;
    t_isr_number = number;
    t_isr_since = Clock::now();
}

extern "C" void kivo_port_isr_exit(void) {
    auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t_isr_since).count();
    // Atomic, since several host threads can play interrupts at the same time and no lock is held
    // here.
    g_isr_time_us += static_cast<uint64_t>(spent);
    t_in_isr = false;
    t_isr_name = nullptr;
    t_isr_number = 0;
}

extern "C" const char* kivo_port_isr_name(void) {
    return t_isr_name;
}

extern "C" uint32_t kivo_port_isr_number(void) {
    return t_isr_number;
}

extern "C" uint32_t kivo_port_runtime_counter(void) {
    // Microseconds cut to 32 bits wrap after about 71.6 minutes, so only differences between two
    // readings mean anything.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_boot).count());
}

extern "C" uint32_t kivo_port_isr_time_counter(void) {
    return static_cast<uint32_t>(g_isr_time_us.load());
}

namespace {
std::atomic<void (*)(void)> g_halt_handler{nullptr};
}

extern "C" void kivo_port_set_halt_handler(void (*handler)(void)) {
    g_halt_handler = handler;
}

extern "C" void kivo_port_halt(void) {
    // Once only: a handler that fails ends in the crash path, which halts again.
    if(auto handler = g_halt_handler.exchange(nullptr)) handler();
    // _exit skips the usual clean-up, including the flushing of stdio buffers, so pending output
    // is written out by hand.
    fflush(stdout);
    fflush(stderr);
    _exit(134);
}

extern "C" KivoPortCrashEntry kivo_port_crash_enter(void) {
    // Sorts callers into three cases: the owner crashing again while it reports, the first thread
    // to crash, and any later one. The atomic exchange lets exactly one thread become the owner.
    if(t_crash_owner) return KivoPortCrashEntryNested;
    bool expected = false;
    if(!g_crashing.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return KivoPortCrashEntryLater;
    t_crash_owner = true;
    return KivoPortCrashEntryFirst;
}

extern "C" void kivo_port_crash_park(void) {
    park_for_crash();
}

extern "C" void kivo_port_emergency_write(const char* data, size_t size) {
    while(size > 0) {
        // write() may take only part of the data, so the loop goes on with the rest and gives up
        // on an error. It goes round stdio, whose locks a stopped thread might still hold.
        ssize_t written = write(STDERR_FILENO, data, size);
        if(written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

extern "C" void kivo_port_clock_set_manual(bool manual) {
    std::lock_guard<KernelLock> guard(g_kernel);
    if(manual == g_manual_clock) return;
    if(manual) {
        // The test clock starts at the present tick, so time does not jump for waits already under
        // way.
        g_manual_tick = real_tick();
    } else {
        // Going back, real time resumes from the test tick: at 5000 it reads 5000 now and 5001 a
        // millisecond later. Offset and boot time must change together, as real_tick and
        // deadline_of use both.
        g_tick_offset = g_manual_tick.load();
        g_boot = Clock::now();
    }
    g_manual_clock = manual;
    // Sleepers chose their way of waiting under the old mode, with or without a wall-clock
    // deadline, so each is woken to choose again.
    for(KivoPortTask* task : g_tasks)
        if(task->blocked_on) task->blocked_on->notify_all();
}

extern "C" bool kivo_port_clock_is_manual(void) {
    return g_manual_clock;
}

namespace {

/* Every task the advance may have woken has looked at the new time and is
 * waiting again, without a wake it has not looked at (a timer callback of the
 * step may have woken a task that had already looked); tasks busy outside the
 * kernel are waited for, bounded. */
bool settled_after_advance(KivoPortTask* self) {
    for(KivoPortTask* task : g_tasks) {
        if(task == self || task->ended || task->deleted) continue;
        if(task->foreign && !task->blocked) continue;
        if(!task->blocked || task->seen_epoch != g_clock_epoch || has_unseen_wake(task)) return false;
    }
    return true;
}

/* Waits, bounded, with the kernel lock given up meanwhile. */
template <class Pred>
void wait_settled(std::unique_lock<KernelLock>& lock, Pred settled) {
    auto until = Clock::now() + std::chrono::seconds(2);
    while(!settled() && Clock::now() < until) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        lock.lock();
    }
}

/* Every waiting task is woken to look at the clock once; returns (bounded) when all wait again. */
void let_every_task_look(std::unique_lock<KernelLock>& lock, KivoPortTask* self) {
    g_clock_epoch++;
    for(KivoPortTask* task : g_tasks)
        if(task->blocked_on) task->blocked_on->notify_all();
    wait_settled(lock, [self] { return settled_after_advance(self); });
}

} // namespace

extern "C" void kivo_port_clock_advance(uint32_t ticks) {
    std::unique_lock<KernelLock> lock(g_kernel);
    if(!g_manual_clock) fatal("test clock is not enabled");
    KivoPortTask* self = t_task;
    // Time moves only while the others wait: a task on its way into a wait (or woken and not yet
    // run) has read the time its timeout counts from, and a jump past that moment would be lost to
    // it. Every waiting task looks once more before the clock moves.
    let_every_task_look(lock, self);
    uint32_t target = g_manual_tick + ticks;
    // Step from deadline to deadline, so that work due at each moment
    // happens in order and sees the time it was due at.
    while(g_manual_tick != target) {
        uint32_t now = g_manual_tick;
        uint32_t step = target - now;
        for(KivoPortTask* task : g_tasks) {
            if(!task->blocked || !task->timed) continue;
            uint32_t until = task->deadline - now;
            if(until > 0 && until < step) step = until;
        }
        g_manual_tick = now + step;
        let_every_task_look(lock, self);
    }
}

/* ---------------- tasks ---------------- */

extern "C" KivoPortTask* kivo_port_task_create_static(
    void* tcb_storage,
    const char* name,
    uint32_t stack_bytes,
    uint32_t priority,
    KivoPortTaskFunction function,
    void* arg) {
    auto* task = new(tcb_storage) KivoPortTask();
    snprintf(task->name, sizeof(task->name), "%s", name ? name : "");
    task->stack_bytes = stack_bytes;
    task->priority = priority;
    task->function = function;
    task->arg = arg;
    std::unique_lock<KernelLock> lock(g_kernel);
    g_tasks.push_back(task);
    start_thread(task);
    // On the device a new task runs before its creator goes on (services are
    // started above the starter's priority): wait until it first blocks or
    // ends. Host-blocking code that never enters a kernel wait only delays
    // the creator by the bounded wait below.
    bool can_wait = g_running && !t_in_isr && t_lock_depth == 1 && !t_masked;
    if(can_wait) {
        KivoPortTask* self = current_task();
        mark_blocked(self, &g_start_cv);
        // The new task may end and be deleted (its storage freed) before we
        // wake: the deleter waits until we no longer look at it.
        task->start_waiters++;
        auto until = Clock::now() + std::chrono::seconds(5);
        while(!task->first_block && !task->ended) {
            mark_looked(self, &g_start_cv);
            if(g_start_cv.wait_until(g_kernel, until) == std::cv_status::timeout) break;
        }
        task->start_waiters--;
        g_start_cv.notify_all();
        mark_unblocked(self);
    }
    return task;
}

extern "C" KivoPortTask* kivo_port_task_current(void) {
    return current_task();
}

extern "C" KivoPortTask* kivo_port_task_current_or_null(void) {
    // Unlike kivo_port_task_current it does not register the caller, so a foreign thread may get
    // null.
    return t_task;
}

extern "C" bool kivo_port_task_is_foreign(KivoPortTask* task) {
    return task && task->foreign;
}

extern "C" void kivo_port_task_delete(KivoPortTask* task) {
    if(task == t_task) fatal("a task cannot delete itself");
    {
        std::lock_guard<KernelLock> guard(g_kernel);
        // The thread is not killed: it leaves at its next kernel wait, or when its function
        // returns. The wakes below cover its own queue, the queue it sleeps on and the scheduler
        // gate.
        task->deleted = true;
        task->cv.notify_all();
        if(task->blocked_on) task->blocked_on->notify_all();
        g_scheduler_gate.notify_all();
    }
    // Joined without the lock, because the leaving thread needs the lock for its last steps.
    if(task->has_thread) pthread_join(task->thread, nullptr);
    std::unique_lock<KernelLock> lock(g_kernel);
    while(task->start_waiters) g_start_cv.wait(g_kernel);
    remove_task(task);
    // Runs only the destructor; the storage came from the creator and remains the creator's to
    // free.
    task->~KivoPortTask();
}

extern "C" void kivo_port_task_suspend(KivoPortTask* task) {
    std::unique_lock<KernelLock> lock(g_kernel);
    task->suspended = true;
    if(task != current_task()) return; // takes hold at the task's next kernel wait
    // Suspending itself, the task sleeps here until kivo_port_task_resume clears the flag and
    // wakes its queue.
    kernel_wait(task->cv, kForever, [task] { return !task->suspended; });
}

extern "C" void kivo_port_task_resume(KivoPortTask* task) {
    std::lock_guard<KernelLock> guard(g_kernel);
    task->suspended = false;
    task->cv.notify_all();
    // A task suspended in the middle of another wait sleeps on that wait's queue, so its own queue
    // alone would not reach it.
    if(task->blocked_on) task->blocked_on->notify_all();
}

extern "C" void kivo_port_task_yield(void) {
    sched_yield();
}

extern "C" void kivo_port_task_delay(uint32_t ticks) {
    if(ticks == 0) {
        sched_yield();
        return;
    }
    std::unique_lock<KernelLock> lock(g_kernel);
    KivoPortTask* self = current_task();
    // The condition is never true, so only the timeout ends the wait; a notification on the task's
    // own queue just makes it look again.
    kernel_wait(self->cv, ticks, [] { return false; });
}

extern "C" const char* kivo_port_task_name(KivoPortTask* task) {
    return task ? task->name : nullptr;
}

extern "C" uint32_t kivo_port_task_priority(KivoPortTask* task) {
    return task->priority;
}

extern "C" void kivo_port_task_set_priority(KivoPortTask* task, uint32_t priority) {
    std::lock_guard<KernelLock> guard(g_kernel);
    // Only stored and reported back; the host's scheduling of the thread does not change.
    task->priority = priority;
}

extern "C" void* kivo_port_task_tls_get(KivoPortTask* task, uint32_t index) {
    if(index > 1) fatal("thread-local index out of range");
    return task->tls[index];
}

extern "C" void kivo_port_task_tls_set(KivoPortTask* task, uint32_t index, void* value) {
    if(index > 1) fatal("thread-local index out of range");
    task->tls[index] = value;
}

extern "C" KivoPortTaskState kivo_port_task_state(KivoPortTask* task) {
    std::lock_guard<KernelLock> guard(g_kernel);
    // The order of the tests decides between overlapping conditions: a task suspended while it
    // waits reads as Suspended, not Blocked.
    if(task->deleted || task->ended) return KivoPortTaskStateDeleted;
    if(task->suspended) return KivoPortTaskStateSuspended;
    if(task == t_task) return KivoPortTaskStateRunning;
    if(task->blocked) return KivoPortTaskStateBlocked;
    return KivoPortTaskStateReady;
}

extern "C" uint32_t kivo_port_task_stack_bytes(KivoPortTask* task) {
    return task->stack_bytes;
}

extern "C" uintptr_t kivo_port_task_stack_base(KivoPortTask* task) {
    // A nominal address, found by laying the device-sized stack below the host thread's top; the
    // host stack itself reaches further down.
    return task->stack_top - task->stack_bytes;
}

extern "C" uint32_t kivo_port_task_stack_high_water(KivoPortTask* task) {
    // Approximate: the deepest stack seen at kernel waits, set against the
    // device stack size (host frames are larger than the device's).
    std::lock_guard<KernelLock> guard(g_kernel);
    if(task == t_task) sample_stack(task);
    uintptr_t used = task->stack_top - task->stack_lowest;
    // With 4096 bytes declared, 3000 used leaves 1096, and 5000 used gives 0 instead of wrapping
    // below zero.
    return used >= task->stack_bytes ? 0 : static_cast<uint32_t>(task->stack_bytes - used);
}

extern "C" uint32_t kivo_port_task_runtime_counter(KivoPortTask* task) {
    if(!task->has_cpu_clock) return 0;
    struct timespec ts;
    // The clock measures CPU time of this one thread, not time passed, and a reading that fails
    // counts as 0.
    if(clock_gettime(task->cpu_clock, &ts) != 0) return 0;
    uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    return static_cast<uint32_t>(us);
}

extern "C" bool kivo_port_task_is_blocked(KivoPortTask* task) {
    std::lock_guard<KernelLock> guard(g_kernel);
    return (task->blocked && !has_unseen_wake(task)) || task->ended;
}

extern "C" size_t kivo_port_task_for_each(KivoPortTaskVisitor visitor, void* context) {
    // The visitor runs with the kernel lock held, so it must not block. It must not create or
    // delete tasks either, since that would change the list being walked.
    std::lock_guard<KernelLock> guard(g_kernel);
    size_t count = 0;
    for(KivoPortTask* task : g_tasks) {
        if(task->ended || task->deleted) continue;
        visitor(task, context);
        count++;
    }
    return count;
}

extern "C" uint32_t kivo_port_task_notify(KivoPortTask* task, uint32_t index, uint32_t bits) {
    if(index > 1) fatal("notification index out of range");
    std::lock_guard<KernelLock> guard(g_kernel);
    task->notify_value[index] |= bits;
    // Set even for bits of 0, so any notification ends a wait.
    task->notify_pending[index] = true;
    task->cv.notify_all();
    return task->notify_value[index];
}

extern "C" bool kivo_port_task_notify_wait(
    uint32_t index,
    uint32_t clear_on_entry,
    uint32_t clear_on_exit,
    uint32_t* value,
    uint32_t timeout) {
    if(index > 1) fatal("notification index out of range");
    std::lock_guard<KernelLock> guard(g_kernel);
    KivoPortTask* self = current_task();
    // Bits are cleared on entry only if no notification is pending; otherwise bits that arrived
    // before the wait would be lost.
    if(!self->notify_pending[index]) self->notify_value[index] &= ~clear_on_entry;
    bool got = kernel_wait(self->cv, timeout, [self, index] { return self->notify_pending[index]; });
    // Written before the clearing below, and also after a timeout. With value 6 and clear_on_exit
    // 2 the caller reads 6 and 4 stays behind.
    if(value) *value = self->notify_value[index];
    if(got) {
        self->notify_value[index] &= ~clear_on_exit;
        self->notify_pending[index] = false;
    }
    return got;
}

extern "C" uint32_t kivo_port_task_notify_clear(KivoPortTask* task, uint32_t index, uint32_t bits) {
    if(index > 1) fatal("notification index out of range");
    std::lock_guard<KernelLock> guard(g_kernel);
    uint32_t value = task->notify_value[index];
    // Leaves the pending mark alone, so a notification not yet received still ends the next wait,
    // even if its bits are gone.
    task->notify_value[index] &= ~bits;
    return value;
}

extern "C" uint32_t kivo_port_task_notify_take_all(KivoPortTask* task, uint32_t index) {
    if(index > 1) fatal("notification index out of range");
    std::lock_guard<KernelLock> guard(g_kernel);
    uint32_t value = task->notify_value[index];
    task->notify_value[index] = 0;
    task->notify_pending[index] = false;
    return value;
}

namespace {
// One queue serves all conditions, so each change makes every waiter test its own.
WaitQueue& g_condition_cv = *new WaitQueue;
}

extern "C" void kivo_port_wait_condition(KivoPortCondition condition, void* context) {
    std::lock_guard<KernelLock> guard(g_kernel);
    // The condition runs on the waiting thread under the kernel lock, perhaps many times, so it
    // must be quick and must not block. Whoever changes its outcome has to call
    // kivo_port_condition_changed, or the waiter sleeps on.
    kernel_wait(g_condition_cv, kForever, [condition, context] { return condition(context); });
}

extern "C" void kivo_port_condition_changed(void) {
    std::lock_guard<KernelLock> guard(g_kernel);
    g_condition_cv.notify_all();
}

/* ---------------- queues ---------------- */

struct KivoPortQueue {
    uint8_t* storage;
    uint32_t item_size;
    uint32_t capacity;
    uint32_t head = 0;
    /* Changed under the kernel lock; read without it by the level checks of
     * event loops, which run on every message. */
    std::atomic<uint32_t> count{0};
    WaitQueue cv; // its counters next to the count: a send touches both
};

extern "C" KivoPortQueue* kivo_port_queue_create(uint32_t count, uint32_t item_size, void* storage) {
    auto* queue = new KivoPortQueue();
    queue->storage = static_cast<uint8_t*>(storage);
    queue->item_size = item_size;
    queue->capacity = count;
    return queue;
}

extern "C" void kivo_port_queue_delete(KivoPortQueue* queue) {
    delete queue;
}

extern "C" bool kivo_port_queue_send(KivoPortQueue* queue, const void* item, uint32_t timeout) {
    std::lock_guard<KernelLock> guard(g_kernel);
    if(!kernel_wait(queue->cv, timeout, [queue] { return queue->count < queue->capacity; })) return false;
    // First free place in the ring: with capacity 4, head 3 and count 2 the new item goes to slot
    // 1.
    uint32_t slot = (queue->head + queue->count) % queue->capacity;
    memcpy(&queue->storage[static_cast<size_t>(slot) * queue->item_size], item, queue->item_size);
    queue->count++;
    queue->cv.notify_all();
    return true;
}

extern "C" bool kivo_port_queue_receive(KivoPortQueue* queue, void* item, uint32_t timeout) {
    std::lock_guard<KernelLock> guard(g_kernel);
    if(!kernel_wait(queue->cv, timeout, [queue] { return queue->count > 0; })) return false;
    memcpy(item, &queue->storage[static_cast<size_t>(queue->head) * queue->item_size], queue->item_size);
    queue->head = (queue->head + 1) % queue->capacity;
    queue->count--;
    queue->cv.notify_all();
    return true;
}

extern "C" uint32_t kivo_port_queue_count(KivoPortQueue* queue) {
    return queue->count.load(std::memory_order_acquire);
}

extern "C" uint32_t kivo_port_queue_space(KivoPortQueue* queue) {
    return queue->capacity - queue->count.load(std::memory_order_acquire);
}

extern "C" void kivo_port_queue_reset(KivoPortQueue* queue) {
    std::lock_guard<KernelLock> guard(g_kernel);
    queue->head = 0;
    queue->count = 0;
    // An emptied queue has room again, so blocked senders have to be woken.
    queue->cv.notify_all();
}

/* ---------------- mutexes ---------------- */

struct KivoPortMutex {
    WaitQueue cv;
    bool recursive;
    KivoPortTask* owner = nullptr;
    uint32_t depth = 0;
};

extern "C" KivoPortMutex* kivo_port_mutex_create(bool recursive) {
    auto* mutex = new KivoPortMutex();
    mutex->recursive = recursive;
    return mutex;
}

extern "C" void kivo_port_mutex_delete(KivoPortMutex* mutex) {
    delete mutex;
}

extern "C" bool kivo_port_mutex_take(KivoPortMutex* mutex, uint32_t timeout) {
    std::lock_guard<KernelLock> guard(g_kernel);
    KivoPortTask* self = current_task();
    // Only a recursive mutex takes this path. An owner asking again for a plain one waits like any
    // other thread, and with timeout 0 gets false.
    if(mutex->recursive && mutex->owner == self) {
        mutex->depth++;
        return true;
    }
    if(!kernel_wait(mutex->cv, timeout, [mutex] { return mutex->owner == nullptr; })) return false;
    mutex->owner = self;
    mutex->depth = 1;
    return true;
}

extern "C" bool kivo_port_mutex_give(KivoPortMutex* mutex) {
    std::lock_guard<KernelLock> guard(g_kernel);
    // Also covers a mutex nobody holds, since current_task() is not null, so depth cannot drop
    // below zero.
    if(mutex->owner != current_task()) return false;
    // Nested takes need as many gives; waiters are woken only by the last one.
    if(--mutex->depth == 0) {
        mutex->owner = nullptr;
        mutex->cv.notify_all();
    }
    return true;
}

extern "C" KivoPortTask* kivo_port_mutex_owner(KivoPortMutex* mutex) {
    std::lock_guard<KernelLock> guard(g_kernel);
    return mutex->owner;
}

/* ---------------- semaphores ---------------- */

struct KivoPortSemaphore {
    WaitQueue cv;
    uint32_t max_count;
    uint32_t count;
};

extern "C" KivoPortSemaphore* kivo_port_semaphore_create(uint32_t max_count, uint32_t initial) {
    auto* sem = new KivoPortSemaphore();
    sem->max_count = max_count;
    sem->count = initial;
    return sem;
}

extern "C" void kivo_port_semaphore_delete(KivoPortSemaphore* sem) {
    delete sem;
}

extern "C" bool kivo_port_semaphore_take(KivoPortSemaphore* sem, uint32_t timeout) {
    std::lock_guard<KernelLock> guard(g_kernel);
    if(!kernel_wait(sem->cv, timeout, [sem] { return sem->count > 0; })) return false;
    sem->count--;
    return true;
}

extern "C" bool kivo_port_semaphore_give(KivoPortSemaphore* sem) {
    std::lock_guard<KernelLock> guard(g_kernel);
    // A full semaphore is left as it is and the caller is told; a binary one with max_count 1
    // therefore does not save up extra gives.
    if(sem->count >= sem->max_count) return false;
    sem->count++;
    sem->cv.notify_all();
    return true;
}

extern "C" uint32_t kivo_port_semaphore_count(KivoPortSemaphore* sem) {
    std::lock_guard<KernelLock> guard(g_kernel);
    return sem->count;
}

/* ---------------- event groups ---------------- */

struct KivoPortEventGroup {
    WaitQueue cv;
    uint32_t bits = 0;
};

extern "C" KivoPortEventGroup* kivo_port_event_group_create(void) {
    return new KivoPortEventGroup();
}

extern "C" void kivo_port_event_group_delete(KivoPortEventGroup* group) {
    delete group;
}

extern "C" uint32_t kivo_port_event_group_set(KivoPortEventGroup* group, uint32_t bits) {
    std::lock_guard<KernelLock> guard(g_kernel);
    group->bits |= bits;
    group->cv.notify_all();
    // Read before any waiter can run, so bits that a waiter is about to clear are still in the
    // result.
    return group->bits;
}

extern "C" uint32_t kivo_port_event_group_clear(KivoPortEventGroup* group, uint32_t bits) {
    std::lock_guard<KernelLock> guard(g_kernel);
    uint32_t before = group->bits;
    // No wake here: waiters look for set bits, and clearing cannot satisfy them.
    group->bits &= ~bits;
    return before;
}

extern "C" uint32_t kivo_port_event_group_get(KivoPortEventGroup* group) {
    std::lock_guard<KernelLock> guard(g_kernel);
    return group->bits;
}

extern "C" uint32_t kivo_port_event_group_wait(
    KivoPortEventGroup* group,
    uint32_t bits,
    bool clear_on_exit,
    bool wait_all,
    uint32_t timeout) {
    std::lock_guard<KernelLock> guard(g_kernel);
    auto met = [group, bits, wait_all] {
        // With bits 3 and only bit 1 set, waiting for any succeeds and waiting for all goes on.
        // For bits 0, all is met at once while any cannot be met.
        return wait_all ? (group->bits & bits) == bits : (group->bits & bits) != 0;
    };
    bool ok = kernel_wait(group->cv, timeout, met);
    // Taken before the clearing and returned after a timeout too, so the caller must test the bits
    // to learn whether the wait succeeded.
    uint32_t seen = group->bits;
    if(ok && clear_on_exit) group->bits &= ~bits;
    return seen;
}

/* ---------------- stream buffers ---------------- */

struct KivoPortStreamBuffer {
    WaitQueue cv;
    uint8_t* ring;
    size_t capacity;
    // Bytes that must be present before a reader blocked on an empty buffer is woken.
    size_t trigger;
    size_t head = 0;
    size_t count = 0;
};

extern "C" KivoPortStreamBuffer* kivo_port_stream_buffer_create(size_t size, size_t trigger_level, void* storage) {
    if(trigger_level < 1 || trigger_level > size) fatal("stream buffer trigger level out of range");
    auto* buffer = new KivoPortStreamBuffer();
    buffer->ring = static_cast<uint8_t*>(storage);
    buffer->capacity = size;
    buffer->trigger = trigger_level;
    return buffer;
}

extern "C" void kivo_port_stream_buffer_delete(KivoPortStreamBuffer* buffer) {
    delete buffer;
}

extern "C" size_t kivo_port_stream_buffer_send(
    KivoPortStreamBuffer* buffer,
    const void* data,
    size_t length,
    uint32_t timeout) {
    std::lock_guard<KernelLock> guard(g_kernel);
    // Capped, as a buffer of 64 could never offer room for 100 bytes: such a send waits until the
    // buffer is empty and then writes 64.
    size_t wanted = std::min(length, buffer->capacity);
    kernel_wait(buffer->cv, timeout, [buffer, wanted] { return buffer->capacity - buffer->count >= wanted; });
    // The wait's result is not needed: after a timeout, whatever fits is written, and the caller
    // learns from the return value how much was taken.
    size_t n = std::min(length, buffer->capacity - buffer->count);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for(size_t i = 0; i < n; i++) buffer->ring[(buffer->head + buffer->count + i) % buffer->capacity] = bytes[i];
    buffer->count += n;
    // A blocked reader wakes only once the trigger level is reached.
    if(n && buffer->count >= buffer->trigger) buffer->cv.notify_all();
    return n;
}

extern "C" size_t kivo_port_stream_buffer_receive(
    KivoPortStreamBuffer* buffer,
    void* data,
    size_t length,
    uint32_t timeout) {
    std::lock_guard<KernelLock> guard(g_kernel);
    // Only an empty buffer makes the reader wait. Bytes already there are returned at once even
    // below the trigger level, and after a timeout the reader takes what has come, perhaps
    // nothing.
    if(buffer->count == 0)
        kernel_wait(buffer->cv, timeout, [buffer] { return buffer->count >= buffer->trigger; });
    size_t n = std::min(length, buffer->count);
    auto* bytes = static_cast<uint8_t*>(data);
    for(size_t i = 0; i < n; i++) bytes[i] = buffer->ring[(buffer->head + i) % buffer->capacity];
    buffer->head = (buffer->head + n) % buffer->capacity;
    buffer->count -= n;
    // Freed room may be what a blocked sender waits for.
    if(n) buffer->cv.notify_all();
    return n;
}

extern "C" size_t kivo_port_stream_buffer_bytes_available(KivoPortStreamBuffer* buffer) {
    std::lock_guard<KernelLock> guard(g_kernel);
    return buffer->count;
}

extern "C" size_t kivo_port_stream_buffer_spaces_available(KivoPortStreamBuffer* buffer) {
    std::lock_guard<KernelLock> guard(g_kernel);
    return buffer->capacity - buffer->count;
}

/* ---------------- software timers ---------------- */

extern "C" KivoPortTimer* kivo_port_timer_create(bool periodic, KivoPortTimerCallback callback, void* context) {
    // A new timer is idle and unlisted; it is freed by the Delete command on the timer task.
    auto* timer = new KivoPortTimer();
    timer->periodic = periodic;
    timer->callback = callback;
    timer->context = context;
    return timer;
}

extern "C" bool kivo_port_timer_start(KivoPortTimer* timer, uint32_t period) {
    return timer_post({TimerCommandType::Start, timer, period, nullptr, nullptr, 0});
}

extern "C" bool kivo_port_timer_stop(KivoPortTimer* timer) {
    return timer_post({TimerCommandType::Stop, timer, 0, nullptr, nullptr, 0});
}

extern "C" bool kivo_port_timer_delete(KivoPortTimer* timer) {
    return timer_post({TimerCommandType::Delete, timer, 0, nullptr, nullptr, 0});
}

extern "C" bool kivo_port_timer_is_active(KivoPortTimer* timer) {
    std::lock_guard<KernelLock> guard(g_kernel);
    // Shows the commands handled so far, so right after a start it can still read false until the
    // timer task has run.
    return timer->active;
}

extern "C" bool kivo_port_timer_pend_function(KivoPortPendFunction function, void* arg1, uint32_t arg2) {
    return timer_post({TimerCommandType::Pend, nullptr, 0, function, arg1, arg2});
}

extern "C" KivoPortTask* kivo_port_timer_task(void) {
    // Null until kivo_port_init has created the task.
    return g_timer_task;
}

/* ---------------- memory ---------------- */

extern "C" void kivo_port_heap_region(uint8_t** base, size_t* size) {
    *base = g_heap;
    *size = g_heap_size & ~size_t(7);
}

extern "C" void kivo_port_pool_region(uint8_t** base, size_t* size) {
    *base = g_pool;
    *size = kPoolSize;
}

extern "C" void kivo_port_set_heap_size(size_t size) {
    std::lock_guard<KernelLock> guard(g_kernel);
    // The region is allocated once in kivo_port_init, so a later size would no longer match it. A
    // valid PLUMO_HEAP_SIZE still replaces the size set here.
    if(g_initialised) fatal("heap size set after start");
    g_heap_size = size;
}

extern "C" void kivo_port_poison(const void* address, size_t size) {
#ifdef PORT_HAVE_ASAN
    // After this, an instrumented access to the range is reported until kivo_port_unpoison opens
    // it again.
    ASAN_POISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}

extern "C" void kivo_port_unpoison(const void* address, size_t size) {
#ifdef PORT_HAVE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}
