/* The user-mode LAN behind a device interface: DHCP, forwards both ways,
 * the resolver's hosts table, and the filter that keeps everything else in.
 * The device side is the real TCP/IP stack with an interface bridged to it. */
#include "bridged_netif.h"
#include "host_sockets.h"
#include "kivo_test.h"

#include <network.h>
#include <sim_slirp.h>

#include "lwip/dhcp.h"
#include "lwip/dns.h"
#include "lwip/etharp.h"
#include "lwip/netdb.h"
#include "lwip/sockets.h"
#include "lwip/tcpip.h"


#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using kivo_test::BridgedNetif;

// Runs the body on a thread that is set up for socket calls before it and taken down after it,
// both on that same thread. The body's result is passed out, so 0 means success and another number
// names the step that failed. The bodies return codes because a fatal gtest assertion needs a
// function that returns void.
int32_t in_net_thread(const std::function<int32_t()>& body) {
    return kivo_test::run_in_thread([&] {
        network_init_current_thread();
        int32_t ret = body();
        network_deinit_current_thread();
        return ret;
    });
}

class SimSlirpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The network starts once per process, so the record tells whether it is already running
        // and a second start is skipped.
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
    }
};

// The steps build on each other: the lease must be there before any traffic, and the later parts
// reuse the same interface and counters.
TEST_F(SimSlirpTest, LeaseForwardsResolverAndFilter) {
    BridgedNetif net{"TS", 0x55};
    ASSERT_TRUE(net.dhcp());
    EXPECT_EQ(net.address(), 0x0A00020Fu); // 10.0.2.15

    // Host -> device through a forward on a free port.
    int listener = -1;
    // The device listens before the forward is added, so the host client finds a server behind it.
    // The address stays zero, which binds port 80 on any local address.
    ASSERT_EQ(in_net_thread([&] {
                  listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
                  sockaddr_in a = {};
                  a.sin_family = AF_INET;
                  a.sin_port = PP_HTONS(80);
                  if(lwip_bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 1;
                  return lwip_listen(listener, 1);
              }),
              0);
    // Host port 0 leaves the choice to the forward. The return value is the port to connect to,
    // and 0 there means failure.
    uint16_t forward = sim_slirp_add_forward(net.slirp(), false, "127.0.0.1", 0, 80);
    ASSERT_NE(forward, 0);
    // The client blocks until the device closes the connection, so it needs its own thread while
    // this one goes on to accept. A failed ASSERT in it ends the lambda, not the test.
    std::thread host_client([forward] {
        int fd = kivo_test::host_connect(forward);
        ASSERT_GE(fd, 0) << "connect to the forward failed";
        kivo_test::host_send_all(fd, "hello device", 12);
        EXPECT_EQ(kivo_test::host_recv_until_close(fd), "HELLO HOST");
        kivo_test::host_close(fd);
    });
    ASSERT_EQ(in_net_thread([&] {
                  int s = lwip_accept(listener, nullptr, nullptr);
                  if(s < 0) return 1;
                  char buffer[32] = {};
                  size_t got = 0;
                  // TCP may deliver the 12 bytes in pieces, so the loop collects them until the
                  // count is reached. A close or an error before that gives code 2.
                  while(got < 12) {
                      ssize_t n = lwip_recv(s, buffer + got, sizeof(buffer) - got, 0);
                      if(n <= 0) return 2;
                      got += size_t(n);
                  }
                  if(std::string(buffer, got) != "hello device") return 3;
                  lwip_send(s, "HELLO HOST", 10, 0);
                  // This close ends host_recv_until_close on the other side; without it the join
                  // below would not return.
                  lwip_close(s);
                  lwip_close(listener);
                  return 0;
              }),
              0);
    host_client.join();

    // Device -> a host service on the loopback, named through the hosts table.
    kivo_test::HostListener service;
    // The entry is in mixed case and the lookup below in lower case, so the match must not depend
    // on case.
    ASSERT_TRUE(sim_slirp_hosts_set(net.slirp(), "Broker.Test", "10.0.2.2"));
    std::thread host_server([&] {
        int c = service.accept_one();
        EXPECT_EQ(kivo_test::host_recv_until_close(c), "ping");
        kivo_test::host_close(c);
    });
    ASSERT_EQ(in_net_thread([&] {
                  ip_addr_t server;
                  IP_ADDR4(&server, 10, 0, 2, 3);
                  // dns_setserver belongs to the raw lwIP API, which needs the core lock when
                  // called from outside the TCP/IP thread.
                  LOCK_TCPIP_CORE();
                  dns_setserver(0, &server);
                  UNLOCK_TCPIP_CORE();
                  addrinfo* result = nullptr;
                  if(lwip_getaddrinfo("broker.test", nullptr, nullptr, &result) != 0) return 1;
                  // The address is copied out before the result list is freed. The lookup names no
                  // service, so the port is filled in later.
                  sockaddr_in a = *reinterpret_cast<sockaddr_in*>(result->ai_addr);
                  lwip_freeaddrinfo(result);
                  if(lwip_ntohl(a.sin_addr.s_addr) != 0x0A000202) return 2;
                  // Unknown names are not found; nothing asks a public resolver.
                  if(lwip_getaddrinfo("example.com", nullptr, nullptr, &result) == 0) return 3;
                  a.sin_port = lwip_htons(service.port());
                  int s = lwip_socket(AF_INET, SOCK_STREAM, 0);
                  if(lwip_connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 4;
                  lwip_send(s, "ping", 4, 0);
                  lwip_close(s);
                  return 0;
              }),
              0);
    host_server.join();
    SimSlirpCounters counters;
    sim_slirp_get_counters(net.slirp(), &counters);
    // Two names were looked up above, hence the lower bound of two.
    EXPECT_GE(counters.dns_answered, 2u);

    // Anything else stays inside: a datagram to an outside address is dropped.
    uint64_t dropped = counters.frames_dropped;
    ASSERT_EQ(in_net_thread([&] {
                  int s = lwip_socket(AF_INET, SOCK_DGRAM, 0);
                  sockaddr_in a = {};
                  a.sin_family = AF_INET;
                  a.sin_addr.s_addr = PP_HTONL(0xC0000201); // 192.0.2.1, documentation range
                  a.sin_port = PP_HTONS(9);
                  lwip_sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
                  lwip_close(s);
                  return 0;
              }),
              0);
    // lwip_sendto does not wait for the frame to reach the filter, so the counter is polled until
    // it grows.
    ASSERT_TRUE(kivo_test::wait_until([&] {
        sim_slirp_get_counters(net.slirp(), &counters);
        return counters.frames_dropped > dropped;
    }));
}

/* A computer that closes its end while the device still sends: the LAN's writes into the closed
 * host socket fail, and the process lives on (no broken-pipe signal ends the simulator). */
TEST_F(SimSlirpTest, AHostPeerClosingWhileTheDeviceSendsEndsOnlyThatConnection) {
    BridgedNetif net{"TP", 0x57};
    ASSERT_TRUE(net.dhcp());
    int listener = -1;
    ASSERT_EQ(in_net_thread([&] {
                  listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
                  sockaddr_in a = {};
                  a.sin_family = AF_INET;
                  a.sin_port = PP_HTONS(81);
                  if(lwip_bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 1;
                  return lwip_listen(listener, 1);
              }),
              0);
    uint16_t forward = sim_slirp_add_forward(net.slirp(), false, "127.0.0.1", 0, 81);
    ASSERT_NE(forward, 0);
    std::thread host_client([forward] {
        int fd = kivo_test::host_connect(forward);
        ASSERT_GE(fd, 0);
        char first[64];
        EXPECT_EQ(kivo_test::host_recv_all(fd, first, sizeof(first)), sizeof(first));
        kivo_test::host_close(fd); // nothing unread: a plain close, the device's later bytes find it gone
    });
    ASSERT_EQ(in_net_thread([&] {
                  int s = lwip_accept(listener, nullptr, nullptr);
                  if(s < 0) return 1;
                  static char piece[4096];
                  if(lwip_send(s, piece, 64, 0) != 64) return 2;
                  char byte;
                  if(lwip_recv(s, &byte, 1, 0) != 0) return 3; // the computer's end is closed
                  // Until the closed end shows here; bounded so a lost reset cannot hang the test.
                  int result = 4;
                  for(int i = 0; i < 16384; i++) {
                      if(lwip_send(s, piece, sizeof(piece), 0) < 0) {
                          result = 0;
                          break;
                      }
                  }
                  lwip_close(s);
                  lwip_close(listener);
                  return result;
              }),
              0);
    host_client.join();
}

TEST_F(SimSlirpTest, OneLanCannotReachAnotherLansForwardsThroughTheHost) {
    // Another instance (the USB cable's computer) forwards a host port into
    // its device; from this LAN the host's loopback address must not lead
    // there, while other host ports stay reachable.
    SimSlirpConfig config;
    sim_slirp_config_default(&config);
    config.name = "other";
    std::atomic<int> to_other_device{0};
    SimSlirp* other = sim_slirp_alloc(
        &config, [](const uint8_t*, size_t, void* context) { (*static_cast<std::atomic<int>*>(context))++; },
        &to_other_device);
    uint16_t forward = sim_slirp_add_forward(other, false, "127.0.0.1", 0, 80);
    ASSERT_NE(forward, 0);

    BridgedNetif net{"TS", 0x56};
    ASSERT_TRUE(net.dhcp());
    SimSlirpCounters counters;
    sim_slirp_get_counters(net.slirp(), &counters);
    uint64_t dropped = counters.frames_dropped;
    int s = -1;
    ASSERT_EQ(in_net_thread([&] {
                  s = lwip_socket(AF_INET, SOCK_STREAM, 0);
                  lwip_fcntl(s, F_SETFL, O_NONBLOCK);
                  sockaddr_in a = {};
                  a.sin_family = AF_INET;
                  a.sin_addr.s_addr = PP_HTONL(0x0A000202);
                  a.sin_port = lwip_htons(forward);
                  return lwip_connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 ? 1 : 0;
              }),
              0);
    EXPECT_TRUE(kivo_test::wait_until([&] {
        sim_slirp_get_counters(net.slirp(), &counters);
        return counters.frames_dropped > dropped;
    }));
    in_net_thread([&] { return lwip_close(s); });
    EXPECT_EQ(to_other_device.load(), 0);

    // Once the other instance is gone, its port is an ordinary host port.
    sim_slirp_free(other);
    kivo_test::HostListener service;
    std::thread host_server([&] {
        int c = service.accept_one();
        EXPECT_GE(c, 0);
        kivo_test::host_close(c);
    });
    ASSERT_EQ(in_net_thread([&] {
                  int t = lwip_socket(AF_INET, SOCK_STREAM, 0);
                  sockaddr_in a = {};
                  a.sin_family = AF_INET;
                  a.sin_addr.s_addr = PP_HTONL(0x0A000202);
                  a.sin_port = lwip_htons(service.port());
                  int ret = lwip_connect(t, reinterpret_cast<sockaddr*>(&a), sizeof(a));
                  lwip_close(t);
                  return ret;
              }),
              0);
    host_server.join();
}

} // namespace
