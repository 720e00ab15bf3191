#pragma once
/* Sound settings: the volume on a slider on both displays. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SOUND_SETTINGS_APPID "sound_settings"
#define SOUND_SETTINGS_ASSETS "/ext/apps_assets/sound_settings"
#define SOUND_SETTINGS_CHANGE_SOUND SOUND_SETTINGS_ASSETS "/sounds/volume_change.snd"

/* With a SettingsAppDescriptor: fills it and returns. Without: runs the application. */
int32_t sound_settings_entry(void* context);

#ifdef __cplusplus
}
#endif
