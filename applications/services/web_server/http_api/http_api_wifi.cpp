/* The Wi-Fi area under "/api/wifi": status, scan, connect and disconnect. */
#include "http_api.h"
#include "http_api_device.h"
#include "http_api_wifi.h"

#include <kivo.h>
#include <mg_clients.h>

#include <cJSON.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#define TAG "HttpWiFi"

namespace {

const char* const kStateNames[] = {"unknown", "disconnected", "connected", "connecting", "disconnecting", "reconnecting"};
const char* const kSecurityNames[] = {"Open", "WPA", "WPA2", "WEP", "WPA/WPA2", "WPA3", "WPA2/WPA3", "Unsupported"};
/* Modes a connect may ask for: all but "Unsupported". */
constexpr size_t kConnectSecurityCount = 7;
const char* const kIpMethodNames[] = {"static", "dhcp"};
const char* const kIpTypeNames[] = {"ipv4", "ipv6"};

template <size_t N> const char* name_of(const char* const (&table)[N], unsigned index) {
    return index < N ? table[index] : "unknown";
}

template <size_t N> int index_of(const char* const (&table)[N], const char* name, size_t count = N) {
    for(size_t i = 0; i < count && i < N; i++) {
        if(strcmp(table[i], name) == 0) return static_cast<int>(i);
    }
    return -1;
}

/* True when the service runs; else answers 503. */
bool wifi_available(struct mg_connection* c) {
    if(kivo_record_exists(RECORD_WIFI)) return true;
    http_api_reply_error(c, 503, "WiFi service not available");
    return false;
}

void reply_status(struct mg_connection* c, WifiStatus status) {
    const HttpApiWifiResponse* response = api_wifi_response(status);
    if(response->code == 200) {
        http_api_reply_ok(c);
    } else {
        http_api_reply_error(c, response->code, response->message);
    }
}

void reply_printed(struct mg_connection* c, cJSON* object) {
    char* text = cJSON_Print(object);
    cJSON_Delete(object);
    if(text == nullptr) {
        http_api_reply_error(c, 500, "Generic error");
        return;
    }
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "%s", text);
    cJSON_free(text);
}

/* --- the connect body --- */

class ConnectParser {
  public:
    ConnectParser(KivoString* error)
        : error_(error) {
    }

    bool fail(const char* format, const char* value) {
        kivo_string_printf(error_, format, value);
        return false;
    }

    /* A string member; "Key %s is missing" when absent or not a string. */
    bool string_member(const cJSON* object, const char* key, const char** value) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
        if(!cJSON_IsString(item)) return fail("Key %s is missing", key);
        *value = item->valuestring;
        return true;
    }

    bool ipv4_member(const cJSON* object, const char* key, WifiIpv4Address* address) {
        const char* text = nullptr;
        if(!string_member(object, key, &text)) return false;
        struct mg_addr parsed = {};
        if(mg_aton(mg_str(text), &parsed)) {
            memcpy(address->bytes, parsed.ip.ip, 4);
            return true;
        }
        return fail(looks_like_ipv6(text) ? "Address %s is not IPv4" : "Unable to parse %s as a valid ip", text);
    }

    static bool looks_like_ipv6(const char* text) {
        if(strchr(text, ':') == nullptr) return false;
        for(const char* at = text; *at != '\0'; at++) {
            if(!isxdigit(static_cast<unsigned char>(*at)) && *at != ':' && *at != '.') return false;
        }
        return true;
    }

  private:
    KivoString* error_;
};

uint32_t host_order(WifiIpv4Address address) {
    return static_cast<uint32_t>(address.bytes[0]) << 24 | static_cast<uint32_t>(address.bytes[1]) << 16 |
           static_cast<uint32_t>(address.bytes[2]) << 8 | address.bytes[3];
}

/* A mask of 1 to 32 leading ones. */
bool mask_is_valid(uint32_t mask) {
    return mask != 0 && (~mask & (~mask + 1U)) == 0;
}

