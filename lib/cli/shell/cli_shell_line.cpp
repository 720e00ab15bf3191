/* The shell's line editor: the edited line, the history of the last nine
 * commands, cursor movement and the keys that change the text. */
#include "cli_shell_i.h"

#include <ctype.h>
#include <string.h>

namespace {

// Keeps the edited text in history[0] and earlier commands behind it, newest first.
// history_position chooses the entry shown and line_position is the cursor within it; the key
// handlers change these and print matching terminal sequences, so state and screen have to change
// together. Edits first bring a shown history entry into slot 0, which leaves the stored command
// intact. Enter files the command in the history before running it, then prints a new prompt
// unless an exit is pending. The dispatch function looks a key up in a component's table and
// otherwise asks that table's fallback.
constexpr char cli_shell_bell = 0x07;

CliShellLine* as_line(void* context) {
    return static_cast<CliShellLine*>(context);
}

size_t cli_shell_line_cursor_column(CliShellLine* line) {
    return cli_shell_line_prompt_length(line) + line->line_position + 1;
}

// Printing starts where `before` leaves the cursor and ends after the last character, so a caller
// whose line_position is elsewhere has to move the cursor afterwards.
void cli_shell_line_print_with_prompt(CliShellLine* line, const char* before) {
    KivoString* prompt = kivo_string_alloc();
    cli_shell_line_format_prompt(line, prompt);
    kivo_printf(
        "%s%s%s",
        before,
        kivo_string_get_cstr(prompt),
        kivo_string_get_cstr(cli_shell_line_get_selected(line)));
    kivo_string_free(prompt);
}

bool cli_shell_line_etx(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = as_line(context);
    // Empties slot 0 and selects it again; the stored commands stay as they are.
    kivo_string_reset(line->history[0]);
    line->history_position = 0;
    line->line_position = 0;
    kivo_printf("^C");
    cli_shell_line_print_prompt(line);
    return true;
}

bool cli_shell_line_eot(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = as_line(context);
    // Takes the same execution path as a typed "exit", but leaves the history and the edited text
    // alone and prints no new prompt.
    line->about_to_exit = true;
    kivo_printf("^D");
    KivoString* command = kivo_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    kivo_string_free(command);
    return true;
}

/* Runs the selected line and moves it to the front of the history. */
bool cli_shell_line_cr(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = as_line(context);
    // Works on a trimmed copy, because the history strings are moved or freed below while the
    // command still has to run.
    KivoString* command = kivo_string_alloc_set(cli_shell_line_get_selected(line));
    kivo_string_trim(command, KIVO_STRING_TRIM_CHARS);
    // A blank line gives a new prompt; nothing is run or stored.
    if(kivo_string_empty(command)) {
        kivo_string_free(command);
        kivo_string_reset(line->history[0]);
        line->history_position = 0;
        line->line_position = 0;
        cli_shell_line_print_prompt(line);
        return true;
    }

    size_t selected = line->history_position;
    // A freshly typed command is compared with the stored ones, from slot 1 because slot 0 is the
    // input itself. A match is moved to the front instead of being stored twice.
    if(selected == 0) {
        for(size_t i = 1; i < line->history_entries; i++) {
            if(kivo_string_equal(line->history[i], command)) {
                selected = i;
                break;
            }
        }
    }
    if(selected > 0) {
        // The entry leaves its place and becomes the edited line.
        KivoString* entry = line->history[selected];
        // Closes the gap: with 5 entries and selected 2, slots 3 and 4 move to 2 and 3, and slot 4
        // is then cleared.
        memmove(
            &line->history[selected],
            &line->history[selected + 1],
            (line->history_entries - selected - 1) * sizeof(KivoString*));
        line->history_entries--;
        line->history[line->history_entries] = nullptr;
        // Whatever was typed in slot 0 is dropped here, and the entry taken out above becomes its
        // new owner's string.
        kivo_string_free(line->history[0]);
        line->history[0] = entry;
    }
    kivo_string_set(line->history[0], command);
    // A full history loses its oldest entry, so the shift below moves at most 9 pointers and stays
    // within the 10 slots.
    if(line->history_entries == CLI_SHELL_HISTORY_SIZE) {
        kivo_string_free(line->history[CLI_SHELL_HISTORY_SIZE - 1]);
        line->history[CLI_SHELL_HISTORY_SIZE - 1] = nullptr;
        line->history_entries--;
    }
    memmove(&line->history[1], &line->history[0], line->history_entries * sizeof(KivoString*));
    // After the shift slots 0 and 1 hold the same pointer; a new empty string gives the next input
    // its own.
    line->history[0] = kivo_string_alloc();
    line->history_entries++;
    line->history_position = 0;
    line->line_position = 0;

    kivo_printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    kivo_string_free(command);
    // Read after the command has run, so a flag raised in the meantime suppresses the prompt.
    if(!line->about_to_exit) cli_shell_line_print_prompt(line);
    return true;
}

bool cli_shell_line_history(CliShellLine* line, bool older) {
    // Slot 0 counts as the newest entry, so Down from 1 brings back the text being typed. At
    // either end the key is used up without effect.
    if(older && line->history_position + 1 < line->history_entries) {
        line->history_position++;
    } else if(!older && line->history_position > 0) {
        line->history_position--;
    } else {
        return true;
    }
    line->line_position = kivo_string_size(cli_shell_line_get_selected(line));
    cli_shell_line_print_with_prompt(line, "\033[1G");
    // Erases what is left of a longer line shown before. The cursor already stands after the text,
    // which agrees with line_position.
    kivo_printf("\033[0K");
    return true;
}

bool cli_shell_line_up(CliKeyCombo combo, void* context) {
    (void)combo;
    return cli_shell_line_history(as_line(context), true);
}

bool cli_shell_line_down(CliKeyCombo combo, void* context) {
    (void)combo;
    return cli_shell_line_history(as_line(context), false);
}

bool cli_shell_line_left(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = as_line(context);
    if(line->line_position > 0) {
        line->line_position--;
        kivo_printf("\033[1D");
    }
    return true;
}

bool cli_shell_line_right(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = as_line(context);
    // The position may equal the text size; the cursor then stands after the last character, where
    // typing appends.
    if(line->line_position < kivo_string_size(cli_shell_line_get_selected(line))) {
        line->line_position++;
        kivo_printf("\033[1C");
    }
    return true;
}

bool cli_shell_line_home(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = as_line(context);
    line->line_position = 0;
    kivo_printf("\033[%zuG", cli_shell_line_cursor_column(line));
    return true;
}

bool cli_shell_line_end(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = as_line(context);
    line->line_position = kivo_string_size(cli_shell_line_get_selected(line));
    kivo_printf("\033[%zuG", cli_shell_line_cursor_column(line));
    return true;
}

bool cli_shell_line_backspace(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = as_line(context);
    if(line->line_position == 0) {
        kivo_putchar(cli_shell_bell);
        return true;
    }
    // The copy into slot 0 has the same text, so line_position stays valid for it.
    cli_shell_line_ensure_not_overwriting_history(line);
    KivoString* text = line->history[0];
    line->line_position--;
    kivo_string_replace_at(text, line->line_position, 1, "");
    const char* rest = kivo_string_get_cstr(text) + line->line_position;
    size_t rest_length = strlen(rest);
    // Steps left, prints the tail over the deleted character and erases the stale last one. For
    // "abc" with the cursor at 2, "b" goes, "c" is printed and the cursor moves back 1.
    kivo_printf("\033[1D%s\033[0K", rest);
    // Skipped for an empty tail, because terminals treat a count of 0 as 1.
    if(rest_length) kivo_printf("\033[%zuD", rest_length);
    return true;
}

bool cli_shell_line_form_feed(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = as_line(context);
    // The sequence clears the screen and the scrollback and goes to the top left corner; text and
    // cursor position are kept and drawn again.
    cli_shell_line_print_with_prompt(line, "\033[2J\033[3J\033[1;1H");
    kivo_printf("\033[%zuG", cli_shell_line_cursor_column(line));
    return true;
}

/* Letters, digits and "_"; spaces; everything else. */
int cli_shell_line_char_class(char c) {
    // isalnum is undefined for negative values other than EOF, hence the cast for characters above
    // 127.
    if(isalnum(static_cast<unsigned char>(c)) || c == '_') return 0;
    if(c == ' ') return 1;
    return 2;
}

// Skips one run of characters of the same class. In "foo bar", left from 7 gives 4 and again gives
// 3, as the space is a run of its own; right from 0 gives 3. At the ends the position does not
// change.
bool cli_shell_line_word(CliShellLine* line, bool left) {
    const KivoString* text = cli_shell_line_get_selected(line);
    size_t size = kivo_string_size(text);
    size_t position = line->line_position;
    if(left && position > 0) {
        int cls = cli_shell_line_char_class(kivo_string_get_char(text, position - 1));
        while(position > 0 && cli_shell_line_char_class(kivo_string_get_char(text, position - 1)) == cls) position--;
    } else if(!left && position < size) {
        int cls = cli_shell_line_char_class(kivo_string_get_char(text, position));
        while(position < size && cli_shell_line_char_class(kivo_string_get_char(text, position)) == cls) position++;
    }
    line->line_position = position;
    kivo_printf("\033[%zuG", cli_shell_line_cursor_column(line));
    return true;
}

bool cli_shell_line_word_left(CliKeyCombo combo, void* context) {
    (void)combo;
    return cli_shell_line_word(as_line(context), true);
}

bool cli_shell_line_word_right(CliKeyCombo combo, void* context) {
    (void)combo;
    return cli_shell_line_word(as_line(context), false);
}

/* Printable characters are inserted at the cursor. */
bool cli_shell_line_fallback(CliKeyCombo combo, void* context) {
    CliShellLine* line = as_line(context);
    // Keys with a modifier, keys below space and those from DEL on are refused, so the dispatch
    // reports them as unused.
    if(combo.modifiers != CliModKeyNo || combo.key < CliKeySpace || combo.key >= CliKeyDEL) return false;
    cli_shell_line_ensure_not_overwriting_history(line);
    KivoString* text = line->history[0];
    char c = static_cast<char>(combo.key);
    if(line->line_position == kivo_string_size(text)) {
        kivo_string_push_back(text, c);
        kivo_putchar(c);
    } else {
        char insert[2] = {c, 0};
        kivo_string_replace_at(text, line->line_position, 0, insert);
        // Switches the terminal to insert mode for one character, so it shifts the rest of the
        // line itself. Left on, it would make later redraws push old text aside instead of
        // overwriting it.
        kivo_printf("\033[4h%c\033[4l", c);
    }
    line->line_position++;
    return true;
}

// Terminals differ in the code their Backspace key sends, so Backspace and DEL share a handler.
const CliShellKeyComboRecord cli_shell_line_records[] = {
    {{CliModKeyNo, CliKeyETX}, cli_shell_line_etx},
    {{CliModKeyNo, CliKeyEOT}, cli_shell_line_eot},
    {{CliModKeyNo, CliKeyCR}, cli_shell_line_cr},
    {{CliModKeyNo, CliKeyUp}, cli_shell_line_up},
    {{CliModKeyNo, CliKeyDown}, cli_shell_line_down},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_line_left},
    {{CliModKeyNo, CliKeyRight}, cli_shell_line_right},
    {{CliModKeyNo, CliKeyHome}, cli_shell_line_home},
    {{CliModKeyNo, CliKeyEnd}, cli_shell_line_end},
    {{CliModKeyNo, CliKeyBackspace}, cli_shell_line_backspace},
    {{CliModKeyNo, CliKeyDEL}, cli_shell_line_backspace},
    {{CliModKeyNo, CliKeyFF}, cli_shell_line_form_feed},
    {{CliModKeyCtrl, CliKeyLeft}, cli_shell_line_word_left},
    {{CliModKeyCtrl, CliKeyRight}, cli_shell_line_word_right},
};

