#pragma once
/* Status bar internals, for tests. */
#include "status_bar.h"
#include "status_bar_indicators.h"

#include <audio.h>
#include <flex_layout.h>
#include <gui.h>
#include <kivo.h>
#include <power.h>
#include <wifi.h>

#define STATUS_BAR_QUEUE_SIZE 16

typedef enum {
    StatusBarEventTypeWifi = 0,
    StatusBarEventTypeMax = 1,
} StatusBarEventType;

typedef struct {
    uint8_t state; /* WifiState */
} StatusBarWifiEvent;

typedef struct {
    uint8_t type; /* StatusBarEventType */
    union {
        StatusBarWifiEvent wifi;
    };
} StatusBarEvent;
static_assert(sizeof(StatusBarEvent) == 2, "two bytes in the queue");

/* Bits of the loop's custom events. */
typedef enum {
    StatusBarUpdateEventPowerChargingState = 1,
    StatusBarUpdateEventPowerChargeAmount = 2,
    StatusBarUpdateEventAudioVolume = 4,
    StatusBarUpdateEventUsbConnectionState = 8,
    StatusBarUpdateEventAnyPower = 3,
} StatusBarUpdateEvent;

typedef struct {
    KivoEventLoop* event_loop;
    KivoMessageQueue* event_queue;
    Gui* gui;
    Power* power;
    Audio* audio;
    Wifi* wifi;
    FlexLayout* column;
    BleStatusIndicator* ble_status_indicator;
    WifiStatusIndicator* wifi_status_indicator;
    AudioStatusIndicator* audio_status_indicator;
    UsbStatusIndicator* usb_status_indicator;
    BatteryStatusIndicator* battery_status_indicator;
    KivoStateSub* wifi_subscription;
    KivoPubSubSubscription* power_subscription;
    KivoPubSubSubscription* audio_subscription;
} StatusBar;

#ifdef __cplusplus
extern "C" {
#endif

/* HOOK: the Bluetooth indicator stays hidden (and takes no room) until the
 * BLE service is part of the build and reports its status here. */
bool status_bar_ble_status_available(void);

WifiStatusIndicatorState status_bar_wifi_indicator_state(uint8_t wifi_state);

/* Opens "gui", "power", "audio" and "wifi", builds the column and creates the
 * record; run in the thread that runs the loop. */
StatusBar* status_bar_alloc(void);
/* Tests: the loop must be stopped. */
void status_bar_free(StatusBar* status_bar);

#ifdef __cplusplus
}
#endif
