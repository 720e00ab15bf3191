#pragma once
/* Internals of the shell: its components and their key handling. */
#include "cli_ansi.h"
#include "cli_shell.h"

#include <kivo.h>

#define CLI_SHELL_HISTORY_SIZE 10U
#define CLI_SHELL_REGISTRY_COUNT 2U
#define CLI_SHELL_COLUMN_WIDTH 30U
#define CLI_SHELL_COLUMNS 3U

typedef struct CliShellLine CliShellLine;
typedef struct CliShellCompletions CliShellCompletions;

/* An action takes the combo and its component; true when it used the key. */
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

/* Tries the record matching `combo`, then the fallback. */
bool cli_shell_key_combo_set_dispatch(const CliShellKeyComboSet* set, CliKeyCombo combo, void* context);

struct CliShellLine {
    size_t history_position;
    size_t line_position;
    KivoString* history[CLI_SHELL_HISTORY_SIZE];
    size_t history_entries;
    CliShell* shell;
    bool about_to_exit;
};

struct CliShellCompletions {
    CliRegistry** registries;
    CliShell* shell;
    CliShellLine* line;
    KivoString** variants;
    size_t variant_count;
    size_t selected;
    bool is_displaying;
};

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CLI_SHELL_REGISTRY_COUNT];
    const CliShellExtConfig* ext_config;
    KivoThread* thread;
    char* prompt;
    KivoMessageQueue* api_queue;
    bool closed; /* the shell prints no more notifications (atomic access) */
    KivoEventLoop* event_loop;
    CliAnsiParser ansi_parser;
    bool last_key_cr; /* the LF of a CR LF line end is not a second Enter */
    KivoEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    PipeSide* pipe;
};

/* Line editor. */
CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);
const CliShellKeyComboSet* cli_shell_line_key_combo_set(void);
KivoString* cli_shell_line_get_selected(CliShellLine* line);
/* Copies a selected history entry into the edited line, then selects it. */
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);
size_t cli_shell_line_prompt_length(CliShellLine* line);
void cli_shell_line_format_prompt(CliShellLine* line, KivoString* out);
void cli_shell_line_print_prompt(CliShellLine* line);
/* Redraws the input line with the cursor in place. */
void cli_shell_line_redraw(CliShellLine* line);
void cli_shell_line_set_about_to_exit(CliShellLine* line);

/* Completions. */
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
const CliShellKeyComboSet* cli_shell_completions_key_combo_set(void);
void cli_shell_completions_render(CliShellCompletions* completions);

/* Shell. */
void cli_shell_execute_command(CliShell* shell, KivoString* command);
void cli_shell_stop(CliShell* shell);
