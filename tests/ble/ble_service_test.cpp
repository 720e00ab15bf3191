/* The BLE service against the co-processor simulator: start-up and the GATT
 * table, the API, the saved "enabled", the phone's writes and malformed
 * frames, the mailbox, and the HTTP repeater's pieces to the phone. */
#include "../copro/board_link.h"
#include "ble_test_card.h"
#include "host_sockets.h"
#include "kivo_test.h"

#include <ble_i.h>
#include <device_name.h>
#include <network.h>
#include <sim_board.h>

#include "lwip/sockets.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using kivo_test::wait_until;

// Builds one raw link frame by hand: a 12-byte header, then the data. Service and data size go in
// low byte first, at bytes 4-5 and 8-9, and the unused bytes are 0. The size is taken from the
// data, so the frame is consistent until a test alters it: five data bytes for service 3 give 17
// bytes, with 3 in byte 4 and 5 in byte 8.
std::vector<uint8_t> frame(uint8_t source, uint8_t type, uint8_t command, uint16_t service, bool result,
                           const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = {source, type, command, 0, static_cast<uint8_t>(service),
                                static_cast<uint8_t>(service >> 8), static_cast<uint8_t>(result), 0,
                                static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8), 0, 0};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Collects what a UART channel delivers and can stop the delivering thread on request. The flags
// are atomic and stay outside the mutex, so get() still works while rx() is held.
struct Bytes {
    std::mutex mutex;
    std::string data;
    std::atomic<bool> hold{false};
    std::atomic<bool> inside{false};
    // Spins while hold is set, before it takes the mutex. inside drops before the bytes are
    // appended, so a test that wants the data must wait on get() and not on inside.
    static void rx(size_t size, const uint8_t* data, void* context) {
        auto* self = static_cast<Bytes*>(context);
        self->inside = true;
        while(self->hold) usleep(1000); // the test holds the BLE thread here
        self->inside = false;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->data.append(reinterpret_cast<const char*>(data), size);
    }
    // Returns a copy made under the lock, so the caller can compare it while the BLE thread goes
    // on appending.
    std::string get() {
        std::lock_guard<std::mutex> lock(mutex);
        return data;
    }
};

/* A server on the device's loopback, one client at a time: each request
 * ("\r\n\r\n") is answered with `reply`; what each connection brought is
 * kept. */
class LoopbackServer {
public:
    // Returns once the server thread has published its port, so port() can go straight into a
    // target address. The thread starts in the body, when all the members it uses are already
    // initialised.
    explicit LoopbackServer(std::string reply)
        : reply_(std::move(reply)) {
        thread_ = kivo_thread_alloc_ex("TestServer", 8192, body, this);
        kivo_thread_start(thread_);
        wait_until([&] { return port_.load() != 0; });
    }
    // The loop sees stop_ at its next turn, at the latest after one 50 ms poll. The join comes
    // before the members go, because the thread works on them through self.
    ~LoopbackServer() {
        stop_ = true;
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
    }
    uint16_t port() const {
        return port_;
    }
    std::vector<std::string> connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_;
    }

