/* The "WL" network interface: frames between the stack and channel 2. */
#include "wifi_i.h"

#include "lwip/dhcp.h"
#include "lwip/etharp.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"

#include <string.h>

// Binds an lwIP interface to the intercom's data channel and brings it up or down with a static or
// a DHCP address. Outgoing frames go from the stack through the link output to the channel;
// incoming ones are copied into pbufs and handed to the stack's thread. Init has to come before
// the rest, because it adds the interface and stores the service pointer that the callbacks read
// back from it. Changes to the interface are made under the core lock, while the wait for a lease
// happens outside it on a semaphore that the stack's thread gives.
#define TAG WIFI_TAG

/* Present only in builds with the USB network: its interface is added first. */
extern "C" int32_t usb_srv(void* context) __attribute__((weak));

namespace {

err_t wifi_net_link_output(struct netif* netif, struct pbuf* p) {
    auto* wifi = static_cast<Wifi*>(netif->state);
    // The stack builds each transmitted frame in one buffer; the pad in front
    // is the stack's, not the wire's.
    kivo_check(p->next == nullptr);
    // Moves the payload start past the pad and shortens len to match. With a pad of 2, a 62-byte
    // buffer is sent as 60 bytes.
    pbuf_remove_header(p, ETH_PAD_SIZE);
    size_t sent = intercom_tx(wifi->data, p->payload, p->len, WIFI_FRAME_TX_TIMEOUT_MS);
    // Taken while the pad is still off, so it compares directly with the number of bytes sent.
    size_t length = p->len;
    // The buffer still belongs to the stack, which may keep it for a retransmission, so it goes
    // back in the shape it came in.
    pbuf_add_header(p, ETH_PAD_SIZE);
    if(sent < length) {
        KIVO_LOG_W(TAG, "intercom_tx timeout or incomplete send");
        return ERR_MEM;
    }
    return ERR_OK;
}

/* On the intercom's receive thread. */
void wifi_net_frame_receive(const uint8_t* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // Room for the pad is added because the stack expects it in front of the Ethernet header; the
    // channel delivers frames without it.
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
    if(p == nullptr) {
        KIVO_LOG_E(TAG, "cannot receive frame, pbuf_alloc failed");
        return;
    }
    pbuf_remove_header(p, ETH_PAD_SIZE);
    // A pool pbuf can be a chain of several buffers; pbuf_take spreads the bytes over them, which
    // a plain memcpy to the payload would not.
    pbuf_take(p, data, static_cast<u16_t>(size));
    pbuf_add_header(p, ETH_PAD_SIZE);
    // This is tcpip_input, which queues the frame for the stack's thread. On ERR_OK the stack owns
    // the pbuf; on an error it is still ours and has to be freed here.
    err_t err = wifi->netif.input(p, &wifi->netif);
    if(err != ERR_OK) {
        KIVO_LOG_W(TAG, "netif->input failed with error: %d", err);
        pbuf_free(p);
    }
}

err_t wifi_net_netif_init(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = WIFI_MTU;
    // The ETHARP flag makes tcpip_input treat what arrives as Ethernet frames. The link-up flag is
    // left out, since wifi_net_up raises the link.
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    netif->output = etharp_output;
    netif->linkoutput = wifi_net_link_output;
    return ERR_OK;
}

/* Stack thread, core lock held: gives the DHCP semaphore once an address
 * was supplied, and removes itself. */
void wifi_net_status_callback(struct netif* netif) {
    // The callback also runs for other changes, such as the interface going up, so a call without
    // a lease is ignored and the callback stays installed.
    if(!dhcp_supplied_address(netif)) return;
    auto* wifi = static_cast<Wifi*>(netif->state);
    netif_set_status_callback(netif, nullptr);
    kivo_semaphore_release(wifi->dhcp);
}

/* Core lock held: the other interface whose network the Wi-Fi address
 * shares, if any. A lease in the USB network's range would take over its
 * routes and cut the owner's computer off. */
struct netif* wifi_net_overlapping(Wifi* wifi) {
    const ip4_addr_t* address = netif_ip4_addr(&wifi->netif);
    const ip4_addr_t* mask = netif_ip4_netmask(&wifi->netif);
    if(ip4_addr_isany(address)) return nullptr;
    struct netif* netif;
    NETIF_FOREACH(netif) {
        if(netif == &wifi->netif || !netif_is_up(netif) || ip4_addr_isany(netif_ip4_addr(netif)) ||
           ip4_addr_isloopback(netif_ip4_addr(netif))) {
            continue;
        }
        // Two networks overlap when they agree under the wider of the masks.
        uint32_t common = ip4_addr_get_u32(mask) & ip4_addr_get_u32(netif_ip4_netmask(netif));
        if(((ip4_addr_get_u32(address) ^ ip4_addr_get_u32(netif_ip4_addr(netif))) & common) == 0) return netif;
    }
    return nullptr;
}

/* False (and the interface down) when the address cannot be used. */
bool wifi_net_address_usable(Wifi* wifi) {
    LOCK_TCPIP_CORE();
    struct netif* other = wifi_net_overlapping(wifi);
    char name[3] = {};
    uint8_t a[4] = {}, prefix = 0;
    if(other) {
        name[0] = other->name[0];
        name[1] = other->name[1];
        memcpy(a, &ip_2_ip4(&wifi->netif.ip_addr)->addr, 4);
        prefix = static_cast<uint8_t>(__builtin_popcount(ip4_addr_get_u32(netif_ip4_netmask(&wifi->netif))));
    }
    UNLOCK_TCPIP_CORE();
    if(!other) return true;
    KIVO_LOG_E(TAG, "Address %u.%u.%u.%u/%u overlaps the network of \"%s\": refused", a[0], a[1], a[2], a[3], prefix,
        name);
    wifi_net_down(wifi);
    return false;
}

} // namespace

