#pragma once
/* What the Wi-Fi settings show of the Wi-Fi service: configured or not,
 * connected or not, the network's name and the address. */
#include <core/kivo_string.h>
#include <wifi.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    WifiModelStateNotConfigured = 0,
    WifiModelStateDisconnected = 1,
    WifiModelStateConnected = 2,
} WifiModelState;

typedef struct WifiModel WifiModel;
/* Called in the Wi-Fi service's thread after every update of its state. */
typedef void (*WifiModelStateCallback)(WifiModelState state, void* context);

/* Opens "wifi" and follows its state cell. */
WifiModel* wifi_model_alloc(void);
/* Clears the callback, stops following and closes "wifi". */
void wifi_model_free(WifiModel* model);
WifiModelState wifi_model_get_state(WifiModel* model);
void wifi_model_get_ssid(WifiModel* model, KivoString* out);
/* "192.168.1.20", or "IP v6" for an IPv6 configuration. */
void wifi_model_get_ip(WifiModel* model, KivoString* out);
/* Disconnects, which also forgets the remembered network. */
void wifi_model_forget(WifiModel* model);
void wifi_model_set_state_callback(WifiModel* model, WifiModelStateCallback callback, void* context);

/* The model state of a Wi-Fi service state. */
WifiModelState wifi_model_state_of(uint8_t wifi_state);

#ifdef __cplusplus
}
#endif
