/*
 * Runs a USB network interface on lwIP: it sets up the interface with its DHCP, mDNS and iperf
 * servers, then drives the USB device stack. usb_srv fixes the order: settings, interface, global
 * pointer and record, and USB last. Frames from the host go through usb_network_receive into the
 * interface's input; outgoing ones pass from etharp_output to usb_network_link_output and
 * copy_frame. Setup and the servers run on the lwIP thread, while usb_srv's own thread loops in
 * the USB task. g_instance and netif_added cross threads through atomic stores and loads.
 */
#include "usb_network_i.h"

#include <kivo.h>
#include <kivo_hal_usb.h>
#include <network.h>

#include "lwip/apps/lwiperf.h"
#include "lwip/apps/mdns.h"
#include "lwip/etharp.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/timeouts.h"

#include <cstring>

#define TAG USB_NETWORK_TAG
#define TAG_USB "tUSB"

namespace {

// Null until usb_srv publishes a network whose interface is complete.
UsbNetwork* g_instance = nullptr;

constexpr uint32_t DhcpRetryMs = 100;

/* ---- frames ---- */

void copy_frame(uint8_t* destination, size_t size, void* context) {
    // The pbuf may be a chain; this gathers it into one flat buffer. Offset 0 is the start of the
    // Ethernet frame because the padding is removed before sending.
    pbuf_copy_partial(static_cast<pbuf*>(context), destination, static_cast<u16_t>(size), 0);
}

/* ---- DHCP server on the stack thread ---- */

void dhcp_receive(void* arg, udp_pcb* pcb, pbuf* p, const ip_addr_t* addr, u16_t port) {
    (void)addr;
    auto* network = static_cast<UsbNetwork*>(arg);
    uint8_t packet[DHCP_SERVER_PACKET_SIZE];
    // Flattens the payload and cuts it at 516 bytes, the part the handler looks at. The callback
    // owns p and frees it as soon as it is copied.
    size_t size = pbuf_copy_partial(p, packet, sizeof(packet), 0);
    pbuf_free(p);
    uint8_t reply[DHCP_SERVER_PACKET_SIZE];
    size_t reply_size = dhcp_server_handle(&network->dhcp, packet, size, reply);
    if(!reply_size) return;
    pbuf* out = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(reply_size), PBUF_RAM);
    if(!out) return;
    pbuf_take(out, reply, static_cast<u16_t>(reply_size));
    // Broadcast, since a client asking for an address may not have one to receive on yet; naming
    // the interface keeps the packet off other networks. lwIP does not take over the buffer, so it
    // is freed here.
    udp_sendto_if(pcb, out, IP_ADDR_BROADCAST, port, &network->netif);
    pbuf_free(out);
}

bool dhcp_server_start(UsbNetwork* network) {
    udp_pcb* pcb = udp_new();
    if(!pcb) return false;
    ip_set_option(pcb, SOF_BROADCAST);
    // Ties the server to the USB interface, so that it does not answer clients on another one.
    udp_bind_netif(pcb, &network->netif);
    if(udp_bind(pcb, IP_ANY_TYPE, DHCP_SERVER_PORT) != ERR_OK) {
        // Removed on failure so that a retry starts with a new pcb and none pile up.
        udp_remove(pcb);
        return false;
    }
    udp_recv(pcb, dhcp_receive, network);
    network->dhcp_pcb = pcb;
    return true;
}

// sys_timeout fires once, so each failure arms the next try 100 ms later. It must run on the lwIP
// thread; the rest of the setup does not wait for it.
void dhcp_server_start_retrying(void* arg) {
    auto* network = static_cast<UsbNetwork*>(arg);
    if(!dhcp_server_start(network)) sys_timeout(DhcpRetryMs, dhcp_server_start_retrying, network);
}

/* ---- mDNS and iperf ---- */

void mdns_http_txt(struct mdns_service* service, void* context) {
    (void)context;
    static constexpr char path[] = "path=/";
    // The length leaves out the terminating zero: 6 bytes for path=/.
    if(mdns_resp_add_service_txtitem(service, path, sizeof(path) - 1) != ERR_OK) {
        KIVO_LOG_E(TAG, "mdns add service txt failed");
    }
}

