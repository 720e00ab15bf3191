#pragma once
/* A debug hook: a TCP echo server in the firmware, to show and test that
 * the host reaches a socket on the device. Not started on the device. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the server on the device's `port` (waits for the stack first). */
void network_echo_start(uint16_t port);

#ifdef __cplusplus
}
#endif
