#pragma once
/* The stack's hooks (LWIP_HOOK_FILENAME). */
#ifdef __cplusplus
extern "C" {
#endif

struct pbuf;
struct netif;

/* Strict host model on input: a unicast packet addressed to another
 * interface's own address is dropped instead of being accepted on the
 * interface it arrived on. Trust that belongs to an interface (the USB
 * network's computer) then cannot be reached from another one (Wi-Fi).
 * Returns 1 when the packet was consumed (freed). */
int lwip_hook_ip4_input_strict(struct pbuf* p, struct netif* input_netif);

#ifdef __cplusplus
}
#endif
