#pragma once
/* LottieAnimation: a vector animation rendered by the Lottie service and
 * shown as it arrives, frame by frame. */
#include <stdbool.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LottieAnimation LottieAnimation;

/* Waits for the Lottie service (the record "lottie"). */
LottieAnimation* lottie_animation_alloc(Widget* parent);
void lottie_animation_free(LottieAnimation* anim);
Widget* lottie_animation_get_base(LottieAnimation* anim);
/* Loads the file and starts playing it; false at the first step that fails. */
bool lottie_animation_set_source(LottieAnimation* anim, const char* path);
/* Replaces the animation's slot values (see lottie_service_task_override_slot). */
bool lottie_animation_override_slot(LottieAnimation* anim, const char* slot_json);

#ifdef __cplusplus
}
#endif
