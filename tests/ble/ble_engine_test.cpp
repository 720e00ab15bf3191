/* The command engine without a co-processor: every system command in every
 * state, and how the co-processor's answers are judged. Frames the service
 * sends are recorded instead of going out on the link. */
#include "ble_test_card.h"
#include "kivo_test.h"

#include <ble_i.h>
#include <device_name.h>
#include <sim_board.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {


// Calls the command engine directly and looks at what it sends, what it logs and how it changes
// the service's state and the pending command. Outgoing frames are copied into the recorder, while
// answers and reports from the co-processor are built by hand and passed to the same engine
// function. Each test body runs on a thread with the service's app id and gets a fresh service
// object. A typical case sets the state, arms a command, runs the engine and then checks whether
// the command is still pending.
struct Recorder {
    std::vector<std::vector<uint8_t>> frames;
    // The context is the recorder that run() registers. The bytes are copied, so a test can look
    // at them after the engine has gone on to reuse its own frame.
    static void transmit(Ble*, const void* data, size_t size, void* context) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        static_cast<Recorder*>(context)->frames.emplace_back(bytes, bytes + size);
    }
};

/* Runs on a thread of the service's app id, so that "/data" is its folder. */
void on_ble_thread(const std::function<void()>& body) {
    struct Context {
        const std::function<void()>* body;
    } context = {&body};
    // The context is on this function's stack and the thread only gets a pointer to it. That works
    // because the join below comes before the return.
    KivoThread* thread = kivo_thread_alloc_ex(
        "BleSrv", 8192,
        [](void* c) -> int32_t {
            (*static_cast<Context*>(c)->body)();
            return 0;
        },
        &context);
    kivo_thread_set_appid(thread, "ble");
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
}

// `ble_` is valid only inside run(); everything that touches it belongs in the body passed there.
class BleEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ble_test::card();
        // Tests save the enabled setting to a file, so it is removed before each one to keep them
        // independent of their order.
        ble_test::forget_settings();
    }

    /* The service's objects belong to the thread that makes them (its event
     * loop checks that): each test runs on one thread of the service. */
    void run(const std::function<void()>& body) {
        on_ble_thread([&] {
            ble_ = ble_alloc();
            // Set before the body runs, so that no frame of a test goes out on the link.
            ble_->transmit = Recorder::transmit;
            ble_->transmit_context = &recorder_;
            body();
            // Reached even when an ASSERT in the body fails: that only returns from the body, not
            // from this lambda.
            ble_free(ble_);
            ble_ = nullptr;
        });
    }

    /* A pending API command, so that a completion can be seen. */
    void arm(uint8_t command) {
        // Active and not internal stands for a command with an API caller waiting. The result
        // starts as false, so a true seen later must come from the engine.
        ble_->command_active = true;
        ble_->command_internal = false;
        ble_->command_result = false;
        // Clears the completion of an earlier case; the same service object goes through many of
        // them.
        kivo_event_flag_clear(ble_->command_done, 1);
        ble_frame_set(&ble_->command, BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, command, 0, true);
        // The command frame is reused as well, and a device name put in by one case must not be
        // sent with the next.
        ble_->command.data_size = 0;
    }

    // Builds an answer as the co-processor would send it. The data is copied without a check, so
    // it must fit the frame's data array; the tests here pass one byte.
    BleIntercomFrameGeneric response(uint8_t command, bool result, std::vector<uint8_t> data) {
        BleIntercomFrameGeneric frame = {};
        ble_frame_set(&frame, BleIntercomFrameSourceSystem, BleIntercomFrameTypeResponse, command, 0, result);
        frame.data_size = static_cast<uint32_t>(data.size());
        memcpy(frame.data, data.data(), data.size());
        return frame;
    }

    // Keeps frames until a test clears them, so a test that goes through several cases has to
    // empty it before each.
    Recorder recorder_;
    Ble* ble_ = nullptr;
};

// Sent: one frame goes out and the command stays pending for its answer. True and False: the
// command ends at once with that result and without a frame. Waits: nothing is sent, yet the
// command stays pending.
enum Outcome { Sent, True, False, Waits };

