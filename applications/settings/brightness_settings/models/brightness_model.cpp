/*
 * Turns one percent into a setting for each of three outputs and reads it back from the back
 * display alone. The setters write all three outputs in one call, so the back display can stand
 * for the other two. The model stores no level of its own; a read asks the service again. The
 * conversions are plain arithmetic and keep manual settings at 100 or below, clear of
 * BRIGHTNESS_MODEL_AUTO.
 */
#include "brightness_model.h"

#include <kivo.h>
#include <settings_services.h>

#include <algorithm>

struct BrightnessModel {
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    StatusLights* status_lights;
};

extern "C" {

// Maps 0..100 to 5..100, so 0 percent still leaves the back display at 5. For 50: 50 * 95 / 100 =
// 47, plus 5 is 52.
uint8_t brightness_model_back_setting(uint8_t percent) {
    return static_cast<uint8_t>(percent * 95 / 100 + 5);
}

// Maps 0..100 to 25..100; 50 gives 37 + 25 = 62.
uint8_t brightness_model_front_setting(uint8_t percent) {
    return static_cast<uint8_t>(percent * 75 / 100 + 25);
}

uint8_t brightness_model_lights_setting(uint8_t percent) {
    return static_cast<uint8_t>(percent * 99 / 100 + 1);
}

// Inverts the back mapping and rounds up to a multiple of 5, which makes up for the truncating
// divisions: 52 gives 47 * 100 / 95 = 49, then 53 / 5 * 5 = 50. BRIGHTNESS_MODEL_AUTO is clamped
// and comes out as 100, so ask for the mode first.
uint8_t brightness_model_percent(uint8_t back_setting) {
    // Below 5 the unsigned subtraction would wrap to a huge number.
    unsigned s = std::max<unsigned>(back_setting, 5);
    s = std::min<unsigned>(s, 100);
    return static_cast<uint8_t>(((s - 5) * 100 / 95 + 4) / 5 * 5);
}

BrightnessModel* brightness_model_alloc(void) {
    auto* model = static_cast<BrightnessModel*>(kivo_malloc(sizeof(BrightnessModel)));
    model->front_display = static_cast<FrontDisplaySrv*>(kivo_record_open(RECORD_FRONT_DISPLAY));
    model->back_display = static_cast<BackDisplaySrv*>(kivo_record_open(RECORD_BACK_DISPLAY));
    model->status_lights = static_cast<StatusLights*>(kivo_record_open(RECORD_STATUS_LIGHTS));
    return model;
}

void brightness_model_free(BrightnessModel* model) {
    kivo_check(model);
    kivo_record_close(RECORD_STATUS_LIGHTS);
    kivo_record_close(RECORD_BACK_DISPLAY);
    kivo_record_close(RECORD_FRONT_DISPLAY);
    kivo_free(model);
}

uint8_t brightness_model_get(BrightnessModel* model) {
    kivo_check(model);
    return brightness_model_percent(settings_services()->back_display_get_brightness(model->back_display));
}

void brightness_model_set(BrightnessModel* model, uint8_t percent) {
    kivo_check(model);
    kivo_check(percent <= 100);
    const SettingsServices* services = settings_services();
    services->back_display_set_brightness(model->back_display, brightness_model_back_setting(percent));
    services->front_display_set_brightness(model->front_display, brightness_model_front_setting(percent));
    services->status_lights_set_brightness(model->status_lights, brightness_model_lights_setting(percent));
}

void brightness_model_set_auto_mode(BrightnessModel* model) {
    kivo_check(model);
    const SettingsServices* services = settings_services();
    services->back_display_set_brightness(model->back_display, BRIGHTNESS_MODEL_AUTO);
    services->front_display_set_brightness(model->front_display, BRIGHTNESS_MODEL_AUTO);
    services->status_lights_set_brightness(model->status_lights, BRIGHTNESS_MODEL_AUTO);
}

BrightnessMode brightness_model_get_mode(BrightnessModel* model) {
    kivo_check(model);
    return settings_services()->back_display_get_brightness(model->back_display) == BRIGHTNESS_MODEL_AUTO ?
               BrightnessModeAuto :
               BrightnessModeManual;
}

void brightness_model_format(BrightnessModel* model, KivoString* out) {
    kivo_check(out);
    if(brightness_model_get_mode(model) == BrightnessModeAuto) {
        kivo_string_set_str(out, "Auto");
    } else {
        kivo_string_printf(out, "%hhu%%", brightness_model_get(model));
    }
}

} // extern "C"
