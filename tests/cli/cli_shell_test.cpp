/* The interactive shell: key decoding, line editing, history, completion,
 * the built-in commands, notifications and its life over a pipe. */
#include "cli_terminal.h"

#include <cli_ansi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using cli_test::Terminal;
using kivo_test::wait_until;

namespace {

/* ---- key parser ---- */

struct KeyCase {
    const char* bytes;
    // How many bytes are fed, which can be fewer than the literal holds. The Delete row feeds
    // three of its four, because the parser is already done at the "3" and the "~" would count as
    // a second key.
    size_t length;
    uint8_t modifiers;
    uint8_t key;
};

// Returns the result of the last byte and counts how many bytes completed a key. A count of one
// together with a finished last result proves that the key was completed by the final byte and not
// earlier.
CliAnsiParserResult feed_all(CliAnsiParser* parser, const char* bytes, size_t length, size_t* done_count) {
    CliAnsiParserResult last = {};
    *done_count = 0;
    for(size_t i = 0; i < length; i++) {
        last = cli_ansi_parser_feed(parser, bytes[i]);
        if(last.is_done) (*done_count)++;
    }
    return last;
}

TEST(CliAnsiParser, KeyTable) {
    // In the modifier rows the digit after the semicolon loses bit 0 and the rest are flags: 5
    // becomes 4 for Ctrl, 3 becomes 2 for Alt, 9 becomes 8 for Meta, and 7 becomes 6 for Ctrl with
    // Alt.
    const KeyCase cases[] = {
        {"a", 1, CliModKeyNo, 'a'},
        {"\r", 1, CliModKeyNo, CliKeyCR},
        {"\x7f", 1, CliModKeyNo, CliKeyDEL},
        {"\x03", 1, CliModKeyNo, CliKeyETX},
        {"\033[A", 3, CliModKeyNo, CliKeyUp},
        {"\033[B", 3, CliModKeyNo, CliKeyDown},
        {"\033[C", 3, CliModKeyNo, CliKeyRight},
        {"\033[D", 3, CliModKeyNo, CliKeyLeft},
        {"\033[H", 3, CliModKeyNo, CliKeyHome},
        {"\033[F", 3, CliModKeyNo, CliKeyEnd},
        {"\033[3~", 3, CliModKeyNo, CliKeyUnrecognized}, // Delete: "3" is no final letter
        {"\033[1;5D", 6, CliModKeyCtrl, CliKeyLeft},
        {"\033[1;5C", 6, CliModKeyCtrl, CliKeyRight},
        {"\033[1;3A", 6, CliModKeyAlt, CliKeyUp},
        {"\033[1;9B", 6, CliModKeyMeta, CliKeyDown},
        {"\033[1;7H", 6, CliModKeyCtrl | CliModKeyAlt, CliKeyHome},
        {"\033[1;2F", 6, CliModKeyAlt, CliKeyEnd}, // digit with bit 0 cleared: "2" reads as Alt
        {"\033[1~", 4, CliModKeyNo, CliKeyUnrecognized},
        {"\033\033", 2, CliModKeyNo, CliKeyEsc},
        {"\033x", 2, CliModKeyAlt, 'x'},
        {"\x81", 1, CliModKeyNo, CliKeyLeft}, // raw bytes 0x81-0x86 stand for themselves
        {"\x86", 1, CliModKeyNo, CliKeyEnd},
    };
    for(const auto& c : cases) {
        CliAnsiParser parser;
        cli_ansi_parser_reset(&parser);
        size_t done = 0;
        CliAnsiParserResult result = feed_all(&parser, c.bytes, c.length, &done);
        // Leaves out a leading ESC, so a failure message does not send a live escape sequence to
        // the terminal that shows it; the Up key is reported as "[A".
        std::string name(c.bytes + (c.bytes[0] == '\033'), c.length - (c.bytes[0] == '\033'));
        EXPECT_EQ(done, 1u) << name;
        EXPECT_TRUE(result.is_done) << name;
        EXPECT_EQ(result.result.modifiers, c.modifiers) << name;
        EXPECT_EQ(result.result.key, c.key) << name;
        // The parser must be back at its start by itself, or the next key typed would be read as
        // part of this one.
        EXPECT_EQ(parser.state, CliAnsiParserStateInitial) << name;
    }
}

// A single ESC may be a key or the start of a sequence, and only the silence after it tells which.
// The timeout call stands for that silence.
TEST(CliAnsiParser, TimeoutTurnsLoneEscIntoEscAndDropsPartialSequences) {
    CliAnsiParser parser;
    cli_ansi_parser_reset(&parser);
    EXPECT_FALSE(cli_ansi_parser_feed(&parser, '\033').is_done);
    CliAnsiParserResult result = cli_ansi_parser_feed_timeout(&parser);
    EXPECT_TRUE(result.is_done);
    EXPECT_EQ(result.result.key, CliKeyEsc);

    // Stops in the middle of a sequence. The timeout must discard it without reporting a key, and
    // a further timeout with nothing pending must stay silent too.
    cli_ansi_parser_feed(&parser, '\033');
    cli_ansi_parser_feed(&parser, '[');
    cli_ansi_parser_feed(&parser, '1');
    EXPECT_FALSE(cli_ansi_parser_feed_timeout(&parser).is_done);
    EXPECT_EQ(parser.state, CliAnsiParserStateInitial);
    EXPECT_FALSE(cli_ansi_parser_feed_timeout(&parser).is_done);
}

/* ---- the shell over a pipe ---- */

std::mutex g_calls_mutex;
// Filled on the shell's thread and read on the test's, so it is touched only under g_calls_mutex.
std::vector<std::string> g_calls;

// One handler serves several commands: the context is the command's name, so "top 0" is stored as
// "top(0)". It prints no line end of its own, and the tests expect the shell to add it before the
// prompt.
void record_command(PipeSide*, KivoString* args, void* context) {
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    g_calls.push_back(std::string(static_cast<const char*>(context)) + "(" + kivo_string_get_cstr(args) + ")");
    kivo_printf("ran %s", static_cast<const char*>(context));
}

/* Reads one key from its pipe, as the y/n prompts do. */
void ask_command(PipeSide* pipe, KivoString*, void*) {
    kivo_printf("y/n?");
    // Without the flush the question could stay in the buffer while the command blocks on the
    // pipe, and a test waiting for it would never send the key.
    kivo_fflush_stdout();
    char key = 0;
    if(pipe_receive(pipe, &key, 1) == 1) kivo_printf("got %c", key);
}

// Shared by the tests that use hold. They clear it before the command starts, since an earlier
// test leaves it true, and must set it again or the shell's thread never leaves the command.
std::atomic<bool> g_release{false};

// Keeps the shell's thread inside a command for as long as the test wants, so that what arrives
// meanwhile can be checked.
void hold_command(PipeSide*, KivoString*, void*) {
    kivo_printf("holding");
    kivo_fflush_stdout();
    while(!g_release) kivo_delay_ms(1);
}

class CliShellTest : public testing::Test {
protected:
    void SetUp() override {
        registry = cli_registry_alloc();
        for(const char* name : {"free", "top", "hello", "helium", "device_info"}) {
            // The context parameter is not const, hence the cast; record_command only reads the
            // name. The names are string literals, so they outlive the registry.
            cli_registry_add_command(registry, name, CliCommandFlagDefault, record_command, const_cast<char*>(name));
        }
        cli_registry_add_command(registry, "ask", CliCommandFlagDefault, ask_command, nullptr);
        cli_registry_add_command(registry, "hold", CliCommandFlagDefault, hold_command, nullptr);
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        // The list is global, so calls left by an earlier test would otherwise be counted in this
        // one.
        g_calls.clear();
    }

