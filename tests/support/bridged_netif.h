#pragma once
/* An interface of the device whose wire is a SimSlirp instance (a user-mode
 * LAN with forwards from host ports), with a fixed address or from DHCP. */
#include "kivo_test.h"

#include <sim_slirp.h>

#include "lwip/dhcp.h"

#include "lwip/etharp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"

#include <cstring>

namespace kivo_test {

class BridgedNetif {
public:
    /* `name`: the interface's two letters; addresses in host order; the
     * LAN is address/24 with the host's loopback at the next address (the
     * computer on a USB cable is the DHCP server's first client). `mtu`:
     * the largest IP packet either way (1005 as over the Wi-Fi module, 1500
     * as over USB). */
    BridgedNetif(const char name[2], uint8_t mac_last, uint32_t address, uint16_t mtu = 1005) : mtu_(mtu) {
        SimSlirpConfig config;
        sim_slirp_config_default(&config);
        config.network = address & 0xFFFFFF00u;
        config.host = address + 1;
        config.resolver = address + 2;
        config.dhcp_start = address;
        config.name = "bridge";
        start(name, mac_last, config, address, 0xFFFFFF00u, false);
    }

    /* The default user-mode LAN, the interface without an address until
     * `dhcp()`, and the stack's default route. */
    BridgedNetif(const char name[2], uint8_t mac_last) {
        SimSlirpConfig config;
        sim_slirp_config_default(&config);
        config.name = "test";
        start(name, mac_last, config, 0, 0, true);
    }

    ~BridgedNetif() {
        LOCK_TCPIP_CORE();
        dhcp_release_and_stop(&netif_);
        netif_set_down(&netif_);
        UNLOCK_TCPIP_CORE();
        sim_slirp_free(slirp_); // no frames arrive after this
        LOCK_TCPIP_CORE();
        netif_remove(&netif_);
        UNLOCK_TCPIP_CORE();
    }

    BridgedNetif(const BridgedNetif&) = delete;
    BridgedNetif& operator=(const BridgedNetif&) = delete;

    /* A free host port on 127.0.0.1 forwarded to the device's `port`. */
    uint16_t forward(uint16_t port) {
        return sim_slirp_add_forward(slirp_, false, "127.0.0.1", 0, port);
    }
    /* Asks the LAN's DHCP server for an address; true once bound. */
    bool dhcp() {
        LOCK_TCPIP_CORE();
        dhcp_start(&netif_);
        UNLOCK_TCPIP_CORE();
        return wait_until(
            [this] {
                LOCK_TCPIP_CORE();
                bool bound = dhcp_supplied_address(&netif_);
                UNLOCK_TCPIP_CORE();
                return bound;
            },
            15000);
    }

    /* The interface's address, in host order. */
    uint32_t address() { return lwip_ntohl(ip4_addr_get_u32(netif_ip4_addr(&netif_))); }
    SimSlirp* slirp() { return slirp_; }
    netif* get() { return &netif_; }

private:
    void start(const char name[2], uint8_t mac_last, SimSlirpConfig config, uint32_t address, uint32_t mask,
               bool default_route) {
        name_[0] = name[0];
        name_[1] = name[1];
        mac_[5] = mac_last;
        config.mtu = mtu_;
        slirp_ = sim_slirp_alloc(&config, to_device, this);
        ip4_addr_t ip, netmask, gateway;
        ip4_addr_set_u32(&ip, lwip_htonl(address));
        ip4_addr_set_u32(&netmask, lwip_htonl(mask));
        ip4_addr_set_zero(&gateway);
        LOCK_TCPIP_CORE();
        netif_add(&netif_, &ip, &netmask, &gateway, this, init, tcpip_input);
        if(default_route) netif_set_default(&netif_);
        netif_set_link_up(&netif_);
        netif_set_up(&netif_);
        UNLOCK_TCPIP_CORE();
    }

    static err_t init(netif* n) {
        auto* self = static_cast<BridgedNetif*>(n->state);
        n->name[0] = self->name_[0];
        n->name[1] = self->name_[1];
        n->mtu = self->mtu_;
        n->hwaddr_len = 6;
        memcpy(n->hwaddr, self->mac_, 6);
        n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP;
        n->output = etharp_output;
        n->linkoutput = link_output;
        return ERR_OK;
    }

    static err_t link_output(netif* n, pbuf* p) {
        auto* self = static_cast<BridgedNetif*>(n->state);
        uint8_t frame[1600];
        u16_t size = pbuf_copy_partial(p, frame, sizeof(frame), ETH_PAD_SIZE);
        sim_slirp_input(self->slirp_, frame, size);
        return ERR_OK;
    }

    static void to_device(const uint8_t* frame, size_t size, void* context) {
        auto* self = static_cast<BridgedNetif*>(context);
        pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
        if(!p) return;
        pbuf_take_at(p, frame, static_cast<u16_t>(size), ETH_PAD_SIZE);
        if(self->netif_.input(p, &self->netif_) != ERR_OK) pbuf_free(p);
    }

    SimSlirp* slirp_ = nullptr;
    netif netif_ = {};
    char name_[2] = {};
    uint16_t mtu_ = 1005;
    uint8_t mac_[6] = {0x02, 0x50, 0x4c, 0x55, 0x4d, 0x00};
};

} // namespace kivo_test
