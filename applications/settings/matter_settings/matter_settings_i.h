#pragma once
#include "matter_settings.h"

#include <atomic>

#include <settings_frame.h>

#include "helpers/wifi_poller.h"

typedef enum {
    MatterSettingsSceneMain = 0,
    MatterSettingsScenePairing = 1,
    MatterSettingsSceneCommissionStart = 2,
    MatterSettingsSceneCommissionDone = 3,
    MatterSettingsSceneCommissionFail = 4,
    MatterSettingsSceneConnectWifi = 5,
    MatterSettingsSceneReboot = 6,
    MatterSettingsSceneCount = 7,
} MatterSceneId;

/* 1-3 are the commissioning status values. */
typedef enum {
    MatterSettingsEventCommissionStarted = 1,
    MatterSettingsEventCommissionComplete = 2,
    MatterSettingsEventCommissionFailed = 3,
    MatterSettingsEventWifiNeeded = 4,
    MatterSettingsEventChoice = 5, /* a main-menu choice, or Wi-Fi came up on the connect screen */
    MatterSettingsEventNotPaired = 6,
} MatterSettingsEvent;

#define MATTER_SETTINGS_REBOOT_DELAY_MS 2500U

typedef struct {
    SettingsFrame* frame;
    Matter* matter;
    Power* power;
    KivoPubSubSubscription* subscription;
    WifiPoller* wifi_poller;
} MatterSettings;

extern const Scene* const matter_settings_scenes[MatterSettingsSceneCount];

/* With the main menu below the current scene: false. Otherwise asks the
 * desktop for the settings menu and answers true. */
bool matter_settings_exit_if_last(MatterSettings* app);
/* True with the Wi-Fi link up; otherwise posts "Wi-Fi needed" and answers false. */
bool matter_settings_check_wifi_connectivity(MatterSettings* app);
