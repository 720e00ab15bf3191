#pragma once
/* Internals of the back display service, shared with its tests. */
#include "back_display.h"

#include <kivo.h>
#include <ssd1320.h>

#define BACK_DISPLAY_CONFIG_PATH "/data/config.json"
#define BACK_DISPLAY_CONFIG_KEY "brightness"

typedef enum {
    BackDisplayEventSwap = 1,
    BackDisplayEventFrameSignal = 2,
    BackDisplayEventApplyBrightness = 4,
    BackDisplayEventSaveBrightness = 8,
    BackDisplayEventApplySleep = 16,
} BackDisplayEvent;

struct BackDisplaySrv {
    KivoEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_SIZE];
    KivoMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    bool drawn; // the draw buffer holds a frame not yet swapped in (under buffers_mutex)
    bool dirty;
    KivoPubSub* light_sensor_events;
    KivoPubSubSubscription* light_sensor_subscription;
    KivoMutex* property_mutex;
    uint8_t sensor_contrast;
    int brightness_override;
    uint32_t sleep_holders;
};

/* Contrast for a light level (clamped to 10): 7.1433773 x 1.3242648^L, 1..118. */
uint8_t back_display_light_level_to_contrast(uint8_t light_level);
/* Contrast in force for a setting: the sensor's for automatic, else 1..118. */
uint8_t back_display_contrast_for(int brightness_override, uint8_t sensor_contrast);
