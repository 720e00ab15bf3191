#pragma once
/* The firmware's built-in commands and the start hook that registers them
 * with the commands of the command table on the main registry. */
#include "cli.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start hook: creates the main registry (record "cli") and registers the
 * built-in and table commands, and the debug commands when Debug is set. */
void cli_on_system_start(void);

/* Registers the built-in commands (and the table's) on `registry`. */
void cli_commands_init(CliRegistry* registry);
/* Adds "gpio", "factory_reset" and "otp" when the Debug flag is set, else
 * removes them. */
void cli_commands_update_debug(CliRegistry* registry);

/* Commands of the command table. */
void cli_command_free_blocks(PipeSide* pipe, KivoString* args, void* context);
void cli_command_echo(PipeSide* pipe, KivoString* args, void* context);
void cli_command_top(PipeSide* pipe, KivoString* args, void* context);
void cli_command_log(PipeSide* pipe, KivoString* args, void* context);
void cli_command_free(PipeSide* pipe, KivoString* args, void* context);
void cli_command_uptime(PipeSide* pipe, KivoString* args, void* context);

/* The updater's part of a factory reset. Until the updater registers its
 * operations, factory resets are refused. */
typedef struct {
    /* Starts an exclusive update run; false (with a reason in `status`)
     * when refused. */
    bool (*begin)(KivoString* status, void* context);
    /* Wipes the data and reboots into the recovery install; optionally
     * entering shipping mode afterwards. */
    void (*perform)(bool shipping_mode, void* context);
    void (*end)(void* context);
    void* context;
} CliFactoryResetOps;
void cli_commands_set_factory_reset_ops(const CliFactoryResetOps* ops);

/* The time settings' zone (the time service's settings). Until the time
 * service registers its operations the zone is "Universal" and cannot be
 * changed. */
typedef struct {
    /* Fills `name` with the configured zone name. */
    void (*get_timezone)(KivoString* name, void* context);
    /* Stores a zone name known to the zone table; false when saving failed. */
    bool (*set_timezone)(const char* name, void* context);
    void* context;
} CliTimeSettingsOps;
void cli_commands_set_time_settings_ops(const CliTimeSettingsOps* ops);

#define CLI_DEFAULT_TIMEZONE "Universal"

/* Fills `name` with the zone the device shows local time in. */
void cli_commands_get_timezone(KivoString* name);

#ifdef __cplusplus
}
#endif
