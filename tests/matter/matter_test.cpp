/* The matter service: its frames in both directions, the CD hand-over, the
 * waits with their time limits (on the test clock), the events, the
 * command's texts, and what it does with frames it cannot use. */
#include "cli_command.h"
#include "kivo_test.h"

#include <matter_i.h>
#include <storage_test_env.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using kivo_test::wait_blocked;
using kivo_test::wait_until;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a full-size frame that is zero except for the type and the given bytes. Offsets count
// from the start of the frame, so the body begins at 4: {{4, 1}} on a SwitchState frame means
// "on".
Bytes frame_bytes(uint8_t type, std::initializer_list<std::pair<size_t, uint8_t>> body = {}) {
    Bytes bytes(MATTER_FRAME_SIZE, 0);
    bytes[0] = type;
    for(auto [offset, value] : body) bytes[offset] = value;
    return bytes;
}

// Places the codes at 4 and 4 + 256 = 260, the offsets that LayoutIsFixed checks. No terminator is
// written: the zero fill ends a shorter code, and a QR code of 256 bytes runs right up to the
// manual code. Lengths are not checked, so callers must keep each code within its field.
Bytes codes_frame(const std::string& qr, const std::string& manual) {
    Bytes bytes(MATTER_FRAME_SIZE, 0);
    bytes[0] = MatterIntercomFrameTypePairingCodes;
    memcpy(bytes.data() + 4, qr.data(), qr.size());
    memcpy(bytes.data() + 4 + 256, manual.data(), manual.size());
    return bytes;
}

// Frames cross to the other processor as raw bytes, so these sizes and offsets are the protocol
// itself. A change that breaks one of them needs the same change on the other side.
TEST(MatterFrame, LayoutIsFixed) {
    EXPECT_EQ(sizeof(MatterIntercomFrame), 520U);
    EXPECT_EQ(offsetof(MatterIntercomFrame, body), 4U);
    EXPECT_EQ(offsetof(MatterIntercomFrame, cd_certificate.contents_length), 4U);
    EXPECT_EQ(offsetof(MatterIntercomFrame, cd_certificate.contents), 8U);
    EXPECT_EQ(offsetof(MatterIntercomFrame, pairing_codes.qr_code), 4U);
    EXPECT_EQ(offsetof(MatterIntercomFrame, pairing_codes.manual_code), 260U);
    EXPECT_EQ(offsetof(MatterIntercomFrame, switch_state.value), 4U);
    EXPECT_EQ(offsetof(MatterIntercomFrame, switch_startup_mode.mode), 4U);
    EXPECT_EQ(offsetof(MatterIntercomFrame, commission_status.status), 4U);
    EXPECT_EQ(offsetof(MatterIntercomFrame, fabric_count_update.fabric_count), 4U);
}

/* A call into the service from a thread of its own, for calls that wait
 * while the test moves the clock or answers. */
class Call {
public:
    // The thread starts in the constructor's body, when all members are already initialised, and
    // may run before the constructor returns.
    explicit Call(std::function<void()> body)
        : body_(std::move(body)) {
        thread_ = kivo_thread_alloc_ex("MatterCaller", 8192, run, this);
        kivo_thread_start(thread_);
    }
    // Joining here keeps the thread from outliving the object and the locals its body captured,
    // provided those locals are declared before the Call.
    ~Call() {
        join();
    }
    void join() {
        // Lets a test join by hand and the destructor join again without effect.
        if(!thread_) return;
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        thread_ = nullptr;
    }
    bool done() const {
        return done_;
    }

private:
    static int32_t run(void* context) {
        auto* self = static_cast<Call*>(context);
        self->body_();
        // Set only after the body has returned, so false means that the call is still under way.
        self->done_ = true;
        return 0;
    }
    std::function<void()> body_;
    KivoThread* thread_ = nullptr;
    std::atomic<bool> done_{false};
};

/* The service on its thread with a storage service on a fresh card; frames
 * it sends are captured, and the test plays the co-processor by handing
 * frames to its receive path. */
class MatterTest : public testing::Test {
protected:
    void SetUp() override {
        previous_level_ = kivo_log_get_level();
        // Tests search the log for the service's lines, so the level is opened up to debug;
        // TearDown restores the earlier one.
        kivo_log_set_level(KivoLogLevelDebug);
    }

