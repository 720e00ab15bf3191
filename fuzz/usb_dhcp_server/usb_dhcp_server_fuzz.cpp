/* Packets from the computer on the USB cable into the DHCP server. The input
 * is a sequence of packets (two length bytes, big-endian, then the packet)
 * against one server, so that entries change between packets. The same bytes
 * also go through the reader of the USB network's settings file. */
#include <usb_dhcp_server.h>
#include <usb_network_settings.h>

#include <cstdlib>
#include <cstring>

namespace {

uint32_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UsbNetworkSettings settings;
    usb_network_settings_set_default(&settings);
    usb_network_settings_parse(&settings, reinterpret_cast<const char*>(data), size);
    if(strnlen(settings.hostname, sizeof(settings.hostname)) == sizeof(settings.hostname)) abort();

    dhcp_config config;
    dhcp_server_config_init(&config, addr(10, 0, 4, 20), addr(255, 255, 255, 0));
    uint8_t reply[DHCP_SERVER_PACKET_SIZE];
    while(size >= 2) {
        size_t length = (size_t(data[0]) << 8) | data[1];
        data += 2;
        size -= 2;
        if(length > size) length = size;
        size_t reply_size = dhcp_server_handle(&config, data, length, reply);
        if(reply_size != 0 && reply_size != DHCP_SERVER_PACKET_SIZE) abort();
        if(reply_size) {
            uint32_t yiaddr;
            memcpy(&yiaddr, reply + 16, 4);
            // Only pool addresses are ever handed out.
            if(yiaddr && !dhcp_server_is_entry_addr(&config, yiaddr)) abort();
        }
        // Each client holds at most one entry.
        for(int i = 0; i < DHCP_SERVER_ENTRY_COUNT; i++) {
            for(int j = i + 1; j < DHCP_SERVER_ENTRY_COUNT; j++) {
                static const uint8_t none[6] = {};
                if(memcmp(config.entries[i].mac, none, 6) && !memcmp(config.entries[i].mac, config.entries[j].mac, 6)) {
                    abort();
                }
            }
        }
        data += length;
        size -= length;
    }
    return 0;
}
