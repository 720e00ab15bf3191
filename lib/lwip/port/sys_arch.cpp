/* The stack's system layer over the core runtime: the stack's thread is a
 * runtime thread, its semaphores, mutexes and mailboxes the runtime's
 * primitives, its time the kernel tick. Portable: nothing here knows the host. */
#include "lwip/opt.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"

#include <kivo.h>
#include <kivo_hal_random.h>

#include <stdarg.h>
#include <stdio.h>

#define TAG "LwipGlue"

namespace {

/* Set once the stack thread runs; from then on the core lock is checked. */
KivoThreadId g_tcpip_thread = nullptr;

/* Thread-local slot 0 holds the thread's netconn semaphore. */
constexpr uint32_t kNetconnSemSlot = 0;

// Packs a stack thread's function and argument into the single context pointer a runtime thread
// takes. sys_thread_new allocates it and thread_body frees it.
struct ThreadStart {
    lwip_thread_fn function;
    void* arg;
};

int32_t thread_body(void* context) {
    // Copied and freed before the function runs, because a stack thread's function may never
    // return.
    ThreadStart start = *static_cast<ThreadStart*>(context);
    kivo_free(context);
    start.function(start.arg);
    return 0;
}

/* Stack threads free themselves once their function has returned. */
void thread_state_changed(KivoThread* thread, KivoThreadState state, void* context) {
    KIVO_UNUSED(context);
    if(state == KivoThreadStateStopped) kivo_thread_free(thread);
}

} // namespace