    void TearDown() override {
        stop();
        kivo_log_set_level(previous_level_);
    }

    // Returns before the service is up. The answer flag must be set before the thread starts,
    // because the sender reads it during the CD hand-over.
    void start(bool answer_cd = true) {
        answer_cd_ = answer_cd;
        thread_ = kivo_thread_alloc_ex("MatterSrv", 8192, body, this);
        kivo_thread_set_appid(thread_, "matter");
        kivo_thread_start(thread_);
    }

    void wait_started() {
        // matter_ is set only after the hand-over and the creation of the record, so what the
        // service publishes before this point is not recorded.
        ASSERT_TRUE(wait_until([this] { return matter_.load() != nullptr; }));
        subscription_ = kivo_pubsub_subscribe(matter_get_pubsub(matter_), on_event, this);
    }

    void stop() {
        // A test may stop the service itself, or never start it; TearDown then finds no thread and
        // does nothing.
        if(!thread_) return;
        // The service may still be in its hand-over, and its event loop can be stopped only once
        // the object is known.
        ASSERT_TRUE(wait_until([this] { return matter_.load() != nullptr; }));
        if(subscription_) kivo_pubsub_unsubscribe(matter_get_pubsub(matter_), subscription_);
        subscription_ = nullptr;
        // The record goes first, so that nobody can open it while the service shuts down. Then the
        // loop is stopped, and the thread itself frees the service before the join returns.
        kivo_record_destroy(RECORD_MATTER);
        kivo_event_loop_stop(matter_.load()->event_loop);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        thread_ = nullptr;
        // The pointer is stale after the join. Clearing it also makes the next wait_started wait
        // for the new service, which the test that restarts it in a loop relies on.
        matter_ = nullptr;
    }

    /* The co-processor sends one payload. */
    void receive(const Bytes& bytes) {
        matter_receive(bytes.data(), bytes.size(), hand_over_target());
    }

    Matter* hand_over_target() {
        // During the CD hand-over matter_ is still null, yet the answer to the CD must already
        // reach the service; starting_ covers that time.
        return matter_ ? matter_.load() : starting_.load();
    }

    /* Everything posted before has been handled. */
    void settle() {
        bool state;
        // The value is thrown away: the call is made for its pass through the service, and the
        // wait below then sees the thread idle again.
        matter_get_switch_state(matter_, &state);
        ASSERT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
    }

    std::vector<Bytes> sent() {
        // Returns a copy under the mutex, since the service's sends append to the list from
        // another thread.
        std::lock_guard<std::mutex> guard(mutex_);
        return sent_;
    }
    std::vector<Bytes> take_sent() {
        std::lock_guard<std::mutex> guard(mutex_);
        // Empties the list as well, so that the first frame after a restart is at index 0.
        return std::exchange(sent_, {});
    }
    std::vector<MatterEvent> events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

    void put_card_file(const std::string& path, const std::string& data) {
        // The path is relative to the root of the card, which the service sees as /ext.
        storage_test::host_write(storage_.ext() / path, data);
    }

    storage_test::StorageService storage_;
    // Set once the service is ready for calls, null before that and after stop().
    std::atomic<Matter*> matter_{nullptr};
    // Set as soon as the service is allocated, before its hand-over.
    std::atomic<Matter*> starting_{nullptr};
    std::atomic<bool> answer_cd_{true};
    std::atomic<bool> answer_codes_{true};
    // Changed only under mutex_, because the sender waits on it through the condition variable.
    std::atomic<bool> hold_sends_{false};
    std::string qr_ = "MT:Y.K90AFN00KA0648G00";
    std::string manual_ = "34970112332";
    std::mutex mutex_;
    std::condition_variable released_;
    KivoThread* thread_ = nullptr;

private:
    static int32_t body(void* context) {
        auto* self = static_cast<MatterTest*>(context);
        Matter* matter = matter_alloc(sender, self);
        // Must come before the hand-over: the sender needs the object to deliver BackendReady.
        self->starting_ = matter;
        // Returns when BackendReady arrives or its time limit passes; in both cases the service
        // goes on to run.
        matter_hand_over_cd(matter);
        // The record is created before matter_ is set, so a test that has seen the pointer also
        // finds the record.
        kivo_record_create(RECORD_MATTER, matter);
        self->matter_ = matter;
        // Runs until stop() ends the loop; only then is the service freed, on its own thread.
        kivo_event_loop_run(matter->event_loop);
        matter_free(matter);
        return 0;
    }

