/* Built-in commands of the firmware and their registration on the main
 * registry. */
#include "cli_commands.h"

#include "cli_args.h"
#include "cli_device_commands.h"

#include <applications.h>
#include <cli_intercom.h>
#include <kivo.h>
#include <kivo_hal.h>
#include <kivo_hal_info.h>
#include <datetime.h>
#include <storage/storage.h>

#include <atomic>

#include <ctype.h>
#include <string.h>

#define TAG "CliCommands"

namespace {

// Used both as the sleep step of `top` and as the receive timeout of `log`, so it bounds how long
// each of them waits before it looks for Ctrl+C again.
constexpr uint32_t cli_poll_ms = 100;
// Stack size for the commands registered by name in this unit, also handed to
// `cli_device_commands_init`. Rows of `ORVAN_CLI_COMMANDS` bring their own `stack_size` instead.
constexpr size_t cli_builtin_stack = 4096;
constexpr char cli_etx = 0x03;

// Registered by services from their own threads while commands read them.
std::atomic<const CliFactoryResetOps*> g_factory_reset_ops{nullptr};
// Null until a service registers its table. Meanwhile reading the zone yields
// `CLI_DEFAULT_TIMEZONE` and setting one reports a saving error.
std::atomic<const CliTimeSettingsOps*> g_time_settings_ops{nullptr};

/* ---- device_info ---- */

void cli_device_info_pair(const char* const* parts, size_t count, const char* value, bool last, void* context) {
    (void)last;
    // `context` is one string lent by `cli_command_device_info` for the whole enumeration. It is
    // emptied on entry, so each pair builds its key from scratch without a new allocation.
    KivoString* key = static_cast<KivoString*>(context);
    kivo_string_reset(key);
    for(size_t i = 0; i < count; i++) {
        // The separator goes before every part but the first: the parts "a", "b", "c" give the key
        // "a_b_c", with no underscore at either end.
        if(i) kivo_string_push_back(key, '_');
        kivo_string_cat_str(key, parts[i]);
    }
    kivo_printf("%-30s: %s\r\n", kivo_string_get_cstr(key), value);
}

// Prints the product name, then the pairs of the HAL through `cli_device_info_pair`, then the
// co-processor's own answer, and last a status line telling whether that answer came. The layout
// "%-30s: %s" is shared by the lines printed here, so change it in all the places together.
void cli_command_device_info(PipeSide* pipe, KivoString* args, void* context) {
    (void)args;
    (void)context;
    kivo_printf("%-30s: %s\r\n", "name", KIVO_HAL_INFO_PRODUCT_NAME);
    KivoString* key = kivo_string_alloc();
    kivo_hal_info_get(cli_device_info_pair, key);
    kivo_string_free(key);
    // The co-processor's answer goes straight into the pipe: ours first.
    kivo_fflush_stdout();
    bool ok = cli_command_sl_cli_send_command_get_response(pipe, "device_info");
    kivo_printf("%-30s: %s\r\n", "sl_intercom_status", ok ? "ok" : "error");
}

/* ---- sysctl ---- */

void cli_sysctl_usage(void) {
    kivo_printf("Usage:\r\n");
    kivo_printf("sysctl <cmd>\r\n");
    kivo_printf("Cmd list:\r\n");
    kivo_printf("\tdebug - enables or disables debug mode\r\n");
    // The backup command is listed under the same flag that `cli_command_sysctl` demands before
    // running it. Without debug mode, typing it ends in this usage text, which does not mention
    // it.
    if(kivo_hal_nvm_is_flag_set(KivoHalNvmFlagDebug)) {
        kivo_printf("\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
    }
}

/* "1" or "0" as the next word; false (nothing consumed) for anything else. */
bool cli_read_switch(KivoString* args, bool* value) {
    // The whole remaining text is compared, not just its first word, so "1 x" is refused. On
    // refusal `args` stays as it was, which lets callers quote it in their usage message.
    if(kivo_string_equal_str(args, "1")) {
        *value = true;
    } else if(kivo_string_equal_str(args, "0")) {
        *value = false;
    } else {
        return false;
    }
    kivo_string_reset(args);
    return true;
}

// Needs the registry as `context`, which `cli_commands_init` passes, because switching debug mode
// adds or removes commands at run time. The first word picks the setting and the rest must be
// exactly "1" or "0"; an empty line or an unknown setting prints the usage.
void cli_command_sysctl(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    auto* registry = static_cast<CliRegistry*>(context);
    KivoString* cmd = kivo_string_alloc();
    bool value = false;
    if(!args_read_string_and_trim(args, cmd)) {
        cli_sysctl_usage();
    } else if(kivo_string_equal_str(cmd, "debug")) {
        if(cli_read_switch(args, &value)) {
            kivo_hal_nvm_set_flag(KivoHalNvmFlagDebug, value);
            kivo_printf(value ? "Debug enabled." : "Debug disabled.");
        } else {
            cli_print_usage("sysctl debug", "<1|0>", kivo_string_get_cstr(args));
        }
        // Must follow the flag write, since `cli_commands_update_debug` reads the stored flag
        // rather than `value`. After a rejected argument the flag is unchanged, and the call
        // leaves the same commands registered.
        cli_commands_update_debug(registry);
    } else if(kivo_string_equal_str(cmd, "storage_bkp_unlock") && kivo_hal_nvm_is_flag_set(KivoHalNvmFlagDebug)) {
        if(cli_read_switch(args, &value)) {
            auto* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
            // The sense is inverted: the argument means "unlock", the storage call takes
            // "read-only". So "sysctl storage_bkp_unlock 1" passes false and makes the backup
            // writable.
            storage_backup_set_readonly(storage, !value);
            kivo_record_close(RECORD_STORAGE);
            kivo_printf(value ? "Backup storage unlocked." : "Backup storage locked.");
        } else {
            cli_print_usage("sysctl storage_bkp_unlock", "<1|0>", kivo_string_get_cstr(args));
        }
    } else {
        cli_sysctl_usage();
    }
    kivo_string_free(cmd);
}

/* ---- free, free_blocks, uptime, echo ---- */

void cli_print_uptime_parts(uint32_t ticks, unsigned long* days, unsigned long* hours, unsigned long* minutes, unsigned long* seconds) {
    // Counts on 1000 ticks a second. For example 93784000 ticks are 93784 s, which split into 1
    // day, 2 hours, 3 minutes and 4 seconds. As `ticks` has 32 bits, the days reach 49 at most.
    unsigned long total = ticks / 1000UL;
    *days = total / 86400UL;
    *hours = (total / 3600UL) % 24UL;
    *minutes = (total / 60UL) % 60UL;
    *seconds = total % 60UL;
}

/* ---- top ---- */

bool cli_top_print(KivoThreadList* list) {
    // On failure nothing is printed. `cli_command_top` ignores the result and simply tries again
    // in its next round.
    if(!kivo_thread_enumerate(list)) return false;
    unsigned long total = kivo_get_tick() / 1000UL;
    // Hours are not reduced to a day here, so 26 hours show as "26h", unlike in `uptime`. The
    // "\033[0K" ending the line erases what a longer earlier line left to its right, because `top`
    // redraws over the old text instead of clearing the screen.
    kivo_printf(
        "Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n",
        kivo_thread_list_size(list),
        static_cast<double>(kivo_thread_list_get_isr_time(list)),
        total / 3600UL,
        (total / 60UL) % 60UL,
        total % 60UL);
    kivo_printf(
        "Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n",
        memmgr_get_total_heap(),
        memmgr_get_free_heap(),
        memmgr_get_minimum_free_heap(),
        memmgr_heap_get_max_free_block());
    kivo_printf(
        "%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n",
        "AppID",
        "Name",
        "State",
        "Prio",
        "Stack start",
        "Stack",
        "Stack Min",
        "Heap",
        "%CPU");
    for(size_t i = 0; i < kivo_thread_list_size(list); i++) {
        const KivoThreadListItem* item = kivo_thread_list_get_at(list, i);
        // The three strings may be null and print as empty columns. The casts match the arguments
        // to the format's "%d", "%lx" and "%lu"; changing a column means changing both, and the
        // heading above as well.
        kivo_printf(
            "%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n",
            item->app_id ? item->app_id : "",
            item->name ? item->name : "",
            item->state ? item->state : "",
            static_cast<int>(item->priority),
            static_cast<unsigned long>(item->stack_address),
            static_cast<unsigned long>(item->stack_size),
            static_cast<unsigned long>(item->stack_min_free),
            item->heap,
            static_cast<double>(item->cpu));
    }
    // Erases from the cursor to the end of the screen. When the list shrinks from 20 threads to
    // 18, this removes the two stale rows below the new table.
    kivo_printf("\033[0J");
    return true;
}

/* ---- log ---- */

constexpr size_t cli_log_buffer_size = 2048;

const char* const cli_log_levels_help[] = {
    "<log> — start logging using the current level from the system settings",
    "<log error> — only critical errors and other important messages",
    "<log warn> — non-critical errors and warnings including <log error>",
    "<log info> — non-critical information including <log warn>",
    "<log default> — the default system log level (equivalent to <log info>)",
    "<log debug> — debug information including <log info> (may impact system performance)",
    "<log trace> — system traces including <log debug> (may impact system performance)",
};

/* Log bytes travel through a buffer of our own, so that the threads that
 * log never wait for a slow client: what does not fit is dropped and
 * counted. Logging threads are serialised by the logger. */
struct CliLogSink {
    KivoStreamBuffer* buffer;
    // Only ever grows, written by the logging side. The reader keeps its own `reported` copy and
    // prints the difference, so it has no need to reset the counter and race with the writer.
    volatile size_t dropped;
};

void cli_log_sink_callback(const uint8_t* data, size_t size, void* context) {
    auto* sink = static_cast<CliLogSink*>(context);
    // The zero timeout makes the send return at once with however many bytes fitted. With 100
    // bytes to send and room for 60, 60 are queued and 40 are added to `dropped`.
    size_t sent = kivo_stream_buffer_send(sink->buffer, data, size, 0);
    if(sent < size) sink->dropped = sink->dropped + (size - sent);
}

/* ---- y/n prompts ---- */

/* Reads keys until y/Y (true) or n/N (false). A broken pipe or Ctrl+C is a
 * "no"; `cancelled` tells whether the answer was typed or implied by ETX. */
bool cli_ask_yes_no(PipeSide* pipe, bool* broken) {
    *broken = false;
    // Other keys, line ends among them, are skipped without echo. The read blocks with no time
    // limit and goes to the pipe directly, so callers flush their prompt first; otherwise it could
    // still sit in the output buffer while the user is expected to answer.
    while(true) {
        char key = 0;
        // Anything but one received byte counts as a lost pipe. `broken` then tells the caller not
        // to bother printing "Cancelled"; a typed "n" or Ctrl+C leaves it false.
        if(pipe_receive(pipe, &key, 1) != 1) {
            *broken = true;
            return false;
        }
        if(key == 'y' || key == 'Y') return true;
        if(key == 'n' || key == 'N' || key == cli_etx) return false;
    }
}

/* ---- gpio ---- */

struct CliGpioPin {
    const char* name;
    const KivoHalGpio* gpio;
};

// Both the name lookup and the usage text walk this table, so a new row is enough to make another
// pin available. Names are matched exactly, including case.
const CliGpioPin cli_gpio_pins[] = {
    {"en_back_disp", &gpio_en_back_disp},
    {"en_front_disp", &gpio_en_front_disp},
    {"en_audio", &gpio_audio_en},
};

void cli_gpio_usage(void) {
    kivo_printf("Usage:\r\n");
    kivo_printf("gpio <pin_name> <0|1>\t - Set gpio value\r\n");
    kivo_printf("Pins: ");
    for(size_t i = 0; i < KIVO_COUNT_OF(cli_gpio_pins); i++) {
        kivo_printf("%s%s", i ? ", " : "", cli_gpio_pins[i].name);
    }
    kivo_printf("\r\n");
}

void cli_command_gpio(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)context;
    KivoString* name = kivo_string_alloc();
    const CliGpioPin* pin = nullptr;
    bool value = false;
    if(args_read_string_and_trim(args, name)) {
        for(const auto& candidate : cli_gpio_pins) {
            if(kivo_string_equal_str(name, candidate.name)) pin = &candidate;
        }
    }
    // The value is read only once a pin is found, and no pin is touched until both are valid. An
    // unknown name, a missing value or something like "2" all end in the usage text.
    if(pin && cli_read_switch(args, &value)) {
        // Turns the pin into a push-pull output, and nothing here restores its former mode: it
        // stays driven at the chosen level after the command returns.
        kivo_hal_gpio_init(pin->gpio, KivoHalGpioModeOutputPushPull, KivoHalGpioPullNo);
        kivo_hal_gpio_write(pin->gpio, value);
        kivo_printf("Pin %s => %u\r\n", pin->name, value ? 1U : 0U);
    } else {
        cli_gpio_usage();
    }
    kivo_string_free(name);
}

/* ---- factory_reset ---- */

void cli_factory_reset_usage(void) {
    kivo_printf("Usage: factory_reset [options]\r\n");
    kivo_printf("Options:\r\n");
    kivo_printf("  -s, --shipping-mode    Enter shipping mode after performing reset\r\n");
    kivo_printf("  -h, --help             Show this help message\r\n");
}

// Works in three stages: read the options, ask the registered operations for permission, then
// confirm with the user. Once `begin` has succeeded, every path runs through `end`; the returns
// before that point must not call it.
void cli_command_factory_reset(PipeSide* pipe, KivoString* args, void* context) {
    (void)context;
    KivoString* word = kivo_string_alloc();
    bool shipping = false;
    bool usage = false;
    // Options may come in any order and may repeat. Help or an unknown word stops the reading and
    // overrides "-s", so "-s -h" resets nothing.
    while(!usage && args_read_string_and_trim(args, word)) {
        if(kivo_string_equal_str(word, "-s") || kivo_string_equal_str(word, "--shipping-mode")) {
            shipping = true;
        } else if(kivo_string_equal_str(word, "-h") || kivo_string_equal_str(word, "--help")) {
            usage = true;
        } else {
            kivo_printf("Unknown argument: %s\r\n", kivo_string_get_cstr(word));
            usage = true;
        }
    }
    kivo_string_free(word);
    if(usage) {
        cli_factory_reset_usage();
        return;
    }

    // Loaded once, so that `begin`, `perform` and `end` go to the same table even if another one
    // is registered while the user is being asked.
    const CliFactoryResetOps* ops = g_factory_reset_ops.load();
    // The preset text is the reason shown when no operations are registered; otherwise `begin`
    // gets the string to fill with its own reason.
    KivoString* status = kivo_string_alloc_set_str("updater not available");
    if(!ops || !ops->begin(status, ops->context)) {
        kivo_printf("Factory reset is not allowed: %s\r\n", kivo_string_get_cstr(status));
        kivo_string_free(status);
        return;
    }
    kivo_string_free(status);
    kivo_printf("Warning! This will wipe all the data from the device! Are you sure? y/n");
    kivo_fflush_stdout();
    bool broken = false;
    if(cli_ask_yes_no(pipe, &broken)) {
        kivo_printf("\r\n");
        // Flushed before `perform`, so the output is out whatever the reset does to this thread.
        kivo_fflush_stdout();
        ops->perform(shipping, ops->context);
    } else if(!broken) {
        kivo_printf("\r\nCancelled");
    }
    ops->end(ops->context);
}

/* ---- otp ---- */

constexpr uint16_t cli_otp_magic = 0x3713;
// The header bytes that `cli_otp_program` checks: two of magic, then the block index, then the
// version.
constexpr size_t cli_otp_header_size = 4;

void cli_otp_usage(void) {
    kivo_printf("Usage:\r\n");
    kivo_printf("otp <cmd>\r\n");
    kivo_printf("Cmd list:\r\n");
    kivo_printf("\tdump - dump OTP content\r\n");
    kivo_printf("\tprogram - program OTP\r\n");
}

/* "OTP1" to "OTP4" in any case: the block number 1 to 4, else 0. */
uint8_t cli_otp_block(const KivoString* word) {
    // The exact length makes the accesses to `text[0]` to `text[3]` below valid, and rejects names
    // such as "OTP12".
    if(kivo_string_size(word) != 4) return 0;
    const char* text = kivo_string_get_cstr(word);
    if(toupper(static_cast<unsigned char>(text[0])) != 'O' || toupper(static_cast<unsigned char>(text[1])) != 'T' ||
       toupper(static_cast<unsigned char>(text[2])) != 'P') {
        return 0;
    }
    // A character below '0' wraps to a large number in the unsigned byte, so the one range check
    // refuses it like a letter. "OTP3" gives 3, while "OTP0" gives 0, which callers take as "no
    // such block".
    uint8_t block = static_cast<uint8_t>(text[3] - '0');
    return block >= 1 && block <= KIVO_HAL_OTP_BLOCK_COUNT ? block : 0;
}

int cli_hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Hex text to bytes; false for odd length, a non-hex digit or too much. */
bool cli_hex_decode(const KivoString* text, uint8_t* out, size_t capacity, size_t* size) {
    size_t length = kivo_string_size(text);
    // Checked before anything is written, so `out` cannot be overrun. Empty text passes with size
    // 0; `cli_otp_program` rejects that by its header check.
    if(length % 2 || length / 2 > capacity) return false;
    for(size_t i = 0; i < length; i += 2) {
        int high = cli_hex_value(kivo_string_get_char(text, i));
        int low = cli_hex_value(kivo_string_get_char(text, i + 1));
        // A bad digit may turn up after some bytes are already in `out`, but `*size` is set on
        // success alone. Spaces inside the text are refused as well, having no hex value.
        if(high < 0 || low < 0) return false;
        // The first digit is the high half: "3f" gives 3 << 4 | 15, that is 63.
        out[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    *size = length / 2;
    return true;
}

// Everything about the data is verified before the user is asked, as programming cannot be undone:
// hex form and length, header length, magic, and the block index. For block 2, "13370201" passes:
// magic 0x3713, index 2, version 1.
void cli_otp_program(PipeSide* pipe, uint8_t block, const KivoString* hex) {
    uint8_t data[KIVO_HAL_OTP_BLOCK_SIZE];
    size_t size = 0;
    if(!cli_hex_decode(hex, data, sizeof(data), &size)) {
        kivo_printf("Error: Data must be 4 to %u bytes of hexadecimal digits\r\n", KIVO_HAL_OTP_BLOCK_SIZE);
        return;
    }
    if(size < cli_otp_header_size) {
        kivo_printf("Error: Data too short for OTP header (min %zu bytes)\r\n", cli_otp_header_size);
        return;
    }
    // The magic is stored low byte first, so the text has to begin with "1337" to yield 0x3713.
    uint16_t magic = static_cast<uint16_t>(data[0] | data[1] << 8);
    if(magic != cli_otp_magic) {
        kivo_printf("Error: Invalid magic value 0x%04X, expected 0x%04X\r\n", magic, cli_otp_magic);
        return;
    }
    // The block number appears twice, in the command and in the data, and both must agree. This
    // keeps data prepared for one block from being burnt into another by a mistyped name.
    if(data[2] != block) {
        kivo_printf("Error: OTP index mismatch - data contains index %d, but writing to OTP%d\r\n", data[2], block);
        return;
    }
    kivo_printf("OTP header validated: magic=0x%04X, index=%d, version=%d\r\n", magic, data[2], data[3]);
    kivo_printf("Warning! This operation is irreversible! Are you sure? y/n");
    kivo_fflush_stdout();
    bool broken = false;
    if(cli_ask_yes_no(pipe, &broken)) {
        kivo_printf("\r\nProgramming OTP...\r\n");
        // Passes just the `size` decoded bytes, which may be fewer than a whole block; the rest of
        // `data` is uninitialised and must not be used.
        kivo_printf(kivo_hal_otp_program(block, data, size) ? "Done\r\n" : "Programming error\r\n");
    } else if(!broken) {
        kivo_printf("\r\nCancelled.");
    }
}

// After the subcommand and block name are taken off, what is left in `args` is the hex data for
// `program`. The two strings are freed at the single exit, so new branches should not return
// early.
void cli_command_otp(PipeSide* pipe, KivoString* args, void* context) {
    (void)context;
    KivoString* cmd = kivo_string_alloc();
    KivoString* name = kivo_string_alloc();
    bool has_cmd = args_read_string_and_trim(args, cmd);
    if(has_cmd && kivo_string_equal_str(cmd, "dump")) {
        uint8_t block = args_read_string_and_trim(args, name) ? cli_otp_block(name) : 0;
        uint8_t data[KIVO_HAL_OTP_BLOCK_SIZE];
        // Block 0 skips the read. A wrong name and a failed read both answer with the usage line,
        // so that line alone does not tell which of them happened.
        if(block && kivo_hal_otp_read(block, data)) {
            for(uint8_t byte : data) kivo_printf("%02x", byte);
            kivo_printf("\r\n");
        } else {
            kivo_printf("otp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
        }
    } else if(has_cmd && kivo_string_equal_str(cmd, "program")) {
        uint8_t block = args_read_string_and_trim(args, name) ? cli_otp_block(name) : 0;
        if(block && !kivo_string_empty(args)) {
            cli_otp_program(pipe, block, args);
        } else {
            kivo_printf("otp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n");
        }
    } else {
        cli_otp_usage();
    }
    kivo_string_free(name);
    kivo_string_free(cmd);
}

/* ---- date, timezone ---- */

void cli_get_timezone(KivoString* name) {
    const CliTimeSettingsOps* ops = g_time_settings_ops.load();
    if(ops) {
        ops->get_timezone(name, ops->context);
    } else {
        kivo_string_set_str(name, CLI_DEFAULT_TIMEZONE);
    }
}

/* The local time of the configured zone at `utc_ms`, as ISO 8601 text. */
bool cli_format_local_time(uint64_t utc_ms, char* buffer, size_t size) {
    // The name is needed just for the lookup and is freed before formatting. If the configured
    // zone is unknown the default one is used, and if that is missing too the function returns
    // false instead of printing a wrong time.
    KivoString* name = kivo_string_alloc();
    cli_get_timezone(name);
    const UtzZone* zone = utz_zone_find(kivo_string_get_cstr(name));
    if(!zone) zone = utz_zone_find(CLI_DEFAULT_TIMEZONE);
    kivo_string_free(name);
    DateTime local;
    utz_offset_t offset;
    return zone && datetime_get_local_time(zone, utc_ms, &local, &offset) &&
           datetime_format_timestamp(buffer, size, &local, offset) > 0;
}

// Without an argument it prints the current local time; with one it parses an ISO 8601 timestamp
// and sets the clock. A time that cannot be formatted prints nothing.
void cli_command_date(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)context;
    char text[DATETIME_TIMESTAMP_TEXT_SIZE];
    if(kivo_string_empty(args)) {
        if(cli_format_local_time(kivo_hal_rtc_get_timestamp_ms(), text, sizeof(text))) kivo_printf("%s", text);
        return;
    }
    uint32_t timestamp = 0;
    if(!datetime_parse_timestamp(kivo_string_get_cstr(args), &timestamp)) {
        kivo_printf("Invalid datetime format, use ISO 8601 timestamp");
        return;
    }
    // The clock takes milliseconds and the parser gives 32-bit seconds. The cast has to come
    // before the multiplication: 1700000000 * 1000 does not fit in 32 bits.
    kivo_hal_rtc_set_timestamp_ms(static_cast<uint64_t>(timestamp) * 1000U);
    if(cli_format_local_time(static_cast<uint64_t>(timestamp) * 1000U, text, sizeof(text))) {
        kivo_printf("New datetime is: %s", text);
    }
}

// Without an argument it prints the zone in use, fallback included. A new name must be found in
// the zone table before it reaches the settings; otherwise the known names are listed and nothing
// changes.
void cli_command_timezone(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)context;
    if(kivo_string_empty(args)) {
        KivoString* name = kivo_string_alloc();
        cli_get_timezone(name);
        kivo_printf("%s", kivo_string_get_cstr(name));
        kivo_string_free(name);
        return;
    }
    const UtzZone* zone = utz_zone_find(kivo_string_get_cstr(args));
    if(!zone) {
        kivo_printf("Invalid timezone. Possible values:\r\n");
        for(size_t i = 0; i < utz_zones_count; i++) kivo_printf("%s\r\n", utz_zones[i].name);
        return;
    }
    const CliTimeSettingsOps* ops = g_time_settings_ops.load();
    // Stores the name as the zone table has it, not the typed text. Having no registered
    // operations is reported the same way as a failed save.
    if(ops && ops->set_timezone(zone->name, ops->context)) {
        kivo_printf("Timezone set OK, new timezone: %s", zone->name);
    } else {
        kivo_printf("Error saving timezone");
    }
}

void cli_command_sl_cli(PipeSide* pipe, KivoString* args, void* context) {
    (void)args;
    (void)context;
    if(!kivo_record_exists(RECORD_CLI_INTERCOM)) {
        kivo_printf("The co-processor's command line is not available\r\n");
        return;
    }
    // The record stays open until `cli_intercom_join` returns, as the session uses the bridge all
    // that time. Only a successful spawn is joined; the other results just print a reason.
    auto* bridge = static_cast<CliIntercom*>(kivo_record_open(RECORD_CLI_INTERCOM));
    CliIntercomSpawnStatus status = cli_intercom_spawn(bridge, pipe);
    if(status == CliIntercomSpawnStatusOk) {
        cli_intercom_join(bridge);
    } else if(status == CliIntercomSpawnStatusChannelTaken) {
        kivo_printf("The co-processor's command line is in use by another session\r\n");
    } else {
        kivo_printf("The co-processor did not answer\r\n");
    }
    kivo_record_close(RECORD_CLI_INTERCOM);
}

} // namespace

extern "C" {

void cli_commands_get_timezone(KivoString* name) {
    cli_get_timezone(name);
}

void cli_command_echo(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)context;
    kivo_printf("%s\r\n", kivo_string_get_cstr(args));
}

void cli_command_free(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    kivo_printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    kivo_printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    kivo_printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    kivo_printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    kivo_printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    kivo_printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}

void cli_command_uptime(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    unsigned long days, hours, minutes, seconds;
    cli_print_uptime_parts(kivo_get_tick(), &days, &hours, &minutes, &seconds);
    kivo_printf("Uptime: %02lud %02luh %02lum %02lus", days, hours, minutes, seconds);
}

// Redraws the thread table until Ctrl+C or a lost pipe. The argument is the interval in
// milliseconds, 1000 by default; 0 prints the table once without moving the cursor, and a negative
// number is refused.
void cli_command_top(PipeSide* pipe, KivoString* args, void* context) {
    (void)context;
    int interval = 1000;
    if(!kivo_string_empty(args) && (!args_read_int_and_trim(args, &interval) || interval < 0)) {
        cli_print_usage("top", "[interval in ms]", kivo_string_get_cstr(args));
        return;
    }
    KivoThreadList* list = kivo_thread_list_alloc();
    do {
        // Moves to the top left corner without clearing, which avoids flicker; `cli_top_print`
        // erases the leftovers itself.
        if(interval > 0) kivo_printf("\033[1;1H");
        cli_top_print(list);
        kivo_fflush_stdout();
        if(interval == 0) break;
        // Waits the interval in short steps so that Ctrl+C is prompt.
        bool stop = false;
        for(uint32_t waited = 0; !stop && waited < static_cast<uint32_t>(interval); waited += cli_poll_ms) {
            stop = cli_is_pipe_broken_or_is_etx_next_char(pipe);
            // The last step is cut to what remains, so an interval of 250 ms sleeps 100, 100 and
            // 50.
            if(!stop) kivo_delay_ms(KIVO_MIN(cli_poll_ms, static_cast<uint32_t>(interval) - waited));
        }
        if(stop) break;
    } while(true);
    kivo_thread_list_free(list);
}

// Optionally changes the log level, then copies log output to the pipe until Ctrl+C or a lost
// pipe. Bytes go from the logging threads through `cli_log_sink_callback` into the stream buffer,
// and from there this thread sends them on.
void cli_command_log(PipeSide* pipe, KivoString* args, void* context) {
    (void)context;
    KivoLogLevel previous = kivo_log_get_level();
    bool changed = false;
    if(!kivo_string_empty(args)) {
        KivoLogLevel level;
        // Any text that is not a level name prints the list of levels. Returning here is fine
        // because no buffer or handler exists yet and the level is untouched.
        if(!kivo_log_level_from_string(kivo_string_get_cstr(args), &level)) {
            for(const char* line : cli_log_levels_help) kivo_printf("%s\r\n", line);
            return;
        }
        kivo_log_set_level(level);
        // Remembered so that on exit the level is put back only if this command altered it. A
        // plain `log` thus leaves alone a level that someone else sets while it runs.
        changed = level != previous;
    }
    const char* level_name = "";
    kivo_log_level_to_string(kivo_log_get_level(), &level_name);
    kivo_printf("Current log level: %s\r\n", level_name);
    kivo_fflush_stdout();
    // Listening before the prompt: whatever is logged after it shows.
    CliLogSink sink = {kivo_stream_buffer_alloc(cli_log_buffer_size, 1), 0};
    KivoLogHandler handler = {cli_log_sink_callback, &sink};
    kivo_log_add_handler(handler);
    kivo_printf("Use <log ?> to list available log levels\r\n");
    kivo_printf("Press CTRL+C to stop...\r\n");
    kivo_fflush_stdout();
    size_t reported = 0;
    uint8_t chunk[256];
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        // Returns early when data arrives, else after 100 ms with 0 bytes. This wait paces the
        // loop, so Ctrl+C is noticed even when nothing is logged.
        size_t got = kivo_stream_buffer_receive(sink.buffer, chunk, sizeof(chunk), cli_poll_ms);
        size_t dropped = sink.dropped;
        if(dropped != reported) {
            kivo_printf("\r\n[%zu log bytes dropped]\r\n", dropped - reported);
            // The notice goes through buffered standard output while log bytes are sent to the
            // pipe directly, so it must be flushed to appear ahead of the next chunk.
            kivo_fflush_stdout();
            reported = dropped;
        }
        if(got) pipe_send(pipe, chunk, got);
    }
    // Must come before the buffer is freed, and before this function returns: the callback writes
    // to the buffer through `sink`, which lives on this stack.
    kivo_log_remove_handler(handler);
    kivo_stream_buffer_free(sink.buffer);
    if(changed) kivo_log_set_level(previous);
}

