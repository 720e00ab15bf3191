/*
 * Reads the Wi-Fi state once during allocation and then from a thread, keeps it as a flag word and
 * reports changes through one callback. The mutex guards the state, the callback and its context
 * between the poller's thread and the callers. Stopping sets a thread flag that ends the wait at
 * once, and the thread is joined before what it uses is released.
 */
#include "wifi_poller_i.h"

#include <settings_services.h>

#define TAG "WifiPoller"

namespace {

/* A slow answer elsewhere may hold the lock past the limit: say so and try
 * again rather than stopping the device. */
void wifi_poller_lock(WifiPoller* poller) {
    while(kivo_mutex_acquire(poller->mutex, WIFI_POLLER_LOCK_TIMEOUT_MS) != KivoStatusOk) {
        KIVO_LOG_E(TAG, "Lock not taken within %u ms, trying again", WIFI_POLLER_LOCK_TIMEOUT_MS);
    }
}

void wifi_poller_poll(WifiPoller* poller) {
    WifiInfo info = {};
    WifiStatus status = settings_services()->wifi_get_info(poller->wifi, &info);
    if(status != WifiStatusOk) {
        KIVO_LOG_E(TAG, "wifi_get_info_failed: %d", status);
    } else {
        uint32_t state = info.state == WifiStateConnected ? WifiPollerStateLinkUp : 0;
        wifi_poller_lock(poller);
        bool changed = state != poller->state;
        poller->state = state;
        // Runs under the lock, so a callback that called wifi_poller_get_state would wait for a
        // lock its own thread holds. Starting from 0, readings of 1, 1, 0 give two calls, with 1
        // and then 0.
        if(changed && poller->callback) poller->callback(poller->cb_context, state);
        kivo_mutex_release(poller->mutex);
    }
}

int32_t wifi_poller_thread(void* context) {
    auto* poller = static_cast<WifiPoller*>(context);
    while(true) {
        // The wait doubles as the period: a timeout returns an error value and leads to a poll.
        // The error bit is tested first, because an error value may have the stop bit set too.
        uint32_t flags = kivo_thread_flags_wait(WIFI_POLLER_FLAG_STOP, KivoFlagWaitAny, WIFI_POLLER_PERIOD_MS);
        if(!(flags & KivoFlagError) && (flags & WIFI_POLLER_FLAG_STOP)) break;
        wifi_poller_poll(poller);
    }
    return 0;
}

} // namespace

extern "C" {

WifiPoller* wifi_poller_alloc(void) {
    auto* poller = static_cast<WifiPoller*>(kivo_malloc(sizeof(WifiPoller)));
    poller->mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    poller->wifi = static_cast<Wifi*>(kivo_record_open(RECORD_WIFI));
    // The first reading before the screens ask for it; then one every period.
    wifi_poller_poll(poller);
    poller->thread = kivo_thread_alloc_ex("SettingsWifiPoller", 2048, wifi_poller_thread, poller);
    kivo_thread_start(poller->thread);
    return poller;
}

void wifi_poller_free(WifiPoller* poller) {
    kivo_check(poller);
    kivo_thread_flags_set(kivo_thread_get_id(poller->thread), WIFI_POLLER_FLAG_STOP);
    kivo_thread_join(poller->thread);
    kivo_thread_free(poller->thread);
    kivo_record_close(RECORD_WIFI);
    kivo_mutex_free(poller->mutex);
    kivo_free(poller);
}

void wifi_poller_set_callback(WifiPoller* poller, WifiPollerCallback callback, void* context) {
    kivo_check(poller);
    kivo_check(callback || !context);
    // Once the lock is taken no callback is running, so the old context is out of use when this
    // returns.
    wifi_poller_lock(poller);
    poller->callback = callback;
    poller->cb_context = context;
    kivo_mutex_release(poller->mutex);
}

uint32_t wifi_poller_get_state(WifiPoller* poller) {
    kivo_check(poller);
    wifi_poller_lock(poller);
    uint32_t state = poller->state;
    kivo_mutex_release(poller->mutex);
    return state;
}

} // extern "C"
