/* The intercom against a scripted peer over the simulated wire. The link
 * has no shutdown (as on the device): each test leaves its service threads
 * behind, each with a wire of its own, and the record is handed on. */
#include "kivo_test.h"
#include "raw_peer.h"

#include <intercom_i.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using intercom_test::RawPeer;
using kivo_test::LogCapture;
using kivo_test::ManualClock;
using kivo_test::wait_blocked;
using kivo_test::wait_until;

namespace {

// A copy of one service event, kept so that a test can compare a whole history against a literal
// vector. Equality covers all three fields, so the field that a type does not use must hold the
// same filler on both sides: false for errors, an empty text for sync changes. The text is an
// owned string because the copy is read long after the event was delivered.
struct Event {
    IntercomEventType type;
    bool in_sync;
    std::string message;
    bool operator==(const Event&) const = default;
};

const Event in_sync = {IntercomEventTypeSyncStateChanged, true, ""};
const Event out_of_sync = {IntercomEventTypeSyncStateChanged, false, ""};
// The sync flag is false here because on_event() stores false for errors; any other filler would
// make equal errors compare unequal.
Event error(const char* message) {
    return {IntercomEventTypeError, false, message};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Event.
// It prints the one field that means something for the event's type.
void PrintTo(const Event& event, std::ostream* out) {
    if(event.type == IntercomEventTypeError)
        *out << "Error(" << event.message << ")";
    else
        *out << "Sync(" << event.in_sync << ")";
}

/* Payloads handed to a channel's receive callback. */
struct Received {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> payloads;

    // Static, since a channel takes a plain function and a context pointer; the context must be
    // the Received itself. The bytes are copied under the lock because the test thread polls
    // count() while frames arrive.
    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<Received*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->payloads.emplace_back(data, data + size);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return payloads.size();
    }
    // Returns a copy, so the caller can compare it after the lock is released. An index that has
    // not arrived yet throws std::out_of_range, which is why tests wait on count() first.
    std::vector<uint8_t> at(size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        return payloads.at(index);
    }
};

// Byte i is seed + 13 * i modulo 256. As 13 is odd, the values repeat only after 256 bytes, and
// 1019 bytes further on they are 191 higher, so shifted, lost or swapped frames show up in a
// comparison. pattern(1020, 7) starts 7, 20, 33 and ends in 198.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

/* The board's intercom service on a thread of its own, with a peer. */
class Link {
public:
    RawPeer peer;
    Intercom* intercom = nullptr;
    KivoThread* thread = nullptr;

    /* The peer holds its answers until the board's events are watched. */
    explicit Link(int answer_from_request = 1) {
        // Both peer settings are in place before the service thread starts, so its first
        // synchronisation request already meets them.
        peer.answer_from_request = answer_from_request;
        peer.reading = false;
        thread = kivo_thread_alloc_ex("IntercomSrv", 4096, body, this);
        kivo_thread_start(thread);
        // The pointer comes through the record, as for any client; body() keeps its own only in a
        // local variable.
        intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
        // Subscribing has to come before the peer reads again: otherwise the first sync event
        // could be published with nobody listening, and wait_events(1) would time out.
        subscription = kivo_pubsub_subscribe(intercom_get_pubsub(intercom), on_event, this);
        peer.reading = true;
    }

    // Unsubscribes first, because on_event() writes into this object. Destroying the record after
    // closing it frees the name for the service of the next Link. The thread is neither joined nor
    // freed, as its event loop is still running.
    ~Link() {
        kivo_pubsub_unsubscribe(intercom_get_pubsub(intercom), subscription);
        kivo_record_close(RECORD_INTERCOM);
        kivo_record_destroy(RECORD_INTERCOM);
    }

    // The thread that runs the event loop. Tests wait for it to block before they move a manual
    // clock.
    KivoThreadId service_id() const {
        return kivo_thread_get_id(thread);
    }
    // Reception has a thread of its own, so an error raised there repeats on that thread and not
    // on the service's; a test must wait for the right one before it moves the clock.
    KivoThreadId rx_id() const {
        return kivo_thread_get_id(intercom->rx_thread);
    }

    // Hands out a copy made under the lock, so a test can walk the list while further events are
    // being added.
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events_;
    }
    // The count is the total since construction, not the number of new events, and more may have
    // arrived. Tests therefore compare the contents afterwards.
    bool wait_events(size_t count, int timeout_ms = 5000) {
        return wait_until([&] { return events().size() >= count; }, timeout_ms);
    }

