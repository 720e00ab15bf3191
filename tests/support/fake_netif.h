#pragma once
/* A network interface for tests of the TCP/IP stack: it counts and keeps
 * every frame the stack sends, and lets a test hand frames to the stack as
 * if they arrived on the wire. Frames are kept without the stack's 2-byte
 * alignment pad, as they would travel. */
#include "lwip/etharp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace kivo_test {

class FakeNetif {
public:
    using Frame = std::vector<uint8_t>;

    /* Adds the interface (address in host order parts) and brings it up. */
    FakeNetif(const char name[2], const uint8_t mac[6], uint32_t address, uint32_t mask) {
        std::memcpy(mac_, mac, 6);
        name_[0] = name[0];
        name_[1] = name[1];
        ip4_addr_t ip, netmask, gateway;
        ip4_addr_set_u32(&ip, lwip_htonl(address));
        ip4_addr_set_u32(&netmask, lwip_htonl(mask));
        ip4_addr_set_zero(&gateway);
        LOCK_TCPIP_CORE();
        netif_add(&netif_, &ip, &netmask, &gateway, this, init, tcpip_input);
        netif_set_link_up(&netif_);
        netif_set_up(&netif_);
        UNLOCK_TCPIP_CORE();
    }

    ~FakeNetif() {
        LOCK_TCPIP_CORE();
        netif_remove(&netif_);
        UNLOCK_TCPIP_CORE();
    }

    FakeNetif(const FakeNetif&) = delete;
    FakeNetif& operator=(const FakeNetif&) = delete;

    size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_.size();
    }

    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }

    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        frames_.clear();
    }

    /* Hands one frame (no pad) to the stack as received. */
    bool inject(const Frame& frame) {
        pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(frame.size() + ETH_PAD_SIZE), PBUF_POOL);
        if(p == nullptr) return false;
        pbuf_take_at(p, frame.data(), static_cast<u16_t>(frame.size()), ETH_PAD_SIZE);
        if(netif_.input(p, &netif_) != ERR_OK) {
            pbuf_free(p);
            return false;
        }
        return true;
    }

    netif* get() { return &netif_; }
    const uint8_t* mac() const { return mac_; }

private:
    static err_t init(netif* n) {
        auto* self = static_cast<FakeNetif*>(n->state);
        n->name[0] = self->name_[0];
        n->name[1] = self->name_[1];
        n->mtu = 1500;
        n->hwaddr_len = 6;
        std::memcpy(n->hwaddr, self->mac_, 6);
        n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
        n->output = etharp_output;
        n->linkoutput = link_output;
        return ERR_OK;
    }

    static err_t link_output(netif* n, pbuf* p) {
        auto* self = static_cast<FakeNetif*>(n->state);
        Frame frame(p->tot_len - ETH_PAD_SIZE);
        pbuf_copy_partial(p, frame.data(), static_cast<u16_t>(frame.size()), ETH_PAD_SIZE);
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->frames_.push_back(std::move(frame));
        return ERR_OK;
    }

    netif netif_ = {};
    uint8_t mac_[6] = {};
    char name_[2] = {};
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

} // namespace kivo_test
