#pragma once
/* The front display service: encodes the GUI's frames for the LED matrix
 * and loads them in step with the row scan; owns the panel's brightness and
 * follows its supply. Record "front_display". */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"
#define FRONT_DISPLAY_WIDTH 72U
#define FRONT_DISPLAY_HEIGHT 16U
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3U)
#define FRONT_DISPLAY_BRIGHTNESS_AUTO 255U

typedef struct FrontDisplaySrv FrontDisplaySrv;

/* Hands over a 72x16 frame (B, G, R bytes, 3456 bytes); returns once copied. */
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer);
/* 0..100 fixed, FRONT_DISPLAY_BRIGHTNESS_AUTO to follow the light level. Does not wait. */
void front_display_set_brightness(FrontDisplaySrv* srv, uint8_t brightness);
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* srv);
/* The level in force for a setting and a light level. */
uint32_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level);
/* Automatic level for a light level: 25 + 75 L^2 / 100, L at most 10. */
uint8_t front_display_light_sensor_level_to_brightness(uint8_t light_level);

/* Service thread entry. */
int32_t front_display_srv(void* context);

#ifdef __cplusplus
}
#endif