    /* Plays the co-processor: BackendReady after the CD, codes after a
     * Commission, when the test wants them. */
    static size_t sender(const void* data, size_t size, uint32_t timeout_ms, void* context) {
        (void)timeout_ms;
        auto* self = static_cast<MatterTest*>(context);
        const auto* bytes = static_cast<const uint8_t*>(data);
        {
            std::unique_lock<std::mutex> guard(self->mutex_);
            // Recorded before the hold below, so a test can see that a frame is on its way while
            // its send is still held.
            self->sent_.emplace_back(bytes, bytes + size);
            // Waiting releases the mutex, so sent() and events() keep working while the send is
            // held.
            self->released_.wait(guard, [self] { return !self->hold_sends_; });
        }
        // The mutex is released by now. The answer is handed in before the send returns, so it is
        // already there when the service starts to wait for it.
        Matter* matter = self->hand_over_target();
        if(bytes[0] == MatterIntercomFrameTypeCdCertificate && self->answer_cd_) {
            Bytes ready = frame_bytes(MatterIntercomFrameTypeBackendReady);
            matter_receive(ready.data(), ready.size(), matter);
        }
        if(bytes[0] == MatterIntercomFrameTypeCommission && self->answer_codes_) {
            Bytes codes = codes_frame(self->qr_, self->manual_);
            matter_receive(codes.data(), codes.size(), matter);
        }
        // Reports the whole frame as sent; no test here simulates a failing send.
        return size;
    }

    static void on_event(const void* message, void* context) {
        auto* self = static_cast<MatterTest*>(context);
        std::lock_guard<std::mutex> guard(self->mutex_);
        // Stores a copy under the mutex, as the event comes in on the publisher's thread while the
        // test may be reading the list.
        self->events_.push_back(*static_cast<const MatterEvent*>(message));
    }

    KivoLogLevel previous_level_ = KivoLogLevelDefault;
    KivoPubSubSubscription* subscription_ = nullptr;
    std::vector<Bytes> sent_;
    std::vector<MatterEvent> events_;
};

TEST_F(MatterTest, FramesToTheCoprocessorAreByteExact) {
    // The literal ends before "DER" because D and E are hex digits and would be taken into the
    // \x02 escape.
    put_card_file("apps_assets/matter/cd-production.der", std::string("\x30\x82\x01\x02", 4) + "DER");
    start();
    wait_started();
    ASSERT_TRUE(matter_set_switch_state(matter_, true));
    ASSERT_TRUE(matter_set_switch_state(matter_, false));
    ASSERT_TRUE(matter_set_switch_startup_mode(matter_, MatterSwitchStartupModeToggle));
    ASSERT_TRUE(matter_factory_reset(matter_));
    KivoString* qr = kivo_string_alloc();
    KivoString* manual = kivo_string_alloc();
    // The result is how long pairing stays open, in seconds; 0 means failure.
    EXPECT_EQ(matter_enable_commissioning(matter_, qr, manual), 900U);
    kivo_string_free(qr);
    kivo_string_free(manual);

    // The length field is little-endian and the 4 + 3 = 7 certificate bytes fit its lowest byte.
    // The contents start at offset 8.
    Bytes cd = frame_bytes(MatterIntercomFrameTypeCdCertificate, {{4, 7}});
    memcpy(cd.data() + 8, "\x30\x82\x01\x02" "DER", 7);
    std::vector<Bytes> expected = {
        cd,
        frame_bytes(MatterIntercomFrameTypeSwitchState, {{4, 1}}),
        frame_bytes(MatterIntercomFrameTypeSwitchState),
        frame_bytes(MatterIntercomFrameTypeSwitchStartupMode, {{4, 2}}),
        frame_bytes(MatterIntercomFrameTypeReset),
        frame_bytes(MatterIntercomFrameTypeCommission),
    };
    // Compares whole frames in order, so a stray byte, an extra frame or a swap fails. The CD
    // comes first because it is sent before the service accepts calls.
    EXPECT_EQ(sent(), expected);
}

