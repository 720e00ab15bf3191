/* The "matter" command: a shell of its own ("matter>: ") whose banner shows
 * the switch and which prints the service's events as they come. */
#include "matter_i.h"

#include <cli.h>
#include <cli_args.h>
#include <cli_shell.h>

#include <string.h>

namespace {

constexpr const char* matter_cli_red = "\033[31m";
constexpr const char* matter_cli_green = "\033[32m";
constexpr const char* matter_cli_colour_off = "\033[0m";
constexpr const char* matter_cli_reset_hint = "Done. Please do a manual hardware reset of both chips.";
// Events that can wait while the printer is busy writing; with eight queued, a further one is
// dropped by the callback.
constexpr uint32_t matter_cli_events_size = 8;
// Shares the `type` byte with the MatterEventType values 0 and 1, so it must stay outside that
// enum: an event type equal to it would end the printer.
constexpr uint8_t matter_cli_event_stop = 0xFF;

// Lives on the stack of matter_cli_command, and the commands, the printer and the service's
// callback all hold a pointer to it. Each of them must be finished before that function returns.
// In a one-off run only `matter` may be set; the other fields stay null.
struct MatterCliSession {
    Matter* matter; /* absent when the service does not run */
    CliShell* shell;
    KivoMessageQueue* events;
    KivoThread* printer;
    // Null when the service does not run, as there is no channel to subscribe to.
    KivoPubSubSubscription* subscription;
};

// Null means there is nothing to print: it covers MatterCommissioningStatusNeverStarted and values
// outside the enum. Callers must test for it before formatting.
const char* matter_cli_status_text(uint8_t status) {
    switch(status) {
    case MatterCommissioningStatusStarted:
        return "started";
    case MatterCommissioningStatusComplete:
        return "complete";
    case MatterCommissioningStatusFailed:
        return "failed";
    default:
        return nullptr;
    }
}

// Used by both the banner and the event lines, so the two look the same. The colour is switched
// off again at the end, or it would run on into the text that follows.
void matter_cli_print_switch(KivoString* out, bool state) {
    kivo_string_printf(out, "Switch: %s%s%s", state ? matter_cli_green : matter_cli_red, state ? "ON" : "OFF", matter_cli_colour_off);
}

/* In the service's thread: only a copy into the session's queue. */
void matter_cli_event_callback(const void* message, void* context) {
    auto* session = static_cast<MatterCliSession*>(context);
    kivo_message_queue_put(session->events, message, 0); // a full queue loses the event, never blocks the service
}

/* Prints events above the input line; a thread of its own, so that the
 * service never waits for the terminal. */
int32_t matter_cli_printer(void* context) {
    auto* session = static_cast<MatterCliSession*>(context);
    KivoString* text = kivo_string_alloc();
    MatterEvent event;
    // Ends on the stop event, or when the get fails. Events queued ahead of the stop are still
    // printed first.
    while(kivo_message_queue_get(session->events, &event, KivoWaitForever) == KivoStatusOk) {
        if(event.type == matter_cli_event_stop) break;
        if(event.type == MatterEventTypeSwitchState) {
            matter_cli_print_switch(text, event.switch_state);
        } else {
            const char* status = matter_cli_status_text(event.commission_status);
            // Goes back to waiting without a notification for a status that has no text.
            if(!status) continue;
            kivo_string_printf(text, "Commissioning status: %s", status);
        }
        cli_shell_notification_print(session->shell, kivo_string_get_cstr(text));
    }
    kivo_string_free(text);
    return 0;
}

void matter_cli_motd(void* context) {
    auto* session = static_cast<MatterCliSession*>(context);
    bool state = false;
    // `state` is used only when the getter succeeds; a missing service and a failed read both end
    // in the "unavailable" text.
    if(session->matter && matter_get_switch_state(session->matter, &state)) {
        KivoString* text = kivo_string_alloc();
        matter_cli_print_switch(text, state);
        kivo_printf("%s\r\n", kivo_string_get_cstr(text));
        kivo_string_free(text);
    } else {
        kivo_printf("Switch: %s%s%s\r\n", "", "service unavailable", "");
    }
}

// Prints the message itself, so a command only has to return on false. The switch and startup
// commands call it after checking their word, so a wrong word shows the usage even without the
// service.
bool matter_cli_available(MatterCliSession* session) {
    if(session->matter) return true;
    kivo_printf("service unavailable");
    return false;
}

void matter_cli_switch(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    auto* session = static_cast<MatterCliSession*>(context);
    KivoString* word = kivo_string_alloc();
    args_read_string_and_trim(args, word);
    bool on = kivo_string_cmpi_str(word, "on") == 0;
    bool off = kivo_string_cmpi_str(word, "off") == 0;
    kivo_string_free(word);
    // Past this check exactly one of the two flags is true, so `on` alone carries the wanted
    // state.
    if(!on && !off) {
        kivo_printf("Usage: switch <state>");
        return;
    }
    if(!matter_cli_available(session)) return;
    // Success is silent: setting the state publishes no event either, so the printer shows no line
    // for it.
    if(!matter_set_switch_state(session->matter, on)) kivo_printf("%sfailed to set the switch%s", matter_cli_red, matter_cli_colour_off);
}

void matter_cli_startup(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    auto* session = static_cast<MatterCliSession*>(context);
    // The index is the mode: "toggle" at index 2 becomes MatterSwitchStartupModeToggle. Keep the
    // order of the enum, because the assertion below compares only the number of names (4 == 3 +
    // 1).
    static const char* const modes[] = {"off", "on", "toggle", "last"};
    static_assert(KIVO_COUNT_OF(modes) == MatterSwitchStartupModeLast + 1, "one name per mode");
    KivoString* word = kivo_string_alloc();
    args_read_string_and_trim(args, word);
    // -1 stands for "no name matched", since 0 is a valid mode (off).
    int mode = -1;
    for(size_t i = 0; i < KIVO_COUNT_OF(modes); i++) {
        if(kivo_string_cmpi_str(word, modes[i]) == 0) mode = static_cast<int>(i);
    }
    kivo_string_free(word);
    if(mode < 0) {
        kivo_printf("Usage: startup <mode>");
        return;
    }
    if(!matter_cli_available(session)) return;
    if(!matter_set_switch_startup_mode(session->matter, static_cast<MatterSwitchStartupMode>(mode))) {
        kivo_printf("%sfailed to set the start-up mode%s", matter_cli_red, matter_cli_colour_off);
    }
}

void matter_cli_reset(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* session = static_cast<MatterCliSession*>(context);
    if(!matter_cli_available(session)) return;
    if(matter_factory_reset(session->matter)) {
        kivo_printf("%s", matter_cli_reset_hint);
    } else {
        kivo_printf("%sfailed to reset%s", matter_cli_red, matter_cli_colour_off);
    }
}

void matter_cli_comm(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* session = static_cast<MatterCliSession*>(context);
    if(!matter_cli_available(session)) return;
    KivoString* qr_code = kivo_string_alloc();
    KivoString* manual_code = kivo_string_alloc();
    // The result is both the success flag and the length: 0 is a failure, and the codes are
    // printed only for a window above 0, for example 900 seconds.
    size_t window = matter_enable_commissioning(session->matter, qr_code, manual_code);
    if(window > 0) {
        kivo_printf("Manual pairing code : %s\r\n", kivo_string_get_cstr(manual_code));
        kivo_printf("QR code payload     : %s\r\n", kivo_string_get_cstr(qr_code));
        kivo_printf("Ready to pair for   : %zu seconds\r\n", window);
    } else {
        kivo_printf("%sfailed to enable commissioning%s", matter_cli_red, matter_cli_colour_off);
    }
    kivo_string_free(manual_code);
    kivo_string_free(qr_code);
}

void matter_cli_fabrics(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* session = static_cast<MatterCliSession*>(context);
    if(!matter_cli_available(session)) return;
    MatterCommissionedFabrics fabrics;
    matter_commissioned_fabrics(&fabrics, session->matter);
    if(fabrics.count > 0) {
        kivo_printf("device is commissioned to %zu fabrics\r\n", fabrics.count);
    } else {
        kivo_printf("device is not commissioned to any fabric");
    }
}

void matter_cli_cd(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    auto* session = static_cast<MatterCliSession*>(context);
    if(!matter_cli_available(session)) return;
    KivoString* name = kivo_string_alloc();
    // With a name the command stores it as the selection; without one it shows the current state
    // and the known names.
    if(args_read_string_and_trim(args, name)) {
        if(matter_set_wanted_cd_selection(session->matter, kivo_string_get_cstr(name))) {
            kivo_printf("%s", matter_cli_reset_hint);
        } else {
            kivo_printf("Failed to set configuration");
        }
    } else {
        const char* wanted = matter_get_wanted_cd_selection(session->matter);
        const char* de_facto = matter_get_de_facto_cd_selection(session->matter);
        // An empty text means "none", so the first character decides between the name and the
        // placeholder.
        kivo_printf("configured CD      : %s\r\n", wanted[0] ? wanted : "<not set>");
        kivo_printf("de facto active CD : %s\r\n", de_facto[0] ? de_facto : "<none>");
        // Paired by index with matter_cd_names, so both must change together. If only the count
        // grows, this still compiles but leaves null entries at the end.
        static const char* const purposes[MATTER_CD_NAMES_COUNT] = {
            "for certified products in the field",
            "for development with test controllers",
            "for certification testing",
        };
        kivo_printf("known CDs:\r\n");
        for(size_t i = 0; i < MATTER_CD_NAMES_COUNT; i++) {
            kivo_printf("  %-14s %s\r\n", matter_cd_names[i], purposes[i]);
        }
    }
    kivo_string_free(name);
}

} // namespace

