/*
 * Runs a battery-powered device's supply from one event loop: it reads the charger over I2C, keeps
 * the last known state in a Power object and announces changes on a pubsub. Three sources feed the
 * loop: a periodic tick that refreshes the readings, the charger's interrupt line, handed over
 * through a semaphore, and a queue of messages from other threads. The public functions mostly
 * pack a message and, where an answer or a pointer is involved, wait until the loop has handled
 * it, so the state needs no mutex. Limits and switches are stored first and written to the charger
 * when it answers, so a charger that comes back gets them again.
 */
#include "power_i.h"
#include "power_usb_pd.h"

#include <bq25798.h>
#include <kivo_hal.h>

#include <math.h>

#define TAG "PowerSrv"

namespace {

// In mA. Holds until the first power delivery update brings the current agreed with the source.
constexpr uint16_t power_input_current_default = 500;
// Senders going through power_send block when this many messages are pending;
// power_pd_event_callback does not wait.
constexpr uint32_t power_message_queue_size = 4;
// In mV. A stored voltage below this does not count as a real battery value, so the filter takes
// the next reading whole instead of creeping up from it.
constexpr float power_voltage_filter_floor = 2500.0f;
constexpr uint32_t power_reboot_hardware_wait_ms = 100;

// Battery voltage (mV) at 0, 5, ... 100 % state of charge.
constexpr uint16_t vbat_load_high[21] = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                                         3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
// The low tables apply at 300 mA and the high ones at 2500 mA, the two ends that
// power_get_battery_charge blends between. A load pulls the voltage down, so 50 % reads 3707 mV
// here but 3563 mV in vbat_load_high; charging pushes it up, so there the high table holds the
// larger values (3892 against 3777 mV at 50 %).
constexpr uint16_t vbat_load_low[21] = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                                        3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr uint16_t vbat_charge_high[21] = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
                                           3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};
constexpr uint16_t vbat_charge_low[21] = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                                          3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};

// Linear interpolation in a table of 21 voltages that must not decrease, each step being worth 5
// %. Voltages outside the table are clamped to 0 or 100, so the loop only sees values strictly
// between the first and the last entry.
float power_table_percent(const uint16_t* table, uint32_t millivolts) {
    if(millivolts <= table[0]) return 0.0f;
    if(millivolts >= table[20]) return 100.0f;
    for(size_t i = 0; i < 20; i++) {
        // The first step that holds the voltage (flat steps of the charge
        // tables are skipped by the strict upper bound).
        if(millivolts < table[i + 1]) {
            // The step found has table[i] <= millivolts < table[i + 1], so the divisor is never
            // zero. Example: 3707 mV in vbat_load_high falls between 3706 (i = 13) and 3749, the
            // fraction is 1/43 and the result 65.1 %.
            float fraction = static_cast<float>(millivolts - table[i]) / static_cast<float>(table[i + 1] - table[i]);
            return 5.0f * (static_cast<float>(i) + fraction);
        }
    }
    return 100.0f;
}

const KivoHalI2cBusHandle* power_bus(void) {
    return &kivo_hal_i2c_handle_power;
}

/* Runs one driver call with the bus held. */
template <typename Function>
bool power_charger(Function function) {
    // A return inside the function passed in ends only that function, so the bus is released even
    // when a chain of driver calls stops at a failure.
    kivo_hal_i2c_acquire(power_bus());
    bool ok = function(power_bus());
    kivo_hal_i2c_release(power_bus());
    return ok;
}

// The event carries no values. A listener on another thread that asks for them with power_get_info
// is answered by the loop after the current handler has finished, and so sees the completed
// update.
void power_publish(Power* power, PowerEventType type) {
    PowerEvent event = {static_cast<uint8_t>(type)};
    kivo_pubsub_publish(power->event_pubsub, &event);
}

// Runs in the interrupt, so it only signals; the I2C traffic is left to power_handle_interrupt on
// the loop. Edges that arrive before the loop gets there merge into one pass, which reads all
// flags at once.
void power_charger_int_callback(void* context) {
    kivo_semaphore_release(static_cast<Power*>(context)->gpio_semaphore);
}

/* The charger does not answer (any more). Logged once until it is back;
 * without it nothing tells the battery is there, so it counts as not ready
 * (the supervisor and the front display follow that). */
