#pragma once
/* The back display service: takes the GUI's 8-bit luminance frames, packs
 * them to 4 bits a pixel and sends one to the OLED at the panel's frame
 * signal; owns the panel's contrast and sleep. Record "back_display". */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"
#define BACK_DISPLAY_BRIGHTNESS_AUTO 255U

typedef struct BackDisplaySrv BackDisplaySrv;

/* Packs a 160x80 L8 frame (12 800 bytes); returns without waiting for the panel. */
void back_display_draw(BackDisplaySrv* srv, const uint8_t* l8_frame);
/* 0..100, or BACK_DISPLAY_BRIGHTNESS_AUTO to follow the light level. */
void back_display_set_brightness(BackDisplaySrv* srv, uint8_t brightness);
uint8_t back_display_get_brightness(BackDisplaySrv* srv);
/* Each true asks the panel to sleep until a matching false. */
void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep);
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

/* Service thread entry. */
int32_t back_display_srv(void* context);

#ifdef __cplusplus
}
#endif
