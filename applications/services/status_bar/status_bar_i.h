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

/* What the status bar reads of the services, before the GUI lock. */
typedef struct {
    void (*get_power_info)(PowerInfo* info, void* context);
    bool (*is_usb_connected)(void* context);
    float (*get_volume)(void* context);
} StatusBarSources;

typedef struct {
    Gui* gui;
    KivoPubSub* power_events; /* PowerEvent */
    KivoPubSub* audio_events; /* AudioEvent */
    KivoState* wifi_state;    /* one byte, WifiState */
    const StatusBarSources* sources;
    void* sources_context;
} StatusBarConfig;

typedef struct {
    KivoEventLoop* event_loop;
    KivoMessageQueue* event_queue;
    Gui* gui;
    StatusBarConfig config;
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

/* Whether the Bluetooth indicator is shown: always, in a build with the BLE service. */
bool status_bar_ble_status_available(void);

WifiStatusIndicatorState status_bar_wifi_indicator_state(uint8_t wifi_state);

/* Builds the column and creates the record; run in the thread that runs the loop. */
StatusBar* status_bar_alloc_ex(const StatusBarConfig* config);
/* Tests: the loop must be stopped. */
void status_bar_free(StatusBar* status_bar);
/* What the loop does with the custom-event bits gathered since its last turn. */
void status_bar_handle_updates(StatusBar* status_bar, uint32_t events);

#ifdef __cplusplus
}
#endif
