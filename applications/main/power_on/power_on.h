#pragma once
/* Power On: the first application of every boot. It holds the screens until
 * the desktop is ready and, on a device that was never set up, shows the
 * first-run screen until Start is pressed. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The first-run marker, in the application's own data folder. */
#define POWER_ON_DONE_PATH "/data/done.txt"
#define POWER_ON_FRONT_ANIMATION_PATH "/assets/animations/front_power_on_72x16.anim"
#define POWER_ON_BACK_ANIMATION_PATH "/assets/animations/back_power_on_160x80.anim"
/* Without the first-run step the device turns itself off after 15 minutes. */
#define POWER_ON_BACK_TO_TRANSPORT_MS 900000U
/* How long the desktop may take before "Starting..." is shown. */
#define POWER_ON_STARTING_DELAY_MS 500U
#define POWER_ON_LOOP_FIRST_FRAME 90U
#define POWER_ON_LOOP_LAST_FRAME 329U

int32_t power_on_app(void* context);

#ifdef __cplusplus
}
#endif
