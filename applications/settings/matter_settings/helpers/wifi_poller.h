#pragma once
/* WifiPoller: a small thread that reads the Wi-Fi state every 2 seconds and
 * reports when the link comes up or goes down. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    WifiPollerStateLinkUp = 1,
} WifiPollerState;

typedef struct WifiPoller WifiPoller;
/* In the poller's thread, with its lock held: only hand the state over. */
typedef void (*WifiPollerCallback)(void* context, uint32_t state);

/* Opens "wifi" and starts the thread "SettingsWifiPoller". */
WifiPoller* wifi_poller_alloc(void);
/* Stops the thread and releases everything. */
void wifi_poller_free(WifiPoller* poller);
/* A context without a callback stops the system. */
void wifi_poller_set_callback(WifiPoller* poller, WifiPollerCallback callback, void* context);
/* WifiPollerState flags. */
uint32_t wifi_poller_get_state(WifiPoller* poller);

#ifdef __cplusplus
}
#endif