    /* Moves the test clock in steps while the service waits, until done. */
    bool advance_until(ManualClock& clock, const std::function<bool()>& done, uint32_t step = 50) {
        // The condition is checked before every step, so the clock goes no further than needed.
        // The limit of 2000 steps is 100 000 ms of test time at the default step of 50.
        for(int i = 0; i < 2000 && !done(); i++) {
            // Moving the clock while the service still works could skip past a wait it has not
            // begun yet, which would then be counted from the later time. A service that does not
            // come to rest ends the attempt.
            if(!wait_blocked(service_id())) return false;
            clock.advance(step);
        }
        // Asked once more, since the last step may have been the one that fulfilled the condition.
        return done();
    }

    // The announcement is handled on another thread after send_ready() returns, so the flag is
    // polled. Tests need this before sending, because intercom_tx() returns 0 for a channel whose
    // peer is not ready.
    bool peer_ready(const IntercomChannel* channel) {
        return wait_until(
            [channel] { return kivo_event_flag_get(channel->peer_ready) & INTERCOM_CHANNEL_PEER_READY; });
    }

private:
    // The intercom is allocated on the very thread that then runs its event loop, not on the
    // test's thread.
    static int32_t body(void* context) {
        auto* self = static_cast<Link*>(context);
        Intercom* intercom = intercom_alloc();
        (void)self;
        kivo_event_loop_run(intercom->event_loop);
        return 0;
    }

    // Called on the publisher's thread, hence the lock. The text is read for errors and the sync
    // flag for the other events; the unused field gets the filler that the constants above use.
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<Link*>(context);
        const auto* event = static_cast<const IntercomEvent*>(message);
        std::lock_guard<std::mutex> lock(self->mutex);
        if(event->type == IntercomEventTypeError)
            self->events_.push_back({event->type, false, event->message});
        else
            self->events_.push_back({event->type, event->is_in_sync, ""});
    }

    KivoPubSubSubscription* subscription = nullptr;
    // Guards events_, which the publishing thread extends while the test thread reads.
    std::mutex mutex;
    std::vector<Event> events_;
};

// Takes one frame off the peer's queue, so consecutive calls also check the order of frames. The
// size is asserted before the bytes are compared. A failed ASSERT leaves only this helper: the
// calling test carries on and is marked as failed.
void expect_frame(RawPeer& peer, uint8_t channel, const std::vector<uint8_t>& payload) {
    IntercomFrame frame;
    ASSERT_TRUE(peer.next_frame(&frame));
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
    EXPECT_EQ(frame.channel_id, channel);
    ASSERT_EQ(frame.data_size, payload.size());
    EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.data_size), payload);
}

