/* The USB network with real clients as the computer: udhcpc, curl, an mDNS
 * query and iperf 2 in a network namespace, over a TAP device. Needs root;
 * skipped with the reason otherwise. */
#include "usb_tap_env.h"

#include "lwip/sockets.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

constexpr uint16_t TestPort = 8080;
constexpr const char* PageText = "plumo over usb\n";

/* A small HTTP answerer in the firmware, for curl. */
class TestServer {
public:
    TestServer() {
        thread_ = kivo_thread_alloc_ex("UsbTestSrv", 8192, body, this);
        kivo_thread_start(thread_);
    }
    ~TestServer() {
        stop_ = true;
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
    }
    std::atomic<int> served{0};
    std::atomic<uint32_t> local{0}, peer{0};

private:
    static int32_t body(void* context) {
        auto* self = static_cast<TestServer*>(context);
        network_init_current_thread();
        int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = lwip_htons(TestPort);
        lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        lwip_listen(listener, 2);
        timeval timeout = {0, 100 * 1000};
        lwip_setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        while(!self->stop_) {
            sockaddr_in remote = {}, mine = {};
            socklen_t length = sizeof(remote);
            int client = lwip_accept(listener, reinterpret_cast<sockaddr*>(&remote), &length);
            if(client < 0) continue;
            length = sizeof(mine);
            lwip_getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length);
            self->local = mine.sin_addr.s_addr;
            self->peer = remote.sin_addr.s_addr;
            char request[512];
            lwip_recv(client, request, sizeof(request), 0);
            std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(strlen(PageText)) +
                                "\r\nConnection: close\r\n\r\n" + PageText;
            lwip_send(client, reply.data(), reply.size(), 0);
            lwip_close(client);
            self->served++;
        }
        lwip_close(listener);
        network_deinit_current_thread();
        return 0;
    }

    KivoThread* thread_ = nullptr;
    std::atomic<bool> stop_{false};
};

TEST(UsbNetworkTap, RealClientsOnTheCable) {
    std::string reason = usb_test::TapEnvironment::skip_reason();
    if(!reason.empty()) GTEST_SKIP() << "USB TAP test skipped: " << reason;

    usb_test::UsbDevice device;
    usb_test::TapEnvironment env;
    std::string error;
    ASSERT_TRUE(env.start(&error)) << error;
    TestServer server;

    // udhcpc gets the first address of the pool.
    int status = -1;
    std::string dhcp = env.dhcp(&status);
    ASSERT_EQ(status, 0) << dhcp;
    std::string addresses = usb_test::run(env.in_ns("ip -4 addr show dev " + env.tap()));
    EXPECT_NE(addresses.find("inet 10.0.4.21/24"), std::string::npos) << addresses << dhcp;

    // curl reaches a socket in the firmware, which sees its trusted USB computer.
    std::string page = usb_test::run(env.in_ns("curl -s -m 10 http://10.0.4.20:" + std::to_string(TestPort) + "/"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(page, PageText);
    EXPECT_TRUE(usb_network_is_dhcp_addr_on_interface(device.network(), server.local, server.peer));

    // mDNS finds the device by its name.
    std::filesystem::path script = env.dir() / "mdns_query.py";
    std::ofstream(script) << usb_test::mdns_query_script();
    std::string answer = usb_test::run(env.in_ns("python3 " + script.string() + " plumo.local 10.0.4.21"), &status);
    EXPECT_EQ(status, 0) << answer;
    EXPECT_EQ(answer, "10.0.4.20\n");

    // iperf 2 measures against the device's own iperf server.
    std::string iperf = usb_test::run(env.in_ns("timeout 20 iperf -c 10.0.4.20 -t 2 -y C"), &status);
    EXPECT_EQ(status, 0) << iperf;
    // CSV: ...,interval,bytes,bits per second
    size_t last_comma = iperf.find_last_of(',');
    ASSERT_NE(last_comma, std::string::npos) << iperf;
    double bits_per_second = atof(iperf.c_str() + last_comma + 1);
    EXPECT_GT(bits_per_second, 0.0) << iperf;
    RecordProperty("iperf_bits_per_second", std::to_string(static_cast<long long>(bits_per_second)));
}

} // namespace
