#pragma once
/* The interactive shell: turns one pipe into a command line for a terminal
 * (line editing, history, completion, notifications) in a thread of its own. */
#include <cli.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShell CliShell;

/* Prints the banner when the shell starts (in the shell's thread). */
typedef void (*CliShellMotd)(void* context);

/* Describes external commands; when present `help` adds a hint. */
typedef struct {
    const char* path;
} CliShellExtConfig;

#define CLI_SHELL_DOCS_ADDRESS "https://docs.plumo.example/cli"

CliShell* cli_shell_alloc(
    CliShellMotd motd,
    void* context,
    PipeSide* pipe,
    CliRegistry* main_registry,
    const CliShellExtConfig* ext_config);
void cli_shell_free(CliShell* shell);

/* Only before the shell starts. */
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
void cli_shell_free_pipe_on_exit(CliShell* shell);

void cli_shell_start(CliShell* shell);
void cli_shell_join(CliShell* shell);

/* From any thread: prints `text` above the input line and waits until it
 * is printed, for a short while at most (a command may be running in the
 * shell's thread; the text is printed when it returns), and not at all
 * once the shell has stopped. */
void cli_shell_notification_print(CliShell* shell, const char* text);
const char* cli_shell_get_prompt(CliShell* shell);

/* The banner of the device's own shell. */
void cli_main_motd(void* context);

#ifdef __cplusplus
}
#endif
