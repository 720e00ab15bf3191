/*
 * Turns the words of a command into calls on the simulated light sensor, charger and USB source,
 * and reads them back for the status text. add_board_commands enters the handlers in the shared
 * command table, which calls them with the words after the command name. A handler checks the
 * number of words and the range of each number before it touches a chip, so a line of the wrong
 * form changes nothing and is answered with the usage text. remove_board_commands takes the same
 * entries out again.
 */
#include "sim_board_ctl.h"

#include "sim_ctl.h"

#include <sim_charger.h>
#include <sim_light_sensor.h>
#include <sim_usb_pd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim::ctl {

namespace {

// Accepts the text only if all of it is one finite number within min and max, both included. On
// failure *value is left as it was, so callers read it only after true.
bool parse_double(const std::string& text, double min, double max, double* value) {
    char* end = nullptr;
    double number = strtod(text.c_str(), &end);
    // *end is not zero when characters are left over, as in "50%". Empty text needs its own test
    // because strtod would give 0 with nothing left over; "nan" and "inf" do parse and are stopped
    // by isfinite.
    if(text.empty() || *end || !std::isfinite(number) || number < min || number > max) return false;
    *value = number;
    return true;
}

// Only the exact lower-case words count; for others *value stays unset and the caller must not use
// it.
bool parse_on_off(const std::string& text, bool* value) {
    if(text == "on") *value = true;
    else if(text == "off") *value = false;
    else return false;
    return true;
}

// State 5 has no name here and is shown as "unknown", like values above 7.
const char* charge_state_name(uint8_t state) {
    switch(state) {
    case 0:
        return "not charging";
    case 1:
        return "trickle";
    case 2:
        return "pre-charge";
    case 3:
        return "fast";
    case 4:
        return "taper";
    case 6:
        return "top-off";
    case 7:
        return "done";
    default:
        return "unknown";
    }
}

// Tries the forms one after another. The conditions stop at the first mismatch, so a, b, c and on
// are used only in a branch where they have been filled in.
Reply light_command(const std::vector<std::string>& args) {
    const char* usage = "usage: light LUX | light ramp FROM TO MS | light raw DATA0 DATA1 | light fail on|off";
    auto& chip = light_sensor_chip();
    double a, b, c;
    bool on;
    if(args.size() == 1 && parse_double(args[0], 0, 100000, &a)) {
        chip.set_lux(a);
    } else if(args.size() == 4 && args[0] == "ramp" && parse_double(args[1], 0, 100000, &a) &&
              parse_double(args[2], 0, 100000, &b) && parse_double(args[3], 1, 86400000, &c)) {
        // The upper limit of 86400000 ms is 24 hours and fits 32 bits; the lower limit of 1 keeps
        // the length from becoming zero. The cast drops fractions: 1500.9 becomes 1500.
        chip.ramp(a, b, static_cast<uint32_t>(c));
    } else if(args.size() == 3 && args[0] == "raw" && parse_double(args[1], 0, 65535, &a) &&
              parse_double(args[2], 0, 65535, &b)) {
        // Both values were limited to 65535, so the 16-bit casts can lose only a fraction.
        chip.set_raw(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
    } else if(args.size() == 2 && args[0] == "fail" && parse_on_off(args[1], &on)) {
        chip.set_failed(on);
    } else {
        return Reply::error(usage);
    }
    return Reply::success();
}

Reply battery_command(const std::vector<std::string>& args) {
    const char* usage = "usage: battery PERCENT | battery insert|remove | battery load MA | battery capacity MAH | "
                        "battery speed FACTOR";
    auto& chip = charger_chip();
    double value;
    if(args.size() == 1 && args[0] == "insert") {
        chip.set_battery_present(true);
    } else if(args.size() == 1 && args[0] == "remove") {
        chip.set_battery_present(false);
    } else if(args.size() == 1 && parse_double(args[0], 0, 100, &value)) {
        chip.set_charge_percent(value);
    } else if(args.size() == 2 && args[0] == "load" && parse_double(args[1], 0, 5000, &value)) {
        chip.set_system_load_ma(static_cast<uint32_t>(value));
    } else if(args.size() == 2 && args[0] == "capacity" && parse_double(args[1], 1, 100000, &value)) {
        // The minimum of 1 is tested before the cast, so a capacity such as 0.5 is refused instead
        // of becoming 0.
        chip.set_capacity_mah(static_cast<uint32_t>(value));
    } else if(args.size() == 2 && args[0] == "speed" && parse_double(args[1], 0, 100000, &value)) {
        // Handed over without an integer cast, so factors such as 0.5 are possible, and 0 is
        // accepted too.
        chip.set_time_scale(value);
    } else {
        return Reply::error(usage);
    }
    return Reply::success();
}

} // namespace

Reply usb_power_command(const std::vector<std::string>& args) {
    std::string usage = "usage: usb plug [" + usb_source_profile_names() + "] | usb unplug";
    if(args.size() == 1 && args[0] == "unplug") {
        usb_source_unplug();
        return Reply::success();
    }
    if(!args.empty() && args.size() <= 2 && args[0] == "plug") {
        UsbSourceProfile profile;
        // A plain "usb plug" means the 9v profile. The name is looked up before plugging, so an
        // unknown one leaves the source as it was.
        if(!usb_source_profile(args.size() == 2 ? args[1] : "9v", &profile)) return Reply::error(usage);
        usb_source_plug(profile);
        return Reply::success();
    }
    return Reply::error(usage);
}

namespace {

Reply charger_command(const std::vector<std::string>& args) {
    const char* usage = "usage: charger fault NAME on|off | charger clear | charger absent|present";
    auto& chip = charger_chip();
    bool on;
    if(args.size() == 3 && args[0] == "fault" && parse_on_off(args[2], &on)) {
        // The chip decides which fault names exist; an unknown one gets its own message, since the
        // form of the command was right.
        if(!chip.set_fault(args[1], on)) return Reply::error("unknown fault " + args[1]);
    } else if(args.size() == 1 && args[0] == "clear") {
        chip.clear_faults();
    } else if(args.size() == 1 && (args[0] == "absent" || args[0] == "present")) {
        // The condition above lets only the two words through, so one comparison is enough to tell
        // them apart.
        chip.set_present(args[0] == "present");
    } else {
        return Reply::error(usage);
    }
    return Reply::success();
}

// The charger values all come from one snapshot, so the battery and charger lines describe the
// same moment; the light and USB values are read separately.
std::string board_status() {
    char text[1024];
    ChargerSnapshot s = charger_chip().snapshot();
    UsbSourceState usb = usb_source_state();
    std::string faults;
    // Indexed by fault register, then by bit number. A nullptr marks a bit that is not reported.
    static const char* const names[2][8] = {
        {"VAC1_OVP", "VAC2_OVP", "CONV_OCP", "IBAT_OCP", "IBUS_OCP", "VBAT_OVP", "VBUS_OVP", "IBAT_REG"},
        {nullptr, nullptr, "THERM_SHUT", nullptr, "OTG_UVP", "OTG_OVP", "VSYS_OVP", "VSYS_SHORT"},
    };
    for(int reg = 0; reg < 2; reg++) {
        for(int bit = 0; bit < 8; bit++) {
            // With faults[0] at 0x21, bits 0 and 5 are set and the text becomes "VAC1_OVP
            // VBAT_OVP"; the space goes in only before the second and later names.
            if((s.faults[reg] & (1 << bit)) && names[reg][bit]) faults += std::string(faults.empty() ? "" : " ") + names[reg][bit];
        }
    }
    // The temporary string built for the usb line lives until the whole snprintf call has ended,
    // so its c_str() stays valid there.
    int n = snprintf(
        text,
        sizeof(text),
        "lux: %.1f\n"
        "battery: %s %.1f %% %u mV %d mA %s\n"
        "usb: %s\n"
        "charger: %s, input limit %u mA, charge limit %u mA, charging %s, faults %s\n",
        light_sensor_chip().lux(),
        s.battery_present ? "present" : "absent",
        s.charge_percent,
        s.battery_voltage_mv,
        s.battery_current_ma,
        charge_state_name(s.charge_state),
        usb.plugged ? ("plugged " + usb.profile + ", " + std::to_string(usb.vbus_mv) + " mV, " +
                       std::to_string(usb.current_ma) + " mA, contract " + std::to_string(usb.contract_pdo) +
                       ", hard resets " + std::to_string(usb.hard_resets))
                            .c_str()
                    : "unplugged",
        s.present ? "present" : "absent",
        s.input_limit_ma,
        s.charge_limit_ma,
        s.charge_enabled ? "enabled" : "disabled",
        faults.empty() ? "none" : faults.c_str());
    // snprintf returns the length it wanted, which can exceed the buffer; the cap of 1023 keeps to
    // what was written, and a negative result gives empty text.
    return std::string(text, n > 0 ? static_cast<size_t>(std::min<int>(n, sizeof(text) - 1)) : 0);
}

} // namespace

void add_board_commands() {
    add_command("light", "light LUX | light ramp FROM TO MS | light raw DATA0 DATA1 | light fail on|off", light_command);
    add_command("battery",
                "battery PERCENT | battery insert|remove | battery load MA | battery capacity MAH | battery speed FACTOR",
                battery_command);
    add_command("usb", "usb plug [" + usb_source_profile_names() + "] | usb unplug", usb_power_command);
    add_command("charger", "charger fault NAME on|off | charger clear | charger absent|present", charger_command);
    // Sections print in name order, and the leading digit puts this one ahead of names that begin
    // with a letter.
    add_status_section("0 board", board_status);
    // Answers with all registered sections, not only the board's own.
    add_command("status", "status", [](const std::vector<std::string>& args) {
        if(!args.empty()) return Reply::error("usage: status");
        return Reply::success(status_text());
    });
}

void remove_board_commands() {
    // This list must match the names in add_board_commands; a name left out here would stay
    // callable.
    for(const char* name : {"light", "battery", "usb", "charger", "status"}) remove_command(name);
    remove_status_section("0 board");
}

} // namespace sim::ctl