// Needs the interface already added. The responder is initialised once however often this is
// called, and a failure to add the interface leaves out the service as well.
void mdns_start(UsbNetwork* network) {
    static bool initialised = false;
    if(!initialised) {
        mdns_resp_init();
        initialised = true;
    }
    if(mdns_resp_add_netif(&network->netif, network->settings.hostname, USB_NETWORK_MDNS_TTL) != ERR_OK) {
        KIVO_LOG_E(TAG, "mdns add netif failed");
        return;
    }
    mdns_resp_add_service(
        &network->netif, "httpd", "_http", DNSSD_PROTO_TCP, USB_NETWORK_HTTP_PORT, USB_NETWORK_MDNS_TTL, mdns_http_txt,
        nullptr);
    mdns_resp_announce(&network->netif);
}

void iperf_report(
    void* arg, enum lwiperf_report_type type, const ip_addr_t* local_addr, u16_t local_port,
    const ip_addr_t* remote_addr, u16_t remote_port, u32_t bytes_transferred, u32_t ms_duration,
    u32_t bandwidth_kbitpsec) {
    (void)arg;
    (void)type;
    (void)local_addr;
    (void)local_port;
    (void)remote_port;
    // ipaddr_ntoa returns a shared static buffer, so its text has to be used at once.
    KIVO_LOG_I(TAG, "iperf from %s: %lu bytes in %lu ms, %lu kbit/s", ipaddr_ntoa(remote_addr),
               static_cast<unsigned long>(bytes_transferred), static_cast<unsigned long>(ms_duration),
               static_cast<unsigned long>(bandwidth_kbitpsec));
}

/* ---- interface ---- */

err_t netif_init(struct netif* netif) {
    // netif_add stores its state argument before it calls this function, so the network is
    // available here.
    auto* network = static_cast<UsbNetwork*>(netif->state);
    netif->name[0] = USB_NETWORK_INTERFACE_NAME[0];
    netif->name[1] = USB_NETWORK_INTERFACE_NAME[1];
    netif->mtu = USB_NETWORK_MTU;
    // IGMP lets the mDNS responder join its multicast group.
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_LINK_UP | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET |
                   NETIF_FLAG_IGMP;
    // etharp_output finds the hardware address for an IP packet, adds the Ethernet header and then
    // calls linkoutput.
    netif->output = etharp_output;
    netif->linkoutput = usb_network_link_output;
    netif->hwaddr_len = ETH_HWADDR_LEN;
    usb_network_settings_get_interface_mac_address(netif->hwaddr);
    // lwIP keeps the pointer and not a copy, so the settings must live as long as the interface.
    netif_set_hostname(netif, network->settings.hostname);
    return ERR_OK;
}

// Lives on the stack of usb_network_interface_start, which waits on done before it returns.
struct SetupRequest {
    UsbNetwork* network;
    KivoSemaphore* done;
};

/* On the stack thread. */
void interface_setup(void* context) {
    auto* request = static_cast<SetupRequest*>(context);
    UsbNetwork* network = request->network;
    const UsbNetworkAddress& address = network->settings.address;
    ip4_addr_t ip, mask, gateway;
    IP4_ADDR(&ip, address.ip[0], address.ip[1], address.ip[2], address.ip[3]);
    IP4_ADDR(&mask, address.netmask[0], address.netmask[1], address.netmask[2], address.netmask[3]);
    IP4_ADDR(&gateway, address.gateway[0], address.gateway[1], address.gateway[2], address.gateway[3]);
    kivo_check(netif_add(&network->netif, &ip, &mask, &gateway, network, netif_init, tcpip_input));
    netif_set_up(&network->netif);
    kivo_check(netif_is_up(&network->netif));
    // Stored once the interface is up; the release pairs with the acquire in usb_network_receive,
    // which therefore sees either null or a finished interface.
    __atomic_store_n(&network->netif_added, &network->netif, __ATOMIC_RELEASE);

    // Filled before the server starts, because dhcp_receive works on this table. Both values are
    // in network order, as the table expects.
    dhcp_server_config_init(&network->dhcp, ip4_addr_get_u32(&ip), ip4_addr_get_u32(&mask));
    dhcp_server_start_retrying(network);
    mdns_start(network);
    ip_addr_t local;
    ip_addr_copy_from_ip4(local, ip);
    // Listens on the USB address only, not on the device's other interfaces.
    network->iperf = lwiperf_start_tcp_server(&local, LWIPERF_TCP_PORT_DEFAULT, iperf_report, network);
    // Must be the last use of request: the waiting thread may return and end its lifetime right
    // after.
    kivo_semaphore_release(request->done);
}