    void TearDown() override {
        // The terminal's shell works with the registry, so it has to be gone before the registry
        // is freed.
        terminal.reset();
        cli_registry_free(registry);
    }

    /* Runs one line and waits for the prompt after it. */
    void run(Terminal& t, const std::string& line) {
        t.type(line);
        // Empties the output after the echo, so the wait below can only be met by the prompt that
        // follows the command.
        t.take();
        t.send("\r");
        ASSERT_TRUE(t.wait_for(">: "));
        t.take();
    }

    // Replaces any terminal already there, which is destroyed in the process. The returned
    // reference is good until the next start() or TearDown.
    Terminal& start() {
        terminal = std::make_unique<Terminal>(registry);
        terminal->start_and_settle();
        return *terminal;
    }

    // Returns a copy made under the lock, so callers can compare it while the shell goes on
    // adding.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        return g_calls;
    }

    CliRegistry* registry = nullptr;
    std::unique_ptr<Terminal> terminal;
};

TEST_F(CliShellTest, RunsCommandsWithTheirArgumentsAndReportsUnknownOnes) {
    Terminal& t = start();
    t.type("  top 0  1 \r");
    ASSERT_TRUE(t.wait_for("ran top\r\n>: "));
    // Spaces around the line are dropped, but the two between the arguments reach the command
    // unchanged.
    EXPECT_EQ(calls(), (std::vector<std::string>{"top(0  1)"}));
    t.take();
    t.type("nope x\r");
    ASSERT_TRUE(t.wait_for(">: "));
    EXPECT_EQ(t.take(), "nope x\r\n\033[31mcould not find command `nope`, try `help`\033[0m\r\n>: ");
    // A line of spaces only gives a new prompt and no error about an unknown command.
    t.type("   \r");
    EXPECT_EQ(t.take(), "   \r\n>: ");
}

