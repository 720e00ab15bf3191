/* The firmware's built-in commands, run through a shell on the main
 * registry as the start hook fills it (without the co-processor bridge). */
#include "cli_terminal.h"

#include <cli_commands.h>
#include <datetime.h>
#include <kivo_hal.h>
#include <kivo_hal_info.h>
#include <sim_board.h>
#include <sim_rtc.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

using cli_test::Terminal;
using kivo_test::wait_until;

namespace {

// Runs command lines through a real shell and checks the text it prints. The registry and the
// temporary state directory are shared by a whole suite, while each test gets a fresh terminal on
// that registry. Most tests go through run(), which returns the bare output of one command.
// Commands that stream, ask a question or wait for Ctrl+C are driven through t directly, because
// no prompt comes until they are answered. The debug flag and the operation tables outlive a test,
// so a test that changes them puts them back.
class CliCommandsTest : public testing::Test {
protected:
    // Runs once per suite, so again for CliDebugCommandsTest, which inherits it and gets its own
    // directory and registry.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/cli_commands_XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern must be a writable array and can be
        // copied only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        state_dir_ = pattern;
        sim::board_config().state_dir = state_dir_;
        // Debug mode starts off: the sysctl test expects gpio to be missing until it switches the
        // mode on.
        kivo_hal_nvm_set_flag(KivoHalNvmFlagDebug, false);
        registry_ = cli_registry_alloc();
        cli_commands_init(registry_);
    }

    static void TearDownTestSuite() {
        std::string command = "rm -rf " + state_dir_;
        EXPECT_EQ(system(command.c_str()), 0);
    }

    void SetUp() override {
        t = std::make_unique<Terminal>(registry_);
        t->start_and_settle();
    }

    void TearDown() override {
        t.reset();
    }

    /* Runs one line and returns what it printed before the next prompt. */
    std::string run(const std::string& line, int timeout_ms = 5000) {
        // Drop earlier output first, or a prompt left over from the previous command would satisfy
        // the wait below at once.
        t->take();
        t->send(line + "\r");
        // EXPECT rather than ASSERT, as ASSERT cannot be used in a function that returns a value.
        // On a timeout the failure is recorded and whatever has arrived is still returned.
        EXPECT_TRUE(t->wait_for("\r\n>: ", timeout_ms)) << line << ": " << t->output();
        std::string out = t->take();
        std::string head = line + "\r\n";
        std::string tail = "\r\n>: ";
        // Cuts off the echoed line and then the prompt: "echo hi\r\nhi\r\n\r\n>: " becomes
        // "hi\r\n". The line break in front of the prompt belongs to the prompt, so a command that
        // prints no newline of its own, such as uptime, comes back without one.
        if(out.rfind(head, 0) == 0) out.erase(0, head.size());
        // The size test comes first because the subtraction would wrap around on output shorter
        // than the prompt.
        if(out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0) {
            out.erase(out.size() - tail.size());
        }
        return out;
    }

    // Asks the registry itself, without the shell, so it shows at once whether a command was added
    // or removed.
    bool has_command(const char* name) {
        KivoString* key = kivo_string_alloc_set_str(name);
        CliRegistryCommand command;
        bool found = cli_registry_get_command(registry_, key, &command);
        kivo_string_free(key);
        return found;
    }

    static std::string state_dir_;
    static CliRegistry* registry_;
    std::unique_ptr<Terminal> t;
};

std::string CliCommandsTest::state_dir_;
CliRegistry* CliCommandsTest::registry_ = nullptr;

TEST_F(CliCommandsTest, SmallCommandsPrintTheirTexts) {
    // The two spaces must survive: echo gets the rest of the line as typed, not split into words.
    EXPECT_EQ(run("echo hello  world"), "hello  world\r\n");
    EXPECT_TRUE(std::regex_match(
        run("free"),
        std::regex("Free heap size: \\d+\r\nTotal heap size: \\d+\r\nMinimum heap size: \\d+\r\n"
                   "Maximum heap block: \\d+\r\nPool free: \\d+\r\nMaximum pool block: \\d+\r\n")));
    // regex_match must cover the whole output, so this also proves that uptime ends without a line
    // break.
    EXPECT_TRUE(std::regex_match(run("uptime"), std::regex("Uptime: \\d\\dd \\d\\dh \\d\\dm \\d\\ds")));
    EXPECT_TRUE(std::regex_match(run("free_blocks"), std::regex("(A 0x[0-9a-f]+ S \\d+\r\n)+")));
}

