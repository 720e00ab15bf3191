/*
 * Shares the scene numbers, events and app struct between the entry, which fills the struct, and
 * the scenes, which get it as their context.
 */
#pragma once
#include "wifi_settings.h"

#include <settings_frame.h>

#include "models/wifi_model.h"
#include "widgets/wifi_views.h"

typedef enum {
    /* The values are positions in wifi_settings_scenes. */
    WifiSceneNotConnected = 0,
    WifiSceneState = 1,
    WifiSceneMenu = 2,
    WifiSceneInfo = 3,
    WifiSceneForget = 4,
    WifiSceneCount = 5,
} WifiScene;

typedef enum {
    WifiSettingsEventStateChanged = 1,
    WifiSettingsEventOk = 2,        /* Ok/Start on state and info, "View IP address", "Forget" */
    /* The dialog's "Cancel" can share this value with the menu item because each scene reads
       events in its own way. */
    WifiSettingsEventForgetMenu = 3, /* "Forget network", "Cancel" */
} WifiSettingsEvent;

typedef struct WifiSettingsApp {
    SettingsFrame* frame;
    WifiModel* model;
    SettingsFrameKeyEvent ok_key;
} WifiSettingsApp;

extern const Scene* const wifi_settings_scenes[WifiSceneCount];
