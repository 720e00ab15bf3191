/*
 * Holds the poller's timing limits and its struct, whose state, callback and cb_context are
 * accessed under the mutex.
 */
#pragma once
/* WifiPoller internals, for tests. */
#include "wifi_poller.h"

#include <kivo.h>
#include <wifi.h>

#define WIFI_POLLER_PERIOD_MS 2000U
#define WIFI_POLLER_LOCK_TIMEOUT_MS 1000U
#define WIFI_POLLER_FLAG_STOP 1U

struct WifiPoller {
    KivoThread* thread;
    KivoMutex* mutex;
    WifiPollerCallback callback;
    void* cb_context;
    uint32_t state;
    Wifi* wifi;
};
