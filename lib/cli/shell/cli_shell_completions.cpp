/* Tab completion of the command word, shown as a three-column menu under
 * the input line. */
#include "cli_shell_i.h"

#include <string.h>

namespace {

// Matches the part of the command word before the cursor against the names in both registries and
// lets the user pick one. Tab collects the matches: a single one goes straight into the line,
// otherwise a menu opens and is_displaying turns true. While it is open the arrow keys move
// `selected`, Enter puts the choice into the line and Esc drops it. While it is closed these
// handlers report the key as unused, except Tab. Text and cursor are shared with the line editor,
// and the drawing code expects the terminal cursor on the input line and puts it back there.
CliShellCompletions* as_completions(void* context) {
    return static_cast<CliShellCompletions*>(context);
}

// Frees the copied names, then the array, and resets both fields, so it can run again on an empty
// list and the next kivo_realloc starts from null.
void cli_shell_completions_clear_variants(CliShellCompletions* completions) {
    for(size_t i = 0; i < completions->variant_count; i++) kivo_string_free(completions->variants[i]);
    if(completions->variants) kivo_free(completions->variants);
    completions->variants = nullptr;
    completions->variant_count = 0;
}

/* Start of the command word in the edited text (after leading spaces). */
size_t cli_shell_completions_word_start(const KivoString* text) {
    // With "  he" this stops at 2. An empty or all-blank text gives its size, so the word is
    // empty.
    size_t start = 0;
    while(start < kivo_string_size(text) && kivo_string_get_char(text, start) == ' ') start++;
    return start;
}

void cli_shell_completions_collect(CliShellCompletions* completions) {
    cli_shell_completions_clear_variants(completions);
    CliShellLine* line = completions->line;
    const KivoString* text = cli_shell_line_get_selected(line);
    size_t start = cli_shell_completions_word_start(text);
    // A cursor inside the leading spaces is before the word; without this return the unsigned
    // subtraction below would wrap.
    if(line->line_position < start) return;
    KivoString* prefix = kivo_string_alloc();
    kivo_string_set_n(prefix, text, start, line->line_position - start);
    // A space in the prefix means the cursor is already past the command word, so the list stays
    // empty. An empty prefix passes, and as strncmp over zero characters returns 0, it matches all
    // names.
    if(kivo_string_search_char(prefix, ' ', 0) == KIVO_STRING_FAILURE) {
        for(size_t r = 0; r < CLI_SHELL_REGISTRY_COUNT; r++) {
            CliRegistry* registry = completions->registries[r];
            // The lock covers the whole walk over the names. The variants are copies, so the menu
            // does not need the registry after the unlock.
            cli_registry_lock(registry);
            const CliRegistryCommands* commands = cli_registry_get_commands(registry);
            size_t count = cli_registry_commands_count(commands);
            for(size_t i = 0; i < count; i++) {
                const char* name = cli_registry_commands_get_name(commands, i);
                if(strncmp(name, kivo_string_get_cstr(prefix), kivo_string_size(prefix)) != 0) continue;
                completions->variants = static_cast<KivoString**>(
                    kivo_realloc(completions->variants, (completions->variant_count + 1) * sizeof(KivoString*)));
                completions->variants[completions->variant_count++] = kivo_string_alloc_set_str(name);
            }
            cli_registry_unlock(registry);
        }
    }
    kivo_string_free(prefix);
}

size_t cli_shell_completions_rows(const CliShellCompletions* completions) {
    size_t count = completions->variant_count;
    // Rounds up, so 4 entries take (4 + 2) / 3 = 2 rows. An empty list counts as 1 row, the one
    // that holds the "no completions" message.
    return count ? (count + CLI_SHELL_COLUMNS - 1) / CLI_SHELL_COLUMNS : 1;
}

size_t cli_shell_completions_input_column(CliShellCompletions* completions) {
    // Terminal columns start at 1 while line_position starts at 0, hence the + 1.
    return cli_shell_line_prompt_length(completions->line) + completions->line->line_position + 1;
}

void cli_shell_completions_print_cell(CliShellCompletions* completions, size_t index) {
    bool selected = index == completions->selected;
    // The 30 in the format has to match CLI_SHELL_COLUMN_WIDTH, from which the redraw computes
    // where a cell starts. The selected cell is shown in inverse video, padding included.
    kivo_printf(
        "%s%-30s%s",
        selected ? "\033[7m" : "",
        kivo_string_get_cstr(completions->variants[index]),
        selected ? "\033[0m" : "");
}

/* Redraws one cell in place and returns to the input line. */
void cli_shell_completions_redraw_cell(CliShellCompletions* completions, size_t index) {
    // Rows are counted down from the input line, so the first menu row is 1. Index 4 gives row 2
    // and column 31.
    size_t row = index / CLI_SHELL_COLUMNS + 1;
    size_t column = (index % CLI_SHELL_COLUMNS) * CLI_SHELL_COLUMN_WIDTH + 1;
    kivo_printf("\033[%zuB\033[%zuG", row, column);
    cli_shell_completions_print_cell(completions, index);
    kivo_printf("\033[%zuA\033[%zuG", row, cli_shell_completions_input_column(completions));
}

void cli_shell_completions_select(CliShellCompletions* completions, size_t index) {
    size_t old = completions->selected;
    // Set before the redraws, because printing a cell compares its index with `selected`: the old
    // cell loses its highlight and the new one gains it.
    completions->selected = index;
    if(old == index) return;
    cli_shell_completions_redraw_cell(completions, old);
    cli_shell_completions_redraw_cell(completions, index);
}

void cli_shell_completions_close(CliShellCompletions* completions) {
    CliShellLine* line = completions->line;
    // The column just after the last typed character. Erasing from there to the end of the screen
    // removes the menu and keeps the text.
    size_t end_column =
        cli_shell_line_prompt_length(line) + kivo_string_size(cli_shell_line_get_selected(line)) + 1;
    kivo_printf("\033[%zuG\033[0J\033[%zuG", end_column, cli_shell_completions_input_column(completions));
    completions->is_displaying = false;
    cli_shell_completions_clear_variants(completions);
}

/* Puts `variant` in place of the typed word. */
void cli_shell_completions_apply(CliShellCompletions* completions, const KivoString* variant) {
    CliShellLine* line = completions->line;
    // Has to come before the edit: the shown text may be a stored command, and the change must go
    // into slot 0.
    cli_shell_line_ensure_not_overwriting_history(line);
    KivoString* text = line->history[0];
    size_t start = cli_shell_completions_word_start(text);
    // Replaces just the part up to the cursor; text after it stays behind the inserted name. For "
    // he" with the cursor at 3, start is 1 and typed is 2, and "help" moves the cursor to 5. The
    // cursor must not be before start, which holds because no variants are collected there.
    size_t typed = line->line_position - start;
    kivo_string_replace_at(text, start, typed, kivo_string_get_cstr(variant));
    line->line_position = start + kivo_string_size(variant);
    // The redraw prints from wherever the cursor stands, so it goes to column 1 first.
    kivo_printf("\033[1G");
    cli_shell_line_redraw(line);
}

bool cli_shell_completions_tab(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* completions = as_completions(context);
    if(completions->is_displaying) {
        if(completions->variant_count) {
            cli_shell_completions_select(completions, (completions->selected + 1) % completions->variant_count);
        }
        return true;
    }
    cli_shell_completions_collect(completions);
    completions->selected = 0;
    // No menu is on screen in this case, so the list is freed directly and nothing has to be
    // erased.
    if(completions->variant_count == 1) {
        cli_shell_completions_apply(completions, completions->variants[0]);
        cli_shell_completions_clear_variants(completions);
        return true;
    }
    // Must be set before rendering, which does nothing while it is false. Zero matches open the
    // menu too, to show the message.
    completions->is_displaying = true;
    cli_shell_completions_render(completions);
    return true;
}

bool cli_shell_completions_step(CliShellCompletions* completions, bool forward) {
    if(!completions->is_displaying) return false;
    size_t count = completions->variant_count;
    if(count) {
        // Adding count before subtracting 1 keeps the unsigned index from wrapping: with 5
        // entries, left from 0 gives 4.
        size_t index = forward ? (completions->selected + 1) % count : (completions->selected + count - 1) % count;
        cli_shell_completions_select(completions, index);
    }
    return true;
}

bool cli_shell_completions_right(CliKeyCombo combo, void* context) {
    (void)combo;
    return cli_shell_completions_step(as_completions(context), true);
}

bool cli_shell_completions_left(CliKeyCombo combo, void* context) {
    (void)combo;
    return cli_shell_completions_step(as_completions(context), false);
}

/* Last row holding an entry in `column`. */
size_t cli_shell_completions_last_row(size_t count, size_t column) {
    // Needs column < count, or the subtraction wraps. With 5 entries, columns 0 and 1 end in row 1
    // and column 2 in row 0.
    return (count - 1 - column) / CLI_SHELL_COLUMNS;
}

bool cli_shell_completions_vertical(CliShellCompletions* completions, bool down) {
    if(!completions->is_displaying) return false;
    size_t count = completions->variant_count;
    if(!count) return true;
    // With fewer than three entries the empty columns are left out of the wrap, which also keeps
    // column below count for the last-row formula.
    size_t columns = KIVO_MIN(count, static_cast<size_t>(CLI_SHELL_COLUMNS));
    size_t row = completions->selected / CLI_SHELL_COLUMNS;
    size_t column = completions->selected % CLI_SHELL_COLUMNS;
    if(down) {
        if(row < cli_shell_completions_last_row(count, column)) {
            row++;
        } else {
            // Below the last entry the selection goes to the top of the next column: with 5
            // entries, down from 4 gives 2 and down from 2 gives 0.
            column = (column + 1) % columns;
            row = 0;
        }
    } else {
        if(row > 0) {
            row--;
        } else {
            // Above the first row it goes to the bottom of the previous column: with 5 entries, up
            // from 0 gives 2 and up from 2 gives 4.
            column = (column + columns - 1) % columns;
            row = cli_shell_completions_last_row(count, column);
        }
    }
    cli_shell_completions_select(completions, row * CLI_SHELL_COLUMNS + column);
    return true;
}

bool cli_shell_completions_up(CliKeyCombo combo, void* context) {
    (void)combo;
    return cli_shell_completions_vertical(as_completions(context), false);
}

bool cli_shell_completions_down(CliKeyCombo combo, void* context) {
    (void)combo;
    return cli_shell_completions_vertical(as_completions(context), true);
}

bool cli_shell_completions_cr(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* completions = as_completions(context);
    if(!completions->is_displaying) return false;
    if(completions->variant_count) {
        // Closing frees the list, so the chosen name is copied first. Closing also comes before
        // the edit because it computes its columns from the text and cursor still on screen.
        KivoString* variant = kivo_string_alloc_set(completions->variants[completions->selected]);
        cli_shell_completions_close(completions);
        cli_shell_completions_apply(completions, variant);
        kivo_string_free(variant);
    } else {
        cli_shell_completions_close(completions);
    }
    return true;
}

bool cli_shell_completions_esc(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* completions = as_completions(context);
    if(!completions->is_displaying) return false;
    cli_shell_completions_close(completions);
    return true;
}

/* Any other key closes the menu and goes on to the line editor. */
bool cli_shell_completions_fallback(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* completions = as_completions(context);
    if(completions->is_displaying) cli_shell_completions_close(completions);
    return false;
}

// The records carry no modifier, so a combo such as Ctrl+Left matches none of them and reaches the
// fallback.
const CliShellKeyComboRecord cli_shell_completions_records[] = {
    {{CliModKeyNo, CliKeyTab}, cli_shell_completions_tab},
    {{CliModKeyNo, CliKeyRight}, cli_shell_completions_right},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_completions_left},
    {{CliModKeyNo, CliKeyUp}, cli_shell_completions_up},
    {{CliModKeyNo, CliKeyDown}, cli_shell_completions_down},
    {{CliModKeyNo, CliKeyCR}, cli_shell_completions_cr},
    {{CliModKeyNo, CliKeyEsc}, cli_shell_completions_esc},
};

