#pragma once
/* Software Power Off: what the switch's Off position runs. The back display
 * sleeps and the front plays the turn-off animation once. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SOFT_OFF_ANIMATION_PATH "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim"

int32_t soft_off_app(void* context);

#ifdef __cplusplus
}
#endif
