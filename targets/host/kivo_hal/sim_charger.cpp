/*
 * Simulates a battery charger as a register file in front of a modelled cell. Nothing runs in the
 * background: advance() books the ticks elapsed since its last run at the battery current set
 * earlier, then update_ladder() picks the charge state and current for the next interval. Status
 * and measurements are computed when read, while limits, enable bits, faults and flags live in
 * regs_. Public methods lock one recursive mutex; the private helpers take no lock themselves.
 */
#include "sim_charger.h"

#include "kivo_hal_gpio.h"
#include "kivo_hal_power.h"
#include "sim_gpio.h"

#include <core/kernel.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sim {

namespace {

// Registers (16-bit ones are big-endian, high byte first).
constexpr uint8_t reg_charge_voltage = 0x01;
constexpr uint8_t reg_charge_current = 0x03;
constexpr uint8_t reg_input_current = 0x06;
constexpr uint8_t reg_termination = 0x09;
constexpr uint8_t reg_control0 = 0x0F;
constexpr uint8_t reg_control2 = 0x11;
constexpr uint8_t reg_status0 = 0x1B;
constexpr uint8_t reg_status1 = 0x1C;
constexpr uint8_t reg_status2 = 0x1D;
constexpr uint8_t reg_status3 = 0x1E;
constexpr uint8_t reg_fault0 = 0x20;
constexpr uint8_t reg_fault1 = 0x21;
constexpr uint8_t reg_flag0 = 0x22;
constexpr uint8_t reg_flag1 = 0x23;
constexpr uint8_t reg_flag3 = 0x25;
constexpr uint8_t reg_adc_control = 0x2E;
constexpr uint8_t reg_ibus = 0x31;
constexpr uint8_t reg_ibat = 0x33;
constexpr uint8_t reg_vbus = 0x35;
constexpr uint8_t reg_vac1 = 0x37;
constexpr uint8_t reg_vbat = 0x3B;
constexpr uint8_t reg_vsys = 0x3D;
constexpr uint8_t reg_ts = 0x3F;
constexpr uint8_t reg_tdie = 0x41;
constexpr uint8_t reg_part_info = 0x48;

constexpr uint8_t part_info = (3 << 3) | 1; // part number 3, revision 1
constexpr uint8_t termination_reg_rst = 0x40;
constexpr uint8_t control0_en_chg = 0x20;
constexpr uint8_t adc_en = 0x80;

enum ChargeState : uint8_t {
    NotCharging = 0,
    Trickle = 1,
    PreCharge = 2,
    Fast = 3,
    Taper = 4,
    TopOff = 6,
    Done = 7,
};

// The cell's voltage (mV) at 0, 5, ... 100 % charge, discharging and
// charging, at 300 mA and at 2500 mA.
constexpr uint16_t load_low[21] = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                                   3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr uint16_t load_high[21] = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                                    3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr uint16_t charge_low[21] = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                                     3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
constexpr uint16_t charge_high[21] = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
                                      3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};

// Interpolates linearly between the 5 % points: 62.5 % is position 12.5, so load_low gives 3817
// mV, halfway between 3799 and 3835. The index stops at 19 so that 100 % uses entry 20 with
// fraction 1 and never reads past the table.
double table_voltage(const uint16_t* table, double percent) {
    percent = std::clamp(percent, 0.0, 100.0);
    double position = percent / 5.0;
    int index = std::min(19, static_cast<int>(position));
    double fraction = position - index;
    return table[index] + (table[index + 1] - table[index]) * fraction;
}

struct FaultName {
    const char* name;
    uint8_t reg;
    uint8_t bit;
};