void cli_commands_set_time_settings_ops(const CliTimeSettingsOps* ops) {
    // Keeps the pointer, not a copy, so the table must stay valid while commands may use it. Null
    // brings back the behaviour without a settings service.
    g_time_settings_ops.store(ops);
}

void cli_commands_set_factory_reset_ops(const CliFactoryResetOps* ops) {
    g_factory_reset_ops.store(ops);
}

// Makes the registered commands match the stored debug flag. It can be called repeatedly in either
// state, since adding replaces a command of the same name and deleting an absent one is no error.
void cli_commands_update_debug(CliRegistry* registry) {
    if(kivo_hal_nvm_is_flag_set(KivoHalNvmFlagDebug)) {
        cli_registry_add_command_ex(
            registry, "gpio", CliCommandFlagParallelSafe, cli_command_gpio, nullptr, cli_builtin_stack);
        cli_registry_add_command_ex(
            registry,
            "factory_reset",
            CliCommandFlagParallelSafe,
            cli_command_factory_reset,
            nullptr,
            cli_builtin_stack);
        cli_registry_add_command_ex(
            registry, "otp", CliCommandFlagParallelSafe, cli_command_otp, nullptr, cli_builtin_stack);
    } else {
        cli_registry_delete_command(registry, "gpio");
        cli_registry_delete_command(registry, "factory_reset");
        cli_registry_delete_command(registry, "otp");
    }
}

