#pragma once
/* Driver of the NS4168 class-D audio amplifier: its control pin switches it
 * on (in the board's 65 Hz high-pass mode) and off. */
#include <kivo_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

void ns4168_init(const KivoHalGpio* control);
void ns4168_set_enabled(const KivoHalGpio* control, bool enabled);

#ifdef __cplusplus
}
#endif
