#pragma once
/* The status bar's indicators: widgets of their own classes, as wide as
 * their parent and as high as their content. Every call needs the GUI lock;
 * a null indicator or parent stops the system. */
#include <stdbool.h>
#include <stdint.h>

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STATUS_BAR_IMAGES "/ext/apps_assets/status_bar/images/"

typedef struct BleStatusIndicator BleStatusIndicator;
typedef struct WifiStatusIndicator WifiStatusIndicator;
typedef struct AudioStatusIndicator AudioStatusIndicator;
typedef struct UsbStatusIndicator UsbStatusIndicator;
typedef struct BatteryStatusIndicator BatteryStatusIndicator;

typedef enum {
    WifiStatusIndicatorStateUnknown = 0, /* hidden */
    WifiStatusIndicatorStateDisconnected = 1,
    WifiStatusIndicatorStateConnecting = 2,
    WifiStatusIndicatorStateConnected = 3,
    WifiStatusIndicatorStateMax = 4,
} WifiStatusIndicatorState;

BleStatusIndicator* ble_status_indicator_alloc(Widget* parent);
Widget* ble_status_indicator_get_base(BleStatusIndicator* indicator);

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent);
Widget* wifi_status_indicator_get_base(WifiStatusIndicator* indicator);
/* The same state again changes nothing. */
void wifi_status_indicator_set_state(WifiStatusIndicator* indicator, WifiStatusIndicatorState state);

AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent);
Widget* audio_status_indicator_get_base(AudioStatusIndicator* indicator);
void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume);

UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent);
Widget* usb_status_indicator_get_base(UsbStatusIndicator* indicator);
void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool is_connected);

BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent);
Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator);
/* 0..100 (more stops the system). */
void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint8_t charge);
void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool is_charging);
void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool is_error);

#ifdef __cplusplus
}
#endif