/* ---- the device stack's callbacks ---- */

const uint8_t* device_descriptor(void* context, size_t* size) {
    // The descriptor is built in a buffer inside the network, so the returned pointer outlives the
    // call. The next request of the same kind overwrites it; the other descriptor callbacks work
    // alike.
    auto* network = static_cast<UsbNetwork*>(context);
    *size = usb_network_device_descriptor(network->device_descriptor);
    return network->device_descriptor;
}

const uint8_t* configuration_descriptor(void* context, bool high_speed, bool other_speed, size_t* size) {
    auto* network = static_cast<UsbNetwork*>(context);
    *size = usb_network_configuration_descriptor(network->configuration_descriptor, high_speed, other_speed);
    return network->configuration_descriptor;
}

const uint8_t* string_descriptor(void* context, uint8_t index, uint16_t language, size_t* size) {
    (void)language;
    auto* network = static_cast<UsbNetwork*>(context);
    *size = usb_network_string_descriptor(network->string_descriptor, index, &network->identity);
    // A size of 0 becomes null, so an index without a string gives no descriptor.
    return *size ? network->string_descriptor : nullptr;
}

const uint8_t* bos_descriptor(void* context, size_t* size) {
    auto* network = static_cast<UsbNetwork*>(context);
    *size = usb_network_bos_descriptor(network->bos_descriptor);
    return network->bos_descriptor;
}

bool vendor_control(
    void* context, KivoHalUsbControlStage stage, const KivoHalUsbSetup* setup, const uint8_t** data, size_t* size) {
    auto* network = static_cast<UsbNetwork*>(context);
    return usb_network_vendor_control(stage, setup, &network->identity, network->url_descriptor, data, size);
}

/* Stack diagnostics, one line each without CR and LF. */
void usb_log(const char* text, void* context) {
    (void)context;
    char line[128];
    size_t length = 0;
    // Keeps at most 127 characters and leaves room for the terminator; longer text is cut. Text
    // made of line ends alone logs nothing.
    for(; *text && length < sizeof(line) - 1; text++) {
        if(*text != '\r' && *text != '\n') line[length++] = *text;
    }
    line[length] = '\0';
    if(length) KIVO_LOG_D(TAG_USB, "%s", line);
}

} // namespace