const CliShellKeyComboSet cli_shell_line_set = {
    cli_shell_line_fallback,
    KIVO_COUNT_OF(cli_shell_line_records),
    cli_shell_line_records,
};

} // namespace

// Key and modifiers must both match, and just the first matching record is tried. If its action
// returns false the fallback still gets the key; a null fallback means unused.
bool cli_shell_key_combo_set_dispatch(const CliShellKeyComboSet* set, CliKeyCombo combo, void* context) {
    for(size_t i = 0; i < set->count; i++) {
        const CliShellKeyComboRecord* record = &set->records[i];
        if(record->combo.key == combo.key && record->combo.modifiers == combo.modifiers) {
            if(record->action(combo, context)) return true;
            break;
        }
    }
    return set->fallback && set->fallback(combo, context);
}

// Slot 0 exists from the start, so history_entries is at least 1. Positions and about_to_exit are
// not set here, so the code relies on kivo_malloc returning zeroed memory.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    auto* line = static_cast<CliShellLine*>(kivo_malloc(sizeof(CliShellLine)));
    line->shell = shell;
    line->history[0] = kivo_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    for(size_t i = 0; i < line->history_entries; i++) kivo_string_free(line->history[i]);
    kivo_free(line);
}

const CliShellKeyComboSet* cli_shell_line_key_combo_set(void) {
    return &cli_shell_line_set;
}

