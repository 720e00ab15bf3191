/* The "input" command, run as the shell runs commands: in a thread of its
 * own with a pipe as standard input and output. */
#include "kivo_test.h"

#include <input_i.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using kivo_test::wait_until;

namespace {

// Compared byte for byte with the command's output, so the \r\n line ends and the tabs count too.
const char* const usage =
    "Usage: input <command>\r\n"
    "Commands:\r\n"
    "\tdump - Dumps incoming input events\r\n"
    "\tsend <key> <type> - Inject input\r\n";

/* The "input_events" channel of this program, and what it carried. */
class Events : public testing::Environment {
public:
    static Events* instance;
    KivoPubSub* pubsub = nullptr;

    // Runs before the first test, so the record exists by the time any command is started.
    void SetUp() override {
        pubsub = kivo_pubsub_alloc();
        kivo_record_create(RECORD_INPUT_EVENTS, pubsub);
        subscription = kivo_pubsub_subscribe(pubsub, on_event, this);
    }

    // Hands over the events gathered so far and leaves the list empty. Tests also call it first
    // just to discard what earlier ones published.
    std::vector<InputEvent> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }

private:
    // Copies the event instead of keeping the message pointer. The lock is needed because commands
    // run on their own threads while the test thread calls take().
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<Events*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(*static_cast<const InputEvent*>(message));
    }

    KivoPubSubSubscription* subscription = nullptr;
    std::mutex mutex;
    std::vector<InputEvent> events;
};

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so nothing here may free it.
Events* Events::instance = static_cast<Events*>(testing::AddGlobalTestEnvironment(new Events));

/* Runs the command; `during` works the shell's side of the pipe meanwhile. */
class Command {
public:
    // The thread starts last because body reads args_ and the pipe through this pointer.
    explicit Command(const char* args)
        : args_(kivo_string_alloc_set_str(args)) {
        bundle_ = pipe_alloc(4096, 1);
        thread_ = kivo_thread_alloc_ex("input", 4096, body, this);
        kivo_thread_start(thread_);
    }

    // Joins first, since the running command still uses args_ and the other end of the pipe. That
    // other end is freed by body, so only this side is released here.
    ~Command() {
        finish();
        pipe_free(bundle_.bobs_side);
        kivo_string_free(args_);
    }

    /* Everything printed so far. */
    std::string output() {
        // Reads only bytes already waiting, so a call does not block on a quiet command. They are
        // added to output_, which is why repeated calls return the whole text from the start and
        // can be polled.
        while(pipe_bytes_available(bundle_.bobs_side)) {
            char byte;
            pipe_receive(bundle_.bobs_side, &byte, 1);
            output_ += byte;
        }
        return output_;
    }

    void send(const char* text) {
        pipe_send(bundle_.bobs_side, text, strlen(text));
    }

    // Waits for the command to return by itself, so a dump must have been sent Ctrl+C beforehand.
    // Clearing thread_ makes a second call, such as the destructor's, skip the join and just
    // return the output.
    std::string finish() {
        if(thread_) {
            kivo_thread_join(thread_);
            kivo_thread_free(thread_);
            thread_ = nullptr;
        }
        return output();
    }

private:
    // Output still buffered in stdout has to be flushed while this side of the pipe exists, hence
    // the flush before the free. What was written can still be read from the other side after the
    // thread ends.
    static int32_t body(void* context) {
        auto* self = static_cast<Command*>(context);
        pipe_install_as_stdio(self->bundle_.alices_side);
        input_cli_command(self->bundle_.alices_side, self->args_, nullptr);
        kivo_fflush_stdout();
        pipe_free(self->bundle_.alices_side);
        return 0;
    }

    KivoString* args_;
    PipeSideBundle bundle_;
    KivoThread* thread_ = nullptr;
    std::string output_;
};

TEST(InputCommand, SendPublishesOneEventWithoutTiming) {
    Events::instance->take();
    Command command("send InputKeyOk InputTypeLong");
    EXPECT_EQ(command.finish(), "");
    auto events = Events::instance->take();
    // Stops the test on a wrong count, as the lines below index the first element.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, InputKeyOk);
    EXPECT_EQ(events[0].type, InputTypeLong);
    EXPECT_EQ(events[0].sequence_number, 0u);
    EXPECT_EQ(events[0].sequence_source, 0u);
}

// Covers missing arguments, an unknown command, a key without its prefix, wrong letter case, an
// unknown type and the name InputKeyMAX, which is not accepted as a key. None of them may publish
// an event either.
TEST(InputCommand, AnythingElsePrintsTheUsage) {
    Events::instance->take();
    for(const char* args : {"",
                            "frobnicate",
                            "send",
                            "send InputKeyOk",
                            "send Ok InputTypeShort",
                            "send inputkeyok InputTypeShort",
                            "send InputKeyOk InputTypeLongest",
                            "send InputKeyMAX InputTypePress"}) {
        Command command(args);
        EXPECT_EQ(command.finish(), usage) << "input " << args;
    }
    EXPECT_TRUE(Events::instance->take().empty());
}

TEST(InputCommand, DumpPrintsEventsUntilCtrlC) {
    Command command("dump");
    // Events are published only once the banner has been seen, so that they do not race with the
    // command's start.
    ASSERT_TRUE(wait_until([&] { return command.output() == "Press CTRL+C to stop\r\n"; }));
    InputEvent event = {InputKeyBack, InputTypeShort, 0, 7};
    kivo_pubsub_publish(Events::instance->pubsub, &event);
    event = {InputKeySettings, InputTypeRepeat, 0, 8};
    kivo_pubsub_publish(Events::instance->pubsub, &event);
    const std::string expected = "Press CTRL+C to stop\r\n"
                                 "key: InputKeyBack type: InputTypeShort\r\n"
                                 "key: InputKeySettings type: InputTypeRepeat\r\n";
    // Both lines must have arrived before Ctrl+C is sent, or the command could stop with an event
    // still unprinted.
    ASSERT_TRUE(wait_until([&] { return command.output() == expected; }));
    command.send("x"); // other keys do not stop it
    // Byte 3 is what a terminal sends for Ctrl+C.
    command.send("\x03");
    EXPECT_EQ(command.finish(), expected);
    // Its subscription is gone with it.
    kivo_pubsub_publish(Events::instance->pubsub, &event);
    // The thread has been joined but the pipe's near side is still open, so a late line would show
    // up here.
    EXPECT_EQ(command.output(), expected);
}

} // namespace
