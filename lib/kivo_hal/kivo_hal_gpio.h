#pragma once
/* General-purpose pins. Interrupt callbacks run in interrupt context. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t id;
} KivoHalGpio;

typedef enum {
    KivoHalGpioModeInput = 0,
    KivoHalGpioModeOutputPushPull = 1,
    KivoHalGpioModeOutputOpenDrain = 2,
    KivoHalGpioModeInterruptRise = 3,
    KivoHalGpioModeInterruptFall = 4,
    KivoHalGpioModeInterruptRiseFall = 5,
} KivoHalGpioMode;

typedef enum {
    KivoHalGpioPullNo = 0,
    KivoHalGpioPullUp = 1,
    KivoHalGpioPullDown = 2,
} KivoHalGpioPull;

typedef void (*KivoHalGpioInterruptCallback)(void* context);

/* Network co-processor: shared open-drain sync request line, its reset
 * input, and the boot strap (low during reset: boot loader). */
extern const KivoHalGpio gpio_917_irq;
extern const KivoHalGpio gpio_917_rst;
extern const KivoHalGpio gpio_917_swo;
/* The charger's interrupt output (active low). */
extern const KivoHalGpio gpio_charger_int;
/* The audio amplifier's control input. */
extern const KivoHalGpio gpio_audio_en;
/* Power enables of the back and the front display. */
extern const KivoHalGpio gpio_en_back_disp;
extern const KivoHalGpio gpio_en_front_disp;

void kivo_hal_gpio_init(const KivoHalGpio* gpio, KivoHalGpioMode mode, KivoHalGpioPull pull);
/* Output pins: drive high or low; an open-drain pin driven high is released. */
void kivo_hal_gpio_write(const KivoHalGpio* gpio, bool state);
bool kivo_hal_gpio_read(const KivoHalGpio* gpio);
/* Interrupt pins: the callback fires on the configured edges. */
void kivo_hal_gpio_add_int_callback(const KivoHalGpio* gpio, KivoHalGpioInterruptCallback callback, void* context);
void kivo_hal_gpio_remove_int_callback(const KivoHalGpio* gpio);

#ifdef __cplusplus
}
#endif