// Runs 6 commands in 6 states. In the Error state Init, Enable and Disable fail with a log line,
// while the other three are still sent.
TEST_F(BleEngineTest, EveryCommandInEveryState) {
    run([&] {
        // Rows: command; columns: Reset, Initialization, Ready, Advertising, Connected, Error.
        struct Row {
            uint8_t command;
            Outcome outcome[6];
            const char* error_log;
        };
        const Row rows[] = {
            {BleCommandInit, {Sent, Waits, True, True, True, False}, "No init, error occured"},
            {BleCommandEnable, {False, False, Sent, True, True, False}, "No enable, error occured"},
            {BleCommandDisable, {Sent, Sent, Sent, Sent, Sent, False}, "No disable, error occured"},
            {BleCommandGetStatus, {Sent, Sent, Sent, Sent, Sent, Sent}, nullptr},
            {BleCommandForgetPairing, {Sent, Sent, Sent, Sent, Sent, Sent}, nullptr},
            {BleCommandSetDeviceName, {Sent, Sent, Sent, Sent, Sent, Sent}, nullptr},
        };
        for(const Row& row : rows) {
            // The state's value is also the column in the table, so the states must count up from
            // Reset in the order of the columns.
            for(int state = BleServiceStateReset; state <= BleServiceStateError; state++) {
                SCOPED_TRACE("command " + std::to_string(row.command) + " in state " + std::to_string(state));
                // Set for every case, because the command before may have moved it: Init in Reset
                // leaves the service in Initialization.
                ble_set_state(ble_, static_cast<BleServiceState>(state));
                recorder_.frames.clear();
                arm(row.command);
                kivo_test::LogCapture log;
                ble_command_engine_run(ble_, &ble_->command);
                Outcome expected = row.outcome[state];
                if(expected == Sent) {
                    ASSERT_EQ(recorder_.frames.size(), 1u);
                    const std::vector<uint8_t>& f = recorder_.frames[0];
                    // Twelve bytes are the frame header; the checks below read its first three and
                    // take what follows as data.
                    ASSERT_GE(f.size(), 12u);
                    EXPECT_EQ(f[0], BleIntercomFrameSourceSystem);
                    EXPECT_EQ(f[1], BleIntercomFrameTypeRequest);
                    EXPECT_EQ(f[2], row.command);
                    // Sending does not complete a command; only the answer does.
                    EXPECT_TRUE(ble_->command_active);
                    if(row.command == BleCommandSetDeviceName) {
                        EXPECT_EQ(std::string(f.begin() + 12, f.end()), DEVICE_NAME_DEFAULT); // no NUL
                    } else {
                        EXPECT_EQ(f.size(), 12u);
                    }
                } else {
                    EXPECT_TRUE(recorder_.frames.empty());
                    // Of the outcomes without a frame, only Waits leaves the command pending; the
                    // result is meaningful only for the others.
                    EXPECT_EQ(ble_->command_active, expected == Waits);
                    if(expected != Waits) {
                        EXPECT_EQ(ble_->command_result, expected == True);
                    }
                }
                if(row.error_log && state == BleServiceStateError) {
                    EXPECT_NE(log.text().find(row.error_log), std::string::npos);
                }
            }
        }
        // Init from Reset moves to Initialization.
        ble_set_state(ble_, BleServiceStateReset);
        arm(BleCommandInit);
        ble_command_engine_run(ble_, &ble_->command);
        EXPECT_EQ(ble_get_state(ble_), BleServiceStateInitialization);
    });
}

// Three checks decide about an answer: its result flag, the local state and the state it carries.
// If one fails, the command ends as failed and the service is in Error, whatever the other two
// say.
TEST_F(BleEngineTest, AnswersAreJudgedByTheirResultTheLocalStateAndTheRemoteState) {
    run([&] {
        struct Case {
            const char* name;
            BleServiceState local;
            bool result;
            uint8_t remote;
            const char* log;
            BleServiceState after;
        };
        // Each row breaks a single check. "refused", for example, has Ready on both sides and
        // fails by its result flag alone.
        const Case cases[] = {
            {"refused", BleServiceStateReady, false, BleServiceStateReady, "Failed to get state from remote",
             BleServiceStateError},
            {"local error", BleServiceStateError, true, BleServiceStateReady, "Local service error", BleServiceStateError},
            {"remote error", BleServiceStateReady, true, BleServiceStateError, "Remote service error",
             BleServiceStateError},
        };
        for(uint8_t command : {BleCommandEnable, BleCommandDisable, BleCommandGetStatus, BleCommandForgetPairing,
                               BleCommandSetDeviceName}) {
            for(const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", command " + std::to_string(command));
                ble_set_state(ble_, c.local);
                arm(command);
                kivo_test::LogCapture log;
                BleIntercomFrameGeneric frame = response(command, c.result, {c.remote});
                ble_command_engine_run(ble_, &frame);
                // This is what shows that the answer was handled: arm() sets the flag, whereas the
                // result checked next was false from the start.
                EXPECT_FALSE(ble_->command_active);
                EXPECT_FALSE(ble_->command_result);
                EXPECT_EQ(ble_get_state(ble_), c.after);
                EXPECT_NE(log.text().find(c.log), std::string::npos);
            }
        }
    });
}

