/* The command registry and the argument helpers. */
#include "kivo_test.h"

#include <cli.h>
#include <cli_args.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int g_calls_a = 0;
int g_calls_b = 0;

// Two separate callbacks let a test tell by address which registration the registry holds; the
// tests here compare the pointers and do not run the commands.
void command_a(PipeSide*, KivoString*, void*) {
    g_calls_a++;
}
void command_b(PipeSide*, KivoString*, void*) {
    g_calls_b++;
}

// Copies the names while the registry is locked, so the result stays valid after the unlock and
// later changes do not touch it.
std::vector<std::string> names(CliRegistry* registry) {
    std::vector<std::string> result;
    cli_registry_lock(registry);
    const CliRegistryCommands* commands = cli_registry_get_commands(registry);
    for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
        result.emplace_back(cli_registry_commands_get_name(commands, i));
    }
    cli_registry_unlock(registry);
    return result;
}

// Wraps the lookup, which wants its key as a KivoString, and frees that key whether or not the
// command was found.
bool find(CliRegistry* registry, const char* name, CliRegistryCommand* out) {
    KivoString* key = kivo_string_alloc_set_str(name);
    bool found = cli_registry_get_command(registry, key, out);
    kivo_string_free(key);
    return found;
}

TEST(CliRegistry, AddReplaceDeleteAndOrder) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "foo", CliCommandFlagDefault, command_a, nullptr);
    cli_registry_add_command_ex(registry, "bar", CliCommandFlagParallelSafe, command_a, nullptr, 2048);
    cli_registry_add_command(registry, "my_cmd", CliCommandFlagDefault, command_a, nullptr);
    // The second registration of a name wins.
    cli_registry_add_command(registry, "foo", CliCommandFlagDefault, command_b, registry);
    // Sorted by name, not by time of adding: foo was added first but comes after bar. Its second
    // registration replaced the entry and did not add another.
    EXPECT_EQ(names(registry), (std::vector<std::string>{"bar", "foo", "my_cmd"}));

    CliRegistryCommand command = {};
    ASSERT_TRUE(find(registry, "foo", &command));
    EXPECT_EQ(command.execute_callback, command_b);
    // The first registration had no context, so this pointer proves that the context was replaced
    // along with the callback.
    EXPECT_EQ(command.context, registry);
    // The plain add takes no stack size and gets the default; bar keeps the 2048 it asked for.
    EXPECT_EQ(command.stack_depth, CLI_COMMAND_DEFAULT_STACK_SIZE);
    ASSERT_TRUE(find(registry, "bar", &command));
    EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
    EXPECT_EQ(command.stack_depth, 2048u);
    // A lookup needs the full name; the beginning of one is not enough.
    EXPECT_FALSE(find(registry, "fo", &command));

    // Trimmed, inner spaces become "_"; absent names are no error.
    cli_registry_delete_command(registry, " \tmy cmd\r\n");
    cli_registry_delete_command(registry, "nothing");
    EXPECT_EQ(names(registry), (std::vector<std::string>{"bar", "foo"}));
    cli_registry_free(registry);
}

// Each block runs in a child process, so the crash and the registry allocated there do not affect
// this one. The empty pattern accepts any message: only the death itself is required.
TEST(CliRegistryDeathTest, MisuseIsFatal) {
    EXPECT_DEATH(
        {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "two words", CliCommandFlagDefault, command_a, nullptr);
        },
        "");
    // The two flags exclude each other, so asking for both is treated as a programming error.
    EXPECT_DEATH(
        {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(
                registry,
                "x",
                CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio,
                command_a,
                nullptr);
        },
        "");
    EXPECT_DEATH(
        {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "x", CliCommandFlagDefault, nullptr, nullptr);
        },
        "");
}

/* What one helper call read and what it left. */
struct ArgsCase {
    const char* input;
    bool ok;
    const char* word;
    // What must remain in the argument string after the call, with the space around it trimmed.
    const char* rest;
};

