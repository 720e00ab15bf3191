#pragma once
/* The stack's system layer over the core runtime (lwIP's arch/sys_arch.h):
 * semaphores, mutexes, mailboxes and threads are the runtime's own. */
#include <stdint.h>

#include <core/critical.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoSemaphore* sys_sem_t;
typedef struct KivoMutex* sys_mutex_t;
typedef struct KivoMessageQueue* sys_mbox_t;
typedef struct KivoThread* sys_thread_t;
/* The stack's lightweight protection is a critical section: it guards a
 * few list and counter updates, never a wait. */
typedef __KivoCriticalInfo sys_prot_t;

#define SYS_MBOX_NULL NULL
#define SYS_SEM_NULL NULL

/* The calling thread's netconn semaphore (thread-local slot 0), or NULL. */
sys_sem_t* sys_arch_netconn_sem_get(void);
void sys_arch_netconn_sem_alloc(void);
void sys_arch_netconn_sem_free(void);

#define LWIP_NETCONN_THREAD_SEM_GET() sys_arch_netconn_sem_get()
#define LWIP_NETCONN_THREAD_SEM_ALLOC() sys_arch_netconn_sem_alloc()
#define LWIP_NETCONN_THREAD_SEM_FREE() sys_arch_netconn_sem_free()

/* Every call into the core: not from an interrupt and, once the stack
 * thread runs, only while holding the core lock. */
void sys_check_core_locking(void);
void sys_mark_tcpip_thread(void);

/* Whether the calling thread holds the core lock (for checks of callers). */
int sys_arch_core_locked(void);

#ifdef __cplusplus
}
#endif
