#include "ns4168.h"

#include <core/kernel.h>

namespace {

// The amplifier needs its control pin high for this long to leave shutdown.
constexpr uint32_t ns4168_wake_us = 50;

} // namespace

void ns4168_init(const KivoHalGpio* control) {
    kivo_hal_gpio_init(control, KivoHalGpioModeOutputPushPull, KivoHalGpioPullNo);
    kivo_hal_gpio_write(control, false);
}

void ns4168_set_enabled(const KivoHalGpio* control, bool enabled) {
    kivo_hal_gpio_write(control, enabled);
    if(enabled) kivo_delay_us(ns4168_wake_us);
}
