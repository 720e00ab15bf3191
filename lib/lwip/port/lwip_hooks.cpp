/*
 * Frees an IPv4 packet and returns 1 when its destination is another interface's address;
 * otherwise returns 0 and leaves the packet with the caller.
 */
#include "lwip_hooks.h"

#include "lwip/ip4.h"
#include "lwip/prot/ip4.h"

extern "C" int lwip_hook_ip4_input(struct pbuf* p, struct netif* input_netif) {
    if(p->len < IP_HLEN) return 0; // the stack drops it itself
    ip4_addr_t dest;
    ip4_addr_copy(dest, static_cast<const struct ip_hdr*>(p->payload)->dest);
    // Comes first, so a shared address counts as this interface's own.
    if(ip4_addr_cmp(&dest, netif_ip4_addr(input_netif))) return 0;
    struct netif* netif;
    NETIF_FOREACH(netif) {
        if(netif != input_netif && !ip4_addr_isany(netif_ip4_addr(netif)) && ip4_addr_cmp(&dest, netif_ip4_addr(netif))) {
            pbuf_free(p);
            return 1;
        }
    }
    return 0;
}
