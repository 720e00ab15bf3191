/* The co-processor's Matter stack: the onboarding payloads it computes, and
 * its duties on channel 8 against the board's matter service over the real
 * link. */
#include "board_link.h"

#include <copro_matter.h>
#include <matter_i.h>
#include <storage_test_env.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

using kivo_test::wait_until;

namespace {

TEST(CoproMatterCodes, ReferencePayloads) {
    // The first manual code can be traced by hand. The top four bits of 3840 are 15: its upper two
    // bits give the digit 3, its lower two go above the low 14 bits of the passcode, 3 * 16384 +
    // 549 = 49701. The rest of the passcode is 20202021 / 16384 = 1233, and 2 is the check digit:
    // 3 49701 1233 2.
    const struct {
        uint32_t passcode;
        uint16_t discriminator;
        const char* manual;
        const char* qr;
    } cases[] = {
        {20202021, 3840, "34970112332", "MT:Y.K90AFN00KA0648G00"},
        {34567890, 1234, "11403421099", "MT:Y.K90Q1212MGVH7SR00"},
    };
    for(const auto& c : cases) {
        copro::MatterOnboarding onboarding;
        onboarding.passcode = c.passcode;
        onboarding.discriminator = c.discriminator;
        EXPECT_EQ(copro::matter_manual_code(onboarding), c.manual);
        EXPECT_EQ(copro::matter_qr_payload(onboarding), c.qr);
    }
}

TEST(CoproMatterCodes, VerhoeffCatchesOneWrongDigitAndSwaps) {
    // The first reference manual code without its last digit, so the expected check digit is the 2
    // that ends it.
    const std::string code = "3497011233";
    char check = copro::matter_verhoeff_digit(code);
    EXPECT_EQ(check, '2');
    for(size_t i = 0; i < code.size(); i++) {
        std::string wrong = code;
        // Raises one digit by one, with 9 wrapping to 0: at the first position 3497011233 becomes
        // 4497011233.
        wrong[i] = static_cast<char>('0' + (wrong[i] - '0' + 1) % 10);
        EXPECT_NE(copro::matter_verhoeff_digit(wrong), check) << wrong;
        // Swapping equal neighbours, such as the two 1s or the two 3s at the end, gives the same
        // code and so the same check digit; those pairs are left out.
        if(i + 1 < code.size() && code[i] != code[i + 1]) {
            std::string swapped = code;
            std::swap(swapped[i], swapped[i + 1]);
            EXPECT_NE(copro::matter_verhoeff_digit(swapped), check) << swapped;
        }
    }
}

TEST(CoproMatterCodes, PasscodeRules) {
    EXPECT_TRUE(copro::matter_passcode_is_valid(20202021));
    // The largest passcode accepted here. One more is refused below as a repeated digit, next to
    // zero, another repeated digit and the two running sequences.
    EXPECT_TRUE(copro::matter_passcode_is_valid(99999998));
    for(uint32_t bad : {0U, 99999999U, 11111111U, 12345678U, 87654321U}) EXPECT_FALSE(copro::matter_passcode_is_valid(bad));
}

/* A co-processor that is never started: its Matter stack is driven by
 * payloads handed to it directly (what it sends goes nowhere). */
struct IdleCopro {
    std::unique_ptr<copro::Copro> copro;
    // Borrowed from copro, which owns the channel once it is added; it must not be used after
    // copro is gone.
    copro::MatterChannel* matter = nullptr;

    explicit IdleCopro(const std::string& state_path) {
        int data[2];
        int lines[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, data), 0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, lines), 0);
        // The far ends are closed at once, so there is no reader for what the stack sends; the
        // near ends go to the Copro.
        close(data[0]);
        close(lines[0]);
        copro = std::make_unique<copro::Copro>(data[1], lines[1]);
        copro::MatterOptions options;
        // The path is what links one IdleCopro to the next: an instance built on the same file
        // finds what the previous one left there.
        options.state_path = state_path;
        auto channel = std::make_unique<copro::MatterChannel>(options);
        // The pointer is taken before the move, which leaves channel empty.
        matter = channel.get();
        copro->add_channel(std::move(channel));
    }

    // Calls on_receive directly in the test's thread, so the effect can be checked as soon as it
    // returns. The frame is zeroed first, which keeps the body bytes after value defined.
    void receive(uint8_t type, uint8_t value = 0) {
        MatterIntercomFrame frame;
        memset(&frame, 0, sizeof(frame));
        frame.type = type;
        frame.body[0] = value;
        matter->on_receive(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame));
    }
};

