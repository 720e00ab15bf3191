/* Argument helpers: words, quoted words and numbers taken off the front of a
 * command's argument string. */
#include "cli_args.h"

#include <core/kivo_stdio.h>
#include <toolbox/strint.h>

namespace {

// Parses a command line from the left by shrinking it: each reader copies or converts the front of
// the string, cuts it off and trims the rest, so calls chain word by word. A failed read leaves
// the string as it was. A separate poll lets running commands notice Ctrl+C.
constexpr char cli_args_etx = 0x03;

/* Drops the first `length` bytes and trims what is left. */
void cli_args_consume(KivoString* args, size_t length) {
    kivo_string_right(args, length);
    kivo_string_trim(args, KIVO_STRING_TRIM_CHARS);
}

} // namespace

extern "C" {

bool args_read_string_and_trim(KivoString* args, KivoString* word) {
    size_t size = kivo_string_size(args);
    if(size == 0) return false;
    size_t space = kivo_string_search_char(args, ' ', 0);
    // Without a space the whole string is the word, and consuming it leaves args empty.
    if(space == KIVO_STRING_FAILURE) space = size;
    kivo_string_set_n(word, args, 0, space);
    cli_args_consume(args, space);
    return true;
}

bool args_read_probably_quoted_string_and_trim(KivoString* args, KivoString* word) {
    if(kivo_string_size(args) > 1 && kivo_string_get_char(args, 0) == '"') {
        size_t close = kivo_string_search_char(args, '"', 1);
        if(close == KIVO_STRING_FAILURE) return false;
        // The copy starts after the opening quote: for "ab" the closing one is at index 3, so 3 -
        // 1 = 2 characters are taken.
        kivo_string_set_n(word, args, 1, close - 1);
        cli_args_consume(args, close + 1);
        return true;
    }
    return args_read_string_and_trim(args, word);
}

bool args_read_int_and_trim(KivoString* args, int* value) {
    const char* text = kivo_string_get_cstr(args);
    if(*text == '\0' || *text == ' ') return false;
    int32_t number = 0;
    if(strint_to_int32(text, nullptr, &number, 0) != StrintParseNoError) return false;
    *value = number;
    size_t space = kivo_string_search_char(args, ' ', 0);
    cli_args_consume(args, space == KIVO_STRING_FAILURE ? kivo_string_size(args) : space);
    return true;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    kivo_printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    if(pipe_state(pipe) == PipeStateBroken) return true;
    if(!pipe_bytes_available(pipe)) return false;
    char byte = 0;
    // The byte is taken whatever it is, so keys typed before Ctrl+C are dropped one per call.
    if(pipe_receive(pipe, &byte, 1) != 1) return true;
    return byte == cli_args_etx;
}

} // extern "C"