void power_charger_lost(Power* power) {
    // Makes power_info_update try power_charger_setup again at each tick; the log flag keeps those
    // retries from repeating the error.
    power->state.charger_alive = false;
    if(!power->state.charger_absent_logged) {
        KIVO_LOG_E(TAG, "Charger is absent");
        power->state.charger_absent_logged = true;
    }
    if(power->state.battery_ready) {
        power->state.battery_ready = false;
        KIVO_LOG_I(TAG, "Battery is not present");
        power_publish(power, PowerEventBatteryNotPresent);
    }
}

// Used at start and again whenever the charger was lost. The chain stops at the first failure, so
// a chip with another part number is neither reset nor configured.
bool power_charger_setup(Power* power) {
    uint8_t part = 0;
    bool alive = power_charger([&](auto bus) {
        return bq25798_get_part_number(bus, &part) && part == BQ25798_PART_NUMBER && bq25798_reset(bus) &&
               bq25798_configure(bus);
    });
    if(alive) {
        KIVO_LOG_I(TAG, "Charger is ready");
        power->state.charger_absent_logged = false;
        // Comes after the reset and takes the values from the Power object, so settings changed
        // while the charger was away take effect here.
        power_charger([&](auto bus) {
            return bq25798_set_charge_current_limit(bus, power->charger_current_limit) &&
                   bq25798_set_charge_voltage_limit(bus, POWER_CHARGE_VOLTAGE_LIMIT) &&
                   bq25798_set_charge_enable(bus, power->charger_enabled) &&
                   bq25798_set_input_current_limit(bus, power->input_current_limit);
        });
        power->state.charger_alive = true;
    } else {
        power_charger_lost(power);
    }
    return alive;
}

void power_do_off(Power* power) {
    (void)power;
    power_charger([](auto bus) { return bq25798_power_switch(bus, Bq25798PowerSwitchOff); });
}

void power_enter_shipping_mode(Power* power) {
    KIVO_LOG_I(TAG, "Entering shipping mode...");
    power_do_off(power);
}

// Runs on the loop. Kinds that restart only the 917 come back, and power_handle_message then
// releases the caller waiting in power_reboot.
void power_do_reboot(Power* power, PowerRebootMode mode) {
    switch(mode) {
    case PowerRebootHardware:
        power_charger([](auto bus) { return bq25798_power_switch(bus, Bq25798PowerSwitchPowerCycle); });
        // Leaves the charger time to cut the supply; code still running after that means the power
        // cycle did not happen, and the crash ends it.
        kivo_delay_ms(power_reboot_hardware_wait_ms);
        kivo_crash("Should never happen");
        break;
    case PowerRebootNormal:
        // The 917 goes first, as nothing after the reset of the own chip can be counted on to run.
        kivo_hal_power_reset_917(false);
        kivo_hal_power_reset();
        break;
    case PowerRebootNormalU5:
        kivo_hal_power_reset();
        break;
    case PowerRebootNormal917:
        kivo_hal_power_reset_917(false);
        break;
    case PowerRebootDfuU5:
        kivo_hal_power_enter_dfu();
        break;
    case PowerRebootDfu917:
        kivo_hal_power_reset_917(true);
        break;
    }
    (void)power;
}

void power_handle_message(void* object, void* context) {
    auto* power = static_cast<Power*>(context);
    PowerMessage message;
    // The loop calls this only when a message is queued, so a zero timeout is enough and an empty
    // queue is a programming error.
    kivo_check(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &message, 0) == KivoStatusOk);
    switch(message.type) {
    case PowerMessageTypeOff:
        power_do_off(power);
        break;
    case PowerMessageTypeReboot:
        power_do_reboot(power, message.reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        *message.power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        *message.param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        *message.param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        // Stored even while the charger is away; power_charger_setup writes it once the chip
        // answers. The charge current below follows the same pattern.
        power->charger_enabled = *message.param_bool;
        power->info.charge_enabled = power->charger_enabled;
        if(power->state.charger_alive) {
            bool enable = power->charger_enabled;
            power_charger([enable](auto bus) { return bq25798_set_charge_enable(bus, enable); });
        }
        break;
    case PowerMessageTypeSetChargeCurrent:
        // The narrowing loses nothing: power_set_charge_current has already checked the value
        // against POWER_CHARGE_CURRENT_MAX.
        power->charger_current_limit = static_cast<uint16_t>(*message.param_int);
        if(power->state.charger_alive) {
            uint16_t limit = power->charger_current_limit;
            power_charger([limit](auto bus) { return bq25798_set_charge_current_limit(bus, limit); });
        }
        break;
    case PowerMessageTypePdGetInfo:
        *message.pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest: {
        bool sent = false;
        // Without a battery, or before power_info_update has started power delivery, the request
        // is dropped and only a debug line tells.
        if(power->state.battery_ready && power->state.pd_initialized) {
            sent = power_usb_pd_request(power->usb_pd, message.pd_mode.voltage, message.pd_mode.current);
        }
        if(!sent) KIVO_LOG_D(TAG, "PD request %u mV not sent", message.pd_mode.voltage);
        break;
    }
    case PowerMessageTypeUsbPdUpdate:
        power_usb_pd_update(power, message.pd_mode.voltage, message.pd_mode.current);
        break;
    }
    // Must stay last: the answers above are written through pointers into the stack of the waiting
    // caller, who may return as soon as the lock opens. Messages sent without waiting have a null
    // lock.
    if(message.lock) api_lock_unlock(message.lock);
}

