#pragma once
/* The device's hooks into the TCP/IP stack (lwIP's LWIP_HOOK_FILENAME). */
#include "lwip/netif.h"
#include "lwip/pbuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Strong host: a packet addressed to another interface's own address than
 * the one it arrived on is dropped (eaten: returns 1). So the local address
 * of a connection names the interface it arrived on, and a Wi-Fi client
 * cannot reach the device as if it came over USB. */
int lwip_hook_ip4_input(struct pbuf* p, struct netif* input_netif);

#ifdef __cplusplus
}
#endif