const CliShellKeyComboSet cli_shell_completions_set = {
    cli_shell_completions_fallback,
    KIVO_COUNT_OF(cli_shell_completions_records),
    cli_shell_completions_records,
};

} // namespace

// Keeps the registries pointer itself, so that array must outlive this object. The list fields and
// is_displaying are not set here but are read later, so the code relies on kivo_malloc returning
// zeroed memory.
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line) {
    auto* completions = static_cast<CliShellCompletions*>(kivo_malloc(sizeof(CliShellCompletions)));
    completions->registries = registries;
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    cli_shell_completions_clear_variants(completions);
    kivo_free(completions);
}

const CliShellKeyComboSet* cli_shell_completions_key_combo_set(void) {
    return &cli_shell_completions_set;
}

void cli_shell_completions_render(CliShellCompletions* completions) {
    if(!completions->is_displaying) return;
    kivo_printf("\n\r");
    if(completions->variant_count == 0) {
        kivo_printf("\033[31mno completions\033[0m");
    }
    for(size_t i = 0; i < completions->variant_count; i++) {
        if(i && i % CLI_SHELL_COLUMNS == 0) kivo_printf("\r\n");
        cli_shell_completions_print_cell(completions, i);
    }
    // Clears leftovers below the cells, then moves up by the number of rows printed, which lands
    // on the input line.
    kivo_printf(
        "\033[0J\033[%zuA\033[%zuG",
        cli_shell_completions_rows(completions),
        cli_shell_completions_input_column(completions));
}