void power_handle_interrupt(void* object, void* context) {
    auto* power = static_cast<Power*>(context);
    // Taken before the check below, so that the signal is consumed even when the charger is gone
    // and does not keep the loop busy.
    kivo_semaphore_acquire(static_cast<KivoSemaphore*>(object), 0);
    if(!power->state.charger_alive) return;
    Bq25798Flags flags = {};
    Bq25798Status status = {};
    if(!power_charger([&](auto bus) { return bq25798_read_flags(bus, &flags) && bq25798_read_status(bus, &status); })) {
        power_charger_lost(power);
        return;
    }
    KIVO_LOG_D(TAG, "Charger interrupt:");
    for(uint8_t reg = 0; reg < sizeof(flags.reg); reg++) {
        for(int bit = 7; bit >= 0; bit--) {
            if(!(flags.reg[reg] & (1U << bit))) continue;
            const char* name = bq25798_flag_name(reg, static_cast<uint8_t>(bit));
            if(name) KIVO_LOG_D(TAG, "\t%s", name);
        }
    }
    // The flag only says that the supply changed; the status read along with it tells which way.
    if(bq25798_flags_vbus_present(&flags)) {
        bool vbus = bq25798_status_vbus_present(&status);
        if(vbus) {
            uint16_t limit = power->input_current_limit;
            power_charger([limit](auto bus) { return bq25798_set_input_current_limit(bus, limit); });
        }
        // power_info_update makes the same comparison, so whichever notices the change first
        // announces it and the other stays silent.
        if(power->state.usb_connected != vbus) {
            power->state.usb_connected = vbus;
            power_publish(power, PowerEventUsbConnectionStateUpdate);
        }
    }
    power_charger([](auto bus) { return bq25798_adc_enable(bus); });
}

void power_tick_callback(void* context) {
    power_info_update(static_cast<Power*>(context));
}

// Termination is left out: a full battery is reported as is_full_charged, not as charging.
bool power_is_charge_state_charging(Bq25798ChargeStatus charge) {
    return charge == Bq25798ChargeStatusTrickle || charge == Bq25798ChargeStatusPreCharge ||
           charge == Bq25798ChargeStatusFast || charge == Bq25798ChargeStatusTaper ||
           charge == Bq25798ChargeStatusTopOff;
}

// Unlike the check above, this leaves out the trickle and pre-charge phases of a deeply drained
// battery and accepts a finished charge. It decides when power delivery may start.
bool power_is_charge_state_main(Bq25798ChargeStatus charge) {
    return charge == Bq25798ChargeStatusFast || charge == Bq25798ChargeStatusTaper ||
           charge == Bq25798ChargeStatusTopOff || charge == Bq25798ChargeStatusTermination;
}

// Waiting is required whenever the message holds a pointer to the caller's data. A waiting call
// must not come from the service's own thread: only power_handle_message opens the lock, and the
// loop would be stuck here.
void power_send(Power* power, PowerMessage* message, bool wait) {
    kivo_check(power);
    if(wait) message->lock = api_lock_alloc_locked();
    kivo_check(kivo_message_queue_put(power->message_queue, message, KivoWaitForever) == KivoStatusOk);
    if(wait) api_lock_wait_unlock_and_free(message->lock);
}

