/*
 * Sets up and polls a battery charger through its I2C registers. Settings in shared registers go
 * through a read-modify-write helper, while limits are written whole as 16-bit values. Status,
 * fault and flag blocks are copied raw into the caller's structs, and separate decoders and name
 * tables interpret them without touching the bus. Nothing is cached between calls, so each reading
 * is as fresh as its transfer.
 */
#include "bq25798.h"

namespace {

constexpr uint32_t bq25798_timeout = 10;
constexpr uint8_t reg_charge_voltage = 0x01;
constexpr uint8_t reg_charge_current = 0x03;
constexpr uint8_t reg_input_current = 0x06;
constexpr uint8_t reg_termination = 0x09;
constexpr uint8_t reg_control0 = 0x0F;
constexpr uint8_t reg_control1 = 0x10;
constexpr uint8_t reg_control2 = 0x11;
constexpr uint8_t reg_status0 = 0x1B;
constexpr uint8_t reg_fault0 = 0x20;
constexpr uint8_t reg_flag0 = 0x22;
constexpr uint8_t reg_adc_control = 0x2E;
constexpr uint8_t reg_adc_first = 0x31; // IBUS .. TDIE
constexpr uint8_t reg_part_info = 0x48;

constexpr uint8_t termination_reg_rst = 0x40;
constexpr uint8_t control0_en_chg = 0x20;
constexpr uint8_t control1_watchdog_mask = 0x07;
constexpr uint8_t adc_en = 0x80;
constexpr uint16_t input_current_max = 3300;
constexpr uint16_t charge_current_max = 5000;

bool read(const KivoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    return kivo_hal_i2c_read_mem(handle, BQ25798_ADDRESS, reg, data, size, bq25798_timeout);
}

bool write(const KivoHalI2cBusHandle* handle, uint8_t reg, const uint8_t* data, size_t size) {
    return kivo_hal_i2c_write_mem(handle, BQ25798_ADDRESS, reg, data, size, bq25798_timeout);
}

// The chip takes the high byte first: 3000 mA is passed as 300, or 0x012C, and sent as 0x01, 0x2C.
bool write16(const KivoHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    uint8_t data[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    return write(handle, reg, data, sizeof(data));
}

// Changes just the bits in mask and writes the others back as read. These are two transfers, so
// the bus must stay held across both, or another writer's change in between would be lost.
bool update(const KivoHalI2cBusHandle* handle, uint8_t reg, uint8_t mask, uint8_t value) {
    uint8_t current = 0;
    if(!read(handle, reg, &current, 1)) return false;
    current = static_cast<uint8_t>((current & ~mask) | (value & mask));
    return write(handle, reg, &current, 1);
}

// Here reg is an index into the reg array of the fault or flag struct, not a chip address: 1 in a
// fault entry means register 0x21.
struct BitName {
    uint8_t reg;
    uint8_t bit;
    const char* name;
};

// The position in this table is the index that bq25798_fault_name takes, so reordering it changes
// the order in which callers see the faults.
constexpr BitName fault_names[] = {
    {0, 6, "VBUS_OVP"},   {0, 5, "VBAT_OVP"}, {0, 4, "IBUS_OCP"}, {0, 3, "IBAT_OCP"}, {0, 2, "CONV_OCP"},
    {0, 1, "VAC2_OVP"},   {0, 0, "VAC1_OVP"}, {1, 7, "VSYS_SHORT"}, {1, 6, "VSYS_OVP"}, {1, 5, "OTG_OVP"},
    {1, 4, "OTG_UVP"},    {1, 2, "THERM_SHUT"}, {0, 7, "IBAT_REG"},
};

// Searched by register and bit, so the order is free. Bits with no row here, such as bit 5 of
// register 1, have no name.
constexpr BitName flag_names[] = {
    {0, 7, "IINDPM"},     {0, 6, "VINDPM"},        {0, 5, "Watchdog"},     {0, 4, "Poor source"},
    {0, 3, "Power good"}, {0, 2, "AC2 present"},   {0, 1, "AC1 present"},  {0, 0, "Vbus present"},
    {1, 7, "Charge status"}, {1, 6, "ICO"},        {1, 4, "Vbus status"},  {1, 2, "Thermal regulation"},
    {1, 1, "Battery present"}, {1, 0, "BC1.2 done"}, {2, 6, "DPDM done"},  {2, 5, "ADC done"},
    {2, 4, "VSYS"},       {2, 3, "Charge timer"},  {2, 2, "Trickle timer"}, {2, 1, "Precharge timer"},
    {2, 0, "Top-off timer"}, {3, 4, "VBAT OTG low"}, {3, 3, "TS cold"},    {3, 2, "TS cool"},
    {3, 1, "TS warm"},    {3, 0, "TS hot"},
};

} // namespace

bool bq25798_get_part_number(const KivoHalI2cBusHandle* handle, uint8_t* part_number) {
    uint8_t info = 0;
    // Bits 5..3 hold the part number: 0x19 gives 3, which is BQ25798_PART_NUMBER.
    if(!read(handle, reg_part_info, &info, 1)) return false;
    *part_number = (info >> 3) & 0x07;
    return true;
}

bool bq25798_reset(const KivoHalI2cBusHandle* handle) {
    return update(handle, reg_termination, termination_reg_rst, termination_reg_rst);
}

bool bq25798_configure(const KivoHalI2cBusHandle* handle) {
    // The firmware polls the charger every second; its watchdog is not kicked.
    return update(handle, reg_control1, control1_watchdog_mask, 0) && bq25798_adc_enable(handle);
}

bool bq25798_adc_enable(const KivoHalI2cBusHandle* handle) {
    // The whole register is written, so the other ADC control bits become 0.
    uint8_t value = adc_en; // continuous, 15-bit
    return write(handle, reg_adc_control, &value, 1);
}

bool bq25798_read_status(const KivoHalI2cBusHandle* handle, Bq25798Status* status) {
    return read(handle, reg_status0, status->reg, sizeof(status->reg));
}

bool bq25798_read_fault(const KivoHalI2cBusHandle* handle, Bq25798Fault* fault) {
    return read(handle, reg_fault0, fault->reg, sizeof(fault->reg));
}

// The read clears the flags in the chip, so the caller has to use or keep this copy; a second call
// will not report the same events again.
bool bq25798_read_flags(const KivoHalI2cBusHandle* handle, Bq25798Flags* flags) {
    return read(handle, reg_flag0, flags->reg, sizeof(flags->reg));
}

bool bq25798_read_adc(const KivoHalI2cBusHandle* handle, Bq25798Adc* adc) {
    uint8_t raw[18]; // IBUS, IBAT, VBUS, VAC1, VAC2, VBAT, VSYS, TS, TDIE
    // One transfer covers nine consecutive words, so the index of a word is its place in the list
    // above. The two VAC words are read only to reach those after them.
    if(!read(handle, reg_adc_first, raw, sizeof(raw))) return false;
    auto word = [&raw](size_t index) { return static_cast<uint16_t>(raw[index * 2] << 8 | raw[index * 2 + 1]); };
    // Currents are two's complement: 0xFF38 becomes -200 mA.
    adc->ibus = static_cast<int16_t>(word(0));
    adc->ibat = static_cast<int16_t>(word(1));
    adc->vbus = word(2);
    adc->vbat = word(5);
    adc->vsys = word(6);
    // One step is 100/1024 percent, so a raw 512 is 50 %.
    adc->ts_percent = word(7) * 0.0976563f;
    // Half-degree steps, signed for temperatures below zero: a raw 50 is 25.0 degrees.
    adc->die_celsius = static_cast<int16_t>(word(8)) * 0.5f;
    return true;
}

bool bq25798_set_input_current_limit(const KivoHalI2cBusHandle* handle, uint16_t milliamps) {
    if(milliamps > input_current_max) milliamps = input_current_max;
    // The division drops the remainder, so 1234 mA is set as 1230 mA.
    return write16(handle, reg_input_current, milliamps / 10);
}

bool bq25798_set_charge_current_limit(const KivoHalI2cBusHandle* handle, uint16_t milliamps) {
    if(milliamps > charge_current_max) milliamps = charge_current_max;
    return write16(handle, reg_charge_current, milliamps / 10);
}

bool bq25798_set_charge_voltage_limit(const KivoHalI2cBusHandle* handle, uint16_t millivolts) {
    // In 10 mV steps: 12600 mV is written as 1260.
    return write16(handle, reg_charge_voltage, millivolts / 10);
}

bool bq25798_set_charge_enable(const KivoHalI2cBusHandle* handle, bool enable) {
    return update(handle, reg_control0, control0_en_chg, enable ? control0_en_chg : 0);
}

bool bq25798_power_switch(const KivoHalI2cBusHandle* handle, Bq25798PowerSwitch action) {
    // Indexed by Bq25798PowerSwitch, so the order must follow that enum. The code is shifted into
    // bits 2..1, the 0x06 mask: Off becomes 0x04, Shutdown 0x02 and PowerCycle 0x06.
    static const uint8_t codes[] = {2, 1, 3}; // SDRV_CTRL: ship, shutdown, system power reset
    return update(handle, reg_control2, 0x06, static_cast<uint8_t>(codes[action] << 1));
}

bool bq25798_status_vbus_present(const Bq25798Status* status) {
    return status->reg[0] & 0x01;
}

bool bq25798_status_battery_present(const Bq25798Status* status) {
    return status->reg[2] & 0x01;
}

Bq25798ChargeStatus bq25798_status_charge(const Bq25798Status* status) {
    // The top three bits of the second status register: 0x60 gives 3, fast charge. Code 5 has no
    // enumerator, so a switch over the result needs a default.
    return static_cast<Bq25798ChargeStatus>((status->reg[1] >> 5) & 0x07);
}

bool bq25798_flags_vbus_present(const Bq25798Flags* flags) {
    return flags->reg[0] & 0x01;
}

// Walks the table without looking at any reading: the caller tests the returned bit in its own
// Bq25798Fault. The outputs are written only when a name is returned.
const char* bq25798_fault_name(size_t index, uint8_t* reg, uint8_t* bit) {
    if(index >= sizeof(fault_names) / sizeof(fault_names[0])) return nullptr;
    *reg = fault_names[index].reg;
    *bit = fault_names[index].bit;
    return fault_names[index].name;
}

const char* bq25798_flag_name(uint8_t reg, uint8_t bit) {
    for(const auto& entry : flag_names) {
        if(entry.reg == reg && entry.bit == bit) return entry.name;
    }
    return nullptr;
}