constexpr FaultName fault_names[] = {
    {"IBAT_REG", reg_fault0, 7},  {"VBUS_OVP", reg_fault0, 6},   {"VBAT_OVP", reg_fault0, 5},
    {"IBUS_OCP", reg_fault0, 4},  {"IBAT_OCP", reg_fault0, 3},   {"CONV_OCP", reg_fault0, 2},
    {"VAC2_OVP", reg_fault0, 1},  {"VAC1_OVP", reg_fault0, 0},   {"VSYS_SHORT", reg_fault1, 7},
    {"VSYS_OVP", reg_fault1, 6},  {"OTG_OVP", reg_fault1, 5},    {"OTG_UVP", reg_fault1, 4},
    {"THERM_SHUT", reg_fault1, 2},
};

} // namespace

// Ship and Shutdown both power off by default; after PowerCycle the power-off is reached only if
// the reset call returns.
ChargerChip::ChargerChip() {
    reset_registers();
    power_switch_ = [](PowerSwitch action) {
        if(action == PowerSwitch::PowerCycle) kivo_hal_power_reset();
        kivo_hal_power_off();
    };
}

// The battery, the input and charge_state_ are not registers and keep their values, so i2c_write()
// runs update_ladder() after a reset to apply the default limits.
void ChargerChip::reset_registers() {
    // Everything but the flags and faults goes back to the power-on values.
    uint8_t keep[8];
    // These eight bytes are 0x20 to 0x27, the two fault registers and the flag registers after
    // them, so unread flags survive a reset.
    std::copy(regs_ + reg_fault0, regs_ + reg_fault0 + 8, keep);
    std::fill(std::begin(regs_), std::end(regs_), 0);
    std::copy(keep, keep + 8, regs_ + reg_fault0);
    set_reg16(reg_charge_voltage, 1680); // 16.8 V: the chip's default for 4 cells
    set_reg16(reg_charge_current, 100);  // 1 A
    set_reg16(reg_input_current, 300);   // 3 A
    regs_[reg_control0] = control0_en_chg;
    regs_[reg_part_info] = part_info;
}

uint16_t ChargerChip::reg16(uint8_t reg) const {
    return static_cast<uint16_t>(regs_[reg] << 8 | regs_[reg + 1]);
}

void ChargerChip::set_reg16(uint8_t reg, uint16_t value) {
    regs_[reg] = value >> 8;
    regs_[reg + 1] = value & 0xFF;
}

// The flag is latched before the line moves, so a read after the pulse finds it set. The line ends
// high, ready for another falling edge.
void ChargerChip::raise(uint8_t flag_reg, uint8_t bits) {
    regs_[flag_reg] |= bits;
    // The interrupt line is pulsed low, as the chip does for each new flag.
    sim::gpio_set_input(&gpio_charger_int, false);
    sim::gpio_set_input(&gpio_charger_int, true);
}

// Up to 300 mA the low curve counts alone, from 2500 mA the high one. A 1400 mA discharge at 80 %
// has weight 0.5 and gives (3989 + 3853) / 2 = 3921 mV. Zero current uses the discharge curves.
uint32_t ChargerChip::battery_voltage() const {
    if(!battery_present_) return 0;
    double amps = std::abs(current_ma_);
    double weight = std::clamp((amps - 300.0) / 2200.0, 0.0, 1.0);
    bool charging = current_ma_ > 0;
    const uint16_t* low = charging ? charge_low : load_low;
    const uint16_t* high = charging ? charge_high : load_high;
    double lo = table_voltage(low, charge_);
    double hi = table_voltage(high, charge_);
    return static_cast<uint32_t>(std::lround(lo + (hi - lo) * weight));
}

