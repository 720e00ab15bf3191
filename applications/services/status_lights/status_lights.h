#pragma once
/* The status lights service: presets and brightness for the status lights,
 * which the network co-processor drives; commands travel on intercom
 * channel 3. Published as the record "status_lights". */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_LIGHTS "status_lights"

/* Colours are the GUI's (b, g, r, a). */
#include <color.h>

typedef enum {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
} StatusLightsPreset;

/* Brightness meaning "follow the light sensor". */
#define STATUS_LIGHTS_BRIGHTNESS_AUTO 255U

typedef struct StatusLights StatusLights;

/* 0..100 per cent or STATUS_LIGHTS_BRIGHTNESS_AUTO; stored in the settings. */
void status_lights_set_brightness(StatusLights* lights, uint8_t brightness);
uint8_t status_lights_get_brightness(StatusLights* lights);
void status_lights_run_preset(StatusLights* lights, StatusLightsPreset preset, Color color);

/* Automatic brightness (per cent) for a light level 0..10. */
uint8_t status_lights_auto_brightness(uint8_t light_level);

/* The service thread's stack (its row of the service table). */
#define STATUS_LIGHTS_SRV_STACK_SIZE 1024U

/* Service thread entry; never returns. */
int32_t status_lights_srv(void* context);

#ifdef __cplusplus
}
#endif
