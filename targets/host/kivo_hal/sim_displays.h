#pragma once
/* The simulated board's two panels, for viewers, the control interface and
 * tests. Host-side only. */
#include "sim_led_matrix.h"
#include "sim_oled.h"

namespace sim {

LedMatrix& front_matrix();
Oled& back_oled();

/* The front panel's supply fails (or recovers) as if its rail went away:
 * the power-good pin follows and its interrupt fires. */
void front_supply_set_fault(bool fault);
/* Front loads whose buffer changed between the start and the end of the
 * transfer (the firmware wrote into it while the DMA read it). */
uint32_t front_link_overwritten_loads();

} // namespace sim