// Depends on charge_state_, which must be up to date. Both limit registers count in 10 mA steps.
// At 80 %, a 5000 mV source of 500 mA with a 150 mA load leaves 500 * 5000 / 4043 * 0.9 - 150 =
// 406 mA, below the default limit of 1000 mA.
int32_t ChargerChip::charge_current_target() const {
    uint32_t limit = reg16(reg_charge_current) * 10U;
    uint32_t input = std::min<uint32_t>(reg16(reg_input_current) * 10U, source_ma_);
    // The fixed low curve is used because battery_voltage() itself depends on the current being
    // worked out here.
    double vbat = std::max(3000.0, table_voltage(charge_low, charge_));
    // What the input can give the battery after the system's share.
    double available = input * (vbus_mv_ / vbat) * 0.9 - load_ma_;
    double current = std::min<double>(limit, std::max(0.0, available));
    switch(charge_state_) {
    case PreCharge:
        return static_cast<int32_t>(std::min(current, 120.0));
    case Fast:
        return static_cast<int32_t>(current);
    case Taper:
        // Falls from the full current at 90 % to half of it at 95 %. Without the 50 mA floor the
        // current would fade towards zero and the cell would not reach the 100 % needed for Done.
        return static_cast<int32_t>(std::max(50.0, current * (100.0 - charge_) / 10.0));
    default:
        return 0;
    }
}

// A fault bit, a missing battery, a cleared enable bit or an input below 3600 mV stops charging.
// PreCharge lasts to about 5.9 %, where the load_low curve crosses 3000 mV.
void ChargerChip::update_ladder() {
    bool charging_possible = vbus_mv_ >= 3600 && battery_present_ && (regs_[reg_control0] & control0_en_chg) &&
                             regs_[reg_fault0] == 0 && regs_[reg_fault1] == 0;
    uint8_t state = NotCharging;
    if(charging_possible) {
        // Losing the input, the battery or the enable bit also leaves Done, so when charging
        // becomes possible again at 97 % it starts in Taper.
        if(charge_ >= 100.0)
            state = Done;
        else if(charge_state_ == Done && charge_ > 95.0)
            state = Done; // no recharge until the cell has dropped
        else if(table_voltage(load_low, charge_) < 3000.0)
            state = PreCharge;
        else if(charge_ < 90.0)
            state = Fast;
        else
            state = Taper;
    }
    // Only a change raises the flag, so repeated calls in the same state cause no interrupts. The
    // new state is stored first because charge_current_target() below selects by it.
    if(state != charge_state_) {
        charge_state_ = state;
        raise(reg_flag1, 0x80); // CHG_FLAG
    }
    if(!battery_present_)
        current_ma_ = 0;
    else if(vbus_mv_ >= 3600)
        current_ma_ = charge_current_target();
    else
        current_ma_ = -static_cast<int32_t>(load_ma_);
}

// Must run before a change to the current, capacity or time scale, or the past interval would be
// booked with the new values. Example: 1000 mA for 36 s is 0.01 h, which adds 0.5 % to a 2000 mAh
// battery.
void ChargerChip::advance() {
    uint32_t now = kivo_get_tick();
    // Unsigned subtraction stays correct when the tick counter wraps.
    uint32_t elapsed = now - last_tick_;
    last_tick_ = now;
    if(battery_present_ && elapsed) {
        double hours = elapsed / 3600000.0 * time_scale_;
        charge_ = std::clamp(charge_ + current_ma_ * hours / capacity_mah_ * 100.0, 0.0, 100.0);
    }
    update_ladder();
}