// The prompt ">: " takes three columns, so the text starts in column 4. That is where Home goes,
// and End after "abc" goes to column 7.
TEST_F(CliShellTest, LineEditingKeys) {
    Terminal& t = start();
    t.type("abc");
    EXPECT_EQ(t.take(), "abc");
    // Two steps left put the cursor between "a" and "b", so the next character lands inside the
    // line.
    t.type("\033[D\033[D");
    EXPECT_EQ(t.take(), "\033[1D\033[1D");
    t.type("X"); // inside the line: insert mode for one character
    EXPECT_EQ(t.take(), "\033[4hX\033[4l");
    t.type("\x7f"); // deletes X, reprints "bc" and returns over it
    EXPECT_EQ(t.take(), "\033[1Dbc\033[0K\033[2D");
    t.type("\033[H");
    EXPECT_EQ(t.take(), "\033[4G");
    t.type("\x08"); // at the start: the bell
    EXPECT_EQ(t.take(), "\x07");
    t.type("\033[D"); // nothing left of the start
    EXPECT_EQ(t.take(), "");
    t.type("\033[F");
    EXPECT_EQ(t.take(), "\033[7G");
    t.type("\033[C");
    EXPECT_EQ(t.take(), "");
    t.type("\x0c");
    // Clears the screen and its scrollback, then draws prompt and line again and puts the cursor
    // back where it was, in column 7.
    EXPECT_EQ(t.take(), "\033[2J\033[3J\033[1;1H>: abc\033[7G");
    t.type("\x03");
    EXPECT_EQ(t.take(), "^C\r\n>: ");
    // Ctrl-C threw the line away, so Enter now finds nothing to run; otherwise "abc" would be
    // looked up.
    t.type("\r");
    EXPECT_TRUE(calls().empty());
}

TEST_F(CliShellTest, CtrlArrowsMoveByWordClass) {
    Terminal& t = start();
    // Letters, digits and the underscore form one class, spaces another and punctuation a third.
    // The runs start at offsets 0, 4, 6 and 8, and with the prompt's three columns before them
    // that gives columns 4, 8, 10 and 12.
    t.type("ab_1  ;;x");
    t.take();
    const char* left = "\033[1;5D";
    const char* right = "\033[1;5C";
    const std::pair<const char*, const char*> steps[] = {
        {left, "\033[12G"}, // before "x"
        {left, "\033[10G"}, // before ";;"
        {left, "\033[8G"},  // before the spaces
        {left, "\033[4G"},  // before "ab_1"
        {left, "\033[4G"},  // stays at the start
        {right, "\033[8G"},
        {right, "\033[10G"},
    };
    for(const auto& step : steps) {
        t.type(step.first);
        EXPECT_EQ(t.take(), step.second);
    }
}