/* "matter <subcommand> ..." from the main shell runs that one and returns. */
void matter_cli_run_once(PipeSide* pipe, KivoString* args, CliRegistry* registry) {
    KivoString* name = kivo_string_alloc();
    // Takes the subcommand off the front, so that the callback finds only its own arguments:
    // "switch on" leaves "on".
    args_read_string_and_trim(args, name);
    CliRegistryCommand command = {};
    if(cli_registry_get_command(registry, name, &command)) {
        // The context is the session given at registration, so a subcommand runs the same way here
        // as in the shell.
        command.execute_callback(pipe, args, command.context);
    } else {
        kivo_printf("Usage: matter [switch <state> | startup <mode> | reset | comm | fabrics | cd [name]]");
    }
    kivo_string_free(name);
}

extern "C" void matter_cli_command(PipeSide* pipe, KivoString* args, void* context) {
    (void)context;
    MatterCliSession session = {};
    // The record is opened only when it exists, so the shell and the usage texts work without the
    // service. Both exits close it under the same condition.
    if(kivo_record_exists(RECORD_MATTER)) session.matter = static_cast<Matter*>(kivo_record_open(RECORD_MATTER));

    CliRegistry* registry = cli_registry_alloc();
    const uint8_t flags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
    cli_registry_add_command(registry, "switch", flags, matter_cli_switch, &session);
    cli_registry_add_command(registry, "startup", flags, matter_cli_startup, &session);
    cli_registry_add_command(registry, "reset", flags, matter_cli_reset, &session);
    cli_registry_add_command(registry, "comm", flags, matter_cli_comm, &session);
    cli_registry_add_command(registry, "fabrics", flags, matter_cli_fabrics, &session);
    cli_registry_add_command(registry, "cd", flags, matter_cli_cd, &session);

    // Leaves before the shell, queue, printer and subscription exist, so only the registry and the
    // record have to be released.
    if(!kivo_string_empty(args)) {
        matter_cli_run_once(pipe, args, registry);
        cli_registry_free(registry);
        if(session.matter) kivo_record_close(RECORD_MATTER);
        return;
    }

    session.shell = cli_shell_alloc(matter_cli_motd, &session, pipe, registry, nullptr);
    cli_shell_set_prompt(session.shell, "matter");
    // Must exist before the printer and the subscription, which both use it at once. Its items are
    // whole MatterEvent copies, as the callback passes the message on unchanged.
    session.events = kivo_message_queue_alloc(matter_cli_events_size, sizeof(MatterEvent));
    session.printer = kivo_thread_alloc_ex("MatterCliEvents", 1024, matter_cli_printer, &session);
    kivo_thread_start(session.printer);
    if(session.matter) {
        session.subscription = kivo_pubsub_subscribe(matter_get_pubsub(session.matter), matter_cli_event_callback, &session);
    }

    cli_shell_start(session.shell);
    // Blocks until the user leaves the shell; the teardown below depends on its order.
    cli_shell_join(session.shell);

    // First, so that the service puts nothing more into a queue that is about to be freed.
    if(session.matter) kivo_pubsub_unsubscribe(matter_get_pubsub(session.matter), session.subscription);
    MatterEvent stop = {};
    stop.type = matter_cli_event_stop;
    // Unlike the callback, this waits for room: if the stop were lost on a full queue, the join
    // below would never return. The printer is still taking events out, so room appears.
    kivo_check(kivo_message_queue_put(session.events, &stop, KivoWaitForever) == KivoStatusOk);
    // The printer uses the queue, the shell and this stack's session, so it must have ended before
    // any of them goes.
    kivo_thread_join(session.printer);
    kivo_thread_free(session.printer);
    kivo_message_queue_free(session.events);
    cli_shell_free(session.shell);
    cli_registry_free(registry);
    if(session.matter) kivo_record_close(RECORD_MATTER);
}
