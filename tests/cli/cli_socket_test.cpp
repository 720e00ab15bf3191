/* The shell's TCP transport over the device's own stack: clients connect to
 * port 23 through lwIP's loopback. The access policy decides which interface
 * a connection counts as, so the Wi-Fi rules are tested on the same path. */
#include "kivo_test.h"

#include <cli_shell.h>
#include <cli_socket.h>
#include <network.h>

#include "lwip/sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using kivo_test::wait_until;

namespace {

std::atomic<bool> g_release{true};

// Ends its output with a line break, and the shell adds another before the prompt. That is why
// tests wait for "\r\n\r\n>: " after an echo.
void echo_command(PipeSide*, KivoString* args, void*) {
    kivo_printf("%s\r\n", kivo_string_get_cstr(args));
}

void hold_command(PipeSide*, KivoString*, void*) {
    kivo_printf("holding\r\n");
    kivo_fflush_stdout();
    while(!g_release) kivo_delay_ms(1);
}

/* The interface connections count as arriving on. */
std::atomic<NetworkOrigin> g_origin{NetworkOriginLoopback};

NetworkOrigin test_origin(const NetworkConnectionInfo*, void*) {
    return g_origin;
}

/* One TCP client of the device's shell. */
class Client {
public:
    Client() {
        fd_ = lwip_socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = lwip_htons(CLI_SOCKET_PORT);
        address.sin_addr.s_addr = lwip_htonl(0x7F000001);
        connected_ = lwip_connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }

    ~Client() {
        close();
    }

    bool connected() const {
        return connected_;
    }