TEST_F(CliShellTest, HistoryKeepsDistinctCommandsNewestFirst) {
    Terminal& t = start();
    run(t, "free");
    run(t, "top 0");
    // Running "free" again moves it to the front instead of adding a second entry, which leaves
    // "free" and "top 0".
    run(t, "free");
    t.type("\033[A");
    EXPECT_EQ(t.take(), "\033[1G>: free\033[0K");
    t.type("\033[A");
    EXPECT_EQ(t.take(), "\033[1G>: top 0\033[0K");
    t.type("\033[A"); // only two distinct entries
    EXPECT_EQ(t.take(), "");
    // The first Down returns to the newer entry, and the second leaves the history for the empty
    // line that was being typed.
    t.type("\033[B\033[B");
    EXPECT_EQ(t.take(), "\033[1G>: free\033[0K\033[1G>: \033[0K");
    // Editing an entry edits a copy: the history stays as it was.
    t.type("\033[A\033[A!");
    t.type("\r");
    ASSERT_TRUE(t.wait_for("ran top\r\n>: "));
    EXPECT_EQ(calls().back(), "top(0!)");
    t.take();
    // The edited line became the newest entry, and "top 0" still stands behind "free" in its old
    // form.
    t.type("\033[A\033[A\033[A");
    EXPECT_EQ(t.take(), "\033[1G>: top 0!\033[0K\033[1G>: free\033[0K\033[1G>: top 0\033[0K");
}

TEST_F(CliShellTest, HistoryHoldsNineCommands) {
    Terminal& t = start();
    // Eleven commands, numbered 0 to 10, go into nine places, so 2 is the oldest one left. Twelve
    // presses of Up go past the end on purpose.
    for(int i = 0; i < 11; i++) run(t, "free " + std::to_string(i));
    for(int i = 0; i < 12; i++) t.type("\033[A");
    std::string out = t.take();
    EXPECT_NE(out.find("free 2\033[0K"), std::string::npos);
    // The escape code after the name matters: "free 1" alone would also be found in "free 10".
    EXPECT_EQ(out.find("free 1\033[0K"), std::string::npos);
    // The output must end with the oldest entry, which shows that the surplus presses printed
    // nothing.
    EXPECT_EQ(out.rfind("\033[1G>: free 2\033[0K"), out.size() - strlen("\033[1G>: free 2\033[0K"));
}

TEST_F(CliShellTest, TabCompletesASingleMatchAtOnce) {
    Terminal& t = start();
    t.type("  dev");
    t.take();
    t.type("\t");
    // The two leading spaces are kept. They and the eleven letters make 13 characters after a
    // three-column prompt, so the cursor ends in column 17.
    EXPECT_EQ(t.take(), "\033[1G>:   device_info\033[0K\033[17G");
    t.type(" \t"); // after a space there is nothing to complete
    EXPECT_NE(t.take().find("no completions"), std::string::npos);
}

TEST_F(CliShellTest, CompletionMenuSelectsAndInserts) {
    Terminal& t = start();
    t.type("he");
    t.take();
    t.type("\t");
    // "he" matches hello, helium and the built-in help.
    std::string menu = t.take();
    // Cells are 30 characters wide and the selected one is in inverse video. After drawing, the
    // cursor goes up one row to column 6, just behind "he", so the line being edited keeps its
    // place.
    EXPECT_EQ(
        menu,
        "\n\r\033[7mhelium                        \033[0mhello                         help                          "
        "\033[0J\033[1A\033[6G");
    // Only the old and the new selection are drawn again. The second cell starts in column 31,
    // right after the first one's 30 characters.
    t.type("\t");
    EXPECT_EQ(
        t.take(),
        "\033[1B\033[1Ghelium                        \033[1A\033[6G"
        "\033[1B\033[31G\033[7mhello                         \033[0m\033[1A\033[6G");
    t.type("\033[D\033[D"); // wraps backwards to "help"
    t.take();
    // With the menu open, Enter puts the choice in the line and does not run it, which is why no
    // call is recorded below.
    t.type("\r");
    EXPECT_EQ(t.take(), "\033[6G\033[0J\033[6G\033[1G>: help\033[0K\033[8G");
    EXPECT_TRUE(calls().empty());
}

TEST_F(CliShellTest, LoneEscClosesTheMenuAfterTheTimeout) {
    Terminal& t = start();
    t.type("h\t");
    t.take();
    // The parser cannot report this ESC until its timeout has passed, so the test waits for the
    // menu to be erased.
    t.send("\033");
    ASSERT_TRUE(t.wait_for("\033[0J"));
    EXPECT_EQ(t.take(), "\033[5G\033[0J\033[5G");
    // Another key closes the menu and is then typed.
    t.type("\te");
    std::string out = t.take();
    EXPECT_NE(out.find("\033[5G\033[0J\033[5Ge"), std::string::npos);
}

