#pragma once
/* The Wi-Fi service: drives the co-processor's radio over intercom channel 1,
 * carries Ethernet frames between the TCP/IP stack and the radio over
 * channel 2, keeps the observable Wi-Fi state and one remembered network. */
#include <core/base.h>
#include <core/kivo_state.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_WIFI "wifi"

#define WIFI_SSID_SIZE 34
#define WIFI_PASSPHRASE_SIZE 64
#define WIFI_SCAN_RESULTS_MAX 28
#define WIFI_REQUEST_SIZE 100
#define WIFI_RESPONSE_SIZE 1016
#define WIFI_RESPONSE_BODY_SIZE 1012
#define WIFI_FRAME_SIZE_MAX 1019
#define WIFI_MTU 1005
#define WIFI_RSSI_UNKNOWN (-99)

typedef enum {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4, /* only from the co-processor, unsolicited */
    WifiRequestTypeMax = 5,
} WifiRequestType;

typedef enum {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
} WifiStatus;

typedef enum {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
} WifiSecurityMode;

typedef enum {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
} WifiBackendState;

typedef enum {
    WifiStateUnknown = 0,
    WifiStateDisconnected = 1,
    WifiStateConnected = 2,
    WifiStateConnecting = 3,
    WifiStateDisconnecting = 4,
    WifiStateReconnecting = 5,
} WifiState;

typedef enum {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
} WifiIpManagement;

typedef enum {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
} WifiIpType;

/* ---- channel 1 wire messages (little-endian, NUL-padded strings) ---- */

typedef struct __attribute__((packed)) {
    uint8_t type; /* WifiRequestType */
    char ssid[WIFI_SSID_SIZE];
    char passphrase[WIFI_PASSPHRASE_SIZE];
    uint8_t security_mode; /* WifiSecurityMode */
} WifiRequest;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    uint8_t security_mode; /* WifiSecurityMode */
    uint8_t rssi;          /* as the co-processor reports it */
} WifiScanResult;

typedef struct __attribute__((packed)) {
    WifiScanResult results[WIFI_SCAN_RESULTS_MAX];
    uint8_t count;
    uint8_t reserved[3];
} WifiScanResults;

typedef struct __attribute__((packed)) {
    uint8_t state; /* WifiBackendState */
    uint8_t bssid[6];
    uint8_t reserved0;
    int32_t rssi;
    uint16_t channel;
    uint8_t reserved1[2];
} WifiBackendInfo;

typedef struct __attribute__((packed)) {
    uint8_t type;   /* the request type answered, or 4 for a report */
    uint8_t status; /* WifiStatus */
    uint8_t reserved[2];
    union __attribute__((packed)) {
        uint8_t hw_address[6];        /* Init */
        WifiScanResults scan;         /* Scan */
        WifiBackendInfo backend_info; /* BackendInfo */
        uint8_t body[WIFI_RESPONSE_BODY_SIZE];
    };
} WifiResponse;

/* ---- shared types ---- */

typedef struct {
    char ssid[WIFI_SSID_SIZE];
    char passphrase[WIFI_PASSPHRASE_SIZE];
    uint8_t security_mode; /* WifiSecurityMode */
} WifiCredentials;

/* An IPv4 address in network order, also readable as its four bytes. */
typedef union {
    uint32_t addr;
    uint8_t bytes[4];
} WifiIpv4Address;

typedef struct {
    WifiIpv4Address address;
    WifiIpv4Address gateway;
    WifiIpv4Address mask;
} WifiIpv4Settings;

/* Carried, not acted on. */
typedef struct {
    uint8_t local[16];
    uint8_t global[16];
    uint8_t gateway[16];
} WifiIpv6Settings;

typedef struct {
    uint8_t mgmt; /* WifiIpManagement */
    uint8_t type; /* WifiIpType */
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

/* The observable state. */
typedef struct {
    char ssid[WIFI_SSID_SIZE];
    uint8_t bssid[6];
    int32_t rssi; /* WIFI_RSSI_UNKNOWN when unknown */
    uint16_t channel;
    uint8_t security_mode; /* WifiSecurityMode */
    WifiIpConfig ip_config;
    uint8_t state; /* WifiState */
} WifiInfo;

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
} WifiSettingsV1;
typedef WifiSettingsV1 WifiSettings;

typedef struct Wifi Wifi;

/* Blocking calls from any thread; each waits for the co-processor's answer
 * (bounded: no answer in time completes with WifiStatusTimeout). */
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count);
/* On success the network becomes the remembered one. */
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config);
/* On success the remembered network is forgotten. */
WifiStatus wifi_disconnect(Wifi* wifi);
/* Always WifiStatusOk: a copy of the current state. */
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info);
/* The cell of WifiInfo; subscribers hear every update. */
KivoState* wifi_get_state(Wifi* wifi);

const char* wifi_status_name(WifiStatus status);
const char* wifi_state_name(WifiState state);
/* Settings-file names ("open", "wpa2", ...); NULL past the list. */
const char* wifi_security_mode_name(uint8_t mode);

/* Service thread entry ("WifiSrv"). */
int32_t wifi_srv(void* context);

#ifdef __cplusplus
}
#endif
