#pragma once
/* The charger chip (a BQ25798 on the first I2C bus) with the battery behind
 * it, at the charger's register level. The battery's charge is integrated
 * from its current over kernel time; its voltage follows the cell's
 * state-of-charge curves for the current flowing; the charger walks its
 * charge-state ladder. Host-side only. */
#include "sim_i2c.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace sim {

enum class PowerSwitch { Ship, Shutdown, PowerCycle };

struct ChargerSnapshot {
    bool present;
    bool battery_present;
    double charge_percent;
    int32_t battery_current_ma;
    uint32_t battery_voltage_mv;
    uint32_t vbus_mv;
    uint32_t source_current_ma;
    uint32_t input_limit_ma;
    uint32_t charge_limit_ma;
    bool charge_enabled;
    uint8_t charge_state; // the chip's charge-status code
    uint8_t faults[2];
};

class ChargerChip : public I2cDevice {
public:
    static constexpr uint8_t address = 0x6B;

    ChargerChip();

    bool i2c_write(const uint8_t* data, size_t size) override;
    bool i2c_read(uint8_t* data, size_t size) override;

    /* An absent chip answers nothing. */
    void set_present(bool present);
    void set_battery_present(bool present);
    void set_charge_percent(double percent);
    void set_capacity_mah(uint32_t capacity);
    /* What the rest of the board draws from the system rail. */
    void set_system_load_ma(uint32_t load);
    /* Simulated battery time runs this many times faster than kernel time. */
    void set_time_scale(double scale);
    /* The USB input: voltage (0: unplugged) and what the source allows. */
    void set_vbus(uint32_t millivolts, uint32_t source_current_ma);
    /* Fault bits by their datasheet names; false for an unknown name. */
    bool set_fault(const std::string& name, bool on);
    void clear_faults();

    ChargerSnapshot snapshot();
    /* Called when the firmware flips the power switch; by default the
     * simulator's process powers off or resets. */
    void set_power_switch_handler(std::function<void(PowerSwitch)> handler);

private:
    void reset_registers();
    void advance();
    void update_ladder();
    uint16_t reg16(uint8_t reg) const;
    void set_reg16(uint8_t reg, uint16_t value);
    void raise(uint8_t flag_reg, uint8_t bits);
    void after_write(uint8_t reg);
    uint8_t read_reg(uint8_t reg);
    int32_t charge_current_target() const;
    uint32_t battery_voltage() const;

    std::recursive_mutex mutex_;
    uint8_t regs_[0x50] = {};
    uint8_t pointer_ = 0;
    bool present_ = true;
    bool battery_present_ = true;
    double charge_ = 80.0;
    uint32_t capacity_mah_ = 2000;
    uint32_t load_ma_ = 150;
    double time_scale_ = 1.0;
    uint32_t vbus_mv_ = 0;
    uint32_t source_ma_ = 0;
    uint8_t charge_state_ = 0;
    int32_t current_ma_ = 0;
    uint32_t last_tick_ = 0;
    std::function<void(PowerSwitch)> power_switch_;
};

ChargerChip& charger_chip();

} // namespace sim