bool passphrase_is_valid(uint8_t security, const char* passphrase) {
    size_t length = strlen(passphrase);
    if(length > WIFI_PASSPHRASE_SIZE) return false;
    if(security == WifiSecurityModeOpen || security == WifiSecurityModeWep) return true;
    if(length < API_WIFI_WPA_PASSPHRASE_MIN) return false;
    if(length < WIFI_PASSPHRASE_SIZE) return true;
    // 64 characters: the key itself, in hex.
    for(size_t i = 0; i < length; i++) {
        if(!isxdigit(static_cast<unsigned char>(passphrase[i]))) return false;
    }
    return true;
}

bool parse_static(ConnectParser& parser, const cJSON* ip, WifiIpConfig* config, KivoString* error) {
    const char* ip_type = nullptr;
    if(!parser.string_member(ip, "ip_type", &ip_type)) return false;
    WifiIpv4Settings settings = {};
    if(!parser.ipv4_member(ip, "address", &settings.address)) return false;
    if(!parser.ipv4_member(ip, "mask", &settings.mask)) return false;
    if(!parser.ipv4_member(ip, "gateway", &settings.gateway)) return false;
    uint32_t address = host_order(settings.address), mask = host_order(settings.mask),
             gateway = host_order(settings.gateway);
    char text[16];
    if(!mask_is_valid(mask)) {
        snprintf(text, sizeof(text), "%u.%u.%u.%u", settings.mask.bytes[0], settings.mask.bytes[1],
            settings.mask.bytes[2], settings.mask.bytes[3]);
        kivo_string_printf(error, "Mask %s is not valid", text);
        return false;
    }
    // A host of its network: neither the network's own address nor its broadcast (beyond /31).
    bool host = address != 0 && address != 0xFFFFFFFFU;
    if(mask < 0xFFFFFFFEU) host = host && (address & ~mask) != 0 && (address & ~mask) != ~mask;
    if(!host) {
        snprintf(text, sizeof(text), "%u.%u.%u.%u", settings.address.bytes[0], settings.address.bytes[1],
            settings.address.bytes[2], settings.address.bytes[3]);
        kivo_string_printf(error, "Address %s is not a host of its network", text);
        return false;
    }
    if((gateway & mask) != (address & mask) || gateway == address) {
        snprintf(text, sizeof(text), "%u.%u.%u.%u", settings.gateway.bytes[0], settings.gateway.bytes[1],
            settings.gateway.bytes[2], settings.gateway.bytes[3]);
        kivo_string_printf(error, "Gateway %s is not in the network of the address", text);
        return false;
    }
    config->mgmt = WifiIpManagementStatic;
    config->type = WifiIpTypeV4;
    config->ip4 = settings;
    return true;
}

bool parse_connect(const cJSON* body, WifiCredentials* credentials, WifiIpConfig* config, KivoString* error) {
    ConnectParser parser(error);
    const char *ssid = nullptr, *password = nullptr, *security = nullptr;
    if(!parser.string_member(body, "ssid", &ssid)) return false;
    size_t ssid_length = strlen(ssid);
    if(ssid_length == 0 || ssid_length > API_WIFI_SSID_MAX) {
        kivo_string_printf(error, "ssid must have 1 to %d characters", API_WIFI_SSID_MAX);
        return false;
    }
    if(!parser.string_member(body, "password", &password)) return false;
    if(!parser.string_member(body, "security", &security)) return false;
    int mode = index_of(kSecurityNames, security, kConnectSecurityCount);
    if(mode < 0) return parser.fail("%s is not valid security mode", security);
    if(!passphrase_is_valid(static_cast<uint8_t>(mode), password)) {
        kivo_string_printf(error, "password is not valid for %s", security);
        return false;
    }
    const cJSON* ip = cJSON_GetObjectItemCaseSensitive(body, "ip_config");
    if(!cJSON_IsObject(ip)) return parser.fail("%s is missing", "ip_config");
    const char* method = nullptr;
    if(!parser.string_member(ip, "ip_method", &method)) return false;
    int method_index = index_of(kIpMethodNames, method);
    if(method_index < 0) return parser.fail("%s is not valid ip_method", method);
    WifiIpConfig parsed = {};
    if(method_index == WifiIpManagementStatic) {
        if(!parse_static(parser, ip, &parsed, error)) return false;
    } else {
        parsed.mgmt = WifiIpManagementDynamic;
        parsed.type = WifiIpTypeV4;
    }
    memset(credentials, 0, sizeof(*credentials));
    memcpy(credentials->ssid, ssid, ssid_length);
    memcpy(credentials->passphrase, password, strlen(password));
    credentials->security_mode = static_cast<uint8_t>(mode);
    *config = parsed;
    return true;
}

} // namespace

