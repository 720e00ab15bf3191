/* The bridge to the co-processor's command line: its message format, and
 * sessions with the co-processor simulator's console over the real link. */
#include "cli_terminal.h"

#include <cli_commands.h>
#include <cli_intercom.h>
#include <copro_world.h>
#include <intercom.h>

#include <gtest/gtest.h>

#include <string>

using cli_test::Terminal;
using kivo_test::LogCapture;
using kivo_test::wait_until;

namespace {

// The first byte holds the type in its top two bits and the payload size in the lower six. 0x82 is
// thus data with two bytes to follow, 0x40 a disconnect with none, and 0xC0 a type that is
// refused.
TEST(CliIntercomMessage, DecodeTable) {
    struct Case {
        std::string bytes;
        CliIntercomDecodeResult result;
        CliIntercomMessageType type;
        size_t payload;
    };
    // 63 is the largest size six bits can carry, so this is the longest valid message: one header
    // byte and 63 of payload.
    std::string full(1, static_cast<char>(0x80 | 63));
    full += std::string(63, 'a');
    // The size must match the bytes that follow exactly: with "hi" behind it, 0x83 claims one too
    // many and 0x81 one too few. A disconnect must carry nothing, so 0x41 fails even though its
    // one byte is there. In failing rows the type and payload columns are not compared.
    const Case cases[] = {
        {std::string(1, '\x00'), CliIntercomDecodeOk, CliIntercomMessageTypeSpawn, 0},
        {std::string(1, '\x40'), CliIntercomDecodeOk, CliIntercomMessageTypeDisconnect, 0},
        {std::string("\x82hi", 3), CliIntercomDecodeOk, CliIntercomMessageTypeData, 2},
        {full, CliIntercomDecodeOk, CliIntercomMessageTypeData, 63},
        {std::string("\x80", 1), CliIntercomDecodeOk, CliIntercomMessageTypeData, 0},
        {"", CliIntercomDecodeEmpty, CliIntercomMessageTypeSpawn, 0},
        {std::string("\xC0", 1), CliIntercomDecodeBadType, CliIntercomMessageTypeSpawn, 0},
        {std::string("\x83hi", 3), CliIntercomDecodeBadSize, CliIntercomMessageTypeSpawn, 0},
        {std::string("\x81hi", 3), CliIntercomDecodeBadSize, CliIntercomMessageTypeSpawn, 0},
        {std::string("\x41x", 2), CliIntercomDecodeBadSize, CliIntercomMessageTypeSpawn, 0},
    };
    for(const auto& c : cases) {
        CliIntercomMessageType type = CliIntercomMessageTypeSpawn;
        const uint8_t* payload = nullptr;
        // No row expects 99, so a successful decode that forgot to write the size would be
        // noticed.
        size_t size = 99;
        auto result = cli_intercom_message_decode(
            reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &type, &payload, &size);
        EXPECT_EQ(result, c.result) << c.bytes.size();
        if(result == CliIntercomDecodeOk) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(size, c.payload);
        }
    }
    uint8_t frame[64];
    // One header byte plus 63 fills the frame exactly. The header is 0x80 for data combined with
    // 0x3F for the size, giving 0xBF.
    EXPECT_EQ(cli_intercom_message_encode(CliIntercomMessageTypeData, std::string(63, 'b').data(), 63, frame), 64u);
    EXPECT_EQ(frame[0], 0xBF);
}

/* The firmware's side as the service table and start hook build it, with
 * the built-in co-processor on the other end of the link. */
class CliIntercomTest : public testing::Test {
protected:
    // Runs once for the whole suite, and the services started here keep running between tests. A
    // test that occupies the co-processor's channel must therefore give it back before it ends.
    static void SetUpTestSuite() {
        // Ownership is given up on purpose: the service threads are not stopped here either, so
        // the simulator has to outlast the fixture.
        copro_ = copro::start_builtin().release();
        ASSERT_TRUE(copro_);
        copro::add_ctl_commands(*copro_);
        kivo_thread_start(kivo_thread_alloc_ex("IntercomSrv", 4096, intercom_srv, nullptr));
        cli_on_system_start();
        kivo_thread_start(kivo_thread_alloc_ex("CliIntercomSrv", 4096, cli_intercom_srv, nullptr));
        registry_ = static_cast<CliRegistry*>(kivo_record_open(RECORD_CLI));
        bridge_ = static_cast<CliIntercom*>(kivo_record_open(RECORD_CLI_INTERCOM));
        auto* console = static_cast<copro::ConsoleChannel*>(copro_->channel(IntercomChannelIdCli));
        // Without this wait the first session could be opened before the link's command line
        // channel is ready.
        ASSERT_TRUE(wait_until([] { return copro_->is_board_ready(IntercomChannelIdCli); }));
        (void)console;
    }

