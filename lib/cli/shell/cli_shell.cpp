/* The shell thread: its loop, key input, command execution, the built-in
 * "help", "?" and "exit", notifications and the banner. */
#include "cli_shell_i.h"

#include <version.h>

#include <string.h>

// Runs one interactive session over a pipe in a thread of its own. An event loop feeds arriving
// bytes to the ANSI parser and offers finished keys to the completions first and the line editor
// second. Entered commands are looked up in the main registry and then among the built-ins, and
// run either in this thread or in a separate one. Owners allocate the shell, set the prompt and
// pipe ownership while its thread is stopped, then start, join and free it. Other threads reach a
// running shell's output through a message queue.
#define TAG "CliShell"

namespace {

constexpr uint32_t cli_shell_stack_size = 4096;
constexpr uint32_t cli_shell_queue_size = 4;
constexpr uint32_t cli_shell_ansi_timeout_ms = 10;
/* A caller waits at most this long for its notification: the shell prints
 * none while a command runs in its thread. */
constexpr uint32_t cli_shell_notification_timeout_ms = 500;

/* Shared by the caller and the shell, which may print it after the caller
 * stopped waiting: the last of the two frees it. */
struct CliShellNotification {
    char* text;
    KivoEventFlag* printed;
    int refs;
};

void cli_shell_notification_release(CliShellNotification* notification) {
    if(__atomic_sub_fetch(&notification->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
    kivo_free(notification->text);
    kivo_event_flag_free(notification->printed);
    kivo_free(notification);
}

void cli_shell_notification_done(CliShellNotification* notification) {
    kivo_event_flag_set(notification->printed, KIVO_API_LOCK_EVENT);
    cli_shell_notification_release(notification);
}

/* The shell no longer prints: whoever waits is released. */
void cli_shell_close_notifications(CliShell* shell) {
    __atomic_store_n(&shell->closed, true, __ATOMIC_RELEASE);
    CliShellNotification* notification;
    while(kivo_message_queue_get(shell->api_queue, &notification, 0) == KivoStatusOk) {
        cli_shell_notification_done(notification);
    }
}

// Writes over the current input line: the cursor goes to column 1, each line of text gets a
// coloured prefix and erases what was left to its right, and then the input line and completions
// are drawn again below. "a\r\nb" gives two prefixed lines.
void cli_shell_print_notification(CliShell* shell, const char* text) {
    const char* prompt = shell->prompt ? shell->prompt : "notification";
    kivo_printf("\033[1G");
    const char* line = text;
    while(true) {
        const char* end = strstr(line, "\r\n");
        int length = end ? static_cast<int>(end - line) : static_cast<int>(strlen(line));
        kivo_printf("\033[96m[%s]\033[0m %.*s\033[0m\033[0K\r\n", prompt, length, line);
        if(!end) break;
        line = end + 2;
    }
    cli_shell_line_redraw(shell->line);
    cli_shell_completions_render(shell->completions);
}

void cli_shell_api_callback(void* object, void* context) {
    (void)object;
    auto* shell = static_cast<CliShell*>(context);
    CliShellNotification* notification;
    kivo_check(kivo_message_queue_get(shell->api_queue, &notification, 0) == KivoStatusOk);
    cli_shell_print_notification(shell, notification->text);
    kivo_fflush_stdout();
    cli_shell_notification_done(notification);
}

void cli_shell_dispatch(CliShell* shell, CliAnsiParserResult result) {
    if(!result.is_done || result.result.key == CliKeyUnrecognized) return;
    // Terminals end a line with CR, CR LF or a lone LF (nc, scripts): each is one Enter.
    bool after_cr = shell->last_key_cr;
    shell->last_key_cr = result.result.modifiers == CliModKeyNo && result.result.key == CliKeyCR;
    if(result.result.modifiers == CliModKeyNo && result.result.key == CliKeyLF) {
        if(after_cr) return;
        result.result.key = CliKeyCR;
    }
    if(!cli_shell_key_combo_set_dispatch(cli_shell_completions_key_combo_set(), result.result, shell->completions)) {
        cli_shell_key_combo_set_dispatch(cli_shell_line_key_combo_set(), result.result, shell->line);
    }
    kivo_fflush_stdout();
}

// A timeout with no partial sequence yields a pending result, which the dispatch ignores.
void cli_shell_ansi_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    cli_shell_dispatch(shell, cli_ansi_parser_feed_timeout(&shell->ansi_parser));
}

void cli_shell_data_arrived(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if(pipe_bytes_available(pipe)) {
        // Started with each byte, before the byte is parsed, so the delay is measured from the
        // latest one.
        kivo_event_loop_timer_start(shell->ansi_parsing_timer, cli_shell_ansi_timeout_ms);
        char byte = 0;
        // Takes a single byte per call; the check holds because bytes were just reported as
        // available.
        kivo_check(pipe_receive(pipe, &byte, 1) == 1);
        cli_shell_dispatch(shell, cli_ansi_parser_feed(&shell->ansi_parser, byte));
    }
    // A command run from this byte may have ended the session.
    if(pipe_state(pipe) == PipeStateBroken && !pipe_bytes_available(pipe)) {
        kivo_event_loop_stop(shell->event_loop);
    }
}

void cli_shell_pipe_broken(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // With input still unread, the loop goes on so that those bytes are handled first;
    // cli_shell_data_arrived then stops it after the last one.
    if(!pipe_bytes_available(pipe)) kivo_event_loop_stop(shell->event_loop);
}

// Called at startup and again after a command that had the pipe to itself, because the pipe was
// detached from the loop for that command.
void cli_shell_attach_pipe(CliShell* shell) {
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, cli_shell_data_arrived, static_cast<KivoEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, cli_shell_pipe_broken, KivoEventLoopEventFlagEdge);
}

void cli_shell_builtin_help(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* shell = static_cast<CliShell*>(context);
    kivo_printf("Available commands:\r\n\033[32m");
    // Counts across all registries, so the built-ins continue the row the main registry's commands
    // left off in.
    size_t printed = 0;
    for(CliRegistry* registry : shell->registries) {
        // cli_registry_get_commands checks that this thread holds the lock, and the names must not
        // be freed while they are being printed.
        cli_registry_lock(registry);
        const CliRegistryCommands* commands = cli_registry_get_commands(registry);
        for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
            kivo_printf("%-30s", cli_registry_commands_get_name(commands, i));
            if(++printed % CLI_SHELL_COLUMNS == 0) kivo_printf("\r\n");
        }
        cli_registry_unlock(registry);
    }
    if(shell->ext_config) {
        kivo_printf("\033[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    }
    kivo_printf("\033[0m\r\nFind out more: " CLI_SHELL_DOCS_ADDRESS);
}

// Only asks the loop to stop. The cleanup follows in cli_shell_thread once the loop returns, so
// this command can run from inside a loop callback.
void cli_shell_builtin_exit(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(shell->line);
    kivo_event_loop_stop(shell->event_loop);
}

int32_t cli_shell_thread(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if(pipe_state(shell->pipe) == PipeStateBroken) {
        cli_shell_close_notifications(shell);
        if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
        return 0;
    }

    CliRegistry* builtins = cli_registry_alloc();
    const uint8_t flags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
    cli_registry_add_command(builtins, "help", flags, cli_shell_builtin_help, shell);
    cli_registry_add_command(builtins, "?", flags, cli_shell_builtin_help, shell);
    cli_registry_add_command(builtins, "exit", flags, cli_shell_builtin_exit, shell);
    shell->registries[1] = builtins;

    shell->line = cli_shell_line_alloc(shell);
    shell->completions = cli_shell_completions_alloc(shell->registries, shell, shell->line);
    cli_ansi_parser_reset(&shell->ansi_parser);
    shell->event_loop = kivo_event_loop_alloc();
    shell->ansi_parsing_timer = kivo_event_loop_timer_alloc(
        shell->event_loop, cli_shell_ansi_timeout, KivoEventLoopTimerTypeOnce, shell);
    kivo_event_loop_subscribe_message_queue(
        shell->event_loop, shell->api_queue, KivoEventLoopEventIn, cli_shell_api_callback, shell);
    pipe_install_as_stdio(shell->pipe);
    cli_shell_attach_pipe(shell);

    KIVO_LOG_D(TAG, "Started");
    shell->motd(shell->callback_context);
    cli_shell_line_print_prompt(shell->line);
    kivo_fflush_stdout();
    kivo_event_loop_run(shell->event_loop);
    KIVO_LOG_D(TAG, "Stopped");
    kivo_fflush_stdout();
    pipe_detach_from_event_loop(shell->pipe);
    kivo_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    cli_shell_close_notifications(shell);
    kivo_event_loop_timer_free(shell->ansi_parsing_timer);
    kivo_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    cli_shell_completions_free(shell->completions);
    cli_shell_line_free(shell->line);
    cli_registry_free(builtins);
    shell->registries[1] = nullptr;
    kivo_thread_set_stdout_callback(nullptr, nullptr);
    kivo_thread_set_stdin_callback(nullptr, nullptr);
    if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
    return 0;
}

} // namespace

// Splits at the first space: in "gpio mode 1" the space is at 4, so the name is "gpio" and args
// are the 6 characters from index 5, "mode 1". Without a space the whole text is the name and args
// stay empty.
void cli_shell_execute_command(CliShell* shell, KivoString* command) {
    KivoString* name = kivo_string_alloc();
    KivoString* args = kivo_string_alloc();
    size_t space = kivo_string_search_char(command, ' ', 0);
    if(space == KIVO_STRING_FAILURE) {
        kivo_string_set(name, command);
    } else {
        kivo_string_set_n(name, command, 0, space);
        kivo_string_set_n(args, command, space + 1, kivo_string_size(command) - space - 1);
    }

    CliRegistryCommand found = {};
    bool exists = false;
    // The main registry comes first, so a command there named "help" would hide the built-in one.
    // Found is a copy, so no registry lock is held during the run.
    for(CliRegistry* registry : shell->registries) {
        if(cli_registry_get_command(registry, name, &found)) {
            exists = true;
            break;
        }
    }
    if(!exists) {
        kivo_printf("\033[31mcould not find command `%s`, try `help`\033[0m", kivo_string_get_cstr(name));
    } else if(found.flags & CliCommandFlagUseShellThread) {
        cli_registry_run_command(shell->pipe, kivo_string_get_cstr(name), &found, args);
    } else {
        // The command owns the pipe while it runs: the shell stops reading.
        kivo_fflush_stdout();
        pipe_detach_from_event_loop(shell->pipe);
        cli_registry_run_command(shell->pipe, kivo_string_get_cstr(name), &found, args);
        // Without this the shell would receive no more input after the command ends.
        cli_shell_attach_pipe(shell);
    }
    kivo_string_free(args);
    kivo_string_free(name);
}

extern "C" {

CliShell* cli_shell_alloc(
    CliShellMotd motd,
    void* context,
    PipeSide* pipe,
    CliRegistry* main_registry,
    const CliShellExtConfig* ext_config) {
    kivo_check(motd);
    kivo_check(pipe);
    kivo_check(main_registry);
    auto* shell = static_cast<CliShell*>(kivo_malloc(sizeof(CliShell)));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[0] = main_registry;
    shell->ext_config = ext_config;
    shell->api_queue = kivo_message_queue_alloc(cli_shell_queue_size, sizeof(CliShellNotification*));
    shell->thread = kivo_thread_alloc_ex("CliShell", cli_shell_stack_size, cli_shell_thread, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    kivo_check(shell);
    kivo_thread_free(shell->thread);
    cli_shell_close_notifications(shell); // any that came after the shell stopped
    kivo_message_queue_free(shell->api_queue);
    if(shell->prompt) kivo_free(shell->prompt);
    kivo_free(shell);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    kivo_check(shell);
    // The running shell reads the prompt without a lock, so it may change only while the thread is
    // stopped.
    kivo_check(kivo_thread_get_state(shell->thread) == KivoThreadStateStopped);
    if(shell->prompt) kivo_free(shell->prompt);
    // Keeps its own copy; null clears the prompt, and notifications then carry the word
    // "notification".
    shell->prompt = prompt ? kivo_strdup(prompt) : nullptr;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    kivo_check(shell);
    kivo_check(kivo_thread_get_state(shell->thread) == KivoThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    kivo_check(shell);
    kivo_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    kivo_check(shell);
    kivo_thread_join(shell->thread);
}

void cli_shell_notification_print(CliShell* shell, const char* text) {
    kivo_check(shell);
    kivo_check(text);
    if(__atomic_load_n(&shell->closed, __ATOMIC_ACQUIRE)) return;
    auto* notification = static_cast<CliShellNotification*>(kivo_malloc(sizeof(CliShellNotification)));
    notification->text = kivo_strdup(text);
    notification->printed = kivo_event_flag_alloc();
    notification->refs = 2;
    const uint32_t limit = kivo_ms_to_ticks(cli_shell_notification_timeout_ms);
    // A full queue (a command running in the shell) is waited out for a while, never a stop.
    if(kivo_message_queue_put(shell->api_queue, &notification, limit) != KivoStatusOk) {
        KIVO_LOG_W(TAG, "Notification dropped: the shell is busy");
        notification->refs = 1;
        cli_shell_notification_release(notification);
        return;
    }
    kivo_event_flag_wait(notification->printed, KIVO_API_LOCK_EVENT, KivoFlagWaitAny, limit);
    cli_shell_notification_release(notification);
}

const char* cli_shell_get_prompt(CliShell* shell) {
    kivo_check(shell);
    // Returns the shell's own string, or null when no prompt is set; a later cli_shell_set_prompt
    // frees it.
    return shell->prompt;
}

// Matches the CliShellMotd callback and ignores its context. The shell calls it once, before the
// first prompt.
void cli_main_motd(void* context) {
    (void)context;
    // Orange box, the product name in red block letters, "> CLI" in green.
    const char* orange = "\033[38;2;255;130;0m";
    const char* red = "\033[31;1m";
    const char* green = "\033[32;1m";
    kivo_printf("%s+--------------------------------------------------------+\r\n", orange);
    kivo_printf("%s|%s  ####   #      #   #  #   #   ###                       %s|\r\n", orange, red, orange);
    kivo_printf("%s|%s  #   #  #      #   #  ## ##  #   #                      %s|\r\n", orange, red, orange);
    kivo_printf("%s|%s  ####   #      #   #  # # #  #   #                      %s|\r\n", orange, red, orange);
    kivo_printf("%s|%s  #      #      #   #  #   #  #   #      %s> CLI           %s|\r\n", orange, red, green, orange);
    kivo_printf("%s|%s  #      #####   ###   #   #   ###                       %s|\r\n", orange, red, orange);
    kivo_printf("%s+--------------------------------------------------------+\r\n", orange);
    kivo_printf("\033[97;1mWelcome to Plumo \033[33;1mU5\033[97;1m Command Line Interface!\r\n");
    kivo_printf("Read the manual: [insert docs link here]\r\n");
    kivo_printf("Run `help` or `?` to list available commands\r\n");
    // Resets the colours, so the version line and the prompt appear in the terminal's default
    // style.
    kivo_printf("\r\n\033[0m");
    const Version* version = version_get();
    kivo_printf(
        "Firmware version: %s %s (%s%s built on %s)\r\n",
        version_get_gitbranch(version),
        version_get_version(version),
        version_get_githash(version),
        version_get_dirty_flag(version) ? "-dirty" : "",
        version_get_builddate(version));
}

} // extern "C"
