/* The co-processor simulator's link duties and channel 0, against the
 * board's intercom over the simulated wire. */
#include "board_link.h"

#include <gtest/gtest.h>

#include <future>

using copro_test::Board;
using copro_test::Received;
using kivo_test::run_in_thread;
using kivo_test::wait_until;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Copro, SyncReadinessAndChannelZero) {
    // No module serves Matter on this co-processor.
    Board board(InputSwitchPositionOff, {}, {IntercomChannelIdMatter});
    // The two sides reach synchronisation at their own moments, so both are waited for.
    ASSERT_TRUE(board.wait_in_sync());
    ASSERT_TRUE(board.copro->wait_in_sync(5000ms));
    // The modules' channels are announced, nothing else (in the order of
    // their numbers: once Debug is ready, Matter's turn has passed).
    for(IntercomChannelId id : {IntercomChannelIdInput, IntercomChannelIdWifiControl, IntercomChannelIdWifiData,
                                IntercomChannelIdStatusLights, IntercomChannelIdCli, IntercomChannelIdDebug})
        ASSERT_TRUE(board.peer_ready(id)) << "channel " << id;
    EXPECT_FALSE(kivo_event_flag_get(board.intercom->channels[IntercomChannelIdMatter].peer_ready) &
                 INTERCOM_CHANNEL_PEER_READY);
    // A send does not wait for a peer that never comes.
    IntercomChannel* matter = intercom_channel_open(board.intercom, IntercomChannelIdMatter, nullptr, nullptr);
    uint8_t byte = 0;
    // The timeout is 0 and the result is 0 bytes: the send gives up at once.
    EXPECT_EQ(intercom_tx(matter, &byte, 1, 0), 0u);

    // Before the board listens on channel 0, keys go nowhere.
    EXPECT_FALSE(board.input()->press(InputButtonOk));
    // Unlike the key press, a switch position is kept. That is why opening the channel below
    // brings one message with Apps and no trace of the OK button.
    EXPECT_TRUE(board.input()->set_switch(InputSwitchPositionApps));

    Received received;
    intercom_channel_open(board.intercom, IntercomChannelIdInput, Received::callback, &received);
    ASSERT_TRUE(wait_until([&] { return received.count() == 1; }));
    EXPECT_EQ(received.all()[0], (Bytes{InputDeviceSwitch, 0, InputSwitchPositionApps, 0})) << "sent at once";
    EXPECT_TRUE(board.copro->is_board_ready(IntercomChannelIdInput));

    // One message per frame.
    EXPECT_TRUE(board.input()->tap(InputButtonBack, 20ms));
    EXPECT_TRUE(board.input()->turn(-2));
    EXPECT_TRUE(board.input()->set_switch(InputSwitchPositionVorn));
    // MAX is not a position; the call is refused and sends nothing, so it adds nothing to the five
    // messages expected.
    EXPECT_FALSE(board.input()->set_switch(InputSwitchPositionMAX));
    ASSERT_TRUE(wait_until([&] { return received.count() == 5; }));
    // The first message is the kept position, tap gives two, the turn and the last switch one
    // each, five in all. The turn of -2 travels as a 16-bit number, low byte first: 0xFFFE becomes
    // 0xFE, 0xFF.
    const std::vector<Bytes> expected = {
        {InputDeviceSwitch, 0, InputSwitchPositionApps, 0},
        {InputDeviceButton, 0, InputButtonBack, InputActionPress},
        {InputDeviceButton, 0, InputButtonBack, InputActionRelease},
        {InputDeviceEncoder, 0, 0xFE, 0xFF},
        {InputDeviceSwitch, 0, InputSwitchPositionVorn, 0},
    };
    EXPECT_EQ(received.all(), expected);
}