extern "C" {

// Returns null before the service has published; the acquire makes the fields written before
// publishing visible to the caller.
UsbNetwork* usb_network_get_instance(void) {
    return __atomic_load_n(&g_instance, __ATOMIC_ACQUIRE);
}

void usb_network_publish(UsbNetwork* network) {
    __atomic_store_n(&g_instance, network, __ATOMIC_RELEASE);
}

// Defaults go in first, then the hostname and address replace theirs. The identity is filled last
// because it takes the final hostname.
UsbNetwork* usb_network_alloc(void) {
    auto* network = static_cast<UsbNetwork*>(kivo_malloc(sizeof(UsbNetwork)));
    usb_network_settings_set_default(&network->settings);
    strcpy(network->settings.hostname, usb_network_settings_get_hostname());
    usb_network_settings_get_address(&network->settings.address);
    uint8_t uid[KIVO_HAL_UID_SIZE];
    kivo_hal_uid_get(uid);
    usb_network_identity_fill(
        &network->identity, uid, usb_network_settings_get_mac_address(), network->settings.hostname);
    return network;
}

void usb_network_interface_start(UsbNetwork* network) {
    kivo_check(network);
    // The semaphore starts at 0, so the acquire below blocks until interface_setup releases it.
    // Calling this on the lwIP thread would wait for ever, as the setup could not run.
    SetupRequest request = {network, kivo_semaphore_alloc(1, 0)};
    kivo_check(tcpip_callback(interface_setup, &request) == ERR_OK);
    kivo_semaphore_acquire(request.done, KivoWaitForever);
    kivo_semaphore_free(request.done);
}

void usb_network_get_usb_callbacks(UsbNetwork* network, KivoHalUsbDeviceCallbacks* callbacks) {
    kivo_check(network && callbacks);
    *callbacks = {
        .device_descriptor = device_descriptor,
        .configuration_descriptor = configuration_descriptor,
        .string_descriptor = string_descriptor,
        .bos_descriptor = bos_descriptor,
        .vendor_control = vendor_control,
        .context = network,
    };
}

err_t usb_network_link_output(struct netif* netif, struct pbuf* p) {
    (void)netif;
    // The padding in front of the frame is for lwIP's alignment and must not go on the wire. It is
    // removed before tot_len is used as the frame size.
    pbuf_remove_header(p, ETH_PAD_SIZE);
    err_t result = ERR_OK;
    // With no host, a suspended bus or no room the frame is refused at once, without holding up
    // the lwIP thread.
    if(!kivo_hal_usb_is_mounted() || kivo_hal_usb_is_suspended() || !kivo_hal_usb_net_can_xmit(p->tot_len)) {
        result = ERR_USE;
    } else {
        kivo_hal_usb_net_xmit(p->tot_len, copy_frame, p);
    }
    // Put back on both paths, since the sender still owns the pbuf and may use it again, as TCP
    // does to retransmit.
    pbuf_add_header(p, ETH_PAD_SIZE);
    return result;
}

void usb_network_receive(const uint8_t* frame, size_t size, void* context) {
    (void)context;
    UsbNetwork* network = usb_network_get_instance();
    struct netif* netif = network ? __atomic_load_n(&network->netif_added, __ATOMIC_ACQUIRE) : nullptr;
    if(!netif) {
        KIVO_LOG_E(TAG, "usb_network->netif is NULL in recv_cb");
    } else if(size > 0 && size <= 0xFFFF - ETH_PAD_SIZE) {
        pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
        if(!p) {
            KIVO_LOG_T(TAG, "cannot receive frame, pbuf_alloc failed");
        } else {
            pbuf_remove_header(p, ETH_PAD_SIZE);
            // The header is moved past the padding first, so the frame lands behind it, and
            // pbuf_take spreads it over a chain if the pool gave one.
            pbuf_take(p, frame, static_cast<u16_t>(size));
            pbuf_add_header(p, ETH_PAD_SIZE);
            err_t err = netif->input(p, netif);
            if(err != ERR_OK) {
                KIVO_LOG_W(TAG, "netif->input failed with error: %d", err);
                // On success the stack owns the pbuf; on an error it is still ours to free.
                pbuf_free(p);
            }
        }
    }
    // Reached on every path, dropped frames included; without it reception would not be renewed
    // after a failure.
    kivo_hal_usb_net_receive_renew();
}

bool usb_network_is_dhcp_addr(UsbNetwork* network, uint32_t addr) {
    kivo_check(network);
    // Entry addresses are fixed before the record exists; only their holders change.
    return dhcp_server_is_entry_addr(&network->dhcp, addr);
}

bool usb_network_is_dhcp_addr_on_interface(UsbNetwork* network, uint32_t local_addr, uint32_t peer_addr) {
    kivo_check(network);
    // Both addresses are in network order. The local one must be this server's own, so a peer on
    // another interface with the same address as an entry does not match.
    return local_addr != 0 && local_addr == network->dhcp.server_addr && usb_network_is_dhcp_addr(network, peer_addr);
}

int32_t usb_srv(void* context) {
    (void)context;
    usb_network_settings_load();
    // Nothing is kept from this record: it is closed again at once.
    kivo_record_open(RECORD_NETWORK);
    kivo_record_close(RECORD_NETWORK);

    UsbNetwork* network = usb_network_alloc();
    usb_network_interface_start(network);
    usb_network_publish(network);
    kivo_record_create(RECORD_USB_NETWORK, network);

    kivo_hal_usb_set_logger(usb_log, nullptr);
    // Registered after the interface is published, because the receiver finds it through the
    // global pointer and ignores its context.
    kivo_hal_usb_net_set_receiver(usb_network_receive, network);
    kivo_hal_usb_install_interrupt();
    KivoHalUsbDeviceCallbacks callbacks;
    usb_network_get_usb_callbacks(network, &callbacks);
    // The callbacks point into network, which is not freed, as the loop below does not end.
    kivo_hal_usb_init(0, &callbacks);
    kivo_thread_set_current_priority(KivoThreadPriorityHigh);
    for(;;) kivo_hal_usb_task();
    return 0;
}

} // extern "C"