// The string stays owned by the line and may be a stored command, so code that edits must first
// make slot 0 the selected one.
KivoString* cli_shell_line_get_selected(CliShellLine* line) {
    return line->history[line->history_position];
}

void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    if(line->history_position == 0) return;
    kivo_string_set(line->history[0], line->history[line->history_position]);
    line->history_position = 0;
}

void cli_shell_line_format_prompt(CliShellLine* line, KivoString* out) {
    const char* prompt = cli_shell_get_prompt(line->shell);
    kivo_string_printf(out, "%s>: ", prompt ? prompt : "");
}

size_t cli_shell_line_prompt_length(CliShellLine* line) {
    const char* prompt = cli_shell_get_prompt(line->shell);
    // The 3 is the length of ">: " in the prompt format; both must change together or the cursor
    // columns go wrong. A prompt of "dev" gives 6, so input starts in column 7.
    return (prompt ? strlen(prompt) : 0) + 3;
}

void cli_shell_line_print_prompt(CliShellLine* line) {
    KivoString* prompt = kivo_string_alloc();
    cli_shell_line_format_prompt(line, prompt);
    kivo_printf("\r\n%s", kivo_string_get_cstr(prompt));
    kivo_string_free(prompt);
}

// Starts at the current cursor column, so the caller moves to column 1 first if the line is
// already on screen.
void cli_shell_line_redraw(CliShellLine* line) {
    cli_shell_line_print_with_prompt(line, "");
    kivo_printf("\033[0K\033[%zuG", cli_shell_line_cursor_column(line));
}

// Raises a flag and does not stop the shell; the Enter handler reads it to leave out the next
// prompt.
void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    line->about_to_exit = true;
}
