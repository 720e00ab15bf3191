#pragma once
/* The Wi-Fi area's body parser and result table (apart from the handlers,
 * for tests and the fuzzer). */
#include <core/kivo_string.h>
#include <wifi.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SSIDs are 1 to 32 bytes; a WPA passphrase 8 to 63 characters or 64 hex
 * digits; other modes take up to the passphrase field. */
#define API_WIFI_SSID_MAX 32
#define API_WIFI_WPA_PASSPHRASE_MIN 8

typedef struct {
    int code;
    const char* message;
} HttpApiWifiResponse;

extern const HttpApiWifiResponse wifi_response_data[];
extern const size_t wifi_response_data_count;

/* The answer of a status (a status beyond the table is logged and answers
 * as a generic error). */
const HttpApiWifiResponse* api_wifi_response(WifiStatus status);

/* Reads a connect body. False with the first problem met in `error`;
 * nothing of a refused body is left in the outputs. */
bool api_wifi_parse_connect(
    const char* body, size_t length, WifiCredentials* credentials, WifiIpConfig* ip_config, KivoString* error);

#ifdef __cplusplus
}
#endif