TEST_F(MatterTest, FramesFromTheCoprocessorUpdateStateAndPublish) {
    start();
    wait_started();
    receive(frame_bytes(MatterIntercomFrameTypeSwitchState, {{4, 1}}));
    receive(frame_bytes(MatterIntercomFrameTypeCommissionStatus, {{4, MatterCommissioningStatusComplete}}));
    receive(frame_bytes(MatterIntercomFrameTypeFabricCountUpdate, {{4, 3}}));
    settle();
    bool state = false;
    ASSERT_TRUE(matter_get_switch_state(matter_, &state));
    EXPECT_TRUE(state);
    MatterCommissionedFabrics fabrics;
    matter_commissioned_fabrics(&fabrics, matter_);
    EXPECT_EQ(fabrics.count, 3U);
    EXPECT_EQ(fabrics.last_status, MatterCommissioningStatusComplete);
    auto seen = events();
    // Three frames came in but only two events went out: a new fabric count is kept and can be
    // asked for, without an event of these kinds.
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].type, MatterEventTypeSwitchState);
    EXPECT_TRUE(seen[0].switch_state);
    EXPECT_EQ(seen[1].type, MatterEventTypeCommissioning);
    EXPECT_EQ(seen[1].commission_status, MatterCommissioningStatusComplete);

    // The codes arrive at the offsets of their fields, bounded by them.
    qr_ = std::string(256, 'Q');
    // The QR code fills its field with no terminator, and the manual code begins in the very next
    // byte. A copy that looked for a zero would run on into the nines.
    manual_ = std::string(27, '9');
    KivoString* qr = kivo_string_alloc();
    KivoString* manual = kivo_string_alloc();
    EXPECT_EQ(matter_enable_commissioning(matter_, qr, manual), 900U);
    EXPECT_EQ(std::string(kivo_string_get_cstr(qr)), qr_);
    EXPECT_EQ(std::string(kivo_string_get_cstr(manual)), manual_);
    kivo_string_free(qr);
    kivo_string_free(manual);
}

// Only a change that comes from the co-processor is published. A switch set on the device changes
// the state silently, and the frame that follows then gives exactly one event.
TEST_F(MatterTest, SwitchSetOnTheDevicePublishesNothing) {
    start();
    wait_started();
    ASSERT_TRUE(matter_set_switch_state(matter_, true));
    settle();
    EXPECT_TRUE(events().empty());
    bool state = false;
    ASSERT_TRUE(matter_get_switch_state(matter_, &state));
    EXPECT_TRUE(state);
    receive(frame_bytes(MatterIntercomFrameTypeSwitchState, {{4, 0}}));
    settle();
    ASSERT_EQ(events().size(), 1U);
    EXPECT_FALSE(events()[0].switch_state);
}