    void write(const std::string& text) {
        ASSERT_EQ(lwip_send(fd_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }

    /* Reads until `text` arrived or the peer closed. */
    bool wait_for(const std::string& text, int timeout_ms = 5000) {
        // Each poll reads first and then searches all output since the last take(). The text found
        // stays in output_, so take() still returns it.
        return wait_until(
            [&] {
                pump();
                return output_.find(text) != std::string::npos;
            },
            timeout_ms);
    }

    // Output that arrived before the close is kept, so a test can wait for the end first and then
    // compare the server's last words.
    bool wait_closed(int timeout_ms = 5000) {
        return wait_until(
            [&] {
                pump();
                return closed_;
            },
            timeout_ms);
    }

    std::string take() {
        pump();
        return std::exchange(output_, {});
    }

    void close() {
        // The descriptor is set to -1 afterwards, so the destructor does nothing after an explicit
        // close().
        if(fd_ >= 0) lwip_close(fd_);
        fd_ = -1;
    }

private:
    void pump() {
        char buffer[512];
        while(!closed_) {
            // Never waits in the stack: the tests' clock may stand still.
            ssize_t got = lwip_recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
            if(got > 0) {
                output_.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if(got == 0) closed_ = true;
            break;
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string output_;
};

class CliSocketTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The network is started only if its record is not there yet, so the suite also works in a
        // process where it is already up.
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "echo", CliCommandFlagDefault, echo_command, nullptr);
        cli_registry_add_command(registry, "hold", CliCommandFlagDefault, hold_command, nullptr);
        // The server is given no registry directly; the shells get these commands through the
        // record, so it is created before the server starts.
        kivo_record_create(RECORD_CLI, registry);
        ASSERT_TRUE(cli_socket_start(CLI_SOCKET_PORT));
    }

    void SetUp() override {
        network_trust_backoff_reset();
        g_origin = NetworkOriginLoopback;
        cli_socket_set_access(CliSocketAccessModeDisabled, nullptr);
        g_release = true;
        cli_socket_set_origin_callback(test_origin, nullptr);
    }

    void TearDown() override {
        // The server drops a client some time after the socket closes. Waiting here keeps sessions
        // of one test from counting against the limit or the counts of the next.
        EXPECT_TRUE(wait_until([] { return cli_socket_client_count() == 0; }));
        cli_socket_set_origin_callback(nullptr, nullptr);
        cli_socket_set_access(CliSocketAccessModeDisabled, nullptr);
    }

    /* The body runs in a runtime thread set up for sockets. */
    void in_net_thread(const std::function<void()>& body) {
        // A failed ASSERT inside the body returns from the body only, so the deinit call still
        // runs. Clients declared in the body are closed before it, while the thread can still use
        // sockets.
        kivo_test::run_in_thread(
            [&] {
                network_init_current_thread();
                body();
                network_deinit_current_thread();
                return 0;
            },
            "SocketTest",
            8192);
    }
};

TEST_F(CliSocketTest, TwoClientsHaveTheirOwnShellsAndExitClosesOne) {
    in_net_thread([] {
        Client a;
        Client b;
        ASSERT_TRUE(a.connected() && b.connected());
        for(Client* client : {&a, &b}) {
            ASSERT_TRUE(client->wait_for("Firmware version: "));
            ASSERT_TRUE(client->wait_for("\r\n>: "));
            client->take();
        }
        EXPECT_EQ(cli_socket_client_count(), 2u);
        // Ending one shell closes its own connection only: a sees its echo and then the close,
        // while b goes on to run a command.
        a.write("exit\r");
        ASSERT_TRUE(a.wait_closed());
        EXPECT_EQ(a.take(), "exit\r\n");
        b.write("echo still here\r");
        ASSERT_TRUE(b.wait_for("still here\r\n\r\n>: "));
        EXPECT_TRUE(wait_until([] { return cli_socket_client_count() == 1; }));
    });
}

TEST_F(CliSocketTest, AFifthClientGetsOneLineAndIsClosed) {
    in_net_thread([] {
        std::vector<std::unique_ptr<Client>> clients;
        for(int i = 0; i < 4; i++) {
            clients.push_back(std::make_unique<Client>());
            // Waiting for the prompt makes sure that each session holds its place before the next
            // client connects.
            ASSERT_TRUE(clients.back()->wait_for(">: "));
        }
        // The connection itself is accepted and gets a line of explanation before the server
        // closes it.
        Client fifth;
        ASSERT_TRUE(fifth.wait_closed());
        EXPECT_EQ(fifth.take(), "Too many shell sessions, try again later\r\n");
        clients.pop_back();
        // The place is free only once the server has noticed the close. Connecting earlier could
        // find four sessions still counted.
        ASSERT_TRUE(wait_until([] { return cli_socket_client_count() == 3; }));
        Client again;
        EXPECT_TRUE(again.wait_for(">: "));
    });
}

TEST_F(CliSocketTest, AccessFollowsTheInterfaceAndTheMode) {
    enum Outcome { Shell, KeyPrompt, Refused };
    struct Case {
        NetworkOrigin origin;
        CliSocketAccessMode mode;
        Outcome outcome;
    };
    const Case cases[] = {
        {NetworkOriginWifi, CliSocketAccessModeEnabled, Shell},
        {NetworkOriginWifi, CliSocketAccessModeKey, KeyPrompt},
        {NetworkOriginWifi, CliSocketAccessModeDisabled, Refused},
        {NetworkOriginUsb, CliSocketAccessModeDisabled, Shell},
        {NetworkOriginUsb, CliSocketAccessModeKey, Shell},
        {NetworkOriginLoopback, CliSocketAccessModeDisabled, Shell},
        {NetworkOriginLoopback, CliSocketAccessModeKey, Shell},
    };
    in_net_thread([&] {
        for(const auto& c : cases) {
            g_origin = c.origin;
            cli_socket_set_access(c.mode, "s3cret");
            Client client;
            std::string label = std::to_string(c.origin) + "/" + std::to_string(c.mode);
            if(c.outcome == Shell) {
                EXPECT_TRUE(client.wait_for("Firmware version: ")) << label;
            } else if(c.outcome == KeyPrompt) {
                EXPECT_TRUE(client.wait_for("Access key: ")) << label;
                EXPECT_EQ(client.take(), "Access key: ") << label;
            } else {
                EXPECT_TRUE(client.wait_closed()) << label;
                EXPECT_EQ(client.take(), "Shell access over Wi-Fi is disabled\r\n") << label;
            }
            client.close();
            ASSERT_TRUE(wait_until([] { return cli_socket_client_count() == 0; }));
        }
    });
}

TEST_F(CliSocketTest, KeyModeAllowsThreeTries) {
    g_origin = NetworkOriginWifi;
    cli_socket_set_access(CliSocketAccessModeKey, "s3cret");
    in_net_thread([] {
        Client good;
        ASSERT_TRUE(good.wait_for("Access key: "));
        good.write("wrong\r\n");
        ASSERT_TRUE(good.wait_for("Wrong key\r\nAccess key: "));
        good.write("s3cret\r");
        ASSERT_TRUE(good.wait_for("Firmware version: "));
        // The key is never echoed.
        EXPECT_EQ(good.take().find("s3cret"), std::string::npos);
        good.write("echo in\r");
        EXPECT_TRUE(good.wait_for("in\r\n"));

        Client bad;
        for(int i = 0; i < 3; i++) {
            ASSERT_TRUE(bad.wait_for("Access key: "));
            bad.take();
            bad.write("nope\r");
        }
        ASSERT_TRUE(bad.wait_closed());
        EXPECT_EQ(bad.take(), "\r\nWrong key\r\nAccess denied\r\n");
    });
}

TEST_F(CliSocketTest, LoopbackIsTrustedByDefaultAndABadKeyClosesKeyMode) {
    cli_socket_set_origin_callback(nullptr, nullptr);
    cli_socket_set_access(CliSocketAccessModeDisabled, nullptr);
    in_net_thread([] {
        Client client;
        EXPECT_TRUE(client.wait_for("Firmware version: "));
    });
    ASSERT_TRUE(wait_until([] { return cli_socket_client_count() == 0; }));
    // A key of the wrong length cannot be matched: the mode is "disabled".
    cli_socket_set_origin_callback(test_origin, nullptr);
    g_origin = NetworkOriginWifi;
    cli_socket_set_access(CliSocketAccessModeKey, "abc");
    in_net_thread([] {
        Client client;
        ASSERT_TRUE(client.wait_closed());
        EXPECT_EQ(client.take(), "Shell access over Wi-Fi is disabled\r\n");
    });
}

TEST_F(CliSocketTest, WifiClientsAtTheKeyPromptCannotLockTheOwnerOut) {
    cli_socket_set_access(CliSocketAccessModeKey, "s3cret");
    in_net_thread([] {
        std::vector<std::unique_ptr<Client>> waiting;
        g_origin = NetworkOriginWifi;
        for(unsigned i = 0; i < CLI_SOCKET_MAX_UNTRUSTED_CLIENTS; i++) {
            waiting.push_back(std::make_unique<Client>());
            ASSERT_TRUE(waiting.back()->wait_for("Access key: "));
        }
        // The last slot is the owner's: one more Wi-Fi client is turned away...
        Client wifi;
        ASSERT_TRUE(wifi.wait_closed());
        EXPECT_EQ(wifi.take(), "Too many shell sessions, try again later\r\n");
        // ...while the USB path still gets its shell.
        g_origin = NetworkOriginUsb;
        Client usb;
        EXPECT_TRUE(usb.wait_for("Firmware version: "));
        usb.write("echo owner\r");
        EXPECT_TRUE(usb.wait_for("owner\r\n"));
    });
}

TEST_F(CliSocketTest, TheKeyPromptHasATimeLimit) {
    g_origin = NetworkOriginWifi;
    cli_socket_set_access(CliSocketAccessModeKey, "s3cret");
    kivo_test::ManualClock clock;
    in_net_thread([&] {
        Client idle;
        ASSERT_TRUE(idle.wait_for("Access key: "));
        clock.advance(CLI_SOCKET_KEY_TIMEOUT_MS - 1);
        EXPECT_FALSE(idle.wait_closed(50));
        EXPECT_TRUE(wait_until([&] {
            clock.advance(1);
            return idle.wait_closed(1);
        }));
        EXPECT_EQ(idle.take(), "Access key: \r\nNo key in time\r\n");
        EXPECT_TRUE(wait_until([&] {
            clock.advance(10);
            return cli_socket_client_count() == 0;
        }));
    });
}

TEST_F(CliSocketTest, APeerWithManyWrongKeysWaitsEvenWithTheRightOne) {
    // The shell shares the web server's back-off: wrong keys from this peer
    // (the loopback's address) long enough ago that the wait is far from over.
    const uint32_t peer = lwip_htonl(0x7F000001);
    for(unsigned i = 0; i < NETWORK_TRUST_FREE_TRIES + 5; i++) network_trust_check_key(peer, "s3cret", "nope", 4);
    g_origin = NetworkOriginWifi;
    cli_socket_set_access(CliSocketAccessModeKey, "s3cret");
    in_net_thread([] {
        Client again;
        ASSERT_TRUE(again.wait_for("Access key: "));
        again.write("s3cret\r");
        ASSERT_TRUE(again.wait_closed());
        EXPECT_EQ(again.take(), "Access key: \r\nToo many wrong keys, try again later\r\nAccess denied\r\n");
    });
    // Another peer is not held up.
    EXPECT_EQ(network_trust_backoff_remaining(peer + 1), 0u);
    network_trust_backoff_reset();
}

TEST_F(CliSocketTest, DisconnectWhileACommandRunsEndsTheClientAfterIt) {
    g_release = false;
    in_net_thread([] {
        Client client;
        ASSERT_TRUE(client.wait_for(">: "));
        client.write("hold\r");
        ASSERT_TRUE(client.wait_for("holding"));
        // The client leaves while its command is still running. The session stays counted after 50
        // ms, because it can only end once the command returns; TearDown then waits for the count
        // to reach 0.
        client.close();
        kivo_delay_ms(50);
        EXPECT_EQ(cli_socket_client_count(), 1u);
        g_release = true;
    });
}

TEST_F(CliSocketTest, LargeOutputAndInputPassThePipeWithoutLoss) {
    in_net_thread([] {
        Client client;
        ASSERT_TRUE(client.wait_for(">: "));
        client.take();
        // More than the pipe and one TCP segment hold, typed at once.
        std::string word(3000, 'x');
        client.write("echo " + word + "\r");
        // The terminal's echo of the input also contains the word, but is followed by one line
        // break only. Two breaks and a prompt match the command's output alone, so all 3000
        // characters must have gone in and come out again.
        ASSERT_TRUE(client.wait_for(word + "\r\n\r\n>: ", 10000));
    });
}

} // namespace
