#pragma once
/* Inside the Wi-Fi service. */
#include "wifi.h"

#include <intercom.h>
#include <kivo.h>

#include "lwip/netif.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_TAG "WifiSrv"

#define WIFI_RESPONSE_QUEUE_SIZE 3
#define WIFI_EVENT_REQUEST (1U << 0)
#define WIFI_FRAME_TX_TIMEOUT_MS 500

/* Limits of the service; tests shorten them before the service starts. */
typedef struct {
    uint32_t response_timeout_ms; /* the co-processor's answer to a request */
    uint32_t dhcp_timeout_ms;     /* an address after association */
    uint32_t retry_first_ms;      /* first retry of the remembered network */
    uint32_t retry_max_ms;        /* back-off ceiling */
} WifiTimings;

extern const WifiTimings wifi_timings_default;
void wifi_set_timings(const WifiTimings* timings);

typedef struct {
    uint8_t type; /* WifiRequestType */
    WifiStatus* status;
    union {
        struct {
            WifiCredentials credentials;
            WifiIpConfig ip_config;
        } connect;
        struct {
            WifiScanResult* results;
            uint8_t* count;
            uint8_t max_count;
        } scan;
        struct {
            WifiInfo* info;
        } get_info;
    };
    KivoEventFlag* flag;
    /* Posted by the service itself to join the remembered network: a
     * failure keeps the network and retries later. */
    bool remembered;
} WifiMessage;

struct Wifi {
    KivoEventLoop* loop;
    KivoMessageQueue* responses;
    KivoSemaphore* api;
    KivoSemaphore* dhcp;
    KivoState* state;
    Intercom* intercom;
    IntercomChannel* control;
    IntercomChannel* data;
    struct netif netif;
    bool netif_added;

    WifiMessage message;   /* the pending API request */
    bool awaiting_answer;  /* sent, not answered yet */
    bool internal_request; /* the pending request has no API caller */
    WifiRequest request;

    WifiTimings timings;
    KivoEventLoopTimer* answer_timer;
    KivoEventLoopTimer* retry_timer;
    uint32_t retry_delay_ms;
};

/* ---- state ---- */
void wifi_state_move(Wifi* wifi, WifiState to, const WifiCredentials* credentials, const WifiIpConfig* ip_config);
WifiState wifi_state_current(Wifi* wifi);
/* The answer of the state check for a request in a state (Ok: allowed). */
WifiStatus wifi_state_check_request(uint8_t request_type, WifiState state);

/* ---- network interface ---- */
void wifi_net_init(Wifi* wifi, const uint8_t hw_address[6]);
void wifi_net_deinit(Wifi* wifi);
bool wifi_net_up(Wifi* wifi, const WifiIpConfig* config);
void wifi_net_down(Wifi* wifi);
void wifi_net_read_config(Wifi* wifi, WifiIpConfig* config);

/* ---- settings file ---- */
void wifi_settings_default(WifiSettings* settings);
/* True when a stored file was used. */
bool wifi_settings_load(WifiSettings* settings);
void wifi_settings_save(const WifiSettings* settings);
void wifi_settings_reset(void);

/* ---- passphrase at rest ---- */
/* The passphrase at rest: a backend whose host half (wifi_secret_host.cpp)
 * uses OpenSSL; on the board the device's crypto takes its place. */
/* Seals a passphrase into text for the file ("enc1:" + Base64). */
bool wifi_secret_seal(const char* passphrase, char* out, size_t out_size);
/* Opens sealed text; text without the prefix is an old clear-text value. */
bool wifi_secret_open(const char* text, char* passphrase, size_t passphrase_size);

/* ---- service ---- */
Wifi* wifi_alloc(void);
void wifi_free(Wifi* wifi);
/* The receiver of channel 1 (also the fuzzing entry). */
void wifi_control_receive(const uint8_t* data, size_t size, void* context);
/* Handles one queued message from the co-processor on the service thread. */
void wifi_handle_message(Wifi* wifi, const WifiResponse* response);

#ifdef __cplusplus
}
#endif
