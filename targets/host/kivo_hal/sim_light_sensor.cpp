/*
 * Models the sensor as a register array behind an I2C write and read pair. A write picks the
 * current register through pointer_ and may store settings. A read works out the two channel
 * counts at that moment from the light last given by set_lux, ramp or set_raw. One mutex guards
 * all of this state: the public methods take it, while lux_now and channels expect it to be held
 * already.
 */
#include "sim_light_sensor.h"

#include <core/kernel.h>

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr uint8_t reg_control = 0x00;
constexpr uint8_t reg_timing = 0x01;
constexpr uint8_t reg_gain = 0x07;
constexpr uint8_t reg_id = 0x12;
constexpr uint8_t reg_data0_low = 0x14;
constexpr uint8_t command_register = 0x80;
constexpr uint8_t command_mask = 0xE0;
constexpr uint8_t command_special = 0xE0;
constexpr uint8_t special_reset = 0xE4;
constexpr uint8_t control_power = 0x01;
constexpr uint8_t control_adc_en = 0x02;
constexpr uint8_t control_adc_valid = 0x10;
constexpr uint8_t part_id = 0x71;
constexpr uint8_t timing_default = 0xDA;

double gain_of(uint8_t reg) {
    static const double gains[4] = {1, 2, 64, 128};
    return gains[reg & 3];
}

} // namespace

bool LightSensorChip::i2c_write(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    if(failed_ || size == 0) return false;
    uint8_t command = data[0];
    // The top three bits choose the kind of command: 0x94 selects register 0x14, while 0xE4 is the
    // special reset.
    if((command & command_mask) == command_special) {
        if(command == special_reset) {
            // The reset leaves pointer_ and the light setting alone; only the timing register gets
            // a nonzero value.
            std::fill(std::begin(regs_), std::end(regs_), 0);
            regs_[reg_timing] = timing_default;
        }
        return true;
    }
    if((command & command_mask) != command_register) return false;
    pointer_ = command & 0x1F;
    for(size_t i = 1; i < size; i++) {
        uint8_t reg = static_cast<uint8_t>(pointer_ + i - 1);
        // Bytes aimed at the part id, the data registers or past the array are dropped, yet the
        // write still succeeds.
        if(reg < sizeof(regs_) && reg != reg_id && reg < reg_data0_low) regs_[reg] = data[i];
    }
    return true;
}

bool LightSensorChip::i2c_read(uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    if(failed_) return false;
    uint16_t ch[2] = {};
    // Both the power and the ADC bit must be set; otherwise the data registers read as zero.
    bool measuring = (regs_[reg_control] & (control_power | control_adc_en)) == (control_power | control_adc_en);
    // Sampled once per read, so the low and high bytes of a count belong together even during a
    // ramp.
    if(measuring) channels(&ch[0], &ch[1]);
    for(size_t i = 0; i < size; i++) {
        uint8_t reg = static_cast<uint8_t>(pointer_ + i);
        uint8_t value = 0;
        if(reg == reg_id) {
            value = part_id;
        } else if(reg == reg_control) {
            value = regs_[reg] | (measuring ? control_adc_valid : 0);
        } else if(reg >= reg_data0_low && reg < reg_data0_low + 4) {
            uint16_t word = ch[(reg - reg_data0_low) / 2];
            value = (reg - reg_data0_low) % 2 ? word >> 8 : word & 0xFF;
        } else if(reg < sizeof(regs_)) {
            value = regs_[reg];
        }
        data[i] = value;
    }
    return true;
}

double LightSensorChip::lux_now() const {
    if(ramp_ms_ == 0) return lux_to_;
    // The unsigned difference stays right when the tick counter wraps in the middle of a ramp.
    uint32_t elapsed = kivo_get_tick() - ramp_start_;
    if(elapsed >= ramp_ms_) return lux_to_;
    return lux_from_ + (lux_to_ - lux_from_) * elapsed / ramp_ms_;
}

/* The inverse of the chip's lux formula in its lowest ratio band:
 * lux = (1.290 * data0 - 2.733 * data1) / gain * 102.6 / integration_ms. */
void LightSensorChip::channels(uint16_t* data0, uint16_t* data1) const {
    // Raw counts bypass the gain and timing scaling below.
    if(raw_mode_) {
        *data0 = raw_[0];
        *data1 = raw_[1];
        return;
    }
    double integration_ms = 2.8 * 964.0 * (256 - regs_[reg_timing]) / 1000.0;
    double scale = gain_of(regs_[reg_gain]) * integration_ms / 102.6;
    // With timing 0xDA (38 cycles, about 102.57 ms), gain 1 and 100 lux this is 99.97 / 0.60675,
    // so data0 is 165 and data1 is 41.
    double d0 = std::max(0.0, lux_now()) * scale / (1.290 - 2.733 * ir_ratio);
    d0 = std::min(65535.0, std::round(d0));
    *data0 = static_cast<uint16_t>(d0);
    *data1 = static_cast<uint16_t>(std::floor(d0 * ir_ratio));
}

void LightSensorChip::set_lux(double lux) {
    std::lock_guard<std::mutex> guard(mutex_);
    raw_mode_ = false;
    lux_from_ = lux_to_ = lux;
    ramp_ms_ = 0;
}

void LightSensorChip::ramp(double from, double to, uint32_t duration_ms) {
    std::lock_guard<std::mutex> guard(mutex_);
    raw_mode_ = false;
    lux_from_ = from;
    lux_to_ = to;
    ramp_start_ = kivo_get_tick();
    ramp_ms_ = duration_ms;
}

void LightSensorChip::set_raw(uint16_t data0, uint16_t data1) {
    std::lock_guard<std::mutex> guard(mutex_);
    raw_mode_ = true;
    raw_[0] = data0;
    raw_[1] = data1;
}

void LightSensorChip::set_failed(bool failed) {
    std::lock_guard<std::mutex> guard(mutex_);
    failed_ = failed;
}

double LightSensorChip::lux() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lux_now();
}

bool LightSensorChip::powered() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return regs_[reg_control] & control_power;
}

LightSensorChip& light_sensor_chip() {
    // Allocated once and never freed, so the reference stays valid while the process exits.
    static LightSensorChip* chip = new LightSensorChip;
    return *chip;
}

} // namespace sim