TEST_F(CliShellTest, MenuUpAndDownWrapThroughColumns) {
    for(const char* name : {"c1", "c2", "c3", "c4", "c5"}) {
        cli_registry_add_command(registry, name, CliCommandFlagDefault, record_command, const_cast<char*>(name));
    }
    Terminal& t = start();
    t.type("c\t");
    t.take();
    // Layout: c1 c2 c3 / c4 c5. Down from c1 -> c4 -> c2 (next column top).
    auto selected_after = [&](const char* key) {
        t.type(key);
        std::string out = t.take();
        // The selection that was left is drawn first and the new one last, so the last inverse
        // cell is the current one. Its name starts after the four characters of the escape code,
        // and two characters are enough for "c1" to "c5".
        size_t at = out.rfind("\033[7m");
        return at == std::string::npos ? std::string() : out.substr(at + 4, 2);
    };
    EXPECT_EQ(selected_after("\033[B"), "c4");
    EXPECT_EQ(selected_after("\033[B"), "c2");
    // The third column holds only "c3", so Down from "c5" reaches it and the next Down already
    // leaves it.
    EXPECT_EQ(selected_after("\033[B"), "c5");
    EXPECT_EQ(selected_after("\033[B"), "c3");
    EXPECT_EQ(selected_after("\033[B"), "c1"); // the last column wraps to the first
    EXPECT_EQ(selected_after("\033[A"), "c3"); // first row up: last row of the previous column
    EXPECT_EQ(selected_after("\033[A"), "c5");
}

TEST_F(CliShellTest, HelpListsBothRegistriesInThreeColumns) {
    Terminal& t = start();
    t.type("help\r");
    ASSERT_TRUE(t.wait_for("Find out more: "));
    ASSERT_TRUE(t.wait_for(">: "));
    std::string out = t.take();
    std::string expected = "help\r\nAvailable commands:\r\n\033[32m";
    // The registered commands come first in sorted order, then the shell's built-in ones, sorted
    // among themselves and not merged with the rest.
    const char* names[] = {"ask", "device_info", "free", "helium", "hello", "hold", "top", "?", "exit", "help"};
    for(size_t i = 0; i < KIVO_COUNT_OF(names); i++) {
        char cell[40];
        snprintf(cell, sizeof(cell), "%-30s", names[i]);
        expected += cell;
        // Ends a row after its third cell. Ten names leave "help" alone in the fourth row, whose
        // line end comes with the colour reset below.
        if(i % 3 == 2) expected += "\r\n";
    }
    expected += "\033[0m\r\nFind out more: " CLI_SHELL_DOCS_ADDRESS "\r\n>: ";
    EXPECT_EQ(out, expected);
}

TEST_F(CliShellTest, ExitAndEotEndTheShell) {
    {
        Terminal& t = start();
        t.type("exit");
        t.send("\r");
        ASSERT_TRUE(wait_until([&] { return t.shell_ended(); }));
        EXPECT_EQ(t.take(), "exit\r\n");
    }
    {
        // Ctrl-D ends the shell even with text in the line, and the unfinished "fr" is not run.
        Terminal& t = start();
        t.type("fr");
        t.send("\x04");
        ASSERT_TRUE(wait_until([&] { return t.shell_ended(); }));
        EXPECT_EQ(t.take(), "fr^D");
    }
}

TEST_F(CliShellTest, CommandsReadKeysFromThePipe) {
    Terminal& t = start();
    t.type("ask\r");
    ASSERT_TRUE(t.wait_for("y/n?"));
    // While a command runs, the pipe's bytes belong to it, so this key goes to the question and
    // not to the line editor.
    t.send("y");
    ASSERT_TRUE(t.wait_for("got y\r\n>: "));
    // The shell reads again afterwards.
    t.type("free\r");
    ASSERT_TRUE(wait_until([&] { return calls().size() == 1; }));
}