TEST(IntercomLink, SyncReadinessAndFraming) {
    Link link;
    ASSERT_TRUE(link.wait_events(1));
    EXPECT_EQ(link.events(), std::vector<Event>{in_sync});
    EXPECT_EQ(link.peer.requests(), 1);
    EXPECT_EQ(link.peer.frames_waiting(), 0u) << "nothing is sent before a channel opens";

    Received received;
    IntercomChannel* channel = intercom_channel_open(link.intercom, IntercomChannelIdCli, Received::callback, &received);
    // Opening a channel makes the board send a two-byte meta frame with the announcement type and
    // the channel's id. It is taken here so that the later frame counts start from zero.
    expect_frame(link.peer, IntercomChannelIdMeta, {IntercomMetaTypeChannelReady, IntercomChannelIdCli});

    // Until the peer announces the channel, nothing goes out.
    uint8_t byte = 0x42;
    EXPECT_EQ(intercom_tx(channel, &byte, 1, 0), 0u);
    // The first call, with a timeout of 0, gives up at once. The elapsed ticks show that the
    // second one really waited its 30 for the peer instead of failing early.
    uint32_t start = kivo_get_tick();
    EXPECT_EQ(intercom_tx(channel, &byte, 1, 30), 0u);
    EXPECT_GE(kivo_get_tick() - start, 30u);
    EXPECT_EQ(link.peer.frames_waiting(), 0u);

    link.peer.send_ready(IntercomChannelIdCli);
    ASSERT_TRUE(link.peer_ready(channel));
    // The shortest payload and the longest that still fits into one frame.
    for(size_t size : {1u, 1019u}) {
        auto payload = pattern(size, static_cast<uint8_t>(size));
        EXPECT_EQ(intercom_tx(channel, payload.data(), size, 1000), size);
        expect_frame(link.peer, IntercomChannelIdCli, payload);
    }
    // One byte more than a frame holds: the call reports all 1020 bytes, and the peer gets a frame
    // of 1019 bytes followed by one with the last byte.
    auto big = pattern(1020, 7);
    EXPECT_EQ(intercom_tx(channel, big.data(), big.size(), KivoWaitForever), 1020u);
    expect_frame(link.peer, IntercomChannelIdCli, std::vector<uint8_t>(big.begin(), big.begin() + 1019));
    expect_frame(link.peer, IntercomChannelIdCli, {big.back()});

    // A second announcement changes nothing.
    link.peer.send_ready(IntercomChannelIdCli);
    EXPECT_EQ(intercom_tx(channel, &byte, 1, 1000), 1u);
    expect_frame(link.peer, IntercomChannelIdCli, {byte});

    // The same two sizes in the other direction; each frame must reach the callback as one payload
    // of its own, in order.
    auto one = pattern(1, 3);
    auto full = pattern(1019, 9);
    link.peer.send_frame(IntercomChannelIdCli, one.data(), one.size());
    link.peer.send_frame(IntercomChannelIdCli, full.data(), full.size());
    ASSERT_TRUE(wait_until([&] { return received.count() == 2; }));
    EXPECT_EQ(received.at(0), one);
    EXPECT_EQ(received.at(1), full);
    EXPECT_EQ(link.events(), std::vector<Event>{in_sync});
}

TEST(IntercomLink, ReadyCallbackHearsEveryAnnouncement) {
    Link link;
    ASSERT_TRUE(link.wait_events(1));
    IntercomChannel* channel = intercom_channel_open(link.intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    expect_frame(link.peer, IntercomChannelIdMeta, {IntercomMetaTypeChannelReady, IntercomChannelIdStatusLights});
    std::atomic<int> calls{0};
    // Captures nothing, so that it converts to the plain function pointer the channel takes; the
    // counter travels as the context. It is atomic because the calls come from the link's side as
    // well as from the test thread.
    auto count = [](void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); };
    intercom_channel_set_ready_callback(channel, count, &calls);
    EXPECT_EQ(calls.load(), 0); // not ready yet
    link.peer.send_ready(IntercomChannelIdStatusLights);
    ASSERT_TRUE(wait_until([&] { return calls.load() == 1; }));
    // A peer that restarted announces the channel again: its owner hears it each time.
    link.peer.send_ready(IntercomChannelIdStatusLights);
    ASSERT_TRUE(wait_until([&] { return calls.load() == 2; }));
    // Set once the peer is ready, the callback is called at once; removed, no more.
    intercom_channel_set_ready_callback(channel, count, &calls);
    // Checked without waiting: the call has to happen inside intercom_channel_set_ready_callback()
    // itself.
    EXPECT_EQ(calls.load(), 3);
    intercom_channel_set_ready_callback(channel, nullptr, nullptr);
    link.peer.send_ready(IntercomChannelIdStatusLights);
    ASSERT_TRUE(link.peer_ready(channel));
    EXPECT_EQ(calls.load(), 3);
}

