#pragma once
/* Power On internals, for tests. */
#include "power_on.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the first-run screen turns the device off (context: the "power"
 * record); none: the power service's power_off. */
typedef bool (*PowerOnPowerOff)(void* context);
void power_on_set_power_off(PowerOnPowerOff power_off_function);

#ifdef __cplusplus
}
#endif
