#pragma once
/* The owner's brightness (0..100 percent, or automatic) over the front
 * display, the back display and the status lights. */
#include <core/kivo_string.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BrightnessModeManual = 0,
    BrightnessModeAuto = 1,
    BrightnessModesCount = 2,
} BrightnessMode;

/* The services' value for "follow the light sensor". */
#define BRIGHTNESS_MODEL_AUTO 255U

typedef struct BrightnessModel BrightnessModel;

/* Opens "front_display", "back_display" and "status_lights". */
BrightnessModel* brightness_model_alloc(void);
void brightness_model_free(BrightnessModel* model);
/* Read back from the back display's setting, in steps of 5. */
uint8_t brightness_model_get(BrightnessModel* model);
/* More than 100 stops the system. */
void brightness_model_set(BrightnessModel* model, uint8_t percent);
void brightness_model_set_auto_mode(BrightnessModel* model);
BrightnessMode brightness_model_get_mode(BrightnessModel* model);
/* "Auto" or "50%". */
void brightness_model_format(BrightnessModel* model, KivoString* out);

/* The three outputs' settings for a percent, and the percent for a back-display setting. */
uint8_t brightness_model_back_setting(uint8_t percent);
uint8_t brightness_model_front_setting(uint8_t percent);
uint8_t brightness_model_lights_setting(uint8_t percent);
uint8_t brightness_model_percent(uint8_t back_setting);

#ifdef __cplusplus
}
#endif
