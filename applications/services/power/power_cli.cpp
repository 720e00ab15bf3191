/* The "power" command: battery, charger and USB power delivery. */
#include "power_i.h"

#include <bq25798.h>
#include <cli_args.h>
#include <pipe.h>
#include <toolbox/strint.h>

namespace {

// Also bounds how long a Ctrl+C can go unnoticed during the shutdown wait, since the pipe is
// checked once per round.
constexpr uint32_t power_cli_off_retry_ms = 1000;

void power_cli_print_usage(void) {
    kivo_printf("Usage:\r\n");
    kivo_printf("power <cmd> <args>\r\n");
    kivo_printf("Cmd list:\r\n");
    kivo_printf("\toff\t - shutdown power\r\n");
    kivo_printf("\treboot <sw|hw|u5|917>\t - reboot\r\n");
    kivo_printf("\tboot <u5|917>\t - reboot to DFU bootloader\r\n");
    kivo_printf("\tinfo\t - battery and charger info\r\n");
    kivo_printf("\tch <1|0>\t - charge on/off\r\n");
    kivo_printf("\tch_current <ma>\t - charge current limit\r\n");
    kivo_printf("\tpd_info\t - USB PD info\r\n");
    kivo_printf("\tpd_set <mv>\t - Request USB PD profile\r\n");
}

// Takes the one remaining argument as a decimal number. Whatever is left in args after the word is
// removed makes it fail, so "1 0" is refused, and the check on end refuses trailing characters
// such as "12ab". A number above max has already been stored when false is returned, so callers
// may use value only after true.
bool power_cli_read_number(KivoString* args, KivoString* word, uint32_t max, uint32_t* value) {
    if(!args_read_string_and_trim(args, word) || !kivo_string_empty(args)) return false;
    char* end = nullptr;
    const char* text = kivo_string_get_cstr(word);
    return strint_to_uint32(text, &end, value, 10) == StrintParseNoError && end && *end == '\0' && *value <= max;
}

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments of each call against its format string.
void power_cli_line(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The value is formatted into a temporary string first, so that one final printf can pad the key
// to 30 columns and line up the colons. A longer key is not cut; it only pushes its colon to the
// right.
void power_cli_line(const char* key, const char* format, ...) {
    KivoString* value = kivo_string_alloc();
    va_list args;
    va_start(args, format);
    kivo_string_vprintf(value, format, args);
    va_end(args);
    kivo_printf("%-30s: %s\r\n", key, kivo_string_get_cstr(value));
    kivo_string_free(value);
}

void power_cli_info(Power* power) {
    PowerInfo info;
    power_get_info(power, &info);
    power_cli_line("is_charging", "%s", info.is_charging ? "true" : "false");
    power_cli_line("is_full_charged", "%s", info.is_full_charged ? "true" : "false");
    power_cli_line("charge_enabled", "%s", info.charge_enabled ? "true" : "false");
    power_cli_line("charge", "%u %%", info.charge);
    power_cli_line("current_battery", "%d mA", info.current_battery);
    power_cli_line("current_usb", "%u mA", info.current_usb);
    power_cli_line("voltage_battery", "%.0f mV", static_cast<double>(info.voltage_battery));
    power_cli_line("voltage_usb", "%.0f mV", static_cast<double>(info.voltage_usb));
    power_cli_line("temperature_charger", "%.1f C", static_cast<double>(info.temperature_charger));
    // The stored reading is a percentage of the regulation reference, so it has to be converted
    // before it can be printed as degrees.
    power_cli_line(
        "temperature_battery",
        "%.1f C",
        static_cast<double>(power_get_temperature_battery_celsius(info.temperature_battery)));
    power_cli_line("charge_ilim_usb", "%u mA", info.charge_ilim_usb);
    power_cli_line("charge_ilim_battery", "%u mA", info.charge_ilim_battery);
    // This and the battery state are asked for separately, after the info was fetched, so they can
    // reflect a slightly later moment than the values above.
    power_cli_line("usb_connected", "%s", power_is_usb_connected(power) ? "true" : "false");
    power_cli_line("battery_ready", "%s", power_is_battery_ready(power) ? "true" : "false");
    power_cli_line(
        "status",
        "%02X %02X %02X %02X %02X",
        info.debug.status[0],
        info.debug.status[1],
        info.debug.status[2],
        info.debug.status[3],
        info.debug.status[4]);
    KivoString* faults = kivo_string_alloc();
    uint8_t reg = 0;
    uint8_t bit = 0;
    const char* name;
    // Walks the driver's fault table until it returns a null name. Each entry supplies the index
    // into debug.fault and the bit to test: with reg 1 and bit 5, a fault[1] of 0x20 gives a
    // nonzero mask and the name is added.
    for(size_t i = 0; (name = bq25798_fault_name(i, &reg, &bit)) != nullptr; i++) {
        if(!(info.debug.fault[reg] & (1U << bit))) continue;
        if(!kivo_string_empty(faults)) kivo_string_cat_str(faults, " ");
        kivo_string_cat_str(faults, name);
    }
    power_cli_line("faults", "%s", kivo_string_empty(faults) ? "none" : kivo_string_get_cstr(faults));
    kivo_string_free(faults);
}

void power_cli_pd_info(Power* power) {
    PowerPdInfo info;
    power_get_pd_info(power, &info);
    power_cli_line("cc_line", "%u", info.cc_line);
    power_cli_line("voltage_set", "%u mV", info.voltage_set);
    power_cli_line("current_max", "%u mA", info.current_max);
    power_cli_line("passive_mode_current", "%u mA", info.passive_mode_current);
    power_cli_line("cap_number", "%u", info.cap_number);
    // The second bound keeps the loop inside the array even if the reported count exceeds its
    // size.
    for(uint8_t i = 0; i < info.cap_number && i < POWER_PD_CAP_MAX; i++) {
        const PowerPdCap* cap = &info.cap[i];
        // The brackets show the 1-based pdo_id, while the star compares the zero-based array index
        // with cap_id. With cap_id 1 and pdo_id 2 in that slot, the key reads "cap[2]*".
        KivoString* key = kivo_string_alloc_printf("cap[%u]%s", cap->pdo_id, i == info.cap_id ? "*" : "");
        if(cap->is_fixed) {
            power_cli_line(kivo_string_get_cstr(key), "FIX %u mV %u mA", cap->voltage_max, cap->current_max);
        } else {
            power_cli_line(
                kivo_string_get_cstr(key), "PPS %u-%u mV %u mA", cap->voltage_min, cap->voltage_max, cap->current_max);
        }
        kivo_string_free(key);
    }
}

// Repeating the request is harmless because power_off has no effect when it returns false. The
// caller keeps the power record open for the whole wait.
void power_cli_off(PipeSide* pipe, Power* power) {
    if(power_off(power)) return;
    kivo_printf("Disconnect USB for shutdown\r\n");
    // Pushes the prompt out before the wait, so it does not sit in the output buffer while the
    // user is expected to act on it.
    kivo_fflush_stdout();
    while(!power_off(power)) {
        // A closed session or Ctrl+C abandons the shutdown; the command still counts as handled,
        // so no usage text follows.
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return;
        kivo_delay_ms(power_cli_off_retry_ms);
    }
}

// The mode is settled completely before power_reboot is called, so an unknown or extra word never
// causes a restart. A missing word means "sw" for reboot, but is refused for boot, which has no
// default target.
bool power_cli_reboot(KivoString* args, KivoString* word, Power* power, bool dfu) {
    bool has_word = args_read_string_and_trim(args, word);
    if(!kivo_string_empty(args)) return false;
    PowerRebootMode mode;
    if(dfu) {
        if(!has_word) return false;
        if(kivo_string_equal_str(word, "u5"))
            mode = PowerRebootDfuU5;
        else if(kivo_string_equal_str(word, "917"))
            mode = PowerRebootDfu917;
        else
            return false;
    } else if(!has_word || kivo_string_equal_str(word, "sw")) {
        mode = PowerRebootNormal;
    } else if(kivo_string_equal_str(word, "hw")) {
        mode = PowerRebootHardware;
    } else if(kivo_string_equal_str(word, "u5")) {
        mode = PowerRebootNormalU5;
    } else if(kivo_string_equal_str(word, "917")) {
        mode = PowerRebootNormal917;
    } else {
        return false;
    }
    power_reboot(power, mode);
    return true;
}

/* False: print the usage. */
bool power_cli_run(PipeSide* pipe, KivoString* command, KivoString* args, KivoString* word, Power* power) {
    uint32_t value = 0;
    if(kivo_string_equal_str(command, "off")) {
        if(!kivo_string_empty(args)) return false;
        power_cli_off(pipe, power);
    } else if(kivo_string_equal_str(command, "reboot")) {
        return power_cli_reboot(args, word, power, false);
    } else if(kivo_string_equal_str(command, "boot")) {
        return power_cli_reboot(args, word, power, true);
    } else if(kivo_string_equal_str(command, "info")) {
        power_cli_info(power);
    } else if(kivo_string_equal_str(command, "ch")) {
        if(!power_cli_read_number(args, word, 1, &value)) return false;
        power_charge_enable(power, value == 1);
    } else if(kivo_string_equal_str(command, "ch_current")) {
        // The service refuses more than it allows as a programming error; a
        // typed value is checked here.
        if(!power_cli_read_number(args, word, UINT32_MAX, &value)) return false;
        // The number is read with the full 32-bit range so that a large one gets this message
        // instead of the usage text. The check must precede the narrowing cast: 70000 would
        // otherwise wrap to 4464.
        if(value > POWER_CHARGE_CURRENT_MAX) {
            kivo_printf("Charge current must be 0..%u mA\r\n", POWER_CHARGE_CURRENT_MAX);
            return true;
        }
        power_set_charge_current(power, static_cast<uint16_t>(value));
    } else if(kivo_string_equal_str(command, "pd_info")) {
        power_cli_pd_info(power);
    } else if(kivo_string_equal_str(command, "pd_set")) {
        // The 16-bit limit keeps the cast below lossless; 65536 is refused and prints the usage.
        if(!power_cli_read_number(args, word, UINT16_MAX, &value)) return false;
        power_set_pd_mode(power, static_cast<uint16_t>(value));
    } else {
        return false;
    }
    return true;
}

} // namespace

// The first word moves into command and the rest stays in args for the handler to consume. Both
// strings are freed on every path, and the record is closed before the usage is printed. With no
// command word the record is never opened and ok stays false, which leads to the usage.
void power_cli_command(PipeSide* pipe, KivoString* args, void* context) {
    (void)context;
    KivoString* command = kivo_string_alloc();
    KivoString* word = kivo_string_alloc();
    bool ok = false;
    kivo_string_trim(args, KIVO_STRING_TRIM_CHARS);
    if(args_read_string_and_trim(args, command)) {
        auto* power = static_cast<Power*>(kivo_record_open(RECORD_POWER));
        ok = power_cli_run(pipe, command, args, word, power);
        kivo_record_close(RECORD_POWER);
    }
    if(!ok) power_cli_print_usage();
    kivo_string_free(word);
    kivo_string_free(command);
}
