#pragma once
/* The command registry: named commands that shells run, each in a thread of
 * its own with the shell's pipe as standard input and output, or directly in
 * the shell's thread. */
#include <core/base.h>
#include <core/kivo_string.h>
#include <pipe.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI "cli"

#define CLI_COMMAND_DEFAULT_STACK_SIZE 4096U

typedef enum {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = (1 << 0),
    CliCommandFlagInsomniaSafe = (1 << 1),
    /* The command thread does not get the pipe as standard input and output. */
    CliCommandFlagDontAttachStdio = (1 << 2),
    /* The command runs in the shell's own thread (not with DontAttachStdio). */
    CliCommandFlagUseShellThread = (1 << 3),
    CliCommandFlagExternal = (1 << 4),
} CliCommandFlag;

/* `pipe` is the shell's side; `args` holds the rest of the command line and
 * may be consumed by the command. */
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, KivoString* args, void* context);

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    uint8_t flags;
    size_t stack_depth;
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

void cli_registry_add_command(
    CliRegistry* registry,
    const char* name,
    uint8_t flags,
    CliCommandExecuteCallback callback,
    void* context);
/* An existing command of the same name is replaced. A name with a space, or
 * UseShellThread together with DontAttachStdio, is a programming error. */
void cli_registry_add_command_ex(
    CliRegistry* registry,
    const char* name,
    uint8_t flags,
    CliCommandExecuteCallback callback,
    void* context,
    size_t stack_depth);
/* The name is trimmed and its spaces become "_"; absence is not an error. */
void cli_registry_delete_command(CliRegistry* registry, const char* name);
bool cli_registry_get_command(CliRegistry* registry, const KivoString* name, CliRegistryCommand* out);

void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);

/* The commands in name order; only while the registry is locked. */
typedef struct CliRegistryCommands CliRegistryCommands;
const CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);
size_t cli_registry_commands_count(const CliRegistryCommands* commands);
const char* cli_registry_commands_get_name(const CliRegistryCommands* commands, size_t index);

/* Runs one command as a shell does: in the caller's thread with
 * UseShellThread, else in a thread named after it with the pipe as its
 * standard streams, waited for. The caller's pipe must not be read by
 * anyone else meanwhile. */
void cli_registry_run_command(PipeSide* pipe, const char* name, const CliRegistryCommand* command, KivoString* args);

#ifdef __cplusplus
}
#endif