private:
    static int32_t body(void* context) {
        auto* self = static_cast<LoopbackServer*>(context);
        // Done before the first lwIP call of this thread.
        network_init_current_thread();
        int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = PP_HTONL(INADDR_LOOPBACK);
        lwip_bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
        lwip_listen(listener, 1);
        // The bind left the port at 0, so the stack picked a free one; it has to be read back
        // here.
        socklen_t length = sizeof(address);
        lwip_getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length);
        // Published only after listen(), because the constructor waits for a non-zero port and a
        // client may connect as soon as it sees one.
        self->port_ = lwip_ntohs(address.sin_port);
        int client = -1;
        std::string pending;
        while(!self->stop_) {
            // Watches either the client or the listener, not both. A second connection therefore
            // waits in the backlog until the present client has closed.
            struct pollfd fd = {client >= 0 ? client : listener, POLLIN, 0};
            // The 50 ms limit is what lets an idle server notice stop_.
            if(lwip_poll(&fd, 1, 50) <= 0) continue;
            if(client < 0) {
                client = lwip_accept(listener, nullptr, nullptr);
                // The entry is added at accept, still empty, so a test can count connections
                // before a byte has arrived. Clearing pending keeps an unfinished request of the
                // last client from completing with the bytes of this one.
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->connections_.emplace_back();
                pending.clear();
                continue;
            }
            char buffer[512];
            int got = lwip_recv(client, buffer, sizeof(buffer), 0);
            // 0 is an orderly close by the peer and a negative value an error; both send the loop
            // back to the listener.
            if(got <= 0) {
                lwip_close(client);
                client = -1;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->connections_.back().append(buffer, static_cast<size_t>(got));
            }
            pending.append(buffer, static_cast<size_t>(got));
            size_t end;
            // One receive may bring several requests or only part of one. Each blank line found
            // gets one reply, and the rest stays in pending, so an end split between two receives
            // is still found.
            while((end = pending.find("\r\n\r\n")) != std::string::npos) {
                pending.erase(0, end + 4);
                lwip_send(client, self->reply_.data(), self->reply_.size(), 0);
            }
        }
        if(client >= 0) lwip_close(client);
        lwip_close(listener);
        return 0;
    }

    std::string reply_;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> connections_;
    KivoThread* thread_ = nullptr;
};

// Runs the real service thread against a simulated board. A test calls serve() first if it needs
// the repeater's server, then start_service(), and normally waits for Ready before it does
// anything else. TearDown() stops whatever is still running.
class BleServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The network is started by the first test only; later tests in the same process find its
        // record and reuse it.
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
        ble_test::card();
        ble_test::forget_settings();
    }
    void TearDown() override {
        stop_service(); // the repeater leaves before its server does
        server_.reset();
        ble_http_set_target(nullptr);
    }

    /* The repeater's server, in place of the web server. */
    LoopbackServer& serve(const std::string& reply) {
        // The port differs from run to run, so the target is composed from the server just
        // started. Both tests that use this call it before start_service().
        server_ = std::make_unique<LoopbackServer>(reply);
        snprintf(target_, sizeof(target_), "tcp://127.0.0.1:%u", server_->port());
        ble_http_set_target(target_);
        return *server_;
    }

    void start_service() {
        // The board exists before the service thread starts, so the service finds its co-processor
        // from the first moment. Each start makes a new one, with fresh counters and state.
        board_ = std::make_unique<copro_test::Board>();
        thread_ = kivo_thread_alloc_ex("BleSrv", 4096, ble_srv, nullptr);
        kivo_thread_set_appid(thread_, "ble");
        kivo_thread_start(thread_);
        ble_ = static_cast<Ble*>(kivo_record_open(RECORD_BLE));
    }
    void stop_service() {
        // Makes a second call harmless: a test may stop the service itself and TearDown() will
        // call this again.
        if(!thread_) return;
        board_->copro->stop();
        // The record opened in start_service() is given back before the thread is told to exit.
        // The board goes last, after the join, so it outlives the thread that talks to it.
        kivo_record_close(RECORD_BLE);
        kivo_thread_signal(thread_, KivoSignalExit, nullptr);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        thread_ = nullptr;
        ble_ = nullptr;
        board_.reset();
    }
    // Valid only between start_service() and stop_service(). After a restart it returns the
    // channel of the new board, so a pointer from before must not be kept.
    copro::BleChannel* radio() {
        return copro::ble_of(*board_->copro);
    }
    bool wait_state(BleServiceState state) {
        // Polls the service's own view of its state. radio()->state() is the co-processor's view,
        // and the tests compare the two separately.
        return wait_until([&] { return ble_get_state(ble_) == state; }, 10000);
    }

    std::unique_ptr<copro_test::Board> board_;
    std::unique_ptr<LoopbackServer> server_;
    char target_[64] = {};
    KivoThread* thread_ = nullptr;
    Ble* ble_ = nullptr;
};