uint8_t ChargerChip::read_reg(uint8_t reg) {
    bool vbus = vbus_mv_ >= 3600;
    bool adc = regs_[reg_adc_control] & adc_en;
    uint32_t vbat = battery_voltage();
    uint32_t vsys = vbus ? std::max<uint32_t>(vbat, 3700) : vbat;
    int32_t ibus = 0;
    // Battery and system power divided by the input voltage at 90 % efficiency: 1000 mA of
    // charging plus a 150 mA load, both at 4085 mV, takes 1043 mA from 5000 mV. The vbus test also
    // prevents a division by zero.
    if(vbus) ibus = static_cast<int32_t>((std::max(0, current_ma_) * double(vbat) + load_ma_ * double(vsys)) / vbus_mv_ / 0.9);
    auto word = [&](uint16_t value, bool high) -> uint8_t { return high ? value >> 8 : value & 0xFF; };
    // Gives 0 until the ADC is enabled. Negative values become 16-bit two's complement: a battery
    // current of -150 mA is 0xFF6A, so reg_ibat returns 0xFF and the register after it 0x6A.
    auto adc_word = [&](uint8_t base, int32_t value) -> uint8_t {
        return adc ? word(static_cast<uint16_t>(static_cast<int16_t>(value)), reg == base) : 0;
    };
    switch(reg) {
    case reg_status0:
        return vbus ? 0x09 : 0x00; // VBUS present, power good
    case reg_status1:
        return static_cast<uint8_t>(charge_state_ << 5 | (vbus ? 0x02 : 0));
    case reg_status2:
        return battery_present_ ? 0x01 : 0x00;
    case reg_status3:
        return adc ? 0x20 : 0x00;
    case reg_ibus:
    case reg_ibus + 1:
        return adc_word(reg_ibus, ibus);
    case reg_ibat:
    case reg_ibat + 1:
        return adc_word(reg_ibat, current_ma_);
    case reg_vbus:
    case reg_vbus + 1:
    case reg_vac1:
    case reg_vac1 + 1:
        return adc_word(reg & ~1, static_cast<int32_t>(vbus_mv_));
    case reg_vbat:
    case reg_vbat + 1:
        return adc_word(reg_vbat, static_cast<int32_t>(vbat));
    case reg_vsys:
    case reg_vsys + 1:
        return adc_word(reg_vsys, static_cast<int32_t>(vsys));
    case reg_ts:
    case reg_ts + 1:
        return adc_word(reg_ts, 606); // 59.2 %: the thermistor at 25 degrees
    case reg_tdie:
    case reg_tdie + 1:
        return adc_word(reg_tdie, 70); // 35 degrees
    default:
        break;
    }
    uint8_t value = regs_[reg];
    // Only the byte being read is cleared. The fault status at 0x20 and 0x21 lies below this range
    // and stays until the fault is removed.
    if(reg >= reg_flag0 && reg <= reg_flag3 + 2) regs_[reg] = 0; // flags clear on read
    return value;
}

void ChargerChip::after_write(uint8_t reg) {
    if(reg == reg_termination && (regs_[reg] & termination_reg_rst)) {
        reset_registers();
        return;
    }
    if(reg == reg_control2) {
        // Bits 1 and 2 select the action: 0x02 is Shutdown, 0x04 is Ship, 0x06 is PowerCycle. They
        // are cleared before the handler runs, so no request remains if it returns.
        uint8_t action = (regs_[reg] >> 1) & 3;
        regs_[reg] &= ~0x06;
        if(action == 0) return;
        PowerSwitch what = action == 1 ? PowerSwitch::Shutdown : action == 2 ? PowerSwitch::Ship : PowerSwitch::PowerCycle;
        // The copy lets a handler install another one without destroying the function that is
        // running. The mutex is held during the call, but being recursive it admits the handler's
        // own calls on this thread.
        auto handler = power_switch_;
        if(handler) handler(what);
    }
}

// A single byte only sets the pointer for a following read. A pointer outside the registers is
// refused, while data bytes that run onto read-only or nonexistent registers are dropped and the
// transfer still succeeds.
bool ChargerChip::i2c_write(const uint8_t* data, size_t size) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if(!present_ || size == 0 || data[0] >= sizeof(regs_)) return false;
    pointer_ = data[0];
    advance();
    for(size_t i = 1; i < size; i++) {
        uint8_t reg = static_cast<uint8_t>(pointer_ + i - 1);
        if(reg >= sizeof(regs_) || reg == reg_part_info) continue;
        if(reg >= reg_status0 && reg <= reg_flag3 + 2) continue; // read-only
        regs_[reg] = data[i];
    }
    // Side effects wait until all bytes are stored, so a register reset also wipes values written
    // by the same transfer.
    for(size_t i = 1; i < size; i++) after_write(static_cast<uint8_t>(pointer_ + i - 1));
    update_ladder();
    return true;
}

