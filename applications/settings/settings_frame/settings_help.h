#pragma once
/* The address of the help page on connecting the device to Wi-Fi, shown as
 * a QR code by the Wi-Fi and Smart home settings. A build setting
 * (PLUMO_SETTINGS_HELP_URL); keep it short enough for a 33-pixel code
 * (at most 32 characters). */
#ifndef SETTINGS_HELP_WIFI_URL
#define SETTINGS_HELP_WIFI_URL "http://plumo.local/help/wifi"
#endif
