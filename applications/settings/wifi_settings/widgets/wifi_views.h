#pragma once
/* The Wi-Fi settings' views: the connection state with the network's name,
 * the address, and the back display's invitation to connect with its QR
 * code. Call with the GUI lock held, as every call below. */
#include <stdbool.h>

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_SETTINGS_ASSETS "/ext/apps_assets/wifi_settings"

typedef struct WifiStateView WifiStateView;
typedef struct WifiInfoView WifiInfoView;
typedef struct WifiNotConnectedView WifiNotConnectedView;

WifiStateView* wifi_state_view_front_alloc(Widget* parent);
WifiStateView* wifi_state_view_back_alloc(Widget* parent);
void wifi_state_view_free(WifiStateView* view);
/* "Connected" or "Offline" with the matching picture; the name changes only when given. */
void wifi_state_view_set_state(WifiStateView* view, bool connected, const char* ssid);

WifiInfoView* wifi_info_view_front_alloc(Widget* parent);
WifiInfoView* wifi_info_view_back_alloc(Widget* parent);
void wifi_info_view_free(WifiInfoView* view);
/* The address when connected, "none" otherwise. */
void wifi_info_view_set_address(WifiInfoView* view, bool connected, const char* text);

/* Covers the whole back display (give it the system layer's back root). */
WifiNotConnectedView* wifi_not_connected_view_back_alloc(Widget* parent);
void wifi_not_connected_view_free(WifiNotConnectedView* view);

#ifdef __cplusplus
}
#endif
