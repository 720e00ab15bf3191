#pragma once
/* What the device tells a computer about itself on the USB bus: a composite
 * device with one CDC-NCM function, its strings, a BOS with the WebUSB and
 * Microsoft OS 2.0 capabilities, and the answers to vendor requests. Pure
 * functions over caller buffers. */
#include <core/base.h>
#include <kivo_hal_usb.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The maker's USB ids (build-time values). */
#ifndef USB_NETWORK_VENDOR_ID
#define USB_NETWORK_VENDOR_ID 0x1209
#endif
#ifndef USB_NETWORK_PRODUCT_ID
#define USB_NETWORK_PRODUCT_ID 0x0001
#endif

#define USB_NETWORK_DEVICE_DESCRIPTOR_SIZE 18
#define USB_NETWORK_QUALIFIER_DESCRIPTOR_SIZE 10
#define USB_NETWORK_CONFIGURATION_SIZE 94
#define USB_NETWORK_BOS_SIZE 57
#define USB_NETWORK_MSOS20_SET_SIZE 178
#define USB_NETWORK_STRING_MAX_CHARS 32
#define USB_NETWORK_STRING_DESCRIPTOR_MAX (2 + 2 * USB_NETWORK_STRING_MAX_CHARS)
#define USB_NETWORK_URL_DESCRIPTOR_MAX 255

#define USB_NETWORK_VENDOR_CODE_WEBUSB 1
#define USB_NETWORK_VENDOR_CODE_MSOS20 2
#define USB_NETWORK_MSOS20_DESCRIPTOR_INDEX 7

typedef enum {
    UsbNetworkStringLanguage = 0,
    UsbNetworkStringManufacturer = 1,
    UsbNetworkStringProduct = 2,
    UsbNetworkStringSerial = 3,
    UsbNetworkStringInterface = 4,
    UsbNetworkStringMac = 5,
    UsbNetworkStringCount = 6,
} UsbNetworkString;

/* The texts that differ from device to device. */
typedef struct {
    char serial[2 * KIVO_HAL_UID_SIZE + 1]; /* unique id, lower-case hex */
    char mac[2 * KIVO_HAL_USB_MAC_SIZE + 1]; /* USB MAC, upper-case hex */
    const char* hostname;                    /* for the WebUSB landing page */
} UsbNetworkIdentity;

void usb_network_identity_fill(
    UsbNetworkIdentity* identity, const uint8_t uid[KIVO_HAL_UID_SIZE], const uint8_t mac[KIVO_HAL_USB_MAC_SIZE],
    const char* hostname);

size_t usb_network_device_descriptor(uint8_t out[USB_NETWORK_DEVICE_DESCRIPTOR_SIZE]);
size_t usb_network_qualifier_descriptor(uint8_t out[USB_NETWORK_QUALIFIER_DESCRIPTOR_SIZE]);
/* The configuration at a speed; `other_speed` gives the other speed's
 * configuration as an other-speed descriptor (type 7). */
size_t usb_network_configuration_descriptor(uint8_t out[USB_NETWORK_CONFIGURATION_SIZE], bool high_speed, bool other_speed);
/* 0 for an index without a string. */
size_t usb_network_string_descriptor(
    uint8_t out[USB_NETWORK_STRING_DESCRIPTOR_MAX], uint8_t index, const UsbNetworkIdentity* identity);
size_t usb_network_bos_descriptor(uint8_t out[USB_NETWORK_BOS_SIZE]);
const uint8_t* usb_network_msos20_descriptor_set(size_t* size);
/* The WebUSB URL descriptor: http:// + hostname + ".local". */
size_t usb_network_url_descriptor(uint8_t out[USB_NETWORK_URL_DESCRIPTOR_MAX], const char* hostname);

/* A vendor control request at a stage: true accepts; at the setup stage of an
 * answered request `*data`/`*size` point at the answer (in `scratch` or a
 * constant table). */
bool usb_network_vendor_control(
    KivoHalUsbControlStage stage, const KivoHalUsbSetup* setup, const UsbNetworkIdentity* identity,
    uint8_t scratch[USB_NETWORK_URL_DESCRIPTOR_MAX], const uint8_t** data, size_t* size);

#ifdef __cplusplus
}
#endif