// The names are tried in the order production, dev, certification, from the wanted one to the end
// and without going back to the start.
TEST_F(MatterTest, CdSearchGoesForwardFromTheWantedName) {
    struct Case {
        const char* selection; // nullptr: no selection file
        std::vector<const char*> present;
        const char* found; // "" none
        bool falls_back;
    };
    // With "dev" wanted and only production present, the search tries dev and certification and
    // finds nothing. A missing, empty or unknown selection starts at production and logs the
    // fallback, so "bogus" with only dev present still finds dev.
    const Case cases[] = {
        {nullptr, {"production", "dev"}, "production", true},
        {"dev", {"production"}, "", false},
        {"dev", {"production", "dev", "certification"}, "dev", false},
        {"dev\r\n", {"certification"}, "certification", false},
        {"certification", {"production", "dev"}, "", false},
        {"bogus", {"dev"}, "dev", true},
        {"", {}, "", true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.selection ? c.selection : "(no file)");
        // Each case starts with both folders gone, or files of the case before would be found.
        storage_test::fs::remove_all(storage_.ext() / "apps_assets" / "matter");
        storage_test::fs::remove_all(storage_.ext() / "apps_data" / "matter");
        if(c.selection) put_card_file("apps_data/matter/cd_selection.txt", c.selection);
        // Each certificate's contents are its own name, so the bytes in the frame tell which file
        // was sent.
        for(const char* name : c.present) put_card_file(std::string("apps_assets/matter/cd-") + name + ".der", name);
        kivo_test::LogCapture log;
        // Clears the frames of the previous case, so that index 0 below is this case's CD.
        take_sent();
        start();
        wait_started();
        EXPECT_STREQ(matter_get_de_facto_cd_selection(matter_), c.found);
        Bytes cd = sent().at(0);
        // The length is little-endian. The last byte is widened before the shift, as a plain int
        // could overflow there.
        uint32_t length = cd[4] | cd[5] << 8 | cd[6] << 16 | static_cast<uint32_t>(cd[7]) << 24;
        // A CD frame goes out even when no certificate was found, with length 0 and no contents.
        EXPECT_EQ(length, strlen(c.found));
        EXPECT_EQ(std::string(cd.begin() + 8, cd.begin() + 8 + length), c.found);
        EXPECT_EQ(log.text().find("no certificate selected or invalid selection - falling back") != std::string::npos,
                  c.falls_back);
        EXPECT_EQ(log.text().find("no certificates available") != std::string::npos, c.found[0] == '\0');
        // The next case needs a fresh service, because the search runs during start-up.
        stop();
    }
}

TEST_F(MatterTest, CdTriesAreLoggedAndTheSelectionIsStored) {
    put_card_file("apps_data/matter/cd_selection.txt", "dev");
    put_card_file("apps_assets/matter/cd-certification.der", "cert");
    kivo_test::LogCapture log;
    start();
    wait_started();
    // dev is wanted but has no file, so the search logs it at index 1 and goes on to certification
    // at index 2.
    EXPECT_NE(log.text().find("trying \"dev\" (idx 1) at \"/ext/apps_assets/matter/cd-dev.der\""), std::string::npos);
    EXPECT_NE(log.text().find("trying \"certification\" (idx 2) at \"/ext/apps_assets/matter/cd-certification.der\""),
              std::string::npos);
    EXPECT_STREQ(matter_get_wanted_cd_selection(matter_), "dev");
    EXPECT_STREQ(matter_get_de_facto_cd_selection(matter_), "certification");
    EXPECT_TRUE(matter_set_wanted_cd_selection(matter_, "production"));
    EXPECT_STREQ(matter_get_wanted_cd_selection(matter_), "production");
    EXPECT_STREQ(matter_get_de_facto_cd_selection(matter_), "certification"); // until both chips restart
    // The new selection is written to the card at once, while the certificate in use stays the
    // same.
    EXPECT_EQ(storage_test::host_read(storage_.ext() / "apps_data" / "matter" / "cd_selection.txt"), "production");
    // A name of 65 characters is refused.
    EXPECT_FALSE(matter_set_wanted_cd_selection(matter_, std::string(65, 'x').c_str()));
}

TEST_F(MatterTest, NoBackendReadyTimesOutAndTheServiceCarriesOn) {
    kivo_test::LogCapture log;
    {
        // Time now moves only by advance(), so the limit can be checked to the millisecond. The
        // block ends the manual clock before the calls that follow.
        kivo_test::ManualClock clock;
        start(false);
        ASSERT_TRUE(wait_until([this] { return !sent().empty(); }));
        // The clock may move only once the service is waiting; otherwise its limit could be
        // counted from a later time.
        ASSERT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
        EXPECT_EQ(matter_.load(), nullptr);
        // One millisecond short of the 5000 ms limit the hand-over is still waiting; the next
        // advance completes it.
        clock.advance(4999);
        ASSERT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
        EXPECT_EQ(matter_.load(), nullptr);
        clock.advance(1);
        wait_started();
    }
    EXPECT_NE(log.text().find("initialization timed out"), std::string::npos);
    // A co-processor that stayed silent at start-up does not stop later calls from working.
    EXPECT_TRUE(matter_set_switch_state(matter_, true));
}

