#pragma once
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resets the device: on the host the firmware process is executed anew,
 * keeping the retained record. */
KIVO_NORETURN void kivo_hal_power_reset(void);
/* Switches the device off: the simulator ends. */
KIVO_NORETURN void kivo_hal_power_off(void);
/* Resets the network co-processor: reset held low for 20 ms, with the boot
 * strap high (normal start) or low (its boot loader). */
void kivo_hal_power_reset_917(bool bootloader);
/* Releases the hardware and enters the microcontroller's built-in DFU boot
 * loader: on the host the simulator ends, as a board waiting to be flashed. */
KIVO_NORETURN void kivo_hal_power_enter_dfu(void);

#ifdef __cplusplus
}
#endif