// Registers in order the built-ins, the device commands, the application table and the debug
// commands. As a later command replaces an earlier one of the same name, this order decides which
// wins.
void cli_commands_init(CliRegistry* registry) {
    struct Builtin {
        const char* name;
        CliCommandExecuteCallback callback;
    };
    const Builtin builtins[] = {
        {"device_info", cli_command_device_info},
        {"sysctl", cli_command_sysctl},
        {"sl_cli", cli_command_sl_cli},
        {"date", cli_command_date},
        {"timezone", cli_command_timezone},
    };
    for(const auto& builtin : builtins) {
        // Each built-in gets the registry as its context, though just `sysctl` uses it. Table rows
        // below get null.
        cli_registry_add_command_ex(
            registry, builtin.name, CliCommandFlagParallelSafe, builtin.callback, registry, cli_builtin_stack);
    }
    cli_device_commands_init(registry, cli_builtin_stack);
    for(size_t i = 0; i < ORVAN_CLI_COMMANDS_COUNT; i++) {
        const OrvanInternalCommandApplication* row = &ORVAN_CLI_COMMANDS[i];
        cli_registry_add_command_ex(
            registry,
            row->name,
            static_cast<uint8_t>(row->flags),
            row->callback,
            nullptr,
            row->stack_size);
    }
    cli_commands_update_debug(registry);
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    // The record is created after the commands are registered, so whoever opens it finds the
    // registry already filled. The registry is not freed here and lives on behind the record.
    kivo_record_create(RECORD_CLI, registry);
}

} // extern "C"
