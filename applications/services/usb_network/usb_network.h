#pragma once
/* The USB network: the device as a USB Ethernet adapter (CDC-NCM) with a
 * fixed address, a DHCP server for the computer on the cable, and an mDNS
 * name, so that the local HTTP API is reachable without Wi-Fi. */
#include <core/base.h>

#include "usb_network_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_USB_NETWORK "usb_network"
/* The stack's name of the USB interface. */
#define USB_NETWORK_INTERFACE_NAME "EX"

typedef struct UsbNetwork UsbNetwork;

/* Service entry (thread "USBSrv"). */
int32_t usb_srv(void* context);

/* Whether `addr` (IPv4, network byte order) is one of the addresses the USB
 * network's DHCP server hands out. */
bool usb_network_is_dhcp_addr(UsbNetwork* network, uint32_t addr);

/* The trust question for a connection: whether it arrived on the USB
 * interface from one of its DHCP clients. `local_addr` is the device's end of
 * the connection, `peer_addr` the computer's (both network byte order). The
 * stack accepts traffic for the USB interface's address only on that
 * interface, so the local address names the interface the connection arrived
 * on; a Wi-Fi peer holding the same address as a DHCP client is not trusted. */
bool usb_network_is_dhcp_addr_on_interface(UsbNetwork* network, uint32_t local_addr, uint32_t peer_addr);

#ifdef __cplusplus
}
#endif