extern "C" {

const HttpApiWifiResponse wifi_response_data[] = {
    {200, "OK"},
    {500, "Generic error"},
    {400, "Command timed out"},
    {400, "Already connected"},
    {400, "Already disconnected"},
    {400, "Scan not possible when connected"},
    {400, "Access point not found"},
    {400, "Authentication failed"},
};
const size_t wifi_response_data_count = KIVO_COUNT_OF(wifi_response_data);

const HttpApiWifiResponse* api_wifi_response(WifiStatus status) {
    if(static_cast<size_t>(status) >= wifi_response_data_count) {
        KIVO_LOG_W(TAG, "Unknown wifi status: %d, return generic error", static_cast<int>(status));
        return &wifi_response_data[WifiStatusError];
    }
    return &wifi_response_data[status];
}

bool api_wifi_parse_connect(
    const char* body, size_t length, WifiCredentials* credentials, WifiIpConfig* ip_config, KivoString* error) {
    cJSON* json = cJSON_ParseWithLength(body, length);
    bool ok = false;
    if(!cJSON_IsObject(json)) {
        kivo_string_set_str(error, "Bad Request");
    } else {
        ok = parse_connect(json, credentials, ip_config, error);
    }
    cJSON_Delete(json);
    return ok;
}

const HttpHandler handlers_wifi[] = {
    {.uri = "networks",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_wifi_get_networks_callback, .on_headers = nullptr}},
    {.uri = "connect",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_wifi_connect_callback, .on_headers = nullptr}},
    {.uri = "disconnect",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_wifi_disconnect_callback, .on_headers = nullptr}},
    {.uri = "status",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = api_wifi_get_status_callback, .on_headers = nullptr}},
};
const size_t handlers_wifi_count = KIVO_COUNT_OF(handlers_wifi);

HTTP_API_AREA_DEFINE(wifi)

bool api_wifi_get_status_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    if(!wifi_available(c)) return true;
    WifiInfo info = {};
    WifiStatus status;
    {
        HttpApiRecord<Wifi> wifi(RECORD_WIFI);
        if(!wifi.available(c)) return true;
        status = wifi_get_info(wifi.get(), &info);
    }
    if(status != WifiStatusOk) {
        reply_status(c, status);
        return true;
    }
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "state", name_of(kStateNames, info.state));
    if(info.state == WifiStateConnected) {
        char ssid[WIFI_SSID_SIZE + 1] = {};
        memcpy(ssid, info.ssid, WIFI_SSID_SIZE);
        char bssid[18];
        snprintf(bssid, sizeof(bssid), "%02X:%02X:%02X:%02X:%02X:%02X", info.bssid[0], info.bssid[1], info.bssid[2],
            info.bssid[3], info.bssid[4], info.bssid[5]);
        cJSON_AddStringToObject(object, "ssid", ssid);
        cJSON_AddStringToObject(object, "security", name_of(kSecurityNames, info.security_mode));
        cJSON_AddStringToObject(object, "bssid", bssid);
        cJSON_AddNumberToObject(object, "channel", info.channel);
        cJSON_AddNumberToObject(object, "rssi", info.rssi);
        cJSON* ip = cJSON_AddObjectToObject(object, "ip_config");
        cJSON_AddStringToObject(ip, "ip_method", name_of(kIpMethodNames, info.ip_config.mgmt));
        cJSON_AddStringToObject(ip, "ip_type", name_of(kIpTypeNames, info.ip_config.type));
        char address[48];
        if(info.ip_config.type == WifiIpTypeV6) {
            const uint8_t* a = info.ip_config.ip6.global;
            snprintf(address, sizeof(address), "%X:%X:%X:%X:%X:%X:%X:%X", a[0] << 8 | a[1], a[2] << 8 | a[3],
                a[4] << 8 | a[5], a[6] << 8 | a[7], a[8] << 8 | a[9], a[10] << 8 | a[11], a[12] << 8 | a[13],
                a[14] << 8 | a[15]);
        } else {
            const uint8_t* a = info.ip_config.ip4.address.bytes;
            snprintf(address, sizeof(address), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        }
        cJSON_AddStringToObject(ip, "address", address);
    }
    reply_printed(c, object);
    return true;
}