extern "C" {

/* ---- checks and diagnostics ---- */

void sys_mark_tcpip_thread(void) {
    // Must run on the stack thread itself, as it records the caller's id. This also switches on
    // the lock check in sys_check_core_locking.
    g_tcpip_thread = kivo_thread_get_current_id();
}

int sys_arch_core_locked(void) {
#if LWIP_TCPIP_CORE_LOCKING
    // The null test gives 0 while the core lock does not exist yet.
    return lock_tcpip_core != nullptr && kivo_mutex_get_owner(lock_tcpip_core) == kivo_thread_get_current_id();
#else
    return kivo_thread_get_current_id() == g_tcpip_thread;
#endif
}

void sys_check_core_locking(void) {
    // Applies from the start, even before the stack thread is marked.
    if(kivo_kernel_is_irq_or_masked()) kivo_crash("Function called from an ISR");
    // Until the stack thread has marked itself, setup code may call the core without the lock.
    if(g_tcpip_thread != nullptr && !sys_arch_core_locked()) kivo_crash("Function called without core lock");
}

void lwip_glue_diag(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 255 characters plus the terminator.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // The stack ends its lines itself; the log adds its own line ends.
    size_t out = 0;
    // Compacts in place: out never passes i, so no unread character is overwritten. "a\r\nb"
    // becomes "ab", and a message of line ends alone is not logged.
    for(size_t i = 0; line[i] != '\0'; i++) {
        if(line[i] != '\r' && line[i] != '\n') line[out++] = line[i];
    }
    line[out] = '\0';
    if(out == 0) return;
    KIVO_LOG_D(TAG, "%s", line);
}

void lwip_glue_assert(const char* message, const char* file, int line) {
    // Logged first, because the crash call receives only the message and does not return.
    KIVO_LOG_E(TAG, "Assertion \"%s\" failed at %s:%d", message, file, line);
    kivo_crash(message);
}

uint32_t lwip_glue_rand(void) {
    // The board's generator: transaction ids, ports and the like must not be
    // guessable by a peer (a seeded counter would be, from the boot time).
    return kivo_hal_random_get();
}

/* ---- time and protection ---- */

void sys_init(void) {
    // Nothing to make: the lightweight protection is a critical section.
}

u32_t sys_now(void) {
    return kivo_get_tick() * 1000u / kivo_kernel_get_tick_frequency();
}

sys_prot_t sys_arch_protect(void) {
    return kivo_critical_enter();
}

void sys_arch_unprotect(sys_prot_t pval) {
    kivo_critical_exit(pval);
}

/* lwIP's statistics are plain counters, and these are counted on whichever
 * thread makes or frees the object: inside the lightweight protection. */
#define SYS_ARCH_COUNT(statement)                   \
    do {                                            \
        sys_prot_t protection = sys_arch_protect(); \
        statement;                                  \
        sys_arch_unprotect(protection);             \
    } while(0)

/* ---- mutexes ---- */

err_t sys_mutex_new(sys_mutex_t* mutex) {
    *mutex = kivo_mutex_alloc(KivoMutexTypeRecursive);
    SYS_ARCH_COUNT(SYS_STATS_INC_USED(mutex));
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    // Waits without limit and can be nested by the owning thread, which must then unlock as many
    // times.
    kivo_check(kivo_mutex_acquire(*mutex, KivoWaitForever) == KivoStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    kivo_check(kivo_mutex_release(*mutex) == KivoStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    SYS_ARCH_COUNT(SYS_STATS_DEC(mutex.used));
    kivo_mutex_free(*mutex);
    *mutex = nullptr;
}

int sys_mutex_valid(sys_mutex_t* mutex) {
    return mutex != nullptr && *mutex != nullptr;
}

// Only forgets the handle; releasing the mutex is the job of sys_mutex_free.
void sys_mutex_set_invalid(sys_mutex_t* mutex) {
    *mutex = nullptr;
}

/* ---- semaphores ---- */

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    kivo_check(count <= 1);
    *sem = kivo_semaphore_alloc(1, count);
    SYS_ARCH_COUNT(SYS_STATS_INC_USED(sem));
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    // A binary semaphore that is already given stays given.
    kivo_semaphore_release(*sem);
}

// A timeout of 0 waits forever rather than polling. Success returns the milliseconds waited, which
// can be 0; SYS_ARCH_TIMEOUT marks expiry, and any other failure crashes.
u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    uint32_t start = sys_now();
    KivoStatus status = kivo_semaphore_acquire(*sem, timeout == 0 ? KivoWaitForever : kivo_ms_to_ticks(timeout));
    if(status == KivoStatusErrorTimeout) return SYS_ARCH_TIMEOUT;
    kivo_check(status == KivoStatusOk);
    return sys_now() - start;
}

void sys_sem_free(sys_sem_t* sem) {
    SYS_ARCH_COUNT(SYS_STATS_DEC(sem.used));
    kivo_semaphore_free(*sem);
    *sem = nullptr;
}

int sys_sem_valid(sys_sem_t* sem) {
    return sem != nullptr && *sem != nullptr;
}

void sys_sem_set_invalid(sys_sem_t* sem) {
    *sem = nullptr;
}

sys_sem_t* sys_arch_netconn_sem_get(void) {
    return static_cast<sys_sem_t*>(kivo_thread_local_storage_pointer_get(nullptr, kNetconnSemSlot));
}

void sys_arch_netconn_sem_alloc(void) {
    // A second allocation would overwrite the slot and lose the first holder.
    kivo_check(sys_arch_netconn_sem_get() == nullptr);
    // The stack works with a pointer to the handle, so the handle itself needs storage that lasts
    // as long as the thread uses it.
    auto* holder = static_cast<sys_sem_t*>(kivo_malloc(sizeof(sys_sem_t)));
    // Starts at 0, so the first wait blocks until a signal arrives.
    sys_sem_new(holder, 0);
    kivo_thread_local_storage_pointer_set(nullptr, kNetconnSemSlot, holder);
}

void sys_arch_netconn_sem_free(void) {
    sys_sem_t* holder = sys_arch_netconn_sem_get();
    if(holder == nullptr) return;
    // The slot is cleared before the holder is freed, so it never points to freed memory. A later
    // alloc on this thread then passes its check.
    kivo_thread_local_storage_pointer_set(nullptr, kNetconnSemSlot, nullptr);
    sys_sem_free(holder);
    kivo_free(holder);
}

/* ---- mailboxes: queues of pointers ---- */

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    kivo_check(size > 0);
    *mbox = kivo_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
    SYS_ARCH_COUNT(SYS_STATS_INC_USED(mbox));
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    // Passes the address of msg because the queue copies one pointer-sized item: the pointer is
    // queued, not the data behind it. Blocks while the mailbox is full, so the thread that empties
    // it should not post this way.
    kivo_check(kivo_message_queue_put(*mbox, &msg, KivoWaitForever) == KivoStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    if(kivo_message_queue_put(*mbox, &msg, 0) != KivoStatusOk) {
        SYS_ARCH_COUNT(SYS_STATS_INC(mbox.err));
        return ERR_MEM;
    }
    return ERR_OK;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    // Usable as is because the zero wait time means it never blocks.
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    uint32_t start = sys_now();
    void* item = nullptr;
    KivoStatus status =
        kivo_message_queue_get(*mbox, &item, timeout == 0 ? KivoWaitForever : kivo_ms_to_ticks(timeout));
    if(status == KivoStatusErrorTimeout) {
        // Cleared so the caller does not read an old pointer after a timeout.
        if(msg) *msg = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    kivo_check(status == KivoStatusOk);
    // With a null msg the item has still left the queue and is discarded.
    if(msg) *msg = item;
    return sys_now() - start;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* item = nullptr;
    // Unlike the waiting fetch, an empty mailbox leaves *msg untouched.
    if(kivo_message_queue_get(*mbox, &item, 0) != KivoStatusOk) return SYS_MBOX_EMPTY;
    if(msg) *msg = item;
    return 0;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    SYS_ARCH_COUNT(SYS_STATS_DEC(mbox.used));
    kivo_message_queue_free(*mbox);
    *mbox = nullptr;
}

int sys_mbox_valid(sys_mbox_t* mbox) {
    return mbox != nullptr && *mbox != nullptr;
}

void sys_mbox_set_invalid(sys_mbox_t* mbox) {
    *mbox = nullptr;
}

/* ---- threads ---- */

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int prio) {
    // On the heap because the new thread may read it after this function has returned.
    auto* start = static_cast<ThreadStart*>(kivo_malloc(sizeof(ThreadStart)));
    start->function = thread;
    start->arg = arg;
    KivoThread* kivo_thread =
        kivo_thread_alloc_ex(name, stacksize > 0 ? static_cast<uint32_t>(stacksize) : 2048, thread_body, start);
    // Priorities pass through unconverted, so the stack's settings use the runtime's scale; 0 or
    // less keeps the runtime's default.
    if(prio > 0) kivo_thread_set_priority(kivo_thread, static_cast<KivoThreadPriority>(prio));
    // Set before the start, so even a thread that ends at once is freed.
    kivo_thread_set_state_callback(kivo_thread, thread_state_changed);
    kivo_thread_start(kivo_thread);
    // Valid only while the thread lives, since the state callback frees it on stop.
    return kivo_thread;
}

} // extern "C"