TEST(IntercomLink, FramesOutsideTheTableAreDroppedAndTheLinkStaysUp) {
    Link link;
    ASSERT_TRUE(link.wait_events(1));
    Received received;
    IntercomChannel* channel = intercom_channel_open(link.intercom, IntercomChannelIdCli, Received::callback, &received);
    LogCapture log;

    uint8_t payload[4] = {1, 2, 3, 4};
    link.peer.send_frame(11, payload, sizeof(payload));
    link.peer.send_frame(255, payload, sizeof(payload));
    // The meta channel is itself refused as the subject of an announcement: its id is the 10 in
    // the expected log line.
    link.peer.send_ready(IntercomChannelIdMeta);
    link.peer.send_ready(12);
    // An announcement is two bytes long. The extra byte must make the board drop it whole,
    // although the first two would have been valid for Cli.
    uint8_t long_meta[3] = {IntercomMetaTypeChannelReady, IntercomChannelIdCli, 0};
    link.peer.send_frame(IntercomChannelIdMeta, long_meta, sizeof(long_meta));
    link.peer.send_frame(IntercomChannelIdBle, payload, sizeof(payload)); // never opened
    // The one good frame goes last. Frames are handled in the order they arrive, so once it is
    // received the six before it have been dealt with and the log can be read without further
    // waiting.
    link.peer.send_frame(IntercomChannelIdCli, payload, sizeof(payload));

    ASSERT_TRUE(wait_until([&] { return received.count() == 1; }));
    std::string text = log.text();
    for(const char* line : {"Frame for unknown channel 11 dropped",
                            "Frame for unknown channel 255 dropped",
                            "Ready announcement for unknown channel 10 dropped",
                            "Ready announcement for unknown channel 12 dropped",
                            "Meta frame of 3 bytes dropped",
                            "Frame for Ble dropped: no receiver"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_FALSE(kivo_event_flag_get(channel->peer_ready)) << "the 3-byte meta frame announced nothing";
    EXPECT_EQ(received.at(0), std::vector<uint8_t>(payload, payload + 4));
    EXPECT_EQ(link.events(), std::vector<Event>{in_sync});
}

TEST(IntercomLink, InitialSyncRetriesUntilThePeerAnswers) {
    // Made before the Link, so that the retry delays run on the test clock from the first attempt
    // on.
    ManualClock clock;
    LogCapture log;
    // The peer answers from the third request on. Two attempts fail and log #9 and #8; the third
    // succeeds, so #7 must not appear.
    Link link(3);
    ASSERT_TRUE(link.advance_until(clock, [&] { return !link.events().empty(); }));
    EXPECT_EQ(link.events(), std::vector<Event>{in_sync});
    EXPECT_EQ(link.peer.requests(), 3);
    std::string text = log.text();
    size_t first = text.find("Initial sync failed, retrying (#9) in 500 ms");
    size_t second = text.find("Initial sync failed, retrying (#8) in 500 ms");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(text.find("(#7)"), std::string::npos);
}

TEST(IntercomLink, InitialSyncFailsAfterTenAttemptsAndTheErrorRepeats) {
    ManualClock clock;
    LogCapture log;
    // A peer that in effect never answers.
    Link link(INT_MAX);
    ASSERT_TRUE(link.advance_until(clock, [&] { return !link.events().empty(); }));
    EXPECT_EQ(link.peer.requests(), 10);
    std::string text = log.text();
    // Each search starts at the previous hit, so the ten lines must appear in falling order from
    // #9 to #0. The line with #0 is logged as well, yet the number of requests stays at ten.
    size_t at = 0;
    for(int left = 9; left >= 0; left--) {
        std::string line = "Initial sync failed, retrying (#" + std::to_string(left) + ") in 500 ms";
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    // Never in sync: no loss of sync to announce.
    EXPECT_EQ(link.events(), std::vector<Event>{error("Externally requested sync failed")});
    ASSERT_TRUE(wait_blocked(link.service_id()));
    // One tick past the interval, so that the repeat is due. The service must be blocked first, or
    // its timer might not be running yet.
    clock.advance(INTERCOM_ERROR_REPEAT_MS + 1);
    ASSERT_TRUE(link.wait_events(2));
    EXPECT_EQ(link.events().back(), error("Externally requested sync failed"));
}

TEST(IntercomLink, CorruptedFrameIsDumpedAndFatal) {
    Link link;
    ASSERT_TRUE(link.wait_events(1));
    // Its announcement leaves only once the synchronisation has ended.
    intercom_channel_open(link.intercom, IntercomChannelIdCli, nullptr, nullptr);
    expect_frame(link.peer, IntercomChannelIdMeta, {IntercomMetaTypeChannelReady, IntercomChannelIdCli});
    // The manual clock takes over only after the synchronisation and the announcement have passed
    // in ordinary time.
    ManualClock clock;
    LogCapture log;

    IntercomFrame frame;
    // The zeroes fill the unused part of the payload, which makes the dump predictable: the 00
    // after DE AD 01 and the rows of 00 checked below come from here.
    memset(&frame, 0, sizeof(frame));
    uint8_t payload[3] = {0xDE, 0xAD, 0x01};
    intercom_frame_build(&frame, IntercomChannelIdCli, payload, sizeof(payload));
    // Flips a single bit of the finished checksum. Channel, size and data stay valid, so the
    // checksum alone can cause the rejection.
    frame.check = static_cast<uint16_t>(frame.check ^ 0x0100);
    link.peer.send_raw(&frame, sizeof(frame));

    // The loss of sync must be published before the error that caused it.
    ASSERT_TRUE(link.wait_events(3));
    EXPECT_EQ(link.events(), (std::vector<Event>{in_sync, out_of_sync, error("Corrupted frame received")}));
    std::string text = log.text();
    EXPECT_NE(text.find("chan : 4\r\nsize : 3\r\ndata : \r\nDE AD 01 00 "), std::string::npos);
    EXPECT_NE(text.find("00 \r\n00 "), std::string::npos) << "32 bytes per line";
    char check[32];
    // Formatted from the altered value, as the dump has to show the checksum that was received.
    snprintf(check, sizeof(check), "\r\ncheck: 0x%04X", frame.check);
    EXPECT_NE(text.find(check), std::string::npos);

    // Every 5 s again; the loss of sync was announced once.
    ASSERT_TRUE(wait_blocked(link.rx_id()));
    clock.advance(INTERCOM_ERROR_REPEAT_MS + 1);
    ASSERT_TRUE(link.wait_events(4));
    auto events = link.events();
    EXPECT_EQ(events.back(), error("Corrupted frame received"));
    EXPECT_EQ(std::count(events.begin(), events.end(), out_of_sync), 1);

    // A re-synchronisation the peer asks for now cannot pause the dead
    // receiver: the attempt fails in bounded time instead of hanging.
    link.peer.pulse();
    // Counts over the whole list instead of looking at the last event, because the repeated
    // corruption error can come in between while the clock moves.
    ASSERT_TRUE(link.advance_until(clock, [&] {
        auto all = link.events();
        return std::count(all.begin(), all.end(), error("Externally requested sync failed")) > 0;
    }));
}

TEST(IntercomLink, FrameThatNeverLeavesTripsTheWatchdog) {
    Link link;
    ASSERT_TRUE(link.wait_events(1));
    IntercomChannel* channel = intercom_channel_open(link.intercom, IntercomChannelIdDebug, nullptr, nullptr);
    link.peer.send_ready(IntercomChannelIdDebug);
    ASSERT_TRUE(link.peer_ready(channel));
    ManualClock clock;
    link.peer.reading = false; // holds the board back

    // Carries the arguments of intercom_tx() into a plain thread function and its result back. Ten
    // full frames are meant to be more than gets through while the peer is not reading, so the
    // send stays stuck halfway.
    struct Send {
        IntercomChannel* channel;
        std::vector<uint8_t> payload;
        // Differs from every possible count, so a thread that never stored its result would fail
        // the comparison at the end.
        std::atomic<size_t> sent{SIZE_MAX};
        static int32_t body(void* context) {
            auto* self = static_cast<Send*>(context);
            self->sent = intercom_tx(self->channel, self->payload.data(), self->payload.size(), 500);
            return 0;
        }
    } send{channel, pattern(10 * 1019, 1)};
    KivoThread* sender = kivo_thread_alloc_ex("Sender", 4096, Send::body, &send);
    kivo_thread_start(sender);
    // Stuck for good: blocked on the slot, and still so a while later.
    auto stuck = [&] { return wait_blocked(kivo_thread_get_id(sender)) && wait_blocked(link.service_id()); };
    ASSERT_TRUE(stuck());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(stuck());

    clock.advance(INTERCOM_TX_WATCHDOG_MS + 1);
    ASSERT_TRUE(link.wait_events(3));
    EXPECT_EQ(link.events(), (std::vector<Event>{in_sync, out_of_sync, error("Other side has died")}));
    // The join shows that the failed link releases the blocked sender. It also has to come before
    // the result is read and before the struct on this stack goes away.
    kivo_thread_join(sender);
    EXPECT_LT(send.sent.load(), send.payload.size());
    kivo_thread_free(sender);
}

TEST(IntercomLink, DisabledErrorHandlingOnlyLogs) {
    Link link;
    ASSERT_TRUE(link.wait_events(1));
    Received received;
    intercom_channel_open(link.intercom, IntercomChannelIdCli, Received::callback, &received);
    intercom_error_handling_disable(link.intercom);
    LogCapture log;

    IntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    uint8_t payload[2] = {1, 2};
    intercom_frame_build(&frame, IntercomChannelIdCli, payload, sizeof(payload));
    // One more than the 1019 bytes a frame can carry. The frame still goes out at its full length,
    // so the good frame sent next begins where the receiver expects one.
    frame.data_size = 1020;
    link.peer.send_raw(&frame, sizeof(frame));
    link.peer.send_frame(IntercomChannelIdCli, payload, sizeof(payload));
    ASSERT_TRUE(wait_until([&] { return received.count() == 1; })) << "reception goes on";
    EXPECT_NE(log.text().find("Intercom error in disabled state: 1"), std::string::npos);

    // A re-synchronisation the peer asks for and then does not answer.
    ManualClock clock;
    // Changed on a live link: the first synchronisation succeeded, and from here on requests go
    // unanswered.
    link.peer.answer_from_request = INT_MAX;
    link.peer.pulse();
    ASSERT_TRUE(link.advance_until(
        clock, [&] { return log.text().find("Intercom error in disabled state: 0") != std::string::npos; }));
    // Neither failure published anything: with error handling disabled they show up in the log
    // alone, and the history still ends at the first sync.
    EXPECT_EQ(link.events(), std::vector<Event>{in_sync});

    // The link stays up, but the request line is no longer armed.
    link.peer.send_frame(IntercomChannelIdCli, payload, sizeof(payload));
    ASSERT_TRUE(wait_until([&] { return received.count() == 2; }));
    // The failed attempt gave the transmit slot back: senders go on.
    std::atomic<size_t> sent{SIZE_MAX};
    KivoThread* sender = kivo_thread_alloc_ex("Sender", 4096, [](void* context) -> int32_t {
        auto* sent = static_cast<std::atomic<size_t>*>(context);
        auto* intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
        uint8_t byte = 9;
        *sent = intercom_tx(&intercom->channels[IntercomChannelIdCli], &byte, 1, 500);
        kivo_record_close(RECORD_INTERCOM);
        return 0;
    }, &sent);
    // The peer has not announced Cli in this test so far. Without this the send would return 0 for
    // that reason and say nothing about the transmit slot.
    link.peer.send_ready(IntercomChannelIdCli);
    ASSERT_TRUE(link.peer_ready(&link.intercom->channels[IntercomChannelIdCli]));
    kivo_thread_start(sender);
    ASSERT_TRUE(link.advance_until(clock, [&] { return sent.load() != SIZE_MAX; }));
    kivo_thread_join(sender);
    kivo_thread_free(sender);
    EXPECT_EQ(sent.load(), 1u);
    // Counted before the pulse. The loop then gives the service 20 steps of 100 ms, 2000 ms of
    // test time, in which an armed request line would have led to a new leader.
    int leaders = link.peer.leaders_seen();
    link.peer.pulse();
    for(int i = 0; i < 20; i++) {
        ASSERT_TRUE(wait_blocked(link.service_id()));
        clock.advance(100);
    }
    EXPECT_EQ(link.peer.leaders_seen(), leaders);
}

TEST(IntercomLink, PeerRequestedResyncWaitsForTheFrameOnTheWire) {
    Link link;
    ASSERT_TRUE(link.wait_events(1));
    Received received;
    IntercomChannel* channel = intercom_channel_open(link.intercom, IntercomChannelIdCli, Received::callback, &received);
    expect_frame(link.peer, IntercomChannelIdMeta, {IntercomMetaTypeChannelReady, IntercomChannelIdCli});
    link.peer.send_ready(IntercomChannelIdCli);
    ASSERT_TRUE(link.peer_ready(channel));

    link.peer.pulse();
    ASSERT_TRUE(link.wait_events(2));
    // A re-synchronisation that succeeds publishes in sync again, with no out of sync before it.
    EXPECT_EQ(link.events(), (std::vector<Event>{in_sync, in_sync}));
    EXPECT_EQ(link.peer.syncs(), 2);
    // Takes the announcement of the first re-synchronisation off the queue, so that the count
    // further down covers the second one alone.
    expect_frame(link.peer, IntercomChannelIdMeta, {IntercomMetaTypeChannelReady, IntercomChannelIdCli});

    // Now with frames of the board held on the wire when the request comes.
    link.peer.reading = false;
    auto payload = pattern(8 * 1019, 5);
    std::atomic<size_t> sent{0};
    // The send has no time limit and cannot finish while the peer is not reading, so it needs a
    // thread apart from the one that pulses and then lets the peer read.
    std::thread sender([&] {
        kivo_test::run_in_thread([&] {
            sent = intercom_tx(channel, payload.data(), payload.size(), KivoWaitForever);
            return 0;
        });
    });
    // Time for the sender to fill the wire. The shorter pause after the pulse lets the request
    // reach the board while its frames are still held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    link.peer.pulse();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.peer.reading = true;
    sender.join();
    EXPECT_EQ(sent.load(), payload.size());
    ASSERT_TRUE(link.wait_events(3));
    EXPECT_EQ(link.events().back(), in_sync);
    // The data in order; the channel's announcement after the second
    // synchronisation comes between two of its frames.
    size_t announcements = 0;
    // The index moves on for data frames only; a meta frame is counted and skipped. Data frame 2,
    // for example, must hold bytes 2038 to 3056 of the payload, so nothing may be lost or sent
    // twice around the pause.
    for(size_t i = 0; i < 8;) {
        IntercomFrame frame;
        ASSERT_TRUE(link.peer.next_frame(&frame));
        ASSERT_TRUE(intercom_frame_is_valid(&frame));
        if(frame.channel_id == IntercomChannelIdMeta) {
            announcements++;
            continue;
        }
        ASSERT_EQ(frame.channel_id, IntercomChannelIdCli);
        EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.data_size),
                  std::vector<uint8_t>(payload.begin() + i * 1019, payload.begin() + (i + 1) * 1019));
        i++;
    }
    // One open channel and one re-synchronisation since the queue was last emptied.
    EXPECT_EQ(announcements, 1u);
    uint8_t byte = 7;
    link.peer.send_frame(IntercomChannelIdCli, &byte, 1);
    ASSERT_TRUE(wait_until([&] { return received.count() == 1; }));
}

TEST(IntercomLink, PeerResyncWhoseFirstLeaderArrivesBeforeThePause) {
    // The peer's first leader lands in the receive transfer that the pause
    // then drops; the peer, having sent its leader, waits for the second step.
    Link link;
    ASSERT_TRUE(link.wait_events(1));
    ASSERT_TRUE(link.peer.pulse_after_early_leader());
    ASSERT_TRUE(link.wait_events(2));
    EXPECT_EQ(link.events(), (std::vector<Event>{in_sync, in_sync}));
    // The first synchronisation and this one: the early leader must not cost an additional round.
    EXPECT_EQ(link.peer.syncs(), 2);
    // Frames flow again in both directions.
    Received received;
    IntercomChannel* channel = intercom_channel_open(link.intercom, IntercomChannelIdCli, Received::callback, &received);
    expect_frame(link.peer, IntercomChannelIdMeta, {IntercomMetaTypeChannelReady, IntercomChannelIdCli});
    link.peer.send_ready(IntercomChannelIdCli);
    ASSERT_TRUE(link.peer_ready(channel));
    uint8_t byte = 3;
    link.peer.send_frame(IntercomChannelIdCli, &byte, 1);
    ASSERT_TRUE(wait_until([&] { return received.count() == 1; }));
    EXPECT_EQ(intercom_tx(channel, &byte, 1, 1000), 1u);
    expect_frame(link.peer, IntercomChannelIdCli, {3});
}

TEST(IntercomLink, OpenChannelsAreAnnouncedAgainAfterAResync) {
    // A co-processor that was reset forgot which channels this side opened.
    Link link;
    ASSERT_TRUE(link.wait_events(1));
    Received received;
    // One channel with a receiver and one without, since both kinds have to be announced again.
    intercom_channel_open(link.intercom, IntercomChannelIdInput, Received::callback, &received);
    intercom_channel_open(link.intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    expect_frame(link.peer, IntercomChannelIdMeta, {IntercomMetaTypeChannelReady, IntercomChannelIdInput});
    expect_frame(link.peer, IntercomChannelIdMeta, {IntercomMetaTypeChannelReady, IntercomChannelIdStatusLights});
    link.peer.pulse();
    ASSERT_TRUE(link.wait_events(2));
    expect_frame(link.peer, IntercomChannelIdMeta, {IntercomMetaTypeChannelReady, IntercomChannelIdInput});
    expect_frame(link.peer, IntercomChannelIdMeta, {IntercomMetaTypeChannelReady, IntercomChannelIdStatusLights});
    // Nothing is left over: each open channel was announced once more, and channels that were
    // never opened were not announced.
    EXPECT_EQ(link.peer.frames_waiting(), 0u);
}

} // namespace
