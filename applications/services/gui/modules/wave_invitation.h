#pragma once
/* The invitation wave: a front-display animation that invites a key press,
 * and the vertical nudge that widgets following it take, frame by frame. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WAVE_INVITATION_ANIM_PATH "/ext/apps_assets/gui/animations/wave_invitation_72x16.anim"
/* The first frame at which the nudge changes (from 0). */
#define WAVE_INVITATION_FIRST_STEP_FRAME 2

/* For a frame at which the nudge changes: sets *offset (pixels, down) and
 * returns the next such frame; after the last change, the first one again
 * (each play of the wave starts the table anew). A frame that is not in the
 * table leaves *offset alone and also returns the first frame. */
uint32_t wave_invitation_step(uint32_t frame, int32_t* offset);

#ifdef __cplusplus
}
#endif
