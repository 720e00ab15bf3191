/* The "loader" command, run as the shell runs commands: in a thread of its
 * own with a pipe as standard input and output. */
#include "desktop_fixture.h"

#include <loader_cli.h>
#include <pipe.h>

#include <cstring>

using desktop_test::DesktopTest;
using desktop_test::journal;

namespace {

// Runs the loader command against a booted desktop and compares the exact text it prints, then
// looks at what the desktop did about it. Each test hands an argument line to run_command, which
// lets the command finish on a helper thread and returns its collected output. An empty output
// from "open" means only that the request was accepted. The application itself starts later, so
// the tests move time by DESKTOP_START_DELAY_MS and wait for a journal entry.
const char* const usage =
    "Usage:\r\n"
    "loader <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\topen <Application Name:string>\t - Open application by name\r\n"
    "\tkill\t - Kill the current application\r\n";

/* Runs the command to its end and returns what it printed. */
std::string run_command(const char* args) {
    // Lives on this function's stack and is shared with the thread by pointer, so the join below
    // must come before the function returns.
    struct Run {
        KivoString* args;
        PipeSideBundle bundle;
    } run = {kivo_string_alloc_set_str(args), pipe_alloc(4096, 1)};
    KivoThread* thread = kivo_thread_alloc_ex(
        "loader",
        4096,
        [](void* context) -> int32_t {
            auto* run = static_cast<Run*>(context);
            pipe_install_as_stdio(run->bundle.alices_side);
            loader_cli_command(run->bundle.alices_side, run->args, nullptr);
            // Text still buffered in stdout has to reach the pipe before this side is freed.
            kivo_fflush_stdout();
            pipe_free(run->bundle.alices_side);
            return 0;
        },
        &run);
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
    std::string output;
    char byte;
    // Nothing reads the pipe while the command runs, so its whole output has to fit in the pipe.
    // Checking for available bytes first ends the loop once the pipe is drained.
    while(pipe_bytes_available(run.bundle.bobs_side) && pipe_receive(run.bundle.bobs_side, &byte, 1) == 1) {
        output += byte;
    }
    pipe_free(run.bundle.bobs_side);
    kivo_string_free(run.args);
    return output;
}

} // namespace

using LoaderCommandTest = DesktopTest;

TEST_F(LoaderCommandTest, UsageAndMissingName) {
    boot_to_vorn();
    // Blank lines, an unknown word and a command in the wrong case all get the usage text.
    for(const char* args : {"", "  ", "frobnicate", "OPEN vorn"}) {
        EXPECT_EQ(run_command(args), usage) << "loader " << args;
    }
    EXPECT_EQ(run_command("open"), "No application provided\r\n");
    EXPECT_EQ(run_command("open \r\n"), "No application provided\r\n");
}

TEST_F(LoaderCommandTest, OpenGoesThroughTheDesktopWithTheRestOfTheLineAsArguments) {
    boot_to_vorn();
    // The quotes keep the space in the name. Blanks around the arguments are dropped, but the two
    // between --x and y must survive.
    EXPECT_EQ(run_command("open \"Settings menu\"  --x  y \t\r\n"), "");
    ASSERT_TRUE(journal().wait_for("Vorn signal 1"));
    advance(DESKTOP_START_DELAY_MS);
    ASSERT_TRUE(journal().wait_for("Settings menu args '--x  y'"));

    // No arguments after the name: none at all.
    EXPECT_EQ(run_command("open vorn   "), "");
    // Asks for a second such line, so the one from the earlier switch cannot satisfy the wait.
    ASSERT_TRUE(wait_log("Switch interaction started", 2));
    advance(DESKTOP_START_DELAY_MS);
    ASSERT_TRUE(journal().wait_for("Vorn args none"));
}

TEST_F(LoaderCommandTest, OpenReportsAFullStartQueue) {
    std::string output;
    boot(InputSwitchPositionVorn, true, [&](Desktop* desktop) {
        // The desktop has not looked at its queue yet.
        for(int i = 0; i < DESKTOP_START_QUEUE_SIZE; i++) desktop_replace_current_app(desktop, "vorn", nullptr);
        // The loop has taken every place in the queue, so this request is the first to be refused.
        output = run_command("open apps_menu");
    });
    ASSERT_TRUE(journal().wait_for("Vorn args none"));
    EXPECT_EQ(output, "Failed to launch apps_menu\r\n");
}

TEST_F(LoaderCommandTest, KillAnswersForEachLoaderStatus) {
    boot_to_vorn();
    EXPECT_EQ(run_command("kill"), "App stopped successfully\r\n");
    ASSERT_TRUE(journal().wait_for("Vorn ended"));
    // The journal entry can come before the loader forgets the application, and a second kill in
    // between would get a different answer.
    EXPECT_TRUE(kivo_test::wait_until([this] { return running_app().empty(); }));
    EXPECT_EQ(run_command("kill"), "No app running\r\n");

    // The desktop puts the switch's application back, then a stubborn one.
    advance(DESKTOP_START_DELAY_MS);
    ASSERT_TRUE(journal().wait_for("Vorn args none"));
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "stubborn", nullptr));
    ASSERT_TRUE(wait_log("Switch interaction started", 2));
    advance(DESKTOP_START_DELAY_MS);
    ASSERT_TRUE(journal().wait_for("Stubborn started"));
    EXPECT_EQ(run_command("kill"), "Failed to stop: update app to support signals\r\n");
}