TEST_F(MatterTest, LateCodesFailTheCommissionAndAreNeverTakenLater) {
    start();
    wait_started();
    kivo_test::LogCapture log;
    answer_codes_ = false;
    {
        kivo_test::ManualClock clock;
        // Starts at 1, so the 0 checked below must have come from the call.
        size_t window = 1;
        // The call blocks until the clock moves, so it needs a thread of its own. It is declared
        // after the clock and the window, and so is joined before they go.
        Call call([&] {
            KivoString* qr = kivo_string_alloc();
            KivoString* manual = kivo_string_alloc();
            window = matter_enable_commissioning(matter_, qr, manual);
            kivo_string_free(qr);
            kivo_string_free(manual);
        });
        ASSERT_TRUE(wait_until([this] { return sent().back()[0] == MatterIntercomFrameTypeCommission; }));
        // As above, the service must be in its wait before time moves, or the 199 ms would not
        // count in full.
        ASSERT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
        clock.advance(199);
        ASSERT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
        EXPECT_FALSE(call.done());
        // 199 + 51 = 250 ms in all. The call was still waiting at 199 and must have given up by
        // now.
        clock.advance(51); // the answer would come at 250 ms
        call.join();
        EXPECT_EQ(window, 0U);
    }
    EXPECT_NE(log.text().find("Commissioning response timeout"), std::string::npos);
    EXPECT_NE(log.text().find("Request failed"), std::string::npos);

    // The late answer stays queued and is handled on its own, not as the
    // answer of what comes next.
    receive(codes_frame("MT:LATE", "00000000000"));
    ASSERT_TRUE(wait_until([&] { return log.text().find("Pairing codes without a request dropped") != std::string::npos; }));
    // Starts as true, so the false below shows that the call really wrote the state and that the
    // late codes did not upset it.
    bool state = true;
    ASSERT_TRUE(matter_get_switch_state(matter_, &state));
    EXPECT_FALSE(state);

    // Even when it is still queued as the next Commission starts.
    answer_codes_ = true;
    // The stale codes go in ahead of the request, which must skip them and return the codes sent
    // in answer to it.
    receive(codes_frame("MT:LATE", "00000000000"));
    KivoString* qr = kivo_string_alloc();
    KivoString* manual = kivo_string_alloc();
    EXPECT_EQ(matter_enable_commissioning(matter_, qr, manual), 900U);
    EXPECT_STREQ(kivo_string_get_cstr(qr), "MT:Y.K90AFN00KA0648G00");
    EXPECT_STREQ(kivo_string_get_cstr(manual), "34970112332");
    kivo_string_free(qr);
    kivo_string_free(manual);
}

TEST_F(MatterTest, OtherFramesDuringAWaitKeepTheirOrderAndTheWaitBlocks) {
    start();
    wait_started();
    // Without an automatic answer the wait stays open, and the test decides what arrives during
    // it.
    answer_codes_ = false;
    kivo_test::ManualClock clock;
    size_t window = 0;
    Call call([&] {
        KivoString* qr = kivo_string_alloc();
        KivoString* manual = kivo_string_alloc();
        window = matter_enable_commissioning(matter_, qr, manual);
        kivo_string_free(qr);
        kivo_string_free(manual);
    });
    ASSERT_TRUE(wait_until([this] { return sent().back()[0] == MatterIntercomFrameTypeCommission; }));
    // On, started, off: two switch frames with different values around another kind, so a
    // reordering or a merge would show in the events.
    receive(frame_bytes(MatterIntercomFrameTypeSwitchState, {{4, 1}}));
    receive(frame_bytes(MatterIntercomFrameTypeCommissionStatus, {{4, MatterCommissioningStatusStarted}}));
    receive(frame_bytes(MatterIntercomFrameTypeSwitchState, {{4, 0}}));
    // Blocked on the queue, not spinning over the frames it put aside.
    ASSERT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
    // The frames were put aside, not handled, so nothing is published before the wait ends.
    EXPECT_TRUE(events().empty());
    // Stays within the time limit, so the codes that follow are still accepted.
    clock.advance(100);
    receive(codes_frame("MT:X", "1"));
    call.join();
    EXPECT_EQ(window, 900U);
    settle();
    auto seen = events();
    // All three frames set aside are handled after the call, in the order they arrived.
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].type, MatterEventTypeSwitchState);
    EXPECT_TRUE(seen[0].switch_state);
    EXPECT_EQ(seen[1].type, MatterEventTypeCommissioning);
    EXPECT_EQ(seen[2].type, MatterEventTypeSwitchState);
    EXPECT_FALSE(seen[2].switch_state);
}

