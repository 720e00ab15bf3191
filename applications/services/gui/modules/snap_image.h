#pragma once
/* SnapImage: a frozen copy of its display's frame, optionally blurred and
 * dimmed, for overlays. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
} SnapImageEffect;

typedef struct SnapImage SnapImage;

SnapImage* snap_image_alloc(Widget* parent);
void snap_image_free(SnapImage* snap_image);
Widget* snap_image_get_base(SnapImage* snap_image);
/* Strength 0 switches the effect off. */
void snap_image_set_effect(SnapImage* snap_image, SnapImageEffect effect, uint8_t strength);
/* Copies the display's current frame and applies the effects (RGB888 displays only). */
void snap_image_capture_display(SnapImage* snap_image);

#ifdef __cplusplus
}
#endif