TEST_F(CliCommandsTest, TopPrintsOneScreenOrRefreshesUntilCtrlC) {
    // With 0 the command prints one screen and returns, so run() can be used. The missing
    // cursor-home sequence shows that it did not enter the refreshing mode.
    std::string once = run("top 0");
    EXPECT_EQ(once.find("\033[1;1H"), std::string::npos);
    // A search, not a full match: the pattern is tied to the start only, since the thread table
    // follows the summary line.
    EXPECT_TRUE(std::regex_search(once, std::regex("^Threads: \\d+, ISR Time: \\d+\\.\\d\\d%, Uptime: \\d+h\\d+m\\d+s\033\\[0K\r\n")));
    EXPECT_NE(
        once.find("AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap  %CPU\033[0K\r\n"),
        std::string::npos);
    EXPECT_NE(once.find(" top  "), std::string::npos); // the command's own thread
    EXPECT_EQ(once.substr(once.size() - 4), "\033[0J");

    t->take();
    t->send("top 50\r");
    // Each refresh starts by moving the cursor home, so a second such sequence proves that the
    // screen was drawn again.
    ASSERT_TRUE(wait_until([&] {
        std::string out = t->output();
        size_t first = out.find("\033[1;1H");
        return first != std::string::npos && out.find("\033[1;1H", first + 1) != std::string::npos;
    }));
    t->send("\x03");
    EXPECT_TRUE(t->wait_for("\r\n>: "));
    // Only checks that a bad interval prints something and gets back to the prompt; the wording is
    // left open.
    EXPECT_NE(run("top x"), "");
}

TEST_F(CliCommandsTest, LogStreamsUntilCtrlCAndRestoresTheLevel) {
    std::string list = run("log ?");
    EXPECT_EQ(
        list,
        "<log> — start logging using the current level from the system settings\r\n"
        "<log error> — only critical errors and other important messages\r\n"
        "<log warn> — non-critical errors and warnings including <log error>\r\n"
        "<log info> — non-critical information including <log warn>\r\n"
        "<log default> — the default system log level (equivalent to <log info>)\r\n"
        "<log debug> — debug information including <log info> (may impact system performance)\r\n"
        "<log trace> — system traces including <log debug> (may impact system performance)\r\n");

    // Remembered so that the last check holds whatever level the log had before the test.
    KivoLogLevel before = kivo_log_get_level();
    t->take();
    t->send("log trace\r");
    ASSERT_TRUE(t->wait_for("Press CTRL+C to stop...\r\n"));
    // A position of 0 means the output begins with the echo and the chosen level, with nothing
    // printed before them.
    EXPECT_EQ(t->output().find("log trace\r\nCurrent log level: trace\r\n"), 0u);
    EXPECT_NE(t->output().find("Use <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n"), std::string::npos);
    // Logged from the test's own thread, so its arrival shows that the command streams the log of
    // other threads too.
    KIVO_LOG_T("CliTest", "a trace line");
    ASSERT_TRUE(t->wait_for("[CliTest] \033[0ma trace line\r\n")) << t->output();
    t->send("\x03");
    ASSERT_TRUE(t->wait_for("\r\n>: "));
    EXPECT_EQ(kivo_log_get_level(), before);
}

TEST_F(CliCommandsTest, LogNeverHoldsUpTheThreadsThatLog) {
    t->take();
    t->send("log info\r");
    ASSERT_TRUE(t->wait_for("Press CTRL+C to stop...\r\n"));
    // The terminal stops reading: pipe and buffer fill, the rest is dropped.
    std::atomic<bool> done{false};
    // Writes 500 lines with 200 filler characters each, over 100,000 bytes, while the terminal
    // does not read. It runs in its own thread so that the wait below can put a time limit on it;
    // done is set only after the last line.
    std::thread logger([&] {
        std::string filler(200, 'z');
        for(int i = 0; i < 500; i++) KIVO_LOG_I("CliFlood", "%d %s", i, filler.c_str());
        done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done.load(); }, 10000));
    logger.join();
    // Once the terminal reads again, this notice shows that the surplus was thrown away and
    // counted instead of being waited for.
    ASSERT_TRUE(t->wait_for(" log bytes dropped]\r\n"));
    t->send("\x03");
    EXPECT_TRUE(t->wait_for("\r\n>: "));
}