// Both readers take the first word off the front of args and trim the remainder. When they fail,
// the word stays empty and args is left as it was.
TEST(CliArgs, StringAndQuotedString) {
    const ArgsCase plain[] = {
        {"open Settings", true, "open", "Settings"},
        {"word", true, "word", ""},
        {"a   b \r\n", true, "a", "b"},
        {"", false, "", ""},
        {"\"two words\" x", true, "\"two", "words\" x"},
    };
    // The plain reader gives quotes no meaning, so "two words" in quotes is split at its space.
    for(const auto& c : plain) {
        KivoString* args = kivo_string_alloc_set_str(c.input);
        KivoString* word = kivo_string_alloc();
        EXPECT_EQ(args_read_string_and_trim(args, word), c.ok) << c.input;
        EXPECT_STREQ(kivo_string_get_cstr(word), c.word) << c.input;
        EXPECT_STREQ(kivo_string_get_cstr(args), c.rest) << c.input;
        kivo_string_free(word);
        kivo_string_free(args);
    }
    // An opening quote without a closing one fails and takes nothing, yet a single quote on its
    // own is read as an ordinary word. An empty pair of quotes succeeds with an empty word, so
    // success does not imply that there is text.
    const ArgsCase quoted[] = {
        {"\"Software Power Off\"", true, "Software Power Off", ""},
        {"\"Software Power Off\"  next one", true, "Software Power Off", "next one"},
        {"\"Software Power Off", false, "", "\"Software Power Off"},
        {"\"\" rest", true, "", "rest"},
        {"\"", true, "\"", ""},
        {"plain words", true, "plain", "words"},
        {"", false, "", ""},
    };
    for(const auto& c : quoted) {
        KivoString* args = kivo_string_alloc_set_str(c.input);
        KivoString* word = kivo_string_alloc();
        EXPECT_EQ(args_read_probably_quoted_string_and_trim(args, word), c.ok) << c.input;
        EXPECT_STREQ(kivo_string_get_cstr(word), c.word) << c.input;
        EXPECT_STREQ(kivo_string_get_cstr(args), c.rest) << c.input;
        kivo_string_free(word);
        kivo_string_free(args);
    }
}

// The prefix picks the base: 0x1F is 31, 0b101 is 5 and 017 is octal, 1 * 8 + 7 = 15. Both ends of
// the 32-bit range are read, while one above the top fails and is not clamped.
TEST(CliArgs, Numbers) {
    struct IntCase {
        const char* input;
        bool ok;
        int value;
        const char* rest;
    };
    // Trailing letters do not spoil a number: "12abc tail" gives 12 and drops the rest of that
    // word. A leading space, a doubled sign or a bare "0x" fails, and the input stays untouched.
    const IntCase cases[] = {
        {"42", true, 42, ""},
        {"-17 rest", true, -17, "rest"},
        {"+5", true, 5, ""},
        {"0x1F next", true, 31, "next"},
        {"0b101", true, 5, ""},
        {"017", true, 15, ""},
        {"0", true, 0, ""},
        {"2147483647", true, 2147483647, ""},
        {"-2147483648", true, -2147483647 - 1, ""},
        {"2147483648", false, 0, "2147483648"},
        {"12abc tail", true, 12, "tail"},
        {"abc", false, 0, "abc"},
        {" 5", false, 0, " 5"},
        {"", false, 0, ""},
        {"--5", false, 0, "--5"},
        {"0x", false, 0, "0x"},
    };
    for(const auto& c : cases) {
        KivoString* args = kivo_string_alloc_set_str(c.input);
        int value = 0;
        EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok) << c.input;
        // A failed read promises nothing about the value, so it is compared only on success.
        if(c.ok) {
            EXPECT_EQ(value, c.value) << c.input;
        }
        EXPECT_STREQ(kivo_string_get_cstr(args), c.rest) << c.input;
        kivo_string_free(args);
    }
}

// Each call looks at one byte and consumes it, so a command that polls this way loses whatever
// else was typed.
TEST(CliArgs, EtxAndBrokenPipe) {
    PipeSideBundle bundle = pipe_alloc(64, 1);
    // An open pipe with nothing in it gives false straight away, without waiting for input.
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.alices_side));
    pipe_send(bundle.bobs_side, "a\x03", 2);
    // Takes the "a", which is not Ctrl+C; the next call then finds the 0x03 and leaves the pipe
    // empty.
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.alices_side));
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(bundle.alices_side));
    EXPECT_EQ(pipe_bytes_available(bundle.alices_side), 0u);
    pipe_free(bundle.bobs_side);
    // No byte is left to read here, so the true can only come from the other side being gone.
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(bundle.alices_side));
    pipe_free(bundle.alices_side);
}

} // namespace
