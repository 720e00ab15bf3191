#pragma once
/* The simulated board's side of the pins, for its chip models. Host-side only. */
#include "kivo_hal_gpio.h"

namespace sim {
/* Host side: a board chip drives an input line. */
void gpio_set_input(const KivoHalGpio* gpio, bool level);
/* Host side: the board drives this pin as an output, high. */
bool gpio_driven_high(const KivoHalGpio* gpio);
} // namespace sim
