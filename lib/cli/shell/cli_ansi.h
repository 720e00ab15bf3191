#pragma once
/* Terminal key decoding: bytes and ANSI escape sequences to keys with
 * modifiers. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Colours of command output. */
#define ANSI_RESET "\033[0m"
#define ANSI_FG_RED "\033[31m"
#define ANSI_FG_GREEN "\033[32m"
#define ANSI_BG_GREEN "\033[42m"

typedef enum {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;

typedef enum {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    uint8_t modifiers; /* CliModKey bits */
    uint8_t key;       /* CliKey, or the byte itself */
} CliKeyCombo;

typedef enum {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
} CliAnsiParserState;

typedef struct {
    CliAnsiParserState state;
    uint8_t modifiers;
} CliAnsiParser;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

void cli_ansi_parser_reset(CliAnsiParser* parser);
/* Feeds one byte; a done result returns the parser to Initial. */
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte);
/* No byte followed for a while: a lone ESC becomes the key Esc, any other
 * partial sequence is dropped. */
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

#ifdef __cplusplus
}
#endif