bool api_wifi_get_networks_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    if(!wifi_available(c)) return true;
    WifiScanResult results[API_WIFI_SCAN_MAX] = {};
    uint8_t count = 0;
    WifiStatus status;
    {
        HttpApiRecord<Wifi> wifi(RECORD_WIFI);
        if(!wifi.available(c)) return true;
        status = wifi_scan(wifi.get(), results, &count, API_WIFI_SCAN_MAX);
    }
    if(status != WifiStatusOk) {
        reply_status(c, status);
        return true;
    }
    if(count > API_WIFI_SCAN_MAX) count = API_WIFI_SCAN_MAX;
    cJSON* object = cJSON_CreateObject();
    cJSON_AddNumberToObject(object, "count", count);
    cJSON* networks = cJSON_AddArrayToObject(object, "networks");
    for(uint8_t i = 0; i < count; i++) {
        char ssid[WIFI_SSID_SIZE + 1] = {};
        memcpy(ssid, results[i].ssid, WIFI_SSID_SIZE);
        cJSON* network = cJSON_CreateObject();
        cJSON_AddStringToObject(network, "ssid", ssid);
        cJSON_AddStringToObject(network, "security", name_of(kSecurityNames, results[i].security_mode));
        // The co-processor reports the signal as one byte of a signed dBm value.
        cJSON_AddNumberToObject(network, "rssi", static_cast<int8_t>(results[i].rssi));
        cJSON_AddItemToArray(networks, network);
    }
    reply_printed(c, object);
    return true;
}

bool api_wifi_connect_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    if(!wifi_available(c)) return true;
    WifiCredentials credentials = {};
    WifiIpConfig ip_config = {};
    KivoString* error = kivo_string_alloc();
    if(!api_wifi_parse_connect(hm->body.buf, hm->body.len, &credentials, &ip_config, error)) {
        mg_http_reply(c, 400, HTTP_API_JSON_HEADERS, "{\"error\":%m}\n", MG_ESC(kivo_string_get_cstr(error)));
        kivo_string_free(error);
        return true;
    }
    kivo_string_free(error);
    WifiStatus status;
    {
        HttpApiRecord<Wifi> wifi(RECORD_WIFI);
        if(!wifi.available(c)) return true;
        status = wifi_connect(wifi.get(), &credentials, &ip_config);
    }
    // The passphrase does not outlive the request.
    memset(credentials.passphrase, 0, sizeof(credentials.passphrase));
    reply_status(c, status);
    return true;
}

bool api_wifi_disconnect_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    if(!wifi_available(c)) return true;
    WifiStatus status;
    {
        HttpApiRecord<Wifi> wifi(RECORD_WIFI);
        if(!wifi.available(c)) return true;
        status = wifi_disconnect(wifi.get());
    }
    reply_status(c, status);
    return true;
}

} // extern "C"
