#pragma once
/* The ambient light sensor chip (a BH1730 on the first I2C bus), at its
 * register level. The light falling on it is set in lux, or as a ramp over
 * time, or as the two raw channels. Host-side only. */
#include "sim_i2c.h"

#include <cstdint>
#include <mutex>

namespace sim {

class LightSensorChip : public I2cDevice {
public:
    static constexpr uint8_t address = 0x29;
    /* Ratio of the 840 nm channel to the 600 nm channel for lux-set light. */
    static constexpr double ir_ratio = 0.25;

    bool i2c_write(const uint8_t* data, size_t size) override;
    bool i2c_read(uint8_t* data, size_t size) override;

    void set_lux(double lux);
    /* From `from` to `to` lux over `duration_ms` of kernel time, then stays. */
    void ramp(double from, double to, uint32_t duration_ms);
    /* Raw channel counts as the chip would read them at gain 1. */
    void set_raw(uint16_t data0, uint16_t data1);
    /* A failed chip answers nothing. */
    void set_failed(bool failed);
    double lux() const;
    bool powered() const;

private:
    void channels(uint16_t* data0, uint16_t* data1) const;
    double lux_now() const;

    mutable std::mutex mutex_;
    uint8_t regs_[0x20] = {};
    uint8_t pointer_ = 0;
    bool failed_ = false;
    bool raw_mode_ = false;
    uint16_t raw_[2] = {};
    double lux_from_ = 100.0;
    double lux_to_ = 100.0;
    uint32_t ramp_start_ = 0;
    uint32_t ramp_ms_ = 0;
};

LightSensorChip& light_sensor_chip();

} // namespace sim