    static copro::Copro* copro_;
    static CliRegistry* registry_;
    static CliIntercom* bridge_;
};

copro::Copro* CliIntercomTest::copro_ = nullptr;
CliRegistry* CliIntercomTest::registry_ = nullptr;
CliIntercom* CliIntercomTest::bridge_ = nullptr;

TEST_F(CliIntercomTest, DeviceInfoIncludesTheCoprocessorsAnswer) {
    Terminal t(registry_);
    t.start_and_settle();
    t.send("device_info\r");
    // The status line is awaited first and the prompt second, so that the text taken next holds
    // the complete answer.
    ASSERT_TRUE(t.wait_for("sl_intercom_status"));
    ASSERT_TRUE(t.wait_for(">: "));
    std::string out = t.take();
    EXPECT_NE(out.find("name                          : Plumo\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("hardware_model                : Plumo\r\n"), std::string::npos) << out;
    // The co-processor's lines keep their own column width, unlike the firmware's lines around
    // them. The check below makes sure its console prompt was not passed on with them.
    EXPECT_NE(out.find("firmware_version : 1.2.0-sim\r\nchip"), std::string::npos) << out;
    EXPECT_NE(out.find("sl_intercom_status            : ok\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("917>: "), std::string::npos) << out;
}

TEST_F(CliIntercomTest, SlCliReachesTheConsoleUntilItEnds) {
    Terminal t(registry_);
    t.start_and_settle();
    t.send("sl_cli\r");
    ASSERT_TRUE(t.wait_for("\r\n917>: "));
    t.take();
    // The same command name now reaches the co-processor's console, so only its three lines come
    // back, followed by its prompt and not the shell's.
    t.send("device_info\r");
    ASSERT_TRUE(t.wait_for("917>: "));
    EXPECT_EQ(
        t.take(),
        "device_info\r\nfirmware_version : 1.2.0-sim\r\nchip             : SiWx917 (simulated)\r\nsl_nwp_firmware  : 1711.2.12.1.3.0.5\r\n\r\n917>: ");
    t.send("exit\r");
    ASSERT_TRUE(t.wait_for("exit\r\n\r\n>: "));
    // Our own shell reads again.
    t.send("echo back\r");
    EXPECT_TRUE(t.wait_for("back\r\n"));
}

TEST_F(CliIntercomTest, SecondSessionFindsTheChannelTaken) {
    PipeSideBundle other = pipe_alloc(128, 1);
    // The session is opened on the bridge directly, without a terminal, to hold the channel while
    // others ask for it. A refused spawn leaves the first session in place.
    ASSERT_EQ(cli_intercom_spawn(bridge_, other.alices_side), CliIntercomSpawnStatusOk);
    EXPECT_EQ(cli_intercom_spawn(bridge_, other.bobs_side), CliIntercomSpawnStatusChannelTaken);
    Terminal t(registry_);
    t.start_and_settle();
    t.send("sl_cli\r");
    ASSERT_TRUE(t.wait_for("in use by another session\r\n\r\n>: "));
    // device_info cannot ask either, and says so.
    t.send("device_info\r");
    ASSERT_TRUE(t.wait_for("sl_intercom_status            : error\r\n"));
    // The first session ends when its local side goes.
    pipe_free(other.bobs_side);
    // The bridge uses alices_side until its session has ended, so that side may be freed only
    // after the join.
    cli_intercom_join(bridge_);
    pipe_free(other.alices_side);
    // Drops the earlier error output, so the attempts below are judged on fresh answers.
    t.take();
    // The co-processor may still be closing the old session: ask until it answers (a few times at most).
    bool ok = false;
    for(int attempt = 0; attempt < 3 && !ok; attempt++) {
        t.send("device_info\r");
        ok = t.wait_for("sl_intercom_status            : ok\r\n");
        t.take();
    }
    EXPECT_TRUE(ok);
}

TEST_F(CliIntercomTest, MalformedMessageFromTheCoprocessorIsDropped) {
    // Has to exist before the bad message is sent, or the log line could be missed.
    LogCapture log;
    auto* console = static_cast<copro::ConsoleChannel*>(copro_->channel(IntercomChannelIdCli));
    ASSERT_TRUE(console->send_malformed());
    ASSERT_TRUE(wait_until([&] { return log.text().find("Malformed message dropped") != std::string::npos; }));
    // A full session afterwards shows that the bad message harmed neither the bridge nor the
    // channel.
    Terminal t(registry_);
    t.start_and_settle();
    t.send("device_info\r");
    EXPECT_TRUE(t.wait_for("sl_intercom_status            : ok\r\n"));
}

} // namespace
