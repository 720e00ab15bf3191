#pragma once
/* Driver of the ROHM BH1730 ambient light sensor. The caller holds the bus
 * (kivo_hal_i2c_acquire) around each call. */
#include <kivo_hal_i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BH1730_ADDRESS 0x29

/* Resets the chip, powers it up in continuous measurement at gain 1 and
 * the default integration time; false when it does not answer as a BH1730. */
bool bh1730_init(const KivoHalI2cBusHandle* handle);
/* Both raw channels: data0 (visible and infrared, peak near 600 nm) and
 * data1 (infrared, near 840 nm). False on a bus error or no valid data. */
bool bh1730_read_raw(const KivoHalI2cBusHandle* handle, uint16_t* data0, uint16_t* data1);
/* The illuminance from the two channels, by the chip's piecewise formula. */
bool bh1730_read_lux(const KivoHalI2cBusHandle* handle, float* lux);
/* The formula alone (gain 1, default integration time). */
float bh1730_lux_from_raw(uint16_t data0, uint16_t data1);

#ifdef __cplusplus
}
#endif
