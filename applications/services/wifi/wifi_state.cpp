/* The Wi-Fi state and its transition table. */
#include "wifi_i.h"

#include <string.h>

namespace {

// Holds the rules for which state may follow which and which requests a state accepts, and applies
// the moves to the shared connection info. A move takes the info for writing, checks the step
// against the table, updates the fields that go with the new state and releases it. A step outside
// the table is treated as a programming error and crashes, while a request in the wrong state only
// gets an error status. Readers work on a copy of the info.
const char* const kStateNames[] = {
    "WifiStateUnknown",
    "WifiStateDisconnected",
    "WifiStateConnected",
    "WifiStateConnecting",
    "WifiStateDisconnecting",
    "WifiStateReconnecting",
};

/* The moves that occur, by state. */
bool allowed(WifiState from, WifiState to) {
    switch(from) {
    case WifiStateUnknown:
        return to == WifiStateDisconnected;
    case WifiStateDisconnected:
        return to == WifiStateConnecting;
    case WifiStateConnecting:
        return to == WifiStateConnected || to == WifiStateDisconnected;
    case WifiStateConnected:
        // A connection does not drop straight to disconnected; it passes through one of these two
        // states first.
        return to == WifiStateDisconnecting || to == WifiStateReconnecting;
    case WifiStateDisconnecting:
        return to == WifiStateDisconnected;
    case WifiStateReconnecting:
        return to == WifiStateDisconnected || to == WifiStateConnected || to == WifiStateDisconnecting;
    }
    // Reached for a value outside the enumeration, which allows no move.
    return false;
}

// Zeroes the state field as well, so the caller has to set the state afterwards.
void clear(WifiInfo* info) {
    memset(info, 0, sizeof(*info));
    info->rssi = WIFI_RSSI_UNKNOWN;
}

} // namespace

extern "C" {

// The cast turns a negative value into a large one, so a single comparison covers both ends. The
// command cuts off the "WifiState" prefix by length, so every name, the fallback included, must
// keep it.
const char* wifi_state_name(WifiState state) {
    return static_cast<unsigned>(state) < KIVO_COUNT_OF(kStateNames) ? kStateNames[state] : "WifiStateInvalid";
}

WifiState wifi_state_current(Wifi* wifi) {
    WifiInfo info;
    kivo_state_get(wifi->state, &info);
    return static_cast<WifiState>(info.state);
}

WifiStatus wifi_state_check_request(uint8_t request_type, WifiState state) {
    switch(request_type) {
    case WifiRequestTypeInit:
        return state == WifiStateUnknown ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeScan:
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusScanNotPossible;
    case WifiRequestTypeConnect:
        // The same answer covers all the other states, so a connect during Connecting or Unknown
        // is also told "already connected".
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusAlreadyConnected;
    case WifiRequestTypeDisconnect:
        return state == WifiStateConnected || state == WifiStateReconnecting ? WifiStatusOk
                                                                             : WifiStatusAlreadyDisconnected;
    case WifiRequestTypeBackendInfo:
        return state == WifiStateConnected || state == WifiStateReconnecting ? WifiStatusOk : WifiStatusError;
    default:
        return WifiStatusError;
    }
}

void wifi_state_move(Wifi* wifi, WifiState to, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    // Held until the release at the end, so the check of the old state and the write of the new
    // one form one step.
    auto* info = static_cast<WifiInfo*>(kivo_state_acquire(wifi->state));
    auto from = static_cast<WifiState>(info->state);
    if(static_cast<unsigned>(from) >= KIVO_COUNT_OF(kStateNames)) kivo_crash("Invalid WifiState value");
    if(static_cast<unsigned>(to) >= KIVO_COUNT_OF(kStateNames)) kivo_crash("Invalid WifiState value");
    if(!allowed(from, to)) {
        // One call per state, so the crash message names the state that the move started from.
        switch(from) {
        case WifiStateUnknown:
            kivo_crash("Invalid transition from WifiStateUnknown");
        case WifiStateDisconnected:
            kivo_crash("Invalid transition from WifiStateDisconnected");
        case WifiStateConnecting:
            kivo_crash("Invalid transition from WifiStateConnecting");
        case WifiStateConnected:
            kivo_crash("Invalid transition from WifiStateConnected");
        case WifiStateDisconnecting:
            kivo_crash("Invalid transition from WifiStateDisconnecting");
        case WifiStateReconnecting:
            kivo_crash("Invalid transition from WifiStateReconnecting");
        }
    }
    // A failed attempt, Connecting to Disconnected, is left out on purpose of the condition: its
    // SSID and security mode stay in the info until the next attempt overwrites them.
    if((from == WifiStateUnknown || from == WifiStateDisconnecting || from == WifiStateReconnecting) &&
       to == WifiStateDisconnected) {
        clear(info);
    } else if(to == WifiStateConnecting) {
        kivo_check(credentials);
        memset(info->ssid, 0, sizeof(info->ssid));
        // Copies at most one byte less than the field, which was just zeroed, so the name stays
        // terminated.
        strncpy(info->ssid, credentials->ssid, sizeof(info->ssid) - 1);
        info->security_mode = credentials->security_mode;
    } else if(to == WifiStateConnected) {
        // Needed on the way back from Reconnecting too, since the address may have changed.
        kivo_check(ip_config);
        info->ip_config = *ip_config;
    }
    // Set after clear, which would otherwise wipe it. Moves to Disconnecting and Reconnecting
    // change nothing else, so the network's details stay readable.
    info->state = to;
    kivo_state_release(wifi->state);
}

} // extern "C"
