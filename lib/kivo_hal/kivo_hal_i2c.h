#pragma once
/* I2C buses. Transfers are blocking; a transfer to a device that does not
 * answer (NACK) or times out returns false. Take the bus around every
 * sequence of transfers that belongs together. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t bus;
} KivoHalI2cBusHandle;

/* The first bus: charger and ambient light sensor. */
extern const KivoHalI2cBusHandle kivo_hal_i2c_handle_power;

void kivo_hal_i2c_acquire(const KivoHalI2cBusHandle* handle);
void kivo_hal_i2c_release(const KivoHalI2cBusHandle* handle);

/* 7-bit addresses. */
bool kivo_hal_i2c_tx(
    const KivoHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* data,
    size_t size,
    uint32_t timeout);
bool kivo_hal_i2c_rx(const KivoHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout);
/* A register pointer byte, then `size` bytes read (repeated start). */
bool kivo_hal_i2c_read_mem(
    const KivoHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t mem_address,
    uint8_t* data,
    size_t size,
    uint32_t timeout);
/* A register pointer byte followed by `size` bytes. */
bool kivo_hal_i2c_write_mem(
    const KivoHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t mem_address,
    const uint8_t* data,
    size_t size,
    uint32_t timeout);

#ifdef __cplusplus
}
#endif
