/*
 * Resets and starts the light sensor over I2C, then turns its two raw channels into lux.
 * bh1730_init must succeed first, since it sets the timing and gain that the lux formula assumes.
 * bh1730_read_lux chains the raw read and the formula. The driver keeps no state of its own, and
 * failures come back as false with the outputs unwritten.
 */
#include "bh1730.h"

namespace {

constexpr uint32_t bh1730_timeout = 10;
constexpr uint8_t bh1730_cmd_register = 0x80;
constexpr uint8_t bh1730_cmd_reset = 0xE4;
constexpr uint8_t bh1730_reg_control = 0x00;
constexpr uint8_t bh1730_reg_timing = 0x01;
constexpr uint8_t bh1730_reg_gain = 0x07;
constexpr uint8_t bh1730_reg_id = 0x12;
constexpr uint8_t bh1730_reg_data0 = 0x14;
constexpr uint8_t bh1730_control_power = 0x01;
constexpr uint8_t bh1730_control_adc_en = 0x02;
constexpr uint8_t bh1730_control_valid = 0x10;
constexpr uint8_t bh1730_part_id = 0x70; // upper nibble
constexpr uint8_t bh1730_timing_default = 0xDA;
constexpr float bh1730_gain = 1.0f;
// Integration time of the default timing: 2.8 us * 964 * (256 - 0xDA).
constexpr float bh1730_integration_ms = 2.8f * 964.0f * (256 - bh1730_timing_default) / 1000.0f;

bool bh1730_write(const KivoHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    // The command bit is ORed into the register number, so register 0x07 goes out as 0x87.
    return kivo_hal_i2c_write_mem(handle, BH1730_ADDRESS, bh1730_cmd_register | reg, &value, 1, bh1730_timeout);
}

bool bh1730_read(const KivoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    return kivo_hal_i2c_read_mem(handle, BH1730_ADDRESS, bh1730_cmd_register | reg, data, size, bh1730_timeout);
}

} // namespace

bool bh1730_init(const KivoHalI2cBusHandle* handle) {
    uint8_t reset = bh1730_cmd_reset;
    if(!kivo_hal_i2c_tx(handle, BH1730_ADDRESS, &reset, 1, bh1730_timeout)) return false;
    uint8_t id = 0;
    // Only the upper nibble identifies the part; the lower one may hold any value.
    if(!bh1730_read(handle, bh1730_reg_id, &id, 1) || (id & 0xF0) != bh1730_part_id) return false;
    // Control goes last, so that measuring starts with timing and gain already set.
    return bh1730_write(handle, bh1730_reg_timing, bh1730_timing_default) && bh1730_write(handle, bh1730_reg_gain, 0) &&
           bh1730_write(handle, bh1730_reg_control, bh1730_control_power | bh1730_control_adc_en);
}

bool bh1730_read_raw(const KivoHalI2cBusHandle* handle, uint16_t* data0, uint16_t* data1) {
    uint8_t control = 0;
    // Without the valid bit there is no finished measurement to read, so this fails just as a bus
    // error does.
    if(!bh1730_read(handle, bh1730_reg_control, &control, 1) || !(control & bh1730_control_valid)) return false;
    uint8_t data[4];
    if(!bh1730_read(handle, bh1730_reg_data0, data, sizeof(data))) return false;
    *data0 = static_cast<uint16_t>(data[0] | data[1] << 8);
    *data1 = static_cast<uint16_t>(data[2] | data[3] << 8);
    return true;
}

float bh1730_lux_from_raw(uint16_t data0, uint16_t data1) {
    // Darkness returns early, which also keeps the ratio below from dividing by zero.
    if(data0 == 0) return 0.0f;
    float d0 = data0;
    float d1 = data1;
    float ratio = d1 / d0;
    float lux;
    if(ratio < 0.26f)
        lux = 1.290f * d0 - 2.733f * d1;
    else if(ratio < 0.55f)
        lux = 0.795f * d0 - 0.859f * d1;
    else if(ratio < 1.09f)
        lux = 0.510f * d0 - 0.345f * d1;
    else if(ratio < 2.13f)
        lux = 0.276f * d0 - 0.130f * d1;
    else
        lux = 0.0f;
    // Scales to the integration time, here about 102.57 ms, so the factor is close to 1. Raw
    // values 1000 and 200 give ratio 0.2 and 1290 - 546.6, about 743 lux.
    return lux / bh1730_gain * 102.6f / bh1730_integration_ms;
}

bool bh1730_read_lux(const KivoHalI2cBusHandle* handle, float* lux) {
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    if(!bh1730_read_raw(handle, &data0, &data1)) return false;
    *lux = bh1730_lux_from_raw(data0, data1);
    return true;
}