extern "C" {

void wifi_net_init(Wifi* wifi, const uint8_t hw_address[6]) {
    if(wifi->netif_added) return;
    if(usb_srv != nullptr) {
        // Nothing is done with the record; what matters is that this open comes before netif_add
        // below.
        kivo_record_open("usb_network");
        kivo_record_close("usb_network");
    }
    ip4_addr_t zero;
    ip4_addr_set_zero(&zero);
    LOCK_TCPIP_CORE();
    // The fifth argument becomes netif->state, from which the link output and the status callback
    // get back to the service.
    netif_add(&wifi->netif, &zero, &zero, &zero, wifi, wifi_net_netif_init, tcpip_input);
    netif_set_default(&wifi->netif);
    wifi->netif.hwaddr_len = 6;
    memcpy(wifi->netif.hwaddr, hw_address, 6);
    UNLOCK_TCPIP_CORE();
    wifi->netif_added = true;
    // Opened last: a frame may arrive at once, and the receiver needs the input function that
    // netif_add has set.
    wifi->data = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiData, wifi_net_frame_receive, wifi);
}

void wifi_net_deinit(Wifi* wifi) {
    if(!wifi->netif_added) return;
    wifi_net_down(wifi);
    LOCK_TCPIP_CORE();
    netif_remove(&wifi->netif);
    UNLOCK_TCPIP_CORE();
    wifi->netif_added = false;
}

bool wifi_net_up(Wifi* wifi, const WifiIpConfig* config) {
    bool dynamic = config->mgmt == WifiIpManagementDynamic;
    LOCK_TCPIP_CORE();
    if(!dynamic) {
        ip4_addr_t address, mask, gateway;
        ip4_addr_set_u32(&address, config->ip4.address.addr);
        ip4_addr_set_u32(&mask, config->ip4.mask.addr);
        ip4_addr_set_u32(&gateway, config->ip4.gateway.addr);
        netif_set_addr(&wifi->netif, &address, &mask, &gateway);
    }
    netif_set_link_up(&wifi->netif);
    netif_set_up(&wifi->netif);
    if(dynamic) kivo_check(dhcp_start(&wifi->netif) == ERR_OK);
    UNLOCK_TCPIP_CORE();
    if(!dynamic) return wifi_net_address_usable(wifi);

    KIVO_LOG_I(TAG, "Waiting for IP configuration");
    // Only a lease of this attempt counts.
    while(kivo_semaphore_acquire(wifi->dhcp, 0) == KivoStatusOk) {
    }
    LOCK_TCPIP_CORE();
    bool supplied = dhcp_supplied_address(&wifi->netif);
    if(!supplied) netif_set_status_callback(&wifi->netif, wifi_net_status_callback);
    UNLOCK_TCPIP_CORE();
    if(supplied) return wifi_net_address_usable(wifi);
    if(kivo_semaphore_acquire(wifi->dhcp, kivo_ms_to_ticks(wifi->timings.dhcp_timeout_ms)) == KivoStatusOk)
        return wifi_net_address_usable(wifi);
    KIVO_LOG_E(TAG, "Failed to receive IP configuration");
    // Nothing of the attempt stays running.
    wifi_net_down(wifi);
    return false;
}

void wifi_net_down(Wifi* wifi) {
    if(!wifi->netif_added) return;
    LOCK_TCPIP_CORE();
    netif_set_status_callback(&wifi->netif, nullptr);
    // Comes before the interface goes down, because giving a lease back means sending a message
    // through it. Without a DHCP client, as with a static address, this does nothing.
    dhcp_release_and_stop(&wifi->netif);
    netif_set_down(&wifi->netif);
    netif_set_link_down(&wifi->netif);
    ip4_addr_t zero;
    ip4_addr_set_zero(&zero);
    netif_set_addr(&wifi->netif, &zero, &zero, &zero);
    UNLOCK_TCPIP_CORE();
    // A lease that came in just before the callback went leaves no token
    // behind for the next wait.
    while(kivo_semaphore_acquire(wifi->dhcp, 0) == KivoStatusOk) {
    }
}

void wifi_net_read_config(Wifi* wifi, WifiIpConfig* config) {
    memset(config, 0, sizeof(*config));
    LOCK_TCPIP_CORE();
    // Judged by whether a lease is held, not by what was asked for: an interface with no address
    // at all also reads as static.
    config->mgmt = dhcp_supplied_address(&wifi->netif) ? WifiIpManagementDynamic : WifiIpManagementStatic;
    config->type = WifiIpTypeV4;
    config->ip4.address.addr = ip4_addr_get_u32(netif_ip4_addr(&wifi->netif));
    config->ip4.mask.addr = ip4_addr_get_u32(netif_ip4_netmask(&wifi->netif));
    config->ip4.gateway.addr = ip4_addr_get_u32(netif_ip4_gw(&wifi->netif));
    UNLOCK_TCPIP_CORE();
}

} // extern "C"