TEST_F(BleServiceTest, StartsReadyWithAllFiveServicesAndAdvertisesOnlyWhenAsked) {
    start_service();
    ASSERT_TRUE(wait_state(BleServiceStateReady));
    // The cast makes a failure print the index as a number; a uint8_t would be streamed as a
    // character.
    for(uint8_t i = 0; i < BLE_SERVICE_COUNT; i++) EXPECT_TRUE(radio()->service_ready(i)) << int(i);
    // The name is polled for, so the test does not demand it at the very moment Ready is reported.
    EXPECT_TRUE(wait_until([&] { return radio()->device_name() == DEVICE_NAME_DEFAULT; }));
    EXPECT_EQ(radio()->characteristic(1, 0).size(), 1u);                        // battery level
    EXPECT_EQ(radio()->characteristic(1, 1).size(), 3u);                        // battery status
    EXPECT_EQ(radio()->characteristic(2, 0).size(), BLE_UART_PIECE_SIZE);       // Uart Rx
    EXPECT_EQ(radio()->characteristic(3, 1).size(), BLE_HM10_SIZE);             // HM10 Tx
    EXPECT_EQ(radio()->characteristic(4, 0), (std::vector<uint8_t>{0, 0, 0, 0})); // event flags
    EXPECT_EQ(radio()->state(), BleServiceStateReady);
    // Nothing has been saved as enabled, so reaching Ready must not have sent an Enable.
    EXPECT_EQ(radio()->counters().system_requests[BleCommandEnable], 0u);

    BleStatus status;
    ASSERT_TRUE(ble_get_status(ble_, &status));
    EXPECT_EQ(status.state, BleServiceStateReady);

    // Enable; then again while advertising: true, and nothing on the link.
    ASSERT_TRUE(ble_start(ble_));
    EXPECT_EQ(ble_get_state(ble_), BleServiceStateAdvertising);
    EXPECT_EQ(radio()->state(), BleServiceStateAdvertising);
    ASSERT_TRUE(ble_start(ble_));
    // Still 1 after two calls, which shows that the second ble_start() was answered from the
    // service's own state.
    EXPECT_EQ(radio()->counters().system_requests[BleCommandEnable], 1u);

    // The phone connects and pairs: the status shows it, with its address.
    ASSERT_TRUE(radio()->connect_phone());
    ASSERT_TRUE(wait_state(BleServiceStateConnected));
    ASSERT_TRUE(radio()->pair_phone());
    ASSERT_TRUE(wait_until([&] { return ble_get_pairing(ble_) == BlePairingStatePaired; }));
    ASSERT_TRUE(ble_get_status(ble_, &status));
    EXPECT_EQ(status.state, BleServiceStateConnected);
    EXPECT_EQ(status.pairing, BlePairingStatePaired);
    EXPECT_STREQ(status.remote_device_address, "C0:FF:EE:00:00:01");
    ASSERT_TRUE(ble_forget(ble_));
    // Checked on the radio, so it proves that the pairing was dropped there and not just in the
    // service's status.
    EXPECT_EQ(radio()->pairing(), BlePairingStateNotPaired);

    ASSERT_TRUE(ble_stop(ble_));
    EXPECT_EQ(ble_get_state(ble_), BleServiceStateReady);
    EXPECT_EQ(radio()->state(), BleServiceStateReady);
}

TEST_F(BleServiceTest, ASavedEnableAdvertisesAgainAfterARestart) {
    start_service();
    ASSERT_TRUE(wait_state(BleServiceStateReady));
    ASSERT_TRUE(ble_start(ble_));
    // Stopped without ble_stop(), so the saved setting still says enabled when the service comes
    // back.
    stop_service();

    start_service(); // a fresh co-processor too: it starts from Reset
    ASSERT_TRUE(wait_state(BleServiceStateAdvertising));
    EXPECT_EQ(radio()->state(), BleServiceStateAdvertising);
    // The counter belongs to the new board and this half never calls ble_start(), so the one
    // Enable came from the service itself.
    EXPECT_EQ(radio()->counters().system_requests[BleCommandEnable], 1u);
}