TEST_F(CliShellTest, CrLfAndALoneLfEachEndOneLine) {
    Terminal& t = start();
    // Removes the first prompt, so the count below covers only those printed after a command.
    t.take();
    // CR, CR LF and LF (as plain nc sends): three commands, three prompts, no empty extra line.
    t.send("free\rtop\r\nhello\n");
    ASSERT_TRUE(wait_until([&] { return calls().size() == 3; }));
    ASSERT_TRUE(t.wait_for("ran hello\r\n>: "));
    EXPECT_EQ(calls(), (std::vector<std::string>{"free()", "top()", "hello()"}));
    // Gives a surplus prompt time to appear. Without it, an LF wrongly taken as a second Enter
    // might go unseen.
    t.settle();
    std::string out = t.take();
    size_t prompts = 0;
    for(size_t at = out.find(">: "); at != std::string::npos; at = out.find(">: ", at + 1)) prompts++;
    EXPECT_EQ(prompts, 3u) << out;
}

TEST_F(CliShellTest, ClosingThePipeWhileACommandRunsEndsTheShellAfterIt) {
    g_release = false;
    Terminal& t = start();
    t.type("hold\r");
    ASSERT_TRUE(t.wait_for("holding"));
    t.close();
    // Leaves the shell time to end too early, since it must not go away while the command is still
    // using its thread.
    kivo_delay_ms(20);
    EXPECT_FALSE(t.shell_ended());
    g_release = true;
    ASSERT_TRUE(wait_until([&] { return t.shell_ended(); }));
}

TEST_F(CliShellTest, NotificationIsPrintedAboveTheLineAndTheLineRedrawn) {
    Terminal& t = start();
    t.type("fre\033[D");
    t.take();
    std::thread notifier([&] { cli_shell_notification_print(t.shell(), "one\r\ntwo"); });
    notifier.join();
    // Both lines of the text get their own tag, written over the line being edited. That line is
    // then drawn again below, with the cursor back on the "e" in column 6.
    EXPECT_EQ(
        t.take(),
        "\033[1G\033[96m[notification]\033[0m one\033[0m\033[0K\r\n"
        "\033[96m[notification]\033[0m two\033[0m\033[0K\r\n"
        ">: fre\033[0K\033[6G");
}

TEST_F(CliShellTest, NotificationDuringACommandReturnsAndIsPrintedAfterIt) {
    g_release = false;
    Terminal& t = start();
    t.type("hold\r");
    ASSERT_TRUE(t.wait_for("holding"));
    t.take();
    // The shell's thread runs the command: more notifications than its queue holds, none printed yet.
    std::atomic<int> returned{0};
    // If a call waited for the shell to take its notification, this thread would hang, because
    // g_release is set only after the join.
    std::thread notifier([&] {
        for(int i = 0; i < 5; i++) {
            cli_shell_notification_print(t.shell(), ("event " + std::to_string(i)).c_str());
            returned++;
        }
    });
    notifier.join();
    EXPECT_EQ(returned.load(), 5);
    EXPECT_EQ(t.output().find("event"), std::string::npos);
    g_release = true;
    // Only the first event is checked: with more sent than the queue holds, the later ones are not
    // promised.
    EXPECT_TRUE(t.wait_for("[notification]\033[0m event 0"));
}

TEST_F(CliShellTest, NotificationAfterTheShellEndedReturnsAtOnce) {
    Terminal& t = start();
    t.close();
    ASSERT_TRUE(wait_until([&] { return t.shell_ended(); }));
    std::thread notifier([&] { cli_shell_notification_print(t.shell(), "nobody reads this"); });
    // The join is the real check: a call that waited for the ended shell would never return. The
    // terminal is still alive, so the shell object it refers to remains valid.
    notifier.join();
    EXPECT_EQ(t.output().find("nobody"), std::string::npos);
}

TEST_F(CliShellTest, PromptAndBrokenPipeBeforeStart) {
    terminal = std::make_unique<Terminal>(registry);
    // Set before the start, so the very first prompt already has to show the new text.
    cli_shell_set_prompt(terminal->shell(), "dev");
    terminal->start();
    ASSERT_TRUE(terminal->wait_for("\r\ndev>: "));
    terminal.reset();

    Terminal early(registry);
    // With the pipe closed before the shell starts, the shell must notice this by itself and end,
    // without any input to wake it.
    early.close();
    early.start();
    ASSERT_TRUE(wait_until([&] { return early.shell_ended(); }));
}

} // namespace