// The engine takes over the state that the answer carries, and the enabled setting is saved. Going
// on and then off again proves that both values reach the card.
TEST_F(BleEngineTest, EnableAndDisableAnswersMoveTheStateAndRememberIt) {
    run([&] {
        ble_set_state(ble_, BleServiceStateReady);
        arm(BleCommandEnable);
        BleIntercomFrameGeneric enabled = response(BleCommandEnable, true, {BleServiceStateAdvertising});
        ble_command_engine_run(ble_, &enabled);
        EXPECT_EQ(ble_get_state(ble_), BleServiceStateAdvertising);
        EXPECT_TRUE(ble_->command_result);
        bool saved = false;
        saved = ble_settings_load_enabled();
        EXPECT_TRUE(saved);

        arm(BleCommandDisable);
        BleIntercomFrameGeneric disabled = response(BleCommandDisable, true, {BleServiceStateReady});
        ble_command_engine_run(ble_, &disabled);
        EXPECT_EQ(ble_get_state(ble_), BleServiceStateReady);
        saved = ble_settings_load_enabled();
        EXPECT_FALSE(saved);
        std::string file = storage_test::host_read(ble_test::settings_path());
        // The key must be in the file, so the false above was written there and is not just what
        // loading gives when nothing is stored.
        EXPECT_NE(file.find("\"enabled\""), std::string::npos) << file;
    });
}

TEST_F(BleEngineTest, AStatusReportFollowsTheLinkAndTerminatesTheAddress) {
    run([&] {
        ble_set_state(ble_, BleServiceStateAdvertising);
        BleStatus published = {};
        int reports = 0;
        // The subscriber is a plain function with one context pointer, so the status copy and the
        // counter travel together as a pair.
        std::pair<BleStatus*, int*> sink(&published, &reports);
        auto* subscription = kivo_pubsub_subscribe(
            ble_get_status_pubsub(ble_),
            [](const void* message, void* context) {
                auto* out = static_cast<std::pair<BleStatus*, int*>*>(context);
                *out->first = *static_cast<const BleStatus*>(message);
                (*out->second)++;
            },
            &sink);
        // 18 address bytes without a terminator.
        std::vector<uint8_t> data = {BleServiceStateConnected, BlePairingStatePaired};
        // Fills the address field to its last byte with 'A' to 'R'. The terminator has to take the
        // last place, so 'R' is lost and 17 characters remain.
        for(int i = 0; i < 18; i++) data.push_back('A' + i);
        BleIntercomFrameGeneric report = {};
        // A report comes as a request from the co-processor, not as a response, and no command is
        // armed for it.
        ble_frame_set(&report, BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, BleCommandSetStatus, 0, true);
        report.data_size = static_cast<uint32_t>(data.size());
        memcpy(report.data, data.data(), data.size());
        ble_command_engine_run(ble_, &report);
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(ble_get_state(ble_), BleServiceStateConnected);
        EXPECT_EQ(ble_get_pairing(ble_), BlePairingStatePaired);
        EXPECT_STREQ(ble_->remote_device_address, "ABCDEFGHIJKLMNOPQ");
        EXPECT_STREQ(published.remote_device_address, "ABCDEFGHIJKLMNOPQ");
        EXPECT_EQ(published.state, BleServiceStateConnected);
        EXPECT_TRUE(recorder_.frames.empty()); // a notification is not answered
        // The subscription points at locals of this lambda, and its pubsub belongs to the service,
        // so it ends before either is gone.
        kivo_pubsub_unsubscribe(ble_get_status_pubsub(ble_), subscription);
    });
}

// The handler gives up when it cannot get the lock, but it must still release the mailbox, which
// holds one frame at a time.
TEST_F(BleEngineTest, AFrameDroppedForWantOfTheLockFreesTheMailbox) {
    run([&] {
        // The receiver filled the mailbox; the BLE lock is held elsewhere.
        ASSERT_EQ(kivo_semaphore_acquire(ble_->mailbox_semaphore, 0), KivoStatusOk);
        // The holder raises `held` once it owns the lock and keeps the lock until `done`, so the
        // event below is sure to find it taken.
        std::atomic<bool> held{false}, done{false};
        std::thread holder([&] {
            kivo_mutex_acquire(ble_->lock, KivoWaitForever);
            held = true;
            while(!done) usleep(1000);
            kivo_mutex_release(ble_->lock);
        });
        while(!held) usleep(1000);
        kivo_test::LogCapture log;
        // Called directly on this thread. It has to return while the lock is still held, since the
        // holder lets go only after `done` is set below.
        ble_custom_event(BleEventTypeFrameReceived, ble_);
        done = true;
        holder.join();
        EXPECT_NE(log.text().find("Unable to lock BLE"), std::string::npos);
        // Otherwise every later system frame would be "Packet lost!".
        EXPECT_EQ(kivo_semaphore_get_count(ble_->mailbox_semaphore), 1u);
    });
}

} // namespace