// The pointer does not move, so a repeated read starts at the same register. Bytes past the last
// register read as 0.
bool ChargerChip::i2c_read(uint8_t* data, size_t size) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if(!present_) return false;
    advance();
    for(size_t i = 0; i < size; i++) {
        uint8_t reg = static_cast<uint8_t>(pointer_ + i);
        data[i] = reg < sizeof(regs_) ? read_reg(reg) : 0;
    }
    return true;
}

// Only the bus answers stop; the battery model and snapshot() carry on.
void ChargerChip::set_present(bool present) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    present_ = present;
}

// The charge is kept while the battery is out, because advance() skips it.
void ChargerChip::set_battery_present(bool present) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    advance();
    if(present == battery_present_) return;
    battery_present_ = present;
    update_ladder();
    raise(reg_flag1, 0x02); // VBAT_PRESENT_FLAG
}

void ChargerChip::set_charge_percent(double percent) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    advance();
    charge_ = std::clamp(percent, 0.0, 100.0);
    update_ladder();
}

void ChargerChip::set_capacity_mah(uint32_t capacity) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    advance();
    // At least 1, because advance() divides by it.
    capacity_mah_ = std::max<uint32_t>(1, capacity);
}

void ChargerChip::set_system_load_ma(uint32_t load) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    advance();
    load_ma_ = load;
    update_ladder();
}

void ChargerChip::set_time_scale(double scale) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    advance();
    time_scale_ = std::max(0.0, scale);
}

// The flags mark a crossing of 3600 mV in either direction: 0 to 5000 raises them, 5000 to 9000
// does not.
void ChargerChip::set_vbus(uint32_t millivolts, uint32_t source_current_ma) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    advance();
    bool was = vbus_mv_ >= 3600;
    vbus_mv_ = millivolts;
    source_ma_ = source_current_ma;
    update_ladder();
    if(was != (vbus_mv_ >= 3600)) raise(reg_flag0, 0x09); // VBUS_PRESENT_FLAG, PG_FLAG
}

// The ladder is updated before the fault's flag is raised, so charging has already stopped by
// then. Removing a fault can still raise the charge-state flag when charging resumes.
bool ChargerChip::set_fault(const std::string& name, bool on) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for(const auto& fault : fault_names) {
        if(name != fault.name) continue;
        advance();
        if(on)
            regs_[fault.reg] |= 1 << fault.bit;
        else
            regs_[fault.reg] &= ~(1 << fault.bit);
        update_ladder();
        if(on) raise(fault.reg + 6, 1 << fault.bit); // the fault's flag
        return true;
    }
    return false;
}

void ChargerChip::clear_faults() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    advance();
    regs_[reg_fault0] = regs_[reg_fault1] = 0;
    update_ladder();
}

// Leaves flags and the register pointer alone, unlike an I2C read, but does advance the battery.
ChargerSnapshot ChargerChip::snapshot() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    advance();
    ChargerSnapshot s = {};
    s.present = present_;
    s.battery_present = battery_present_;
    s.charge_percent = charge_;
    s.battery_current_ma = current_ma_;
    s.battery_voltage_mv = battery_voltage();
    s.vbus_mv = vbus_mv_;
    s.source_current_ma = source_ma_;
    s.input_limit_ma = reg16(reg_input_current) * 10U;
    s.charge_limit_ma = reg16(reg_charge_current) * 10U;
    s.charge_enabled = regs_[reg_control0] & control0_en_chg;
    s.charge_state = charge_state_;
    s.faults[0] = regs_[reg_fault0];
    s.faults[1] = regs_[reg_fault1];
    return s;
}

void ChargerChip::set_power_switch_handler(std::function<void(PowerSwitch)> handler) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    power_switch_ = std::move(handler);
}

// Never deleted, so it stays usable while the process exits.
ChargerChip& charger_chip() {
    static ChargerChip* chip = new ChargerChip;
    return *chip;
}

} // namespace sim
