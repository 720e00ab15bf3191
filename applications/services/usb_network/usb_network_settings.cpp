/*
 * Keeps the host name and address that the USB network runs with. A load starts from the defaults,
 * lets the file's JSON override single keys, and copies the result into one global at the end,
 * from which the getters answer. There is no lock, so the load has to finish before other threads
 * ask. The MAC addresses come from the hardware layer, not from the file.
 */
#include "usb_network_settings.h"

#include <kivo.h>
#include <kivo_hal_usb.h>
#include <storage/storage.h>
#include <toolbox/json/json_file.h>

#include <cjson/cJSON.h>

#include <cstring>

#define TAG "UsbNetCfg"

namespace {

// Loaded by the service before any getter is asked; read-only afterwards.
UsbNetworkSettings g_settings = {
    .hostname = "plumo",
    .address = {.ip = {10, 0, 4, 20}, .netmask = {255, 255, 255, 0}, .gateway = {0, 0, 0, 0}},
};

// Parses into a local and copies on success, so a malformed value cannot leave half an address
// behind.
void read_address(const cJSON* root, const char* key, uint8_t out[4]) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    uint8_t value[4];
    if(cJSON_IsString(item) && usb_network_parse_ipv4(item->valuestring, value)) memcpy(out, value, 4);
}

} // namespace

extern "C" {

// The same values stand in the initializer of g_settings, which answers until the load; change
// both together.
void usb_network_settings_set_default(UsbNetworkSettings* settings) {
    kivo_check(settings);
    *settings = {};
    strcpy(settings->hostname, "plumo");
    settings->address = {.ip = {10, 0, 4, 20}, .netmask = {255, 255, 255, 0}, .gateway = {0, 0, 0, 0}};
}

bool usb_network_parse_ipv4(const char* text, uint8_t out[4]) {
    kivo_check(text && out);
    uint8_t parts[4];
    for(int i = 0; i < 4; i++) {
        if(i > 0 && *text++ != '.') return false;
        if(*text < '0' || *text > '9') return false;
        unsigned value = 0;
        int digits = 0;
        for(; *text >= '0' && *text <= '9'; text++, digits++) {
            value = value * 10 + static_cast<unsigned>(*text - '0');
            // Checked before the digit count goes up: a fourth digit finds digits at 3 and fails,
            // and 256 fails at its last digit. The number therefore cannot overflow. Leading zeros
            // do not mean octal: 010 reads as 10.
            if(digits >= 3 || value > 255) return false;
        }
        parts[i] = static_cast<uint8_t>(value);
    }
    // Text left after the fourth part, even a space, makes the address invalid.
    if(*text != '\0') return false;
    memcpy(out, parts, 4);
    return true;
}

bool usb_network_settings_parse(UsbNetworkSettings* settings, const char* text, size_t size) {
    kivo_check(settings && text);
    cJSON* root = cJSON_ParseWithLength(text, size);
    // Text that does not parse gives a null root; cJSON answers false for it here and accepts it
    // in the delete.
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }
    const cJSON* hostname = cJSON_GetObjectItemCaseSensitive(root, "hostname");
    if(cJSON_IsString(hostname)) {
        // The name is one mDNS label and part of the WebUSB URL: an empty or
        // over-long one would make both fail, so it keeps the default.
        size_t length = strlen(hostname->valuestring);
        if(length > 0 && length <= USB_NETWORK_HOSTNAME_MAX_LEN) {
            memcpy(settings->hostname, hostname->valuestring, length + 1);
        } else {
            KIVO_LOG_W(TAG, "Invalid hostname, keeping \"%s\"", settings->hostname);
        }
    }
    read_address(root, "ip", settings->address.ip);
    read_address(root, "netmask", settings->address.netmask);
    // A gateway key in the file is not read.
    memset(settings->address.gateway, 0, sizeof(settings->address.gateway));
    cJSON_Delete(root);
    return true;
}

void usb_network_settings_load(void) {
    UsbNetworkSettings settings;
    usb_network_settings_set_default(&settings);

    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, USB_NETWORK_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        uint64_t size = storage_file_size(file);
        if(size == 0) {
            KIVO_LOG_W(TAG, "Settings file size is 0");
        } else {
            size_t read_size = 0;
            char* text = json_file_read_open(file, &read_size);
            if(!text) {
                KIVO_LOG_W(TAG, "Failed to read settings file");
            } else {
                if(!usb_network_settings_parse(&settings, text, read_size)) {
                    KIVO_LOG_W(TAG, "Failed to parse settings file");
                }
                kivo_free(text);
            }
        }
    } else if(storage_file_get_error(file) != FSE_NOT_EXIST) {
        KIVO_LOG_W(TAG, "Failed to read settings file");
    }
    storage_file_free(file);
    kivo_record_close(RECORD_STORAGE);

    const uint8_t* ip = settings.address.ip;
    const uint8_t* mask = settings.address.netmask;
    KIVO_LOG_D(TAG, "Hostname: %s", settings.hostname);
    KIVO_LOG_D(TAG, "IP: %d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    KIVO_LOG_D(TAG, "Netmask: %d.%d.%d.%d", mask[0], mask[1], mask[2], mask[3]);

    // Assigned once, after the parsing, so a failure above leaves the getters with complete
    // defaults.
    g_settings = settings;
}

const char* usb_network_settings_get_hostname(void) {
    return g_settings.hostname;
}

void usb_network_settings_get_address(UsbNetworkAddress* out) {
    kivo_check(out);
    *out = g_settings.address;
}

// The first call reads the hardware and later calls reuse the result, so the returned pointer
// stays valid. The array sits in a struct because a lambda cannot return a bare array.
const uint8_t* usb_network_settings_get_mac_address(void) {
    struct Mac {
        uint8_t bytes[KIVO_HAL_USB_MAC_SIZE];
    };
    static const Mac mac = [] {
        Mac m;
        kivo_hal_usb_get_mac_address(m.bytes);
        return m;
    }();
    return mac.bytes;
}

void usb_network_settings_get_interface_mac_address(uint8_t out[6]) {
    kivo_check(out);
    memcpy(out, usb_network_settings_get_mac_address(), KIVO_HAL_USB_MAC_SIZE);
    // The two ends of the cable need different addresses: a last byte of 3C becomes 3D.
    out[5] ^= 0x01;
}

} // extern "C"