void power_pd_event_callback(uint16_t millivolts, uint16_t milliamps, void* context) {
    // From the service's own loop (the sink's queue is drained there): the
    // update is queued as a message so that it runs after the current event.
    auto* power = static_cast<Power*>(context);
    PowerMessage message = {};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = millivolts;
    message.pd_mode.current = milliamps;
    // No waiting here: this thread is the one that empties the queue, so waiting for room would
    // never end. When the queue is full the update runs at once instead.
    if(kivo_message_queue_put(power->message_queue, &message, 0) != KivoStatusOk) {
        power_usb_pd_update(power, millivolts, milliamps);
    }
}

} // namespace

extern "C" {

// Looks the voltage up in the tables for 300 and 2500 mA and blends the two results by the actual
// current. The charge tables are used only when current really flows into the battery; a charging
// state with zero or negative current counts as load.
uint8_t power_get_battery_charge(uint32_t millivolts, int32_t milliamps, bool charging) {
    bool use_charge = charging && milliamps > 0;
    const uint16_t* low_table = use_charge ? vbat_charge_low : vbat_load_low;
    const uint16_t* high_table = use_charge ? vbat_charge_high : vbat_load_high;
    float low = power_table_percent(low_table, millivolts);
    float high = power_table_percent(high_table, millivolts);
    float current = fabsf(static_cast<float>(milliamps));
    // Example: 3707 mV under a 1400 mA load gives low = 50 and high = 65.1; the weight is 1100 /
    // 2200 = 0.5, so the result is 57.6, returned as 57. Currents outside 300 to 2500 mA
    // extrapolate (at 0 mA the same voltage gives 47), which is why the result is clamped before
    // the cast.
    float result = low + (high - low) * (current - 300.0f) / 2200.0f;
    if(result > 100.0f) result = 100.0f;
    if(result < 0.0f) result = 0.0f;
    return static_cast<uint8_t>(result);
}

// Undoes a voltage divider: 5230 ohm above, and below it the thermistor in parallel with 31600
// ohm. The beta equation (10 kOhm at 298.15 K, beta 3380) then turns the resistance into a
// temperature. Example: a reading of 59.22 % means 10 kOhm, which is 25 degrees. Readings of
// exactly 0 or 100 % have no finite solution.
float power_get_temperature_battery_celsius(float temperature_battery) {
    float p = 1.0f - temperature_battery / 100.0f;
    float resistance = 1.0f / (p / ((1.0f - p) * 5230.0f) - 1.0f / 31600.0f);
    return 1.0f / (logf(resistance / 10000.0f) / 3380.0f + 1.0f / 298.15f) - 273.15f;
}

const char* power_battery_state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

} // extern "C"

// Hysteresis keeps the state from flickering when the voltage recovers after a load. From Normal,
// 3250 mV gives Low; Low then holds at 3400 mV and returns to Normal only above 3500 mV. Critical
// starts below 3100 mV and is left above 3300 mV. Charging means Normal at once, whatever the
// voltage.
void power_battery_state_update(Power* power, uint32_t millivolts, bool charging) {
    PowerBatteryState old_state = power->battery_state;
    PowerBatteryState new_state = old_state;
    if(charging) {
        new_state = PowerBatteryStateNormal;
    } else {
        switch(old_state) {
        case PowerBatteryStateNormal:
            if(millivolts < 3100)
                new_state = PowerBatteryStateCritical;
            else if(millivolts < 3300)
                new_state = PowerBatteryStateLow;
            break;
        case PowerBatteryStateLow:
            if(millivolts > 3500)
                new_state = PowerBatteryStateNormal;
            else if(millivolts < 3100)
                new_state = PowerBatteryStateCritical;
            break;
        case PowerBatteryStateCritical:
            if(millivolts > 3500)
                new_state = PowerBatteryStateNormal;
            else if(millivolts > 3300)
                new_state = PowerBatteryStateLow;
            break;
        }
    }
    if(new_state == old_state) return;
    KIVO_LOG_D(
        TAG, "Battery state transition: %s -> %s", power_battery_state_name(old_state), power_battery_state_name(new_state));
    // Both arrays are indexed by PowerBatteryState, so their order must follow that enum.
    static const PowerEventType stop_events[] = {
        PowerEventBatteryNormalStop, PowerEventBatteryLowStop, PowerEventBatteryCriticalStop};
    static const PowerEventType start_events[] = {
        PowerEventBatteryNormalStart, PowerEventBatteryLowStart, PowerEventBatteryCriticalStart};
    // Stored before the events go out; the stop of the old state precedes the start of the new
    // one.
    power->battery_state = new_state;
    power_publish(power, stop_events[old_state]);
    power_publish(power, start_events[new_state]);
}

