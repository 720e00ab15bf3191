/* The "loader" command: open an application through the desktop (which
 * decides what runs), or stop the running one. */
#include "loader_cli.h"
#include "loader_i.h"

#include <desktop.h>
#include <pipe.h>

namespace {

constexpr const char* loader_cli_blanks = " \r\n\t";

void loader_cli_print_usage(void) {
    kivo_printf("Usage:\r\n");
    kivo_printf("loader <cmd> <args>\r\n");
    kivo_printf("Cmd list:\r\n");
    kivo_printf("\topen <Application Name:string>\t - Open application by name\r\n");
    kivo_printf("\tkill\t - Kill the current application\r\n");
}

/* Takes the first word, or a text in double quotes, off `args`. The command
 * registry's argument helpers replace this once they exist. */
bool loader_cli_take_word(KivoString* args, KivoString* word) {
    // Trimming both ends also removes a line ending left after the last word.
    kivo_string_trim(args, loader_cli_blanks);
    if(kivo_string_empty(args)) return false;
    size_t end;
    if(kivo_string_get_char(args, 0) == '"') {
        // An unclosed quote fails and leaves the text in place. For "Snake Game" fast, with the
        // quotes, the closing quote is at 11, so 10 characters are taken from index 1, and cutting
        // at 12 leaves fast.
        end = kivo_string_search_char(args, '"', 1);
        if(end == KIVO_STRING_FAILURE) return false;
        kivo_string_set_n(word, args, 1, end - 1);
        end++;
    } else {
        // Only a space ends an unquoted word; a tab inside it stays part of the word.
        end = kivo_string_search_char(args, ' ', 0);
        if(end == KIVO_STRING_FAILURE) end = kivo_string_size(args);
        kivo_string_set_n(word, args, 0, end);
    }
    kivo_string_right(args, end);
    kivo_string_trim(args, loader_cli_blanks);
    return true;
}

void loader_cli_open(KivoString* args, Desktop* desktop) {
    KivoString* name = kivo_string_alloc();
    // A pair of quotes with nothing between them counts as a word, so the empty name needs its own
    // test.
    if(!loader_cli_take_word(args, name) || kivo_string_empty(name)) {
        kivo_printf("No application provided\r\n");
    } else {
        // What is left after the name goes to the application as one string, inner spaces
        // included. It points into args, which must not change before the desktop call returns.
        const char* app_args = kivo_string_empty(args) ? nullptr : kivo_string_get_cstr(args);
        if(!desktop_replace_current_app(desktop, kivo_string_get_cstr(name), app_args)) {
            kivo_printf("Failed to launch %s\r\n", kivo_string_get_cstr(name));
        }
    }
    kivo_string_free(name);
}

// Success means that the application accepted the exit signal, not that it has already ended.
void loader_cli_kill(Loader* loader) {
    switch(loader_stop(loader)) {
    case LoaderStatusOk:
        kivo_printf("App stopped successfully\r\n");
        break;
    case LoaderStatusErrorAppNotRunning:
        kivo_printf("No app running\r\n");
        break;
    case LoaderStatusErrorNoSignalHandler:
        kivo_printf("Failed to stop: update app to support signals\r\n");
        break;
    default:
        kivo_printf("Failed to stop: unexpected loader status\r\n");
        break;
    }
}

} // namespace

// Each step takes its word off args, so the subcommand finds just its own arguments there. Empty
// input, an unclosed quote and an unknown word all print the usage.
extern "C" void loader_cli_command(PipeSide* pipe, KivoString* args, void* context) {
    KIVO_UNUSED(pipe);
    KIVO_UNUSED(context);
    auto* loader = static_cast<Loader*>(kivo_record_open(RECORD_LOADER));
    auto* desktop = static_cast<Desktop*>(kivo_record_open(RECORD_DESKTOP));
    KivoString* cmd = kivo_string_alloc();
    if(!loader_cli_take_word(args, cmd)) {
        loader_cli_print_usage();
    } else if(kivo_string_equal_str(cmd, "open")) {
        loader_cli_open(args, desktop);
    } else if(kivo_string_equal_str(cmd, "kill")) {
        loader_cli_kill(loader);
    } else {
        loader_cli_print_usage();
    }
    kivo_string_free(cmd);
    kivo_record_close(RECORD_DESKTOP);
    kivo_record_close(RECORD_LOADER);
}