TEST_F(CliCommandsTest, SysctlDebugAddsAndRemovesTheDebugCommands) {
    const std::string usage = "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n";
    EXPECT_EQ(run("sysctl"), usage);
    EXPECT_EQ(run("sysctl storage_bkp_unlock 1"), usage); // only in debug mode
    EXPECT_FALSE(has_command("gpio"));
    // Must act twice: on the stored flag and on the registry, where the three commands appear
    // without a restart of the shell.
    EXPECT_EQ(run("sysctl debug 1"), "Debug enabled.");
    EXPECT_TRUE(kivo_hal_nvm_is_flag_set(KivoHalNvmFlagDebug));
    for(const char* name : {"gpio", "factory_reset", "otp"}) EXPECT_TRUE(has_command(name)) << name;
    std::string help = run("help");
    EXPECT_NE(help.find("factory_reset"), std::string::npos);
    EXPECT_EQ(run("sysctl"), usage + "\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
    // An illegal value leaves the mode as it was, so otp is still there afterwards.
    EXPECT_EQ(run("sysctl debug 2"), "sysctl debug: illegal option -- 2\r\nusage: sysctl debug <1|0>");
    EXPECT_TRUE(has_command("otp"));
    // Also restores the state that the other tests of this suite share.
    EXPECT_EQ(run("sysctl debug 0"), "Debug disabled.");
    for(const char* name : {"gpio", "factory_reset", "otp"}) EXPECT_FALSE(has_command(name)) << name;
    EXPECT_EQ(run("help").find("factory_reset"), std::string::npos);
}

class CliDebugCommandsTest : public CliCommandsTest {
protected:
    // The flag is set before the update, which adds the debug commands to the shared registry, and
    // only then does the shell start.
    void SetUp() override {
        kivo_hal_nvm_set_flag(KivoHalNvmFlagDebug, true);
        cli_commands_update_debug(registry_);
        CliCommandsTest::SetUp();
    }
    // The reverse order of SetUp: the terminal goes first, so no shell is in use while the debug
    // commands are taken out of the registry.
    void TearDown() override {
        CliCommandsTest::TearDown();
        kivo_hal_nvm_set_flag(KivoHalNvmFlagDebug, false);
        cli_commands_update_debug(registry_);
    }
};

TEST_F(CliDebugCommandsTest, GpioDrivesTheEnablePins) {
    const std::string usage = "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: en_back_disp, en_front_disp, en_audio\r\n";
    EXPECT_EQ(run("gpio"), usage);
    EXPECT_EQ(run("gpio en_audio 2"), usage);
    EXPECT_EQ(run("gpio en_radio 1"), usage);
    EXPECT_EQ(run("gpio en_audio 1"), "Pin en_audio => 1\r\n");
    // Reads the pin back, because the printed line alone would not prove that it was driven.
    EXPECT_TRUE(kivo_hal_gpio_read(&gpio_audio_en));
    EXPECT_EQ(run("gpio en_audio 0"), "Pin en_audio => 0\r\n");
    EXPECT_FALSE(kivo_hal_gpio_read(&gpio_audio_en));
}

// The steps build on each other: OTP2 has to read as blank until the confirmed write, and the last
// step needs it already written.
TEST_F(CliDebugCommandsTest, OtpChecksProgramsOnceAndDumps) {
    EXPECT_EQ(
        run("otp"),
        "Usage:\r\notp <cmd>\r\nCmd list:\r\n\tdump - dump OTP content\r\n\tprogram - program OTP\r\n");
    EXPECT_EQ(run("otp dump OTP5"), "otp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
    EXPECT_EQ(run("otp program otp2"), "otp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n");
    // Blank memory reads as 0xff, and 128 bytes make 256 digits. The block name is accepted in
    // lower case as well.
    EXPECT_EQ(run("otp dump otp2"), std::string(256, 'f') + "\r\n");
    EXPECT_EQ(run("otp program OTP2 1337"), "Error: Data too short for OTP header (min 4 bytes)\r\n");
    // The magic is stored low byte first: 12 37 reads as 0x3712, while 13 37 gives the expected
    // 0x3713.
    EXPECT_EQ(run("otp program OTP2 12370201"), "Error: Invalid magic value 0x3712, expected 0x3713\r\n");
    // The third byte is the block index and the fourth the version, so 13 37 03 01 claims block 3,
    // version 1.
    EXPECT_EQ(
        run("otp program OTP2 13370301"),
        "Error: OTP index mismatch - data contains index 3, but writing to OTP2\r\n");
    // Seven digits do not make whole bytes, so the data is refused before its header is looked at.
    EXPECT_EQ(run("otp program OTP2 1337020"), "Error: Data must be 4 to 128 bytes of hexadecimal digits\r\n");

    t->take();
    t->send("otp program OTP2 13370207aa\r");
    ASSERT_TRUE(t->wait_for("Are you sure? y/n"));
    EXPECT_NE(t->output().find("OTP header validated: magic=0x3713, index=2, version=7\r\n"), std::string::npos);
    t->send("x\x03"); // other keys are ignored, Ctrl+C is a no
    ASSERT_TRUE(t->wait_for("\r\nCancelled.\r\n>: "));
    EXPECT_EQ(run("otp dump OTP2"), std::string(256, 'f') + "\r\n");

    t->take();
    t->send("otp program otp2 13370207AA\r");
    ASSERT_TRUE(t->wait_for("Are you sure? y/n"));
    t->send("y");
    ASSERT_TRUE(t->wait_for("\r\nProgramming OTP...\r\nDone\r\n\r\n>: "));
    // The five bytes written give 10 digits and the untouched rest 246 more, 256 in all. Digits
    // typed in upper case are dumped in lower case.
    EXPECT_EQ(run("otp dump OTP2"), "13370207aa" + std::string(246, 'f') + "\r\n");
    t->take();
    // The header is valid, so the question is still asked; the refusal comes only when the block,
    // already written, is programmed again.
    t->send("otp program OTP2 13370208\r");
    ASSERT_TRUE(t->wait_for("y/n"));
    t->send("Y");
    EXPECT_TRUE(t->wait_for("Programming error\r\n"));
}

// Records the calls made by factory_reset. Assigning {} resets the counters and allows the reset
// again.
struct FakeUpdater {
    bool allow = true;
    int begun = 0;
    int performed = 0;
    bool shipping = false;
    int ended = 0;
};
FakeUpdater g_updater;

// Refuses when allow is false and then leaves the reason in status, which the command prints after
// its own text.
bool fake_begin(KivoString* status, void*) {
    g_updater.begun++;
    if(!g_updater.allow) kivo_string_set_str(status, "update in progress");
    return g_updater.allow;
}
void fake_perform(bool shipping, void*) {
    g_updater.performed++;
    g_updater.shipping = shipping;
}
void fake_end(void*) {
    g_updater.ended++;
}
const CliFactoryResetOps fake_ops = {fake_begin, fake_perform, fake_end, nullptr};

// Checks the order of calls: begin comes before the question, perform only after a yes, and end
// follows each begin that succeeded, whatever the answer.
TEST_F(CliDebugCommandsTest, FactoryResetAsksTheUpdaterAndTheUser) {
    const std::string usage =
        "Usage: factory_reset [options]\r\nOptions:\r\n"
        "  -s, --shipping-mode    Enter shipping mode after performing reset\r\n"
        "  -h, --help             Show this help message\r\n";
    EXPECT_EQ(run("factory_reset -h"), usage);
    EXPECT_EQ(run("factory_reset --wipe"), "Unknown argument: --wipe\r\n" + usage);
    EXPECT_EQ(run("factory_reset"), "Factory reset is not allowed: updater not available\r\n");

    cli_commands_set_factory_reset_ops(&fake_ops);
    g_updater = {};
    g_updater.allow = false;
    EXPECT_EQ(run("factory_reset"), "Factory reset is not allowed: update in progress\r\n");
    // A refused begin opened nothing, so it must not be followed by an end.
    EXPECT_EQ(g_updater.ended, 0);

    g_updater = {};
    t->take();
    t->send("factory_reset\r");
    ASSERT_TRUE(t->wait_for("Warning! This will wipe all the data from the device! Are you sure? y/n"));
    // The q is ignored and the capital N counts as a no.
    t->send("qN");
    ASSERT_TRUE(t->wait_for("\r\nCancelled\r\n>: "));
    EXPECT_EQ(g_updater.performed, 0);
    EXPECT_EQ(g_updater.ended, 1);

    t->send("factory_reset --shipping-mode\r");
    ASSERT_TRUE(t->wait_for("y/n"));
    t->send("y");
    // The counters run on from the cancelled attempt, so this second end makes 2. Waiting for it
    // means that the reset is over when performed is checked.
    ASSERT_TRUE(wait_until([] { return g_updater.ended == 2; }));
    EXPECT_EQ(g_updater.performed, 1);
    EXPECT_TRUE(g_updater.shipping);

    // A client that goes away while asked is a "no".
    t->take();
    t->send("factory_reset\r");
    ASSERT_TRUE(t->wait_for("y/n"));
    // Closing while the question is open has to release the updater as well: ended reaches 3 while
    // performed stays at 1.
    t->close();
    ASSERT_TRUE(wait_until([] { return g_updater.ended == 3; }));
    EXPECT_EQ(g_updater.performed, 1);
    cli_commands_set_factory_reset_ops(nullptr);
}

std::string g_zone = "Europe/Berlin";
bool g_zone_saves = true;
void get_zone(KivoString* name, void*) {
    kivo_string_set_str(name, g_zone.c_str());
}
// With g_zone_saves off it reports failure and keeps the old zone, as a store that cannot be
// written would.
bool set_zone(const char* name, void*) {
    if(g_zone_saves) g_zone = name;
    return g_zone_saves;
}
const CliTimeSettingsOps zone_ops = {get_zone, set_zone, nullptr};

TEST_F(CliCommandsTest, DateReadsAndSetsTheClockInTheConfiguredZone) {
    // The 123 milliseconds do not show in the output, which has whole seconds only.
    kivo_hal_rtc_set_fixed_ms(1700000000123ULL); // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(run("date"), "2023-11-14T22:13:20+00:00");
    cli_commands_set_time_settings_ops(&zone_ops);
    g_zone = "Europe/Berlin";
    // The same instant as above, now in Berlin's winter offset; the July dates below get +02:00
    // from the same zone.
    EXPECT_EQ(run("date"), "2023-11-14T23:13:20+01:00");
    EXPECT_EQ(run("date 2025-07-01T12:00:00+02:00"), "New datetime is: 2025-07-01T12:00:00+02:00");
    EXPECT_EQ(kivo_hal_rtc_get_timestamp_ms(), 1751364000000ULL);
    // The compact form in UTC names the same instant, 10:00 UTC, and is printed back in the
    // configured zone.
    EXPECT_EQ(run("date 20250701T100000Z"), "New datetime is: 2025-07-01T12:00:00+02:00");
    // A word, a day that does not exist, a time without an offset and a stray character after a
    // valid time are all refused; the clock check below shows that none of them changed it.
    for(const char* bad : {"date tomorrow", "date 2025-02-30T00:00:00Z", "date 2025-07-01T12:00:00", "date 2025-07-01T12:00:00Zx"}) {
        EXPECT_EQ(run(bad), "Invalid datetime format, use ISO 8601 timestamp") << bad;
    }
    EXPECT_EQ(kivo_hal_rtc_get_timestamp_ms(), 1751364000000ULL);
    cli_commands_set_time_settings_ops(nullptr);
    kivo_hal_rtc_set_fixed_ms(0);
}

TEST_F(CliCommandsTest, TimezoneShowsStoresAndListsZones) {
    EXPECT_EQ(run("timezone"), "Universal");
    // The name is valid, but without a settings table there is nowhere to store it.
    EXPECT_EQ(run("timezone Europe/Berlin"), "Error saving timezone"); // no time service yet
    cli_commands_set_time_settings_ops(&zone_ops);
    g_zone = "Universal";
    g_zone_saves = true;
    EXPECT_EQ(run("timezone America/New_York"), "Timezone set OK, new timezone: America/New_York");
    EXPECT_EQ(run("timezone"), "America/New_York");
    g_zone_saves = false;
    EXPECT_EQ(run("timezone Europe/Berlin"), "Error saving timezone");
    std::string list = run("timezone Mars/Olympus");
    std::string expected = "Invalid timezone. Possible values:\r\n";
    // Built from the zone table itself, so the expected list follows the table in both content and
    // order.
    for(size_t i = 0; i < utz_zones_count; i++) expected += std::string(utz_zones[i].name) + "\r\n";
    EXPECT_EQ(list, expected);
    // Neither the failed save nor the unknown name may replace the stored zone.
    EXPECT_EQ(run("timezone"), "America/New_York");
    g_zone_saves = true;
    cli_commands_set_time_settings_ops(nullptr);
}

TEST_F(CliCommandsTest, WithoutTheBridgeDeviceInfoSaysErrorAndSlCliRefuses) {
    std::string out = run("device_info");
    EXPECT_EQ(out.rfind("name                          : Plumo\r\nhardware_model                : Plumo\r\n", 0), 0u) << out;
    const std::string status = "sl_intercom_status            : error\r\n";
    // Stops the test on short output, where the subtraction below would wrap around.
    ASSERT_GE(out.size(), status.size());
    EXPECT_EQ(out.substr(out.size() - status.size()), status) << out;
    EXPECT_EQ(run("sl_cli"), "The co-processor's command line is not available\r\n");
}

} // namespace
