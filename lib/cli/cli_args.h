#pragma once
/* Argument helpers of commands. Each takes what it read off the front of
 * `args` and trims the rest of spaces, line feeds, carriage returns and tabs. */
#include <core/base.h>
#include <core/kivo_string.h>
#include <pipe.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The first word: everything up to the first space. False when empty. */
bool args_read_string_and_trim(KivoString* args, KivoString* word);
/* A word between double quotes (which may hold spaces) when `args` starts
 * with one; false when the closing quote is missing. Else a plain word. */
bool args_read_probably_quoted_string_and_trim(KivoString* args, KivoString* word);
/* A signed 32-bit number at the start of the first word: optional sign,
 * "0x" hexadecimal, "0b" binary, leading 0 octal, else decimal. */
bool args_read_int_and_trim(KivoString* args, int* value);

/* "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>" */
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

/* True when the other side is gone or the next byte waiting is ETX
 * (Ctrl+C, consumed). Long-running commands poll this to stop. */
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

#ifdef __cplusplus
}
#endif
