/* The ANSI key parser: a small state machine over the bytes a terminal sends
 * for arrows, Home/End and their modified forms ("ESC [ 1 ; N X"). */
#include "cli_ansi.h"

namespace {

// Decodes terminal input one byte at a time into a key with modifiers, keeping its place in the
// caller's CliAnsiParser. A byte either advances the state with a pending result or completes a
// key here, which also returns the parser to its initial state. An ESC byte alone is ambiguous, so
// the caller reports a silence through the timeout function to settle it.
CliAnsiParserResult cli_ansi_done(CliAnsiParser* parser, uint8_t modifiers, uint8_t key) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return {true, {modifiers, key}};
}

CliAnsiParserResult cli_ansi_pending(void) {
    return {false, {CliModKeyNo, CliKeyUnrecognized}};
}

// Shared by the plain and the modified form, so "ESC [ C" and "ESC [ 1 ; 5 C" both end in Right.
uint8_t cli_ansi_final_key(char byte) {
    switch(byte) {
    case 'A':
        return CliKeyUp;
    case 'B':
        return CliKeyDown;
    case 'C':
        return CliKeyRight;
    case 'D':
        return CliKeyLeft;
    case 'F':
        return CliKeyEnd;
    case 'H':
        return CliKeyHome;
    default:
        return CliKeyUnrecognized;
    }
}

} // namespace

extern "C" {

void cli_ansi_parser_reset(CliAnsiParser* parser) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte) {
    auto value = static_cast<uint8_t>(byte);
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(value == CliKeyEsc) {
            parser->state = CliAnsiParserStateEscape;
            return cli_ansi_pending();
        }
        // Outside a sequence a byte is its own key code, control characters included.
        return cli_ansi_done(parser, CliModKeyNo, value);
    case CliAnsiParserStateEscape:
        if(value == CliKeyEsc) return cli_ansi_done(parser, CliModKeyNo, CliKeyEsc);
        if(byte == '[') {
            parser->state = CliAnsiParserStateEscapeBrace;
            return cli_ansi_pending();
        }
        // Terminals send Alt plus a key as ESC followed by that key's byte.
        return cli_ansi_done(parser, CliModKeyAlt, value);
    case CliAnsiParserStateEscapeBrace:
        if(byte == '1') {
            parser->state = CliAnsiParserStateEscapeBraceOne;
            return cli_ansi_pending();
        }
        return cli_ansi_done(parser, CliModKeyNo, cli_ansi_final_key(byte));
    case CliAnsiParserStateEscapeBraceOne:
        if(byte == ';') {
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
            return cli_ansi_pending();
        }
        return cli_ansi_done(parser, CliModKeyNo, CliKeyUnrecognized);
    // For '5' the digit value is 5, and clearing bit 0 leaves 4, which is CliModKeyCtrl; '3'
    // leaves 2, CliModKeyAlt.
    case CliAnsiParserStateEscapeBraceOneSemicolon:
        // xterm sends 1 + modifier bits: clearing bit 0 leaves the bits.
        parser->modifiers = static_cast<uint8_t>((value - '0') & ~1U & 0xFFU);
        parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
        return cli_ansi_pending();
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        // The stored modifiers are passed by value, so the reset inside cli_ansi_done does not
        // lose them.
        return cli_ansi_done(parser, parser->modifiers, cli_ansi_final_key(byte));
    }
    return cli_ansi_done(parser, CliModKeyNo, CliKeyUnrecognized);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    // Has to be read before the reset, which wipes the state.
    bool lone_escape = parser->state == CliAnsiParserStateEscape;
    cli_ansi_parser_reset(parser);
    if(lone_escape) return {true, {CliModKeyNo, CliKeyEsc}};
    return cli_ansi_pending();
}

} // extern "C"