TEST_F(MatterTest, FramesItCannotUseAreDroppedWithALogLine) {
    start();
    wait_started();
    kivo_test::LogCapture log;
    // One byte short of the fixed 520; a frame must have exactly the right size.
    Bytes short_frame(519, 0);
    short_frame[0] = MatterIntercomFrameTypeSwitchState;
    receive(short_frame);
    receive(frame_bytes(9, {{4, 1}}));
    receive(frame_bytes(0xFF));
    receive(frame_bytes(MatterIntercomFrameTypeCommissionStatus, {{4, 7}}));
    // A known type can still be wrong for its direction, and gets a log line of its own.
    receive(frame_bytes(MatterIntercomFrameTypeCommission)); // a type the co-processor never sends
    settle();
    EXPECT_NE(log.text().find("Frame of 519 bytes dropped"), std::string::npos);
    EXPECT_NE(log.text().find("Frame of unknown type 9 dropped"), std::string::npos);
    EXPECT_NE(log.text().find("Frame of unknown type 255 dropped"), std::string::npos);
    EXPECT_NE(log.text().find("Unknown commissioning status 7 dropped"), std::string::npos);
    EXPECT_NE(log.text().find("Frame of type 5 from the co-processor dropped"), std::string::npos);
    EXPECT_TRUE(events().empty());

    // While the service is busy the queue fills: the fifth frame is dropped,
    // the four queued are handled in order.
    {
        // The flag is changed under the mutex so that the sender's check and its wait cannot miss
        // the change.
        std::lock_guard<std::mutex> guard(mutex_);
        hold_sends_ = true;
    }
    // This call keeps the service's thread inside the sender, where it cannot take frames off its
    // queue.
    Call busy([this] { matter_set_switch_state(matter_, true); });
    // Once the frame is recorded the send is held, so the frames below can only pile up.
    ASSERT_TRUE(wait_until([this] { return sent().back()[0] == MatterIntercomFrameTypeSwitchState; }));
    // The values are 0, 1, 0, 1, 0. Four fit in the queue; the fifth is dropped at once, in the
    // receive call itself.
    for(uint8_t i = 0; i < 5; i++) receive(frame_bytes(MatterIntercomFrameTypeSwitchState, {{4, static_cast<uint8_t>(i % 2)}}));
    EXPECT_NE(log.text().find("Frame queue full, frame of type 2 dropped"), std::string::npos);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hold_sends_ = false;
    }
    // Wakes the held send; without it the sender would go on waiting although the flag is clear.
    released_.notify_all();
    busy.join();
    settle();
    auto seen = events();
    ASSERT_EQ(seen.size(), 4U);
    // The four that were kept read off, on, off, on, in the order they came in.
    for(size_t i = 0; i < 4; i++) EXPECT_EQ(seen[i].switch_state, i % 2 == 1);
}