// The periodic refresh. All three register groups must be read before anything is stored, so a
// failure halfway leaves the previous readings in place.
void power_info_update(Power* power) {
    // A charger found again is read in the same tick.
    if(!power->state.charger_alive && !power_charger_setup(power)) return;
    Bq25798Status status = {};
    Bq25798Fault fault = {};
    Bq25798Adc adc = {};
    bool read = power_charger([&](auto bus) {
        return bq25798_read_status(bus, &status) && bq25798_read_fault(bus, &fault) && bq25798_read_adc(bus, &adc);
    });
    if(!read) {
        // A charger that stopped answering is looked for again at the next tick.
        power_charger_lost(power);
        return;
    }
    bool vbus = bq25798_status_vbus_present(&status);
    // The second half of the shipping request made in power_alloc: the device was started with USB
    // connected, and the cable is now gone.
    if(power->shipping_mode_wait && !vbus) power_enter_shipping_mode(power);

    bool battery = bq25798_status_battery_present(&status);
    if(battery != power->state.battery_ready) {
        power->state.battery_ready = battery;
        KIVO_LOG_I(TAG, battery ? "Battery is ready" : "Battery is not present");
        power_publish(power, battery ? PowerEventBatteryPresent : PowerEventBatteryNotPresent);
    }

    if(vbus != power->state.usb_connected) {
        // The interrupt may not have seen it yet; announce it only once.
        power->state.usb_connected = vbus;
        power_publish(power, PowerEventUsbConnectionStateUpdate);
    }

    float reading = adc.vbat;
    if(power->info.voltage_battery < power_voltage_filter_floor) {
        power->info.voltage_battery = reading;
    } else {
        // Each tick takes in a tenth of the new reading: 4000 mV stored and 3900 read give 3990. A
        // lasting step is followed to about 65 % after ten ticks.
        power->info.voltage_battery = 0.9f * power->info.voltage_battery + 0.1f * reading;
    }

    Bq25798ChargeStatus charge_state = bq25798_status_charge(&status);
    bool charging = power_is_charge_state_charging(charge_state);
    if(charging != power->info.is_charging) {
        power->info.is_charging = charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }
    power->info.is_full_charged = charge_state == Bq25798ChargeStatusTermination;

    uint8_t estimate = power_get_battery_charge(adc.vbat, adc.ibat, charging);
    if(estimate != power->info.charge) power_publish(power, PowerEventChargeAmountUpdate);
    power->info.charge =
        power_get_battery_charge(static_cast<uint32_t>(power->info.voltage_battery), adc.ibat, charging);

    power->info.current_battery = adc.ibat;
    // The field is unsigned; without the clamp a small negative reading such as -5 would show as
    // 65531 mA.
    power->info.current_usb = adc.ibus < 0 ? 0 : static_cast<uint16_t>(adc.ibus);
    power->info.voltage_usb = adc.vbus;
    power->info.temperature_charger = adc.die_celsius;
    power->info.temperature_battery = adc.ts_percent;
    power->info.charge_ilim_usb = power->input_current_limit;
    power->info.charge_ilim_battery = power->charger_current_limit;
    power->info.charge_enabled = power->charger_enabled;
    // The loops are bounded by the driver's register arrays, so these must not grow beyond the 5
    // status and 2 fault bytes of PowerInfo.debug.
    for(size_t i = 0; i < sizeof(status.reg); i++) power->info.debug.status[i] = status.reg[i];
    for(size_t i = 0; i < sizeof(fault.reg); i++) power->info.debug.fault[i] = fault.reg[i];

    // Happens once: nothing here clears the flag, so a charger that is lost and found again does
    // not start power delivery a second time.
    if(power_is_charge_state_main(charge_state) && !power->state.pd_initialized) {
        KIVO_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    // Uses the filtered voltage, so a single low reading hardly moves the thresholds' input.
    power_battery_state_update(power, static_cast<uint32_t>(power->info.voltage_battery), charging);
}

// Takes over a new agreement with the source: refreshes the stored capabilities, may ask for a
// higher voltage and sets the charger's input limit. Runs on the loop, usually from a queued
// message.
void power_usb_pd_update(Power* power, uint16_t millivolts, uint16_t milliamps) {
    KIVO_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", millivolts / 1000.0, milliamps / 1000.0);
    power_usb_pd_get_capabilities(power->usb_pd, &power->pd_info);
    PowerPdInfo* pd = &power->pd_info;
    KIVO_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", pd->cap_number, pd->passive_mode_current / 1000.0);
    uint16_t max_current = 0;
    for(uint8_t i = 0; i < pd->cap_number; i++) {
        const PowerPdCap* cap = &pd->cap[i];
        if(cap->is_fixed) {
            KIVO_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", cap->pdo_id, cap->voltage_max / 1000.0, cap->current_max / 1000.0);
        } else {
            KIVO_LOG_I(
                TAG,
                "[%u] PPS %.3f-%.3fV %.3fA",
                cap->pdo_id,
                cap->voltage_min / 1000.0,
                cap->voltage_max / 1000.0,
                cap->current_max / 1000.0);
        }
        if(cap->current_max > max_current) max_current = cap->current_max;
    }
    // A source that settled on 5 V but offers more than one mode is asked for 9 V. The update for
    // a 9 V agreement does not pass this test, so the request is not repeated.
    if(millivolts == 5000 && pd->cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request(power->usb_pd, 9000, 0);
    }
    // Kept for power_charger_setup and for the next cable insertion, both of which write it again.
    power->input_current_limit = milliamps;
    if(power->state.charger_alive) {
        power_charger([milliamps](auto bus) { return bq25798_set_input_current_limit(bus, milliamps); });
    }
}

// Builds everything before the loop runs: events that occur meanwhile wait in the queue or the
// semaphore until power_run.
Power* power_alloc(void) {
    auto* power = static_cast<Power*>(kivo_malloc(sizeof(Power)));
    power->event_loop = kivo_event_loop_alloc();
    power->gpio_semaphore = kivo_semaphore_alloc(1, 0);
    power->message_queue = kivo_message_queue_alloc(power_message_queue_size, sizeof(PowerMessage));
    power->input_current_limit = power_input_current_default;
    power->charger_current_limit = POWER_CHARGE_CURRENT_MAX;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    power->info.charge_enabled = true;
    kivo_event_loop_subscribe_message_queue(
        power->event_loop, power->message_queue, KivoEventLoopEventIn, power_handle_message, power);
    power->usb_pd = power_usb_pd_alloc(power->event_loop, power_pd_event_callback, power);
    kivo_event_loop_tick_set(power->event_loop, POWER_TICK_MS, power_tick_callback, power);
    power->event_pubsub = kivo_pubsub_alloc();

    KIVO_LOG_I(TAG, "Configuring interrupt source");
    kivo_event_loop_subscribe_semaphore(
        power->event_loop, power->gpio_semaphore, KivoEventLoopEventIn, power_handle_interrupt, power);
    // The semaphore exists and is subscribed by now, so an edge during the charger setup below is
    // not lost.
    kivo_hal_gpio_init(&gpio_charger_int, KivoHalGpioModeInterruptFall, KivoHalGpioPullUp);
    kivo_hal_gpio_add_int_callback(&gpio_charger_int, power_charger_int_callback, power);

    KIVO_LOG_I(TAG, "Initializing charger");
    power_charger_setup(power);

    // Stays zeroed when there is no charger, so the two checks below still work on defined data.
    Bq25798Status status = {};
    if(power->state.charger_alive) power_charger([&](auto bus) { return bq25798_read_status(bus, &status); });
    power->state.usb_connected = bq25798_status_vbus_present(&status);
    power->state.battery_ready = bq25798_status_battery_present(&status);
    if(power->state.battery_ready) {
        KIVO_LOG_I(TAG, "Battery is present");
        // The record is created only in power_run, so clients that subscribe later do not get this
        // event; they have to ask with power_is_battery_ready.
        power_publish(power, PowerEventBatteryPresent);
    } else {
        KIVO_LOG_I(TAG, "Battery is not present");
        power_publish(power, PowerEventBatteryNotPresent);
    }

    if(kivo_hal_nvm_is_flag_set(KivoHalNvmFlagRebootIntoShippingMode)) {
        // Cleared before anything else, so the next start is a normal one.
        kivo_hal_nvm_set_flag(KivoHalNvmFlagRebootIntoShippingMode, false);
        power->shipping_mode_wait = true;
        if(power->state.usb_connected) {
            KIVO_LOG_I(TAG, "Awaiting for USB to be disconnected to enter shipping mode...");
        } else {
            power_enter_shipping_mode(power);
        }
    }
    return power;
}

// Takes apart in dependency order: the interrupt goes first, so that it cannot signal a freed
// semaphore, and the loop is freed only after its subscriptions and the power delivery part that
// was given it.
void power_free(Power* power) {
    kivo_check(power);
    kivo_hal_gpio_remove_int_callback(&gpio_charger_int);
    kivo_event_loop_unsubscribe(power->event_loop, power->gpio_semaphore);
    kivo_event_loop_unsubscribe(power->event_loop, power->message_queue);
    kivo_event_loop_tick_set(power->event_loop, 0, nullptr, nullptr);
    power_usb_pd_free(power->usb_pd);
    kivo_event_loop_free(power->event_loop);
    kivo_pubsub_free(power->event_pubsub);
    kivo_message_queue_free(power->message_queue);
    kivo_semaphore_free(power->gpio_semaphore);
    kivo_free(power);
}

void power_run(Power* power) {
    // Clients can find the service from here on; messages they send before the loop starts wait in
    // the queue.
    kivo_record_create(RECORD_POWER, power);
    KIVO_LOG_I(TAG, "Running event loop");
    kivo_event_loop_run(power->event_loop);
}

extern "C" {

// True means that the request was queued, not that the power is already off. The USB query waits
// for the loop, so this must not be called from the service's thread.
bool power_off(Power* power) {
    if(power_is_usb_connected(power)) return false;
    PowerMessage message = {};
    message.type = PowerMessageTypeOff;
    power_send(power, &message, false);
    return true;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage message = {};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    power_send(power, &message, true);
}

// The copy is made between two events of the loop, so its fields belong together.
void power_get_info(Power* power, PowerInfo* info) {
    kivo_check(info);
    PowerMessage message = {};
    message.type = PowerMessageTypeGetInfo;
    message.power_info = info;
    power_send(power, &message, true);
}

bool power_is_usb_connected(Power* power) {
    bool value = false;
    PowerMessage message = {};
    message.type = PowerMessageTypeIsUsbConnected;
    message.param_bool = &value;
    power_send(power, &message, true);
    return value;
}

bool power_is_battery_ready(Power* power) {
    bool value = false;
    PowerMessage message = {};
    message.type = PowerMessageTypeIsBatteryReady;
    message.param_bool = &value;
    power_send(power, &message, true);
    return value;
}

void power_charge_enable(Power* power, bool enable) {
    // The flag travels by pointer, so the call waits for the service.
    PowerMessage message = {};
    message.type = PowerMessageTypeChargeEnable;
    message.param_bool = &enable;
    power_send(power, &message, true);
}

void power_set_charge_current(Power* power, uint16_t milliamps) {
    // A larger value stops the program rather than being clamped.
    kivo_check(milliamps <= POWER_CHARGE_CURRENT_MAX);
    int value = milliamps;
    PowerMessage message = {};
    message.type = PowerMessageTypeSetChargeCurrent;
    message.param_int = &value;
    power_send(power, &message, true);
}

// Gives the capabilities stored at the last power delivery update; the source is not asked again.
void power_get_pd_info(Power* power, PowerPdInfo* info) {
    kivo_check(info);
    PowerMessage message = {};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = info;
    power_send(power, &message, true);
}

// Voltage and current travel inside the message, so nothing has to wait. Whether the source agreed
// shows only in a later update, through power_get_pd_info.
void power_set_pd_mode(Power* power, uint16_t millivolts) {
    PowerMessage message = {};
    message.type = PowerMessageTypePdRequest;
    message.pd_mode.voltage = millivolts;
    message.pd_mode.current = 0;
    power_send(power, &message, false);
}

// Read without a message: the pointer is set in power_alloc and does not change while the service
// runs.
KivoPubSub* power_get_pubsub(Power* power) {
    kivo_check(power);
    return power->event_pubsub;
}

int32_t power_srv_app(void* context) {
    (void)context;
    Power* power = power_alloc();
    power_run(power);
    return 0;
}

} // extern "C"