// Three instances use the same file in turn, and the scopes destroy each before the next is built.
// The first changes the state, the second reads it and resets it, the third sees the reset.
TEST(CoproMatterState, FabricsSwitchAndStartupModeSurviveARestart) {
    auto dir = storage_test::make_temp_dir("copro_matter");
    std::string path = (dir / "matter_state").string();
    {
        IdleCopro chip(path);
        chip.matter->on_reset(); // its first start
        chip.receive(MatterIntercomFrameTypeCdCertificate);
        chip.receive(MatterIntercomFrameTypeCommission);
        // The Commission frame comes first because a controller can join only while the window is
        // open.
        ASSERT_TRUE(chip.matter->simulate_commissioning(true));
        chip.receive(MatterIntercomFrameTypeSwitchStartupMode, MatterSwitchStartupModeToggle);
        chip.receive(MatterIntercomFrameTypeSwitchState, 1);
        chip.receive(MatterIntercomFrameTypeSwitchStartupMode, 7); // refused
        chip.receive(MatterIntercomFrameTypeFabricCountUpdate); // not a frame it takes
        // Counts the start-up mode 7 and the frame type it does not take. The mode stays Toggle,
        // as the next instance confirms.
        EXPECT_EQ(chip.matter->state().bad_frames, 2U);
    }
    {
        IdleCopro chip(path);
        // Read before on_reset, so these values come from the file and not from start-up handling.
        EXPECT_EQ(chip.matter->state().fabrics, 1);
        EXPECT_EQ(chip.matter->state().startup_mode, MatterSwitchStartupModeToggle);
        EXPECT_TRUE(chip.matter->state().on);
        chip.matter->on_reset();
        EXPECT_FALSE(chip.matter->state().on); // toggled at the start
        // Takes the fabric count from 1 to 0, which the last instance must find in the file.
        chip.receive(MatterIntercomFrameTypeReset);
    }
    IdleCopro chip(path);
    EXPECT_EQ(chip.matter->state().fabrics, 0);
    storage_test::fs::remove_all(dir);
}

/* The board's matter service on its thread, the built-in co-processor on
 * the other end of the link. */
class CoproMatterTest : public testing::Test {
protected:
    // The certificate file is written before the board and the service start, because the test
    // checks right at its beginning that the co-processor has received it.
    void SetUp() override {
        storage_ = std::make_unique<storage_test::StorageService>();
        storage_test::host_write(storage_->ext() / "apps_assets" / "matter" / "cd-production.der", "production CD");
        board_ = std::make_unique<copro_test::Board>();
        thread_ = kivo_thread_alloc_ex("MatterSrv", 4096, matter_srv, nullptr);
        kivo_thread_set_appid(thread_, "matter");
        kivo_thread_start(thread_);
        matter_ = static_cast<Matter*>(kivo_record_open(RECORD_MATTER));
        // on_event gets this fixture as its context, so the subscription has to be removed before
        // the fixture is destroyed; TearDown does that.
        subscription_ = kivo_pubsub_subscribe(matter_get_pubsub(matter_), on_event, this);
    }

    void TearDown() override {
        // The co-processor goes first, so no frame reaches a stopped service.
        board_->copro->stop();
        // The pubsub is reached through matter_, so the subscription is dropped while the record
        // is still open.
        kivo_pubsub_unsubscribe(matter_get_pubsub(matter_), subscription_);
        kivo_record_close(RECORD_MATTER);
        kivo_record_destroy(RECORD_MATTER);
        // Ends the service's loop so that its thread can return; the join must come before the
        // thread is freed.
        kivo_event_loop_stop(matter_->event_loop);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        board_.reset();
        storage_.reset();
    }

    copro::MatterChannel* stack() {
        return copro::matter_of(*board_->copro);
    }

    // Searches the events received since SetUp and removes none. An event that came before the
    // call is found, and so is one that already satisfied an earlier wait, so a second identical
    // event cannot be told from the first.
    bool wait_event(uint8_t type, uint8_t value) {
        return wait_until([&] {
            // on_event appends to the same vector while the test is polling, so both sides take
            // the mutex.
            std::lock_guard<std::mutex> guard(mutex_);
            for(const auto& event : events_) {
                if(event.type != type) continue;
                uint8_t got = type == MatterEventTypeSwitchState ? event.switch_state : event.commission_status;
                if(got == value) return true;
            }
            return false;
        });
    }

