/* The whole path of a key: the control socket, the co-processor simulator,
 * the intercom and the input service as the firmware starts them, up to a
 * subscriber of "input_events". */
#include "kivo_test.h"

#include <copro_world.h>
#include <input.h>
#include <intercom.h>
#include <sim_ctl.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

using kivo_test::LogCapture;
using kivo_test::wait_until;

namespace {

// Turns each input event into text such as "InputKeyOk InputTypePress" as it is published, and
// keeps it for the test thread under a lock.
class Journal {
public:
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<Journal*>(context);
        const auto* event = static_cast<const InputEvent*>(message);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->entries.push_back(std::string(input_get_key_name(static_cast<InputKey>(event->key))) + " " +
                                input_get_type_name(static_cast<InputType>(event->type)));
    }
    // Empties the journal, so the next wait_for counts only what came after this call.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(entries, {});
    }
    // Waits for at least count entries and leaves them in place; more may be there by the time
    // take is called.
    bool wait_for(size_t count) {
        return wait_until([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return entries.size() >= count;
        });
    }

private:
    std::mutex mutex;
    std::vector<std::string> entries;
};

/* One control connection, as plumo-ctl makes it. */
class CtlClient {
public:
    // The path and its terminator have to fit sun_path. A failed connect is kept in connected_ for
    // the test to assert on.
    explicit CtlClient(const std::string& path) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~CtlClient() {
        close(fd_);
    }
    bool connected() const {
        return connected_;
    }
    /* The status line of the answer. */
    std::string run(const std::string& line) {
        std::string request = line + "\n";
        // With MSG_NOSIGNAL a server that has gone away gives an error here instead of a SIGPIPE
        // that would end the test program.
        send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer;
        char byte;
        // Reading one byte at a time stops exactly at the end of the status line, so nothing
        // belonging to the next command on this connection is swallowed.
        while(recv(fd_, &byte, 1, 0) == 1) {
            if(byte != '\n') {
                answer += byte;
                continue;
            }
            // Lines before the status line are output of the command and are thrown away. An error
            // is recognised by its first word and returned with its text.
            if(answer == "OK" || answer.rfind("ERROR", 0) == 0) return answer;
            answer.clear();
        }
        // Reached when the connection ends or fails before a status line; the word cannot be
        // mistaken for an answer.
        return "closed";
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(CoproEndToEnd, KeysTravelTheRealLink) {
    // Capturing starts before the services do, because the log is searched near the end for the
    // dropped message.
    LogCapture log;
    auto copro = copro::start_builtin();
    ASSERT_TRUE(copro);
    copro::add_ctl_commands(*copro);
    // The process id keeps test programs running side by side off each other's socket.
    std::string path = testing::TempDir() + "plumo-ctl-e2e-" + std::to_string(getpid()) + ".sock";
    sim::ctl::Server server;
    ASSERT_TRUE(server.start(path));

    // As the Init thread starts the rows of the service table.
    KivoThread* intercom = kivo_thread_alloc_ex("IntercomSrv", 4096, intercom_srv, nullptr);
    kivo_thread_start(intercom);
    KivoThread* input = kivo_thread_alloc_ex("InputSrv", 4096, input_srv, nullptr);
    kivo_thread_start(input);

    Journal journal;
    auto* events = static_cast<KivoPubSub*>(kivo_record_open(RECORD_INPUT_EVENTS));
    KivoPubSubSubscription* subscription = kivo_pubsub_subscribe(events, Journal::on_event, &journal);
    auto* service = static_cast<Input*>(kivo_record_open(RECORD_INPUT)); // once it listens on the link
    // The switch position came first, as soon as the input channel opened.
    ASSERT_TRUE(wait_until([&] {
        // Starts at a value that is no real position, so the wait can end only on a position read
        // from the service.
        uint8_t position = InputSwitchPositionMAX;
        kivo_state_get(input_get_switch_pos(service), &position);
        return position == InputSwitchPositionVorn;
    }));
    // The initial switch position is itself reported as three key events. They are taken away here
    // so that the counts below start from zero.
    ASSERT_TRUE(journal.wait_for(3));
    journal.take();

    CtlClient ctl(path);
    ASSERT_TRUE(ctl.connected());
    EXPECT_EQ(ctl.run("key tap ok"), "OK");
    ASSERT_TRUE(journal.wait_for(3));
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"InputKeyOk InputTypePress", "InputKeyOk InputTypeShort", "InputKeyOk InputTypeRelease"}));

    EXPECT_EQ(ctl.run("switch apps"), "OK");
    ASSERT_TRUE(journal.wait_for(3));
    EXPECT_EQ(journal.take()[0], "InputKeyApps InputTypePress");
    uint8_t position = 0;
    kivo_state_get(input_get_switch_pos(service), &position);
    EXPECT_EQ(position, InputSwitchPositionApps);

    // A wrong-size message is dropped by the service; the next key still arrives.
    EXPECT_EQ(ctl.run("fault size"), "OK");
    // The terminal's keys take the same path.
    EXPECT_EQ(sim::ctl::keyboard_command("\x1b[B"), "key tap down");
    // Runs the command inside the process, without the socket, as the terminal's key reader would
    // supply it.
    EXPECT_TRUE(sim::ctl::execute(sim::ctl::keyboard_command("\x1b[B")).ok);
    ASSERT_TRUE(journal.wait_for(3));
    EXPECT_EQ(journal.take()[0], "InputKeyDown InputTypePress");
    // The faulty message was sent before the Down key, so once Down has arrived the service has
    // already dealt with it and logged the drop.
    EXPECT_NE(log.text().find("Message of 5 bytes dropped"), std::string::npos);

    EXPECT_EQ(ctl.run("key press start"), "OK");
    ASSERT_TRUE(journal.wait_for(2)); // held: Press, then Long
    EXPECT_EQ(ctl.run("key release start"), "OK");
    ASSERT_TRUE(wait_until([&] {
        // Each take empties the journal, so the entries are gathered across polls. Release has to
        // be the last one and Long has to be somewhere before it, whatever else the held key
        // produced.
        static std::vector<std::string> seen;
        for(auto& entry : journal.take()) seen.push_back(entry);
        return !seen.empty() && seen.back() == "InputKeyStart InputTypeRelease" &&
               std::find(seen.begin(), seen.end(), "InputKeyStart InputTypeLong") != seen.end();
    }));

    EXPECT_EQ(ctl.run("key tap sideways"), "ERROR usage: key press|release ok|back|start, key tap ok|back|start|up|down [MS]");
    EXPECT_EQ(ctl.run("nonsense"), "ERROR unknown command 'nonsense', try 'help'");

    // Unsubscribing comes before the journal goes out of scope, and the server stops before its
    // commands are removed.
    kivo_pubsub_unsubscribe(events, subscription);
    server.stop();
    copro::remove_ctl_commands();
}

} // namespace
