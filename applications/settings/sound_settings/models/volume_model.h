#pragma once
/* The volume as the owner sees it: whole percent in steps of 5, over the
 * audio service's 0..1 volume. */
#include <core/kivo_string.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VolumeModel VolumeModel;

/* Opens "audio". */
VolumeModel* volume_model_alloc(void);
void volume_model_free(VolumeModel* model);
/* The volume rounded up to a multiple of 5 percent. */
uint8_t volume_model_get(VolumeModel* model);
/* More than 100 stops the system. */
void volume_model_set(VolumeModel* model, uint8_t percent);
/* "45%". */
void volume_model_format(VolumeModel* model, KivoString* out);

/* The percent shown for an audio volume (0..1). */
uint8_t volume_model_percent(float volume);

#ifdef __cplusplus
}
#endif
