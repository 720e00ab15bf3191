#pragma once
/* The USB network's record as its service publishes it, without the USB
 * device: the interface at 10.0.4.20 with its three DHCP entries. */
#include <kivo.h>
#include <usb_network_i.h>

namespace web_test {

constexpr uint32_t kUsbDevice = 0x1404000a; // 10.0.4.20, network byte order
constexpr uint32_t kUsbClient = 0x1504000a; // 10.0.4.21, the first DHCP entry

inline void usb_network_record_ensure() {
    if(kivo_record_exists(RECORD_USB_NETWORK)) return;
    auto* network = static_cast<UsbNetwork*>(kivo_calloc(1, sizeof(UsbNetwork)));
    network->dhcp.server_addr = kUsbDevice;
    dhcp_server_fill_entries(network->dhcp.entries, kUsbDevice, 0x00ffffff);
    kivo_record_create(RECORD_USB_NETWORK, network);
}

} // namespace web_test
