#pragma once
/* Settings of the USB network: the device's host name and its address on the
 * small network shared with the computer on the cable. Read once at the
 * service's start from a JSON file on the card. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USB_NETWORK_SETTINGS_PATH "/ext/data/settings/usb_network_settings.json"
/* Longest host name: one DNS label, as the mDNS responder announces it. */
#define USB_NETWORK_HOSTNAME_MAX_LEN 63

typedef struct {
    uint8_t ip[4];
    uint8_t netmask[4];
    uint8_t gateway[4]; /* always 0.0.0.0 */
} UsbNetworkAddress;

typedef struct {
    char hostname[USB_NETWORK_HOSTNAME_MAX_LEN + 1];
    UsbNetworkAddress address;
} UsbNetworkSettings;

void usb_network_settings_set_default(UsbNetworkSettings* settings);
/* Applies the keys of a settings text over `settings`; a key that is missing
 * or not valid keeps its value. False (nothing changed) when the text is not
 * a JSON object. */
bool usb_network_settings_parse(UsbNetworkSettings* settings, const char* text, size_t size);
/* Reads a dotted quad "a.b.c.d", each part a decimal number of at most 255. */
bool usb_network_parse_ipv4(const char* text, uint8_t out[4]);

/* Loads the settings file into the settings that the getters answer (the
 * defaults when there is none), and logs them. Called by the service at start. */
void usb_network_settings_load(void);

const char* usb_network_settings_get_hostname(void);
void usb_network_settings_get_address(UsbNetworkAddress* out);
/* The board's USB MAC address (6 bytes), as reported to the computer. The
 * device's own interface uses it with bit 0 of the last byte inverted. */
const uint8_t* usb_network_settings_get_mac_address(void);
/* The address of the device's own interface, derived from the one above. */
void usb_network_settings_get_interface_mac_address(uint8_t out[6]);

#ifdef __cplusplus
}
#endif
