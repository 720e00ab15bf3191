/* JSON bodies of the API's POST routes as the device areas read them: the
 * first byte picks the reader (Wi-Fi connect, the Matter switch). A body the
 * reader takes is complete and in range; a refused one has a reason and
 * leaves the outputs as they were (nothing half-valid reaches a service). */
#include <http_api/http_api_matter.h>
#include <http_api/http_api_wifi.h>

#include <kivo.h>

#include <cstdlib>
#include <cstring>

namespace {

bool mask_is_contiguous(const WifiIpv4Address& mask) {
    uint32_t value = static_cast<uint32_t>(mask.bytes[0]) << 24 | static_cast<uint32_t>(mask.bytes[1]) << 16 |
                     static_cast<uint32_t>(mask.bytes[2]) << 8 | mask.bytes[3];
    return value != 0 && (~value & (~value + 1U)) == 0;
}

void wifi_connect(const char* body, size_t size) {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    memset(&credentials, 0xA5, sizeof(credentials));
    memset(&ip_config, 0xA5, sizeof(ip_config));
    WifiCredentials untouched_credentials = credentials;
    WifiIpConfig untouched_config = ip_config;
    KivoString* error = kivo_string_alloc();
    if(api_wifi_parse_connect(body, size, &credentials, &ip_config, error)) {
        size_t ssid = strnlen(credentials.ssid, sizeof(credentials.ssid));
        if(ssid == 0 || ssid > API_WIFI_SSID_MAX) abort();
        if(credentials.security_mode >= WifiSecurityModeUnsupported) abort();
        if(ip_config.type != WifiIpTypeV4) abort();
        if(ip_config.mgmt == WifiIpManagementStatic) {
            if(!mask_is_contiguous(ip_config.ip4.mask)) abort();
        } else if(ip_config.mgmt != WifiIpManagementDynamic) {
            abort();
        }
        if(!kivo_string_empty(error)) abort();
    } else {
        if(kivo_string_empty(error)) abort();
        if(memcmp(&credentials, &untouched_credentials, sizeof(credentials)) != 0) abort();
        if(memcmp(&ip_config, &untouched_config, sizeof(ip_config)) != 0) abort();
    }
    kivo_string_free(error);
}

void matter_switch(const char* body, size_t size) {
    HttpApiMatterSwitchRequest request;
    if(api_matter_parse_endpoint(body, size, &request)) {
        if(!request.has_state && !request.has_startup) abort();
        if(request.startup > 3) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    const char* body = reinterpret_cast<const char*>(data + 1);
    switch(data[0] & 1) {
    case 0: wifi_connect(body, size - 1); break;
    default: matter_switch(body, size - 1); break;
    }
    return 0;
}