    // Asks the board's service, not the co-processor's stack, so a match with stack()->state()
    // shows that the count crossed the link.
    size_t fabrics() {
        MatterCommissionedFabrics info;
        matter_commissioned_fabrics(&info, matter_);
        return info.count;
    }

    std::unique_ptr<storage_test::StorageService> storage_;
    std::unique_ptr<copro_test::Board> board_;
    KivoThread* thread_ = nullptr;
    Matter* matter_ = nullptr;

private:
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<CoproMatterTest*>(context);
        std::lock_guard<std::mutex> guard(self->mutex_);
        // Stores a copy, so that the test does not depend on the publisher's message after the
        // callback returns.
        self->events_.push_back(*static_cast<const MatterEvent*>(message));
    }

    KivoPubSubSubscription* subscription_ = nullptr;
    std::mutex mutex_;
    std::vector<MatterEvent> events_;
};

TEST_F(CoproMatterTest, CommissioningSwitchResetAndStartupMode) {
    EXPECT_TRUE(stack()->state().backend_ready);
    // The length is that of the text SetUp wrote to the file, 13 bytes without a terminator.
    EXPECT_EQ(stack()->state().cd_length, strlen("production CD"));
    EXPECT_STREQ(matter_get_de_facto_cd_selection(matter_), "production");

    KivoString* qr = kivo_string_alloc();
    KivoString* manual = kivo_string_alloc();
    // The codes travel back from the co-processor and equal the first reference pair, so its
    // default onboarding data are passcode 20202021 and discriminator 3840.
    EXPECT_EQ(matter_enable_commissioning(matter_, qr, manual), 900U);
    EXPECT_STREQ(kivo_string_get_cstr(manual), "34970112332");
    EXPECT_STREQ(kivo_string_get_cstr(qr), "MT:Y.K90AFN00KA0648G00");
    kivo_string_free(qr);
    kivo_string_free(manual);
    // The window must be open before the controller below tries to join.
    ASSERT_TRUE(wait_event(MatterEventTypeCommissioning, MatterCommissioningStatusStarted));

    // A controller joins, then switches.
    ASSERT_TRUE(stack()->simulate_commissioning(true));
    ASSERT_TRUE(wait_event(MatterEventTypeCommissioning, MatterCommissioningStatusComplete));
    ASSERT_TRUE(wait_until([&] { return fabrics() == 1; }));
    EXPECT_FALSE(stack()->simulate_commissioning(true)); // the window has closed
    ASSERT_TRUE(stack()->controller_set(-1));
    ASSERT_TRUE(wait_event(MatterEventTypeSwitchState, 1));

    // The device's own change reaches the stack.
    ASSERT_TRUE(matter_set_switch_state(matter_, false));
    ASSERT_TRUE(wait_until([&] { return !stack()->state().on; }));

    ASSERT_TRUE(matter_factory_reset(matter_));
    ASSERT_TRUE(wait_until([&] { return fabrics() == 0; }));
    EXPECT_EQ(stack()->state().fabrics, 0);

    // The start-up mode applies at the co-processor's next start. (One test:
    // the board's link service runs once per process.)
    const struct {
        MatterSwitchStartupMode mode;
        bool before;
        bool after;
    } cases[] = {
        {MatterSwitchStartupModeOn, false, true},
        {MatterSwitchStartupModeOff, true, false},
        {MatterSwitchStartupModeToggle, true, false},
        {MatterSwitchStartupModeToggle, false, true},
        {MatterSwitchStartupModeLast, true, true},
    };
    for(const auto& c : cases) {
        ASSERT_TRUE(matter_set_switch_state(matter_, c.before));
        ASSERT_TRUE(matter_set_switch_startup_mode(matter_, c.mode));
        // Both settings travel over the link, so the test waits until the stack holds them; a
        // reset before that would apply the previous case's mode or state. With Toggle and on
        // before, for example, the state after the reset is off.
        ASSERT_TRUE(wait_until([&] { return stack()->state().startup_mode == c.mode && stack()->state().on == c.before; }));
        stack()->on_reset(); // what the co-processor's next start does first
        EXPECT_EQ(stack()->state().on, c.after) << "mode " << c.mode;
    }
}

} // namespace
