/*
 * Turns what the Wi-Fi service reports into the state, name and address the settings screens show.
 * Reads ask the service anew each time through wifi_model_info, so nothing is cached here. Updates
 * come the other way: the subscription calls wifi_model_state_changed, which maps the service's
 * state and hands it to the one registered callback.
 */
#include "wifi_model.h"

#include <kivo.h>
#include <settings_services.h>

#define TAG "WifiModel"

struct WifiModel {
    Wifi* wifi;
    KivoStateSub* subscription;
    KivoMutex* mutex; /* guards the callback against the service's thread */
    WifiModelStateCallback callback;
    void* context;
};

namespace {

// The mutex stays held through the callback, so once wifi_model_set_state_callback returns, the
// previous callback is no longer running. The callback itself must therefore not call that setter.
void wifi_model_state_changed(const void* value, void* context) {
    auto* model = static_cast<WifiModel*>(context);
    const auto* info = static_cast<const WifiInfo*>(value);
    kivo_check(kivo_mutex_acquire(model->mutex, KivoWaitForever) == KivoStatusOk);
    if(model->callback) model->callback(wifi_model_state_of(info->state), model->context);
    kivo_mutex_release(model->mutex);
}

WifiInfo wifi_model_info(WifiModel* model) {
    WifiInfo info = {};
    // A failed read goes on as unknown, which wifi_model_state_of turns into
    // WifiModelStateDisconnected rather than "not configured".
    if(settings_services()->wifi_get_info(model->wifi, &info) != WifiStatusOk) info.state = WifiStateUnknown;
    return info;
}

} // namespace

extern "C" {

WifiModelState wifi_model_state_of(uint8_t wifi_state) {
    // Disconnecting also forgets the network, so the service's disconnected state means that none
    // is configured. States other than these two fall through to WifiModelStateDisconnected.
    if(wifi_state == WifiStateDisconnected) return WifiModelStateNotConfigured;
    if(wifi_state == WifiStateConnected) return WifiModelStateConnected;
    return WifiModelStateDisconnected;
}

WifiModel* wifi_model_alloc(void) {
    auto* model = static_cast<WifiModel*>(kivo_malloc(sizeof(WifiModel)));
    model->mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    model->wifi = static_cast<Wifi*>(kivo_record_open(RECORD_WIFI));
    // Subscribing comes last because the callback needs the mutex and may run in the service's
    // thread.
    model->subscription =
        kivo_state_subscribe(settings_services()->wifi_get_state(model->wifi), wifi_model_state_changed, model);
    return model;
}

void wifi_model_free(WifiModel* model) {
    kivo_check(model);
    wifi_model_set_state_callback(model, nullptr, nullptr);
    // Ends the updates before the mutex they take is freed.
    kivo_state_unsubscribe(model->subscription);
    kivo_record_close(RECORD_WIFI);
    kivo_mutex_free(model->mutex);
    kivo_free(model);
}

WifiModelState wifi_model_get_state(WifiModel* model) {
    kivo_check(model);
    return wifi_model_state_of(wifi_model_info(model).state);
}

void wifi_model_get_ssid(WifiModel* model, KivoString* out) {
    kivo_check(model && out);
    WifiInfo info = wifi_model_info(model);
    // Ends the text even if the name fills the whole array.
    info.ssid[sizeof(info.ssid) - 1] = '\0';
    kivo_string_set_str(out, info.ssid);
}

void wifi_model_get_ip(WifiModel* model, KivoString* out) {
    kivo_check(model && out);
    WifiInfo info = wifi_model_info(model);
    if(info.ip_config.type == WifiIpTypeV6) {
        kivo_string_set_str(out, "IP v6");
        return;
    }
    const uint8_t* b = info.ip_config.ip4.address.bytes;
    kivo_string_printf(out, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

void wifi_model_forget(WifiModel* model) {
    kivo_check(model);
    WifiStatus status = settings_services()->wifi_disconnect(model->wifi);
    if(status != WifiStatusOk) KIVO_LOG_W(TAG, "Forget failed: %s", wifi_status_name(status));
}

void wifi_model_set_state_callback(WifiModel* model, WifiModelStateCallback callback, void* context) {
    kivo_check(model);
    kivo_check(kivo_mutex_acquire(model->mutex, KivoWaitForever) == KivoStatusOk);
    model->callback = callback;
    model->context = context;
    kivo_mutex_release(model->mutex);
}

} // extern "C"
