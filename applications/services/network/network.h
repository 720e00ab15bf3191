#pragma once
/* The TCP/IP stack's start and the per-thread state of its users. */
#ifdef __cplusplus
extern "C" {
#endif

/* Exists (without data) once the stack runs. */
#define RECORD_NETWORK "network"

/* On-system-start hook: starts the stack thread, waits until it runs, then
 * creates the record. */
void network_on_system_start(void);

/* Every thread that uses sockets or netconns calls these at its start and
 * end: they make and release its private completion semaphore. */
void network_init_current_thread(void);
void network_deinit_current_thread(void);

#ifdef __cplusplus
}
#endif
