/* The bridge to the co-processor's command line: its message format, and
 * sessions with the co-processor simulator's console over the real link. */
#include "cli_terminal.h"

#include <cli_commands.h>
#include <cli_intercom.h>
#include <copro_input.h>
#include <copro_world.h>
#include <intercom.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using cli_test::Terminal;
using kivo_test::LogCapture;
using kivo_test::wait_until;

namespace {

TEST(CliIntercomMessage, DecodeTable) {
    struct Case {
        std::string bytes;
        CliIntercomDecodeResult result;
        CliIntercomMessageType type;
        size_t payload;
    };
    std::string full(1, static_cast<char>(0x80 | 63));
    full += std::string(63, 'a');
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
    EXPECT_EQ(cli_intercom_message_encode(CliIntercomMessageTypeData, std::string(63, 'b').data(), 63, frame), 64u);
    EXPECT_EQ(frame[0], 0xBF);
}

/* The firmware's side as the service table and start hook build it, with
 * the built-in co-processor on the other end of the link. */
class CliIntercomTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        copro_ = copro::start_builtin().release();
        ASSERT_TRUE(copro_);
        copro::add_ctl_commands(*copro_);
        kivo_thread_start(kivo_thread_alloc_ex("IntercomSrv", 4096, intercom_srv, nullptr));
        cli_on_system_start();
        kivo_thread_start(kivo_thread_alloc_ex("CliIntercomSrv", 4096, cli_intercom_srv, nullptr));
        registry_ = static_cast<CliRegistry*>(kivo_record_open(RECORD_CLI));
        bridge_ = static_cast<CliIntercom*>(kivo_record_open(RECORD_CLI_INTERCOM));
        auto* console = static_cast<copro::ConsoleChannel*>(copro_->channel(IntercomChannelIdCli));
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
    ASSERT_TRUE(t.wait_for("sl_intercom_status"));
    ASSERT_TRUE(t.wait_for(">: "));
    std::string out = t.take();
    EXPECT_NE(out.find("name                          : Plumo\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("hardware_model                : Plumo\r\n"), std::string::npos) << out;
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
    cli_intercom_join(bridge_);
    pipe_free(other.alices_side);
    t.take();
    t.send("device_info\r");
    EXPECT_TRUE(t.wait_for("sl_intercom_status            : ok\r\n"));
}

/* Everything a query's pipe received, once its writer is gone. */
std::string drain(PipeSide* side) {
    std::string text;
    char c;
    while(pipe_bytes_available(side) || pipe_state(side) != PipeStateBroken) {
        if(pipe_receive(side, &c, 1) != 1) break;
        text += c;
    }
    return text;
}

TEST_F(CliIntercomTest, BackToBackQueriesAllAnswer) {
    // Each query ends its session while the co-processor's shell is still closing it: the next
    // must not be ended by that shell's late Disconnect.
    for(int query = 0; query < 20; query++) {
        PipeSideBundle answer = pipe_alloc(1024, 1);
        EXPECT_TRUE(cli_command_sl_cli_send_command_get_response(answer.alices_side, "device_info")) << query;
        pipe_free(answer.alices_side);
        std::string text = drain(answer.bobs_side);
        pipe_free(answer.bobs_side);
        EXPECT_NE(text.find("sl_nwp_firmware  : 1711.2.12.1.3.0.5\r\n"), std::string::npos) << query << ": " << text;
    }
}

TEST_F(CliIntercomTest, LongPasteEchoesEveryCharacter) {
    // Every character comes back in a frame of its own: far more frames than the co-processor's
    // send queue holds at once.
    PipeSideBundle session = pipe_alloc(1024, 1);
    ASSERT_EQ(cli_intercom_spawn(bridge_, session.alices_side), CliIntercomSpawnStatusOk);
    PipeSide* ours = session.bobs_side;
    ASSERT_TRUE(pipe_copy_until(ours, nullptr, "917>: "));
    std::string paste;
    for(int i = 0; i < 400; i++) paste += static_cast<char>('a' + i % 26);
    ASSERT_EQ(pipe_send(ours, paste.data(), paste.size()), paste.size());
    std::string echo(paste.size(), '\0');
    EXPECT_EQ(pipe_receive(ours, echo.data(), echo.size()), echo.size());
    EXPECT_EQ(echo, paste);
    pipe_free(ours);
    cli_intercom_join(bridge_);
    pipe_free(session.alices_side);
}

void count_input(const uint8_t* data, size_t size, void* context) {
    (void)data;
    (void)size;
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

TEST_F(CliIntercomTest, AnUnreadSessionDoesNotStallTheLink) {
    auto* intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
    static std::atomic<int> inputs{0}; // the channel stays open for the program
    intercom_channel_open(intercom, IntercomChannelIdInput, count_input, &inputs);
    ASSERT_TRUE(wait_until([] { return copro_->is_board_ready(IntercomChannelIdInput); }));
    auto* keys = static_cast<copro::InputChannel*>(copro_->channel(IntercomChannelIdInput));

    // A session whose reader never reads, asked for far more output than the bridge can hold.
    LogCapture log;
    PipeSideBundle session = pipe_alloc(128, 1);
    ASSERT_EQ(cli_intercom_spawn(bridge_, session.alices_side), CliIntercomSpawnStatusOk);
    const std::string ask = "device_info\r";
    int asked = 0;
    EXPECT_TRUE(wait_until([&] {
        while(asked < 40 && pipe_spaces_available(session.bobs_side) >= ask.size()) {
            pipe_send(session.bobs_side, ask.data(), ask.size());
            asked++;
        }
        return asked == 40;
    })) << "the bridge stopped taking input after " << asked << " commands";
    EXPECT_TRUE(wait_until([&] { return log.text().find("dropping it") != std::string::npos; }));

    // The co-processor's queue may still be full of console output: it takes the key once the board reads.
    int before = inputs.load();
    EXPECT_TRUE(wait_until([&] { return keys->press(InputButtonOk); }));
    EXPECT_TRUE(wait_until([&] { return inputs.load() > before; })) << "input frames stuck behind the console";
    EXPECT_TRUE(wait_until([&] { return keys->release(InputButtonOk); }));

    pipe_free(session.bobs_side);
    cli_intercom_join(bridge_);
    pipe_free(session.alices_side);
    kivo_record_close(RECORD_INTERCOM);
    // The next test starts with the co-processor's console closed and its output sent.
    auto* console = static_cast<copro::ConsoleChannel*>(copro_->channel(IntercomChannelIdCli));
    EXPECT_TRUE(wait_until([&] { return !console->in_session() && copro_->queued() == 0; }));
}

TEST_F(CliIntercomTest, MalformedMessageFromTheCoprocessorIsDropped) {
    LogCapture log;
    auto* console = static_cast<copro::ConsoleChannel*>(copro_->channel(IntercomChannelIdCli));
    ASSERT_TRUE(console->send_malformed());
    ASSERT_TRUE(wait_until([&] { return log.text().find("Malformed message dropped") != std::string::npos; }));
    Terminal t(registry_);
    t.start_and_settle();
    t.send("device_info\r");
    EXPECT_TRUE(t.wait_for("sl_intercom_status            : ok\r\n"));
}

} // namespace
