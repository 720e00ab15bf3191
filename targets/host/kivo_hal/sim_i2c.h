#pragma once
/* Devices on the simulated I2C buses. Host-side only. */
#include <cstddef>
#include <cstdint>

namespace sim {

/* One chip on a bus: a write transfer (its first byte is usually a register
 * pointer) and a read transfer. False answers with a NACK. */
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    virtual bool i2c_write(const uint8_t* data, size_t size) = 0;
    virtual bool i2c_read(uint8_t* data, size_t size) = 0;
};

/* The device answering `address` on `bus` (none: null). */
void i2c_attach(uint32_t bus, uint8_t address, I2cDevice* device);

} // namespace sim
