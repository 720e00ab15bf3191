/*
 * Converts between the audio service's fraction and the percent shown, keeping no copy of the
 * volume: a read asks the service again.
 */
#include "volume_model.h"

#include <kivo.h>
#include <settings_services.h>

struct VolumeModel {
    Audio* audio;
};

extern "C" {

// Truncates to whole percent, then rounds up to a multiple of 5: 0.42 gives 42, then 46 / 5 * 5 =
// 45. Rounding up also repairs a float error that truncates 45 to 44.
uint8_t volume_model_percent(float volume) {
    auto whole = static_cast<unsigned>(volume * 100.0f);
    return static_cast<uint8_t>((whole + 4) / 5 * 5);
}

VolumeModel* volume_model_alloc(void) {
    auto* model = static_cast<VolumeModel*>(kivo_malloc(sizeof(VolumeModel)));
    model->audio = static_cast<Audio*>(kivo_record_open(RECORD_AUDIO));
    return model;
}

void volume_model_free(VolumeModel* model) {
    kivo_check(model);
    kivo_record_close(RECORD_AUDIO);
    kivo_free(model);
}

uint8_t volume_model_get(VolumeModel* model) {
    kivo_check(model);
    return volume_model_percent(settings_services()->audio_get_volume(model->audio));
}

void volume_model_set(VolumeModel* model, uint8_t percent) {
    kivo_check(model);
    kivo_check(percent <= 100);
    settings_services()->audio_set_volume(model->audio, static_cast<float>(percent) * 0.01f);
}

void volume_model_format(VolumeModel* model, KivoString* out) {
    kivo_check(out);
    kivo_string_printf(out, "%hhu%%", volume_model_get(model));
}

} // extern "C"