TEST_F(BleServiceTest, PhoneWritesAreCheckedAgainstTheCharacteristicAndMalformedFramesLeaveTheServiceAlone) {
    start_service();
    ASSERT_TRUE(wait_state(BleServiceStateReady));
    Bytes hm10;
    ble_uart_set_rx_callback(ble_, BleUartChannelHM10, Bytes::rx, &hm10);
    kivo_test::LogCapture log;

    // 100 bytes fit the HM10 characteristic; 101 do not.
    std::vector<uint8_t> hundred(100, 'h');
    ASSERT_TRUE(radio()->phone_write(3, 0, hundred));
    ASSERT_TRUE(wait_until([&] { return hm10.get().size() == 100; }));
    ASSERT_TRUE(radio()->phone_write(3, 0, std::vector<uint8_t>(101, 'x')));
    ASSERT_TRUE(wait_until([&] { return log.text().find("HM10 UART - malformed pack dropped") != std::string::npos; }));
    // An entry longer than the bytes that came, and an empty pack.
    ASSERT_TRUE(radio()->send_raw(frame(2, 1, BleServiceCommandUpdate, 3, true, {1, 0, 50, 'a', 'b'})));
    // The baseline for the answers. If one of the rejected frames were answered as well, the count
    // would end above answers + 1 once the good write is through.
    uint32_t answers = radio()->counters().update_answers;
    ASSERT_TRUE(radio()->send_raw(frame(2, 1, BleServiceCommandUpdate, 3, true, {})));
    ASSERT_TRUE(wait_until([&] { return log.text().find("Data_size == 0") != std::string::npos; }));
    // None of these was answered: the next good write's answer is the first.
    ASSERT_TRUE(radio()->phone_write(3, 0, {'!'}));
    // 101 here is the 100 accepted bytes plus the '!', not the refused 101-byte write; the exact
    // text is compared at the end.
    ASSERT_TRUE(wait_until([&] { return hm10.get().size() == 101; }));
    ASSERT_TRUE(wait_until([&] { return radio()->counters().update_answers == answers + 1; }));
    EXPECT_EQ(radio()->counters().update_answers, answers + 1);
    // No such service, no such command, and a size beyond the frame.
    ASSERT_TRUE(radio()->send_raw(frame(2, 1, BleServiceCommandUpdate, 5, true, {1, 0, 1, 'z'})));
    ASSERT_TRUE(radio()->send_raw(frame(1, 2, 8, 0, true, {2})));
    std::vector<uint8_t> lying = frame(1, 2, BleCommandGetStatus, 0, true, {2});
    // Overwrites the low byte of the size. The header now announces 200 bytes where one follows.
    lying[8] = 200;
    ASSERT_TRUE(radio()->send_raw(lying));
    // This frame was sent last, so once its message is in the log the two earlier ones can be
    // checked without waiting.
    ASSERT_TRUE(wait_until([&] { return log.text().find("Frame dropped: data size beyond the frame") != std::string::npos; }));
    EXPECT_NE(log.text().find("Frame dropped: unknown service index"), std::string::npos);
    EXPECT_NE(log.text().find("Frame dropped: unknown system command"), std::string::npos);
    // An exact match, so no byte of the refused writes reached the callback.
    EXPECT_EQ(hm10.get(), std::string(100, 'h') + "!");

    // Still working.
    BleStatus status;
    EXPECT_TRUE(ble_get_status(ble_, &status));
    EXPECT_EQ(ble_get_state(ble_), BleServiceStateReady);
    // hm10 is a local and the service runs on until TearDown(), so the callback must be taken off
    // before the test returns.
    ble_uart_set_rx_callback(ble_, BleUartChannelHM10, nullptr, nullptr);
}