TEST(Copro, BeforeStartAFullQueueIsNotWaitedFor) {
    // Nothing sends before start (the fuzz target's way): a full queue stays full.
    copro::Copro copro(-1, -1);
    const uint8_t byte = 1;
    size_t queued = 0;
    while(copro.send(IntercomChannelIdMeta, &byte, 1)) queued++;
    ASSERT_GT(queued, 0u);
    EXPECT_EQ(copro.queued(), queued);
    // Runs in another thread so that the test can see the call return on its own, long before its
    // limit of 60 seconds.
    auto waiting = std::async(std::launch::async, [&] {
        return copro.send_waiting(IntercomChannelIdMeta, &byte, 1, 60000ms);
    });
    EXPECT_TRUE(wait_until([&] { return waiting.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_FALSE(waiting.get());
    // The refused message must not have been queued or have pushed another one out.
    EXPECT_EQ(copro.queued(), queued);
}

TEST(Copro, ModulesExchangeFramesAndSurviveResyncs) {
    Board board;
    ASSERT_TRUE(board.wait_in_sync());
    int syncs_seen = board.count_events("in sync"); // the first may have come before subscribing
    Received received;
    IntercomChannel* debug = intercom_channel_open(board.intercom, IntercomChannelIdDebug, Received::callback, &received);
    ASSERT_TRUE(board.peer_ready(IntercomChannelIdDebug));

    std::vector<Bytes> sent;
    for(size_t i = 0; i < 40; i++) {
        // Lengths vary between 1 and 1019 bytes: message 1 has 98, message 11 has 1067 % 1019 + 1
        // = 49. The bytes carry the index, so a lost, repeated or reordered message shows in the
        // comparison.
        Bytes message(i == 0 ? 1 : (i * 97) % 1019 + 1, static_cast<uint8_t>(i));
        sent.push_back(message);
        ASSERT_EQ(intercom_tx(debug, message.data(), message.size(), 5000), message.size());
        // Two forced synchronisations fall in the middle of the traffic; with the first one they
        // make the three counted below.
        if(i == 10 || i == 30) board.copro->inject_resync();
        if(i == 20) board.input()->send_wrong_size(); // delivered as it is: nobody listens on 0
    }
    ASSERT_TRUE(wait_until([&] { return received.count() == sent.size(); }));
    EXPECT_EQ(received.all(), sent);
    ASSERT_TRUE(board.wait_event("in sync", syncs_seen + 2));
    EXPECT_EQ(board.copro->stats().syncs, 3u);
    EXPECT_EQ(board.copro->stats().bad_frames, 0u);
    // A requested synchronisation is not reported as a loss, unlike the damaged frame in the next
    // test.
    EXPECT_EQ(board.count_events("out of sync"), 0);
}

TEST(Copro, BadCrcFaultKillsTheLink) {
    Board board;
    ASSERT_TRUE(board.wait_in_sync());
    board.copro->inject_bad_crc();
    ASSERT_TRUE(board.wait_event("error: Corrupted frame received"));
    auto events = board.events();
    // Guards the size() - 2 below, which would wrap around with fewer than two events.
    ASSERT_GE(events.size(), 2u);
    // The loss of synchronisation is reported immediately before the error that names its cause.
    EXPECT_EQ(events[events.size() - 2], "out of sync") << testing::PrintToString(events);
}

TEST(Copro, StallFaultTripsTheBoardsWatchdog) {
    Board board;
    ASSERT_TRUE(board.wait_in_sync());
    IntercomChannel* debug = intercom_channel_open(board.intercom, IntercomChannelIdDebug, nullptr, nullptr);
    ASSERT_TRUE(board.peer_ready(IntercomChannelIdDebug));
    // The stall outlasts the 2000 ms send timeout below, so the link cannot recover while the send
    // is still trying.
    board.copro->inject_stall(10s);
    Bytes payload(10 * 1019, 0x5A);
    size_t sent = 0;
    run_in_thread([&] {
        sent = intercom_tx(debug, payload.data(), payload.size(), 2000);
        return 0;
    });
    // Part of the payload may have gone out before the stall took hold, so the test asks for less
    // than the whole and not for zero.
    EXPECT_LT(sent, payload.size());
    ASSERT_TRUE(board.wait_event("error: Other side has died"));
}

TEST(Copro, ResetOverTheLinesAndResyncOnItsRequest) {
    Board board;
    ASSERT_TRUE(board.wait_in_sync());
    ASSERT_TRUE(board.copro->wait_in_sync(5000ms));
    // The first synchronisation may have come before the board's events were being recorded, so
    // later counts are relative to this one.
    int syncs_seen = board.count_events("in sync");

    // Normal start: the co-processor asks for a synchronisation by itself.
    run_in_thread([] {
        kivo_hal_power_reset_917(false);
        return 0;
    });
    ASSERT_TRUE(board.wait_copro_log("held in reset"));
    ASSERT_TRUE(board.wait_event("in sync", syncs_seen + 1));
    // The co-processor's counter is waited for separately, because the board's event does not
    // prove that the other side has counted yet.
    ASSERT_TRUE(wait_until([&] { return board.copro->stats().syncs == 2; }));

    // Boot loader start: the link stays silent.
    run_in_thread([] {
        kivo_hal_power_reset_917(true);
        return 0;
    });
    ASSERT_TRUE(board.wait_copro_log("started in boot loader mode: the link stays silent"));
    // Something that must not happen cannot be waited for; the pause gives an unwanted
    // synchronisation time to appear before the counts are compared.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(board.copro->stats().syncs, 2u);
    EXPECT_EQ(board.count_events("in sync"), syncs_seen + 1);
}

} // namespace