TEST_F(MatterTest, CommandTexts) {
    put_card_file("apps_assets/matter/cd-production.der", "cd");
    start();
    wait_started();
    kivo_test::CliCommand command(matter_cli_command, "");
    ASSERT_TRUE(wait_until([&] { return command.output().find("matter>: ") != std::string::npos; }));
    EXPECT_NE(command.output().find("Switch: \033[31mOFF\033[0m"), std::string::npos);
    // One session runs all lines in order, and later rows build on earlier ones: "cd" first shows
    // no configured CD, and shows dev after "cd dev". A row that expects only the prompt is a
    // command that succeeds silently.
    const struct {
        const char* line;
        const char* expected;
    } lines[] = {
        {"comm\r",
         "Manual pairing code : 34970112332\r\nQR code payload     : MT:Y.K90AFN00KA0648G00\r\n"
         "Ready to pair for   : 900 seconds\r\n"},
        {"fabrics\r", "device is not commissioned to any fabric"},
        {"switch maybe\r", "Usage: switch <state>"},
        {"switch ON\r", "matter>: "},
        {"startup sideways\r", "Usage: startup <mode>"},
        {"startup Last\r", "matter>: "},
        {"cd\r", "configured CD      : <not set>\r\nde facto active CD : production\r\n"},
        {"cd dev\r", "Done. Please do a manual hardware reset of both chips."},
        {"cd\r", "configured CD      : dev\r\n"},
        {"reset\r", "Done. Please do a manual hardware reset of both chips."},
    };
    // Each search begins where the last one ended, so text from earlier commands cannot match.
    size_t from = command.output().size();
    for(const auto& line : lines) {
        SCOPED_TRACE(line.line);
        command.send(line.line);
        ASSERT_TRUE(wait_until([&] { return command.output().find(line.expected, from) != std::string::npos; }))
            << command.output().substr(from);
        // The next prompt: the line is done.
        ASSERT_TRUE(wait_until([&] {
            size_t at = command.output().find(line.expected, from);
            // The prompt is 9 characters long, so the search starts 9 before the end of the
            // expected text. For rows that expect the prompt itself this is the place just found;
            // for the others the prompt follows later.
            return command.output().find("matter>: ", at + strlen(line.expected) - 9) != std::string::npos;
        }));
        from = command.output().size();
    }
    bool state = false;
    ASSERT_TRUE(matter_get_switch_state(matter_, &state));
    // "switch ON" was accepted, so the state argument is not bound to lower case.
    EXPECT_TRUE(state);
    EXPECT_EQ(sent().back(), frame_bytes(MatterIntercomFrameTypeReset));
    EXPECT_NE(
        std::find(sent().begin(), sent().end(), frame_bytes(MatterIntercomFrameTypeSwitchStartupMode, {{4, 3}})),
        sent().end());

    // Events are printed as they come.
    receive(frame_bytes(MatterIntercomFrameTypeFabricCountUpdate, {{4, 2}}));
    // Frames are handled in order, so once this status has been printed the fabric count before it
    // is already in place for the "fabrics" command.
    receive(frame_bytes(MatterIntercomFrameTypeCommissionStatus, {{4, MatterCommissioningStatusComplete}}));
    ASSERT_TRUE(wait_until([&] { return command.output().find("Commissioning status: complete", from) != std::string::npos; }));
    command.send("fabrics\r");
    ASSERT_TRUE(wait_until([&] { return command.output().find("device is commissioned to 2 fabrics\r\n", from) != std::string::npos; }));
    command.send("exit\r");
    command.finish();
}

// With arguments the command runs that one subcommand and ends without a prompt. Success prints
// nothing, and an unknown name prints the general usage.
TEST_F(MatterTest, CommandWithASubcommandRunsItOnce) {
    start();
    wait_started();
    EXPECT_EQ(kivo_test::run_cli_command(matter_cli_command, "fabrics"), "device is not commissioned to any fabric");
    EXPECT_EQ(kivo_test::run_cli_command(matter_cli_command, "switch"), "Usage: switch <state>");
    EXPECT_EQ(kivo_test::run_cli_command(matter_cli_command, "switch on"), "");
    bool state = false;
    ASSERT_TRUE(matter_get_switch_state(matter_, &state));
    EXPECT_TRUE(state);
    EXPECT_NE(kivo_test::run_cli_command(matter_cli_command, "bogus").find("Usage: matter"), std::string::npos);
}

// start() is never called, so there is no record to open. The command must still show its prompt
// and accept "exit".
TEST_F(MatterTest, CommandWithoutTheService) {
    kivo_test::CliCommand command(matter_cli_command, "");
    ASSERT_TRUE(wait_until([&] { return command.output().find("matter>: ") != std::string::npos; }));
    EXPECT_NE(command.output().find("Switch: service unavailable"), std::string::npos);
    command.send("comm\r");
    // The start text already contains the same words, so the search begins at the echoed "comm".
    // Until the echo appears, the inner find gives npos, the outer one finds nothing and the wait
    // goes on.
    ASSERT_TRUE(wait_until([&] { return command.output().find("service unavailable", command.output().find("comm")) != std::string::npos; }));
    command.send("exit\r");
    command.finish();
}

} // namespace