TEST_F(BleServiceTest, ASystemFrameMeetingAnOccupiedMailboxIsLost) {
    start_service();
    ASSERT_TRUE(wait_state(BleServiceStateReady));
    Bytes hm10;
    ble_uart_set_rx_callback(ble_, BleUartChannelHM10, Bytes::rx, &hm10);
    kivo_test::LogCapture log;
    // The BLE thread is held inside a write; the first report fills the
    // mailbox, the second finds it taken for longer than 100 ms.
    hm10.hold = true;
    ASSERT_TRUE(radio()->phone_write(3, 0, {'q'}));
    // The reports may go out only when the BLE thread is known to be stuck in rx(); sent earlier,
    // they could be taken from the mailbox at once.
    ASSERT_TRUE(wait_until([&] { return hm10.inside.load(); }));
    std::vector<uint8_t> report = {BleServiceStateReady, BlePairingStateNotPaired};
    // Padded with zeros to the full status size, so that the frame is not turned down for its
    // length.
    report.resize(BLE_STATUS_SIZE, 0);
    ASSERT_TRUE(radio()->send_raw(frame(1, 1, BleCommandSetStatus, 0, true, report)));
    ASSERT_TRUE(radio()->send_raw(frame(1, 1, BleCommandSetStatus, 0, true, report)));
    ASSERT_TRUE(wait_until([&] { return log.text().find("Packet lost!") != std::string::npos; }));
    hm10.hold = false;
    ASSERT_TRUE(wait_until([&] { return hm10.get() == "q"; }));
    // The mailbox is free again afterwards.
    BleStatus status;
    EXPECT_TRUE(ble_get_status(ble_, &status));
    ble_uart_set_rx_callback(ble_, BleUartChannelHM10, nullptr, nullptr);
}

TEST_F(BleServiceTest, ANameChangeRaisesTheEventFlagAndAnUndeliveredOneIsRestored) {
    start_service();
    ASSERT_TRUE(wait_state(BleServiceStateReady));
    auto* device_name = static_cast<DeviceName*>(kivo_record_open(RECORD_DEVICE_NAME));
    // Sets the name through a temporary string and frees it after the call. Each use is one name
    // change for the service to react to.
    auto rename = [&](const char* text) {
        KivoString* name = kivo_string_alloc_set_str(text);
        EXPECT_TRUE(device_name_set(device_name, name, nullptr));
        kivo_string_free(name);
    };
    rename("Kitchen");
    ASSERT_TRUE(wait_until([&] { return radio()->characteristic(4, 0) == std::vector<uint8_t>({1, 0, 0, 0}); }));
    ASSERT_TRUE(wait_until([&] { return radio()->device_name() == "Kitchen"; }));

    // Not delivered within 500 ms: the flag goes out again with the next change.
    kivo_test::LogCapture log;
    radio()->set_update_answers_held(true);
    rename("Hall");
    ASSERT_TRUE(wait_until([&] { return log.text().find("Events restored") != std::string::npos; }));
    radio()->set_update_answers_held(false);
    // Also puts the default name back: the device name lives as long as the test binary, and
    // another test expects the default at start.
    rename(DEVICE_NAME_DEFAULT);
    ASSERT_TRUE(wait_until([&] { return radio()->device_name() == DEVICE_NAME_DEFAULT; }));
    EXPECT_EQ(radio()->characteristic(4, 0), (std::vector<uint8_t>{1, 0, 0, 0}));
    kivo_record_close(RECORD_DEVICE_NAME);
}

TEST_F(BleServiceTest, ACommandWithoutAnAnswerFailsInsteadOfHoldingTheNextOnes) {
    start_service();
    ASSERT_TRUE(wait_state(BleServiceStateReady));
    kivo_test::LogCapture log;
    radio()->set_answers_held(true);
    EXPECT_FALSE(ble_start(ble_)); // returns after the answer's time limit
    EXPECT_NE(log.text().find("No answer to command 2"), std::string::npos);
    EXPECT_EQ(ble_get_state(ble_), BleServiceStateError);
    // The next command goes out and is answered (judged: the service is in Error).
    radio()->set_answers_held(false);
    BleStatus status;
    EXPECT_FALSE(ble_get_status(ble_, &status));
    // The request did reach the radio, so the false result above comes from the Error state and
    // not from a second unanswered command.
    EXPECT_EQ(radio()->counters().system_requests[BleCommandGetStatus], 1u);
    EXPECT_NE(log.text().find("Local service error"), std::string::npos);
}

