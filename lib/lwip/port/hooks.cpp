/*
 * Screens IPv4 input in two steps: destinations that suit the arrival interface pass at once, then
 * the rest are compared with the other interfaces' addresses.
 */
#include "lwip_hooks.h"

#include "lwip/ip4.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/ip4.h"

extern "C" int lwip_hook_ip4_input_strict(struct pbuf* p, struct netif* input_netif) {
    if(p->len < IP_HLEN) return 0; // the stack drops it itself
    const auto* header = static_cast<const ip_hdr*>(p->payload);
    ip4_addr_t destination;
    ip4_addr_copy(destination, header->dest);
    // Tested before the loop, so an address shared by two interfaces still passes.
    if(ip4_addr_isany_val(destination) || ip4_addr_ismulticast(&destination) || ip4_addr_isloopback(&destination) ||
       ip4_addr_isbroadcast(&destination, input_netif) || ip4_addr_cmp(&destination, netif_ip4_addr(input_netif))) {
        return 0;
    }
    struct netif* netif;
    NETIF_FOREACH(netif) {
        if(netif != input_netif && !ip4_addr_isany(netif_ip4_addr(netif)) &&
           ip4_addr_cmp(&destination, netif_ip4_addr(netif))) {
            pbuf_free(p);
            return 1;
        }
    }
    return 0;
}
