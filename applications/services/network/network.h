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

/* The DNS server the firmware's name lookups ask, as "udp://a.b.c.d:port".
 * The device asks the public resolver; the simulator points it at its own. */
const char* network_get_dns_server(void);
void network_set_dns_server(const char* url);

#ifdef __cplusplus
}
#endif