TEST_F(BleServiceTest, TheRepeaterSendsLongRepliesInOrderedPiecesAndGivesUpOnAnUndeliveredOne) {
    std::string reply;
    // Stepping by 7 through 26 letters repeats only every 26 bytes. A full piece of 237 bytes is
    // no multiple of that, so the second starts with V where the first starts with A, and a lost
    // or swapped piece shows in the comparison.
    for(int i = 0; i < 1000; i++) reply.push_back(static_cast<char>('A' + (i * 7) % 26));
    serve(reply);
    start_service();
    ASSERT_TRUE(wait_state(BleServiceStateReady));
    kivo_test::LogCapture log;
    ASSERT_TRUE(ble_start(ble_));
    // Waits for the repeater's connection to the server, so that the phone's request has somewhere
    // to go.
    ASSERT_TRUE(wait_until([&] { return log.text().find("Connected") != std::string::npos; }));

    int phone = kivo_test::host_connect(radio()->phone_port());
    ASSERT_GE(phone, 0);
    ASSERT_TRUE(wait_state(BleServiceStateConnected));
    const char request[] = "GET / HTTP/1.1\r\nHost: plumo\r\n\r\n";
    ASSERT_TRUE(kivo_test::host_send_all(phone, request, strlen(request)));
    std::string got(reply.size(), '\0');
    EXPECT_EQ(kivo_test::host_recv_all(phone, got.data(), got.size()), reply.size());
    EXPECT_EQ(got, reply);
    // In pieces of at most 237 bytes: at least five for 1000 bytes.
    EXPECT_GE(radio()->counters().notifications, 5u);
    EXPECT_EQ(radio()->counters().largest_notification, BLE_UART_PIECE_SIZE);

    // The radio stops answering: the piece waits 2 s, then the rest goes.
    radio()->set_answers_held(true);
    ASSERT_TRUE(kivo_test::host_send_all(phone, request, strlen(request)));
    // Needs a longer limit than usual, since the piece first has to run into its own time limit.
    ASSERT_TRUE(wait_until([&] { return log.text().find("Error during send process") != std::string::npos; }, 15000));
    kivo_test::host_close(phone);
}

TEST_F(BleServiceTest, ANewPhoneDoesNotInheritTheLastOnesHalfWrittenRequest) {
    LoopbackServer& server = serve("HTTP/1.1 204 No Content\r\n\r\n");
    start_service();
    ASSERT_TRUE(wait_state(BleServiceStateReady));
    ASSERT_TRUE(ble_start(ble_));
    // The repeater connects when advertising starts, before any phone is there.
    ASSERT_TRUE(wait_until([&] { return server.connections().size() == 1; }));

    // The first phone leaves in the middle of a request.
    int first = kivo_test::host_connect(radio()->phone_port());
    ASSERT_GE(first, 0);
    ASSERT_TRUE(wait_state(BleServiceStateConnected));
    const char half[] = "POST /api/secret HTTP/1.1\r\nX-Half: ";
    ASSERT_TRUE(kivo_test::host_send_all(first, half, strlen(half)));
    // The half must have reached the server before the phone leaves; otherwise there would be
    // nothing for the next phone to inherit.
    ASSERT_TRUE(wait_until([&] { return server.connections().back() == half; }));
    kivo_test::host_close(first);
    ASSERT_TRUE(wait_state(BleServiceStateAdvertising));

    // The next one starts on a connection of its own.
    ASSERT_TRUE(wait_until([&] { return server.connections().size() == 2; }));
    int second = kivo_test::host_connect(radio()->phone_port());
    ASSERT_GE(second, 0);
    ASSERT_TRUE(wait_state(BleServiceStateConnected));
    const char request[] = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(kivo_test::host_send_all(second, request, strlen(request)));
    // The size without the terminating zero, which the server does not send.
    char answer[sizeof("HTTP/1.1 204 No Content\r\n\r\n") - 1];
    EXPECT_EQ(kivo_test::host_recv_all(second, answer, sizeof(answer)), sizeof(answer));
    // Equal to the whole entry, not just its end: on an inherited connection the first phone's
    // half would stand in front.
    EXPECT_EQ(server.connections().back(), request);
    kivo_test::host_close(second);
}

} // namespace
