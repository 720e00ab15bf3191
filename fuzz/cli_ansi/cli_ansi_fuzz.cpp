/* Terminal bytes from any client: the key parser must always come back to
 * its initial state, and never report a done key outside the key set. */
#include <cli_ansi.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CliAnsiParser parser;
    cli_ansi_parser_reset(&parser);
    for(size_t i = 0; i < size; i++) {
        // A 0xFF byte stands for a pause long enough for the lone-ESC timer.
        CliAnsiParserResult result = data[i] == 0xFF ? cli_ansi_parser_feed_timeout(&parser)
                                                     : cli_ansi_parser_feed(&parser, static_cast<char>(data[i]));
        if(result.is_done && parser.state != CliAnsiParserStateInitial) abort();
        if(parser.state > CliAnsiParserStateEscapeBraceOneSemicolonModifiers) abort();
    }
    cli_ansi_parser_feed_timeout(&parser);
    if(parser.state != CliAnsiParserStateInitial) abort();
    return 0;
}
