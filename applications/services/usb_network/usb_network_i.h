#pragma once
/* The USB network's state, shared by its parts. */
#include "usb_dhcp_server.h"
#include "usb_network.h"
#include "usb_network_descriptors.h"

#include "lwip/netif.h"
#include "lwip/udp.h"

#define USB_NETWORK_TAG "USBNet"
/* The IP MTU; a frame on the cable is 14 bytes more (1514). */
#define USB_NETWORK_MTU 1500
#define USB_NETWORK_HTTP_PORT 80
#define USB_NETWORK_MDNS_TTL 3600

struct UsbNetwork {
    struct netif netif;
    struct netif* netif_added; /* set on the stack thread once added */
    dhcp_config dhcp;
    struct udp_pcb* dhcp_pcb;
    void* iperf;
    UsbNetworkSettings settings;
    UsbNetworkIdentity identity;
    uint8_t device_descriptor[USB_NETWORK_DEVICE_DESCRIPTOR_SIZE];
    uint8_t configuration_descriptor[USB_NETWORK_CONFIGURATION_SIZE];
    uint8_t string_descriptor[USB_NETWORK_STRING_DESCRIPTOR_MAX];
    uint8_t bos_descriptor[USB_NETWORK_BOS_SIZE];
    uint8_t url_descriptor[USB_NETWORK_URL_DESCRIPTOR_MAX];
};

#ifdef __cplusplus
extern "C" {
#endif

/* The service's state once published (null before), for callbacks that get
 * no context. */
UsbNetwork* usb_network_get_instance(void);

/* Parts of the start, exposed so that tests run them without the service
 * thread: the state with its settings and descriptors, then the interface and
 * its servers on the stack thread (waits until done). */
UsbNetwork* usb_network_alloc(void);
void usb_network_interface_start(UsbNetwork* network);
/* Publishes the state for the callbacks. */
void usb_network_publish(UsbNetwork* network);
/* The device stack's callbacks over this state. */
void usb_network_get_usb_callbacks(UsbNetwork* network, KivoHalUsbDeviceCallbacks* callbacks);

/* The network class's callbacks (frame input on the USB task, link output
 * on the stack thread). */
void usb_network_receive(const uint8_t* frame, size_t size, void* context);
err_t usb_network_link_output(struct netif* netif, struct pbuf* p);

#ifdef __cplusplus
}
#endif
