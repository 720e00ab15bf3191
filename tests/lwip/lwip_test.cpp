/* The TCP/IP stack as the device builds it, on the core runtime: its thread,
 * sockets over loopback, frames through an interface, and its checks. */
#include "fake_netif.h"
#include "kivo_test.h"

#include <network.h>
#include <sim_random.h>

#include "lwip/dhcp.h"
#include "lwip/sockets.h"
#include "lwip/stats.h"
#include "lwip/udp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using kivo_test::FakeNetif;

// The record's existence is the guard: the suite setup and the death-test bodies both call this,
// and only a call that finds no record starts the network.
void start_stack() {
    if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
}

/* Runs a body in a runtime thread prepared for socket use. */
int32_t in_net_thread(const std::function<int32_t()>& body, const char* name = "NetTest") {
    // The body's return value becomes the result of the whole call, so a body returns 0 for
    // success and a different small number for each step that can fail. An early return leaves
    // only the body, so the deinit below still runs and pairs with the init.
    return kivo_test::run_in_thread(
        [&] {
            network_init_current_thread();
            int32_t ret = body();
            network_deinit_current_thread();
            return ret;
        },
        name);
}

class LwipTest : public ::testing::Test {
protected:
    // Runs once for the suite. Nothing here stops the stack again, so tests in one process share
    // it, and each should close its own sockets.
    static void SetUpTestSuite() { start_stack(); }
};

// Echoes one connection and then ends. The test must set the listener before it starts the thread,
// and must keep the object alive until the join, because the thread works on it through a plain
// pointer.
struct EchoServer {
    int listener = -1;
    uint16_t port = 0;
    // Atomic because the server thread adds to it while the test owns the object.
    std::atomic<size_t> echoed{0};
    KivoThread* thread = nullptr;

    static int32_t body(void* context) {
        auto* self = static_cast<EchoServer*>(context);
        network_init_current_thread();
        // Blocks until a client connects. There is no loop around it: after this one connection
        // the thread ends, and that lets the test join it.
        int client = lwip_accept(self->listener, nullptr, nullptr);
        char buffer[1500];
        for(;;) {
            ssize_t got = lwip_recv(client, buffer, sizeof(buffer), 0);
            // Zero means that the client closed its side, a negative value means an error; both
            // end the echo.
            if(got <= 0) break;
            ssize_t sent = 0;
            // A send may take fewer bytes than it was offered, so the rest is offered again from
            // where it stopped.
            while(sent < got) {
                ssize_t n = lwip_send(client, buffer + sent, static_cast<size_t>(got - sent), 0);
                if(n <= 0) break;
                sent += n;
            }
            self->echoed += static_cast<size_t>(got);
        }
        lwip_close(client);
        network_deinit_current_thread();
        return 0;
    }
};

TEST_F(LwipTest, StartCreatesTheRecordAndTheStackThread) {
    EXPECT_TRUE(kivo_record_exists(RECORD_NETWORK));
    // The stack thread's mailbox, the core lock and the protection are the runtime's.
    EXPECT_GE(lwip_stats.sys.mbox.used, 1);
    EXPECT_GE(lwip_stats.sys.mutex.used, 1);
}

// The listener is opened in one thread, accepted on in the server's thread and closed in a third;
// each of them prepares itself for socket use first.
TEST_F(LwipTest, TcpEchoOverLoopback) {
    EchoServer server;
    ASSERT_EQ(in_net_thread([&] {
                  server.listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
                  sockaddr_in address = {};
                  address.sin_family = AF_INET;
                  address.sin_addr.s_addr = PP_HTONL(INADDR_LOOPBACK);
                  // Port 0 lets the stack pick a free port; lwip_getsockname below reads back
                  // which one it took.
                  address.sin_port = 0;
                  if(lwip_bind(server.listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                      return 1;
                  if(lwip_listen(server.listener, 1) != 0) return 2;
                  socklen_t length = sizeof(address);
                  lwip_getsockname(server.listener, reinterpret_cast<sockaddr*>(&address), &length);
                  server.port = lwip_ntohs(address.sin_port);
                  return 0;
              }),
              0);
    ASSERT_NE(server.port, 0);
    server.thread = kivo_thread_alloc_ex("EchoServer", 4096, EchoServer::body, &server);
    kivo_thread_start(server.thread);

    // More than the send buffer and window, so flow control takes part.
    std::vector<uint8_t> sent(100 * 1024);
    // The shifted term makes neighbouring 256-byte blocks differ. Without it the pattern would
    // repeat every 256 bytes, since 256 * 131 has a low byte of 0; with it, byte 0 is 0 and byte
    // 256 is 1, so a lost or swapped block shows.
    for(size_t i = 0; i < sent.size(); i++) sent[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    std::vector<uint8_t> received(sent.size());

    ASSERT_EQ(in_net_thread([&] {
                  int s = lwip_socket(AF_INET, SOCK_STREAM, 0);
                  sockaddr_in address = {};
                  address.sin_family = AF_INET;
                  address.sin_addr.s_addr = PP_HTONL(INADDR_LOOPBACK);
                  address.sin_port = lwip_htons(server.port);
                  if(lwip_connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 1;
                  // One thread both sends and receives, so neither call may block. If it blocked
                  // in a send while the server was blocked echoing into a full window, neither
                  // side would read and both would stand still.
                  size_t out = 0, in = 0;
                  while(in < sent.size()) {
                      if(out < sent.size()) {
                          ssize_t n = lwip_send(s, sent.data() + out, KIVO_MIN(sent.size() - out, size_t(4096)),
                                                MSG_DONTWAIT);
                          if(n > 0) out += static_cast<size_t>(n);
                      }
                      ssize_t n = lwip_recv(s, received.data() + in, received.size() - in, MSG_DONTWAIT);
                      if(n > 0) in += static_cast<size_t>(n);
                      // The server closes only after the client does, so an end of stream before
                      // all bytes are back is a failure.
                      if(n == 0) return 2;
                      // Nothing to read yet: the pause gives the server and the stack time to run.
                      if(n < 0) kivo_delay_ms(1);
                  }
                  // Closing makes the server's receive return 0, which ends its loop and lets the
                  // join below return.
                  lwip_close(s);
                  return 0;
              }),
              0);
    EXPECT_EQ(received, sent);
    kivo_thread_join(server.thread);
    kivo_thread_free(server.thread);
    // Read after the join, when the count is final.
    EXPECT_EQ(server.echoed.load(), sent.size());
    in_net_thread([&] { return lwip_close(server.listener); });
}

constexpr uint8_t kDeviceMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t kPeerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
// Host byte order: 0xC6 is 198 and 0x12 is 18. Socket addresses need PP_HTONL around it.
constexpr uint32_t kDeviceIp = 0xC6120001; // 198.18.0.1 (benchmark range, never routed)
constexpr uint32_t kPeerIp = 0xC6120002;

// The peer's answer to the device: 14 bytes of Ethernet header and 28 of ARP, with operation 2
// (reply), the peer as sender and the device as target. The addresses are written out here, so
// they must change together with the constants above.
std::vector<uint8_t> arp_reply() {
    std::vector<uint8_t> f = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06,
                              0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02,
                              0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 198, 18, 0, 2,
                              0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 198, 18, 0, 1};
    return f;
}

/* UDP datagram peer:9000 -> device:port, checksum left 0 (allowed for UDP). */
std::vector<uint8_t> udp_to_device(uint16_t port, const char* text) {
    size_t length = strlen(text);
    std::vector<uint8_t> f(kDeviceMac, kDeviceMac + 6);
    f.insert(f.end(), kPeerMac, kPeerMac + 6);
    f.insert(f.end(), {0x08, 0x00});
    // IP header, UDP header and text: "pong!" gives 20 + 8 + 5 = 33.
    uint16_t total = static_cast<uint16_t>(20 + 8 + length);
    // A 20-byte IPv4 header with TTL 64 and protocol 17 (UDP). Bytes 10 and 11, the checksum, must
    // be 0 while the sum is taken.
    std::vector<uint8_t> ip = {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 1, 0, 0, 64, 17, 0, 0,
                               198, 18, 0, 2, 198, 18, 0, 1};
    uint32_t sum = 0;
    // Adds the header as big-endian 16-bit words, folds the carries back in and stores the
    // complement. For "pong!" the sum is 0x2115A, folded 0x115C, so the checksum is 0xEEA3.
    for(size_t i = 0; i < ip.size(); i += 2) sum += (ip[i] << 8) | ip[i + 1];
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = uint8_t(~sum >> 8);
    ip[11] = uint8_t(~sum);
    f.insert(f.end(), ip.begin(), ip.end());
    uint16_t udp_length = static_cast<uint16_t>(8 + length);
    // 0x2328 is 9000, the source port. The length field counts the UDP header too, so it is 13 for
    // "pong!".
    f.insert(f.end(), {0x23, 0x28, uint8_t(port >> 8), uint8_t(port), uint8_t(udp_length >> 8), uint8_t(udp_length), 0, 0});
    f.insert(f.end(), text, text + length);
    return f;
}

TEST_F(LwipTest, FramesThroughAnInterfaceResolveTheirPeerFirst) {
    FakeNetif netif("FK", kDeviceMac, kDeviceIp, 0xFFFFFF00);
    // Coming up announces the address (gratuitous ARP) at once.
    ASSERT_EQ(netif.count(), 1u);
    // Byte 21 is the low byte of the ARP operation, at 14 + 6; 1 is a request.
    EXPECT_EQ(netif.frames()[0][21], 0x01); // an ARP request for our own address
    // The target address at 38 equals the sender address at 28, which is what makes the ARP
    // gratuitous.
    EXPECT_EQ(0, memcmp(netif.frames()[0].data() + 38, netif.frames()[0].data() + 28, 4));
    // Drops the announcement, so the counts below start from zero: 1 is the ARP request, 2 is the
    // datagram.
    netif.clear();
    uint16_t port = 0;
    int s = -1;
    ASSERT_EQ(in_net_thread([&] {
                  s = lwip_socket(AF_INET, SOCK_DGRAM, 0);
                  sockaddr_in local = {};
                  local.sin_family = AF_INET;
                  local.sin_addr.s_addr = PP_HTONL(kDeviceIp);
                  if(lwip_bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return 1;
                  socklen_t length = sizeof(local);
                  lwip_getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
                  port = lwip_ntohs(local.sin_port);
                  sockaddr_in peer = {};
                  peer.sin_family = AF_INET;
                  peer.sin_addr.s_addr = PP_HTONL(kPeerIp);
                  peer.sin_port = PP_HTONS(9000);
                  // The send reports all 4 bytes as taken although the datagram cannot leave
                  // before the peer's MAC is known.
                  return lwip_sendto(s, "ping", 4, 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 4 ? 0 : 2;
              }),
              0);

    // The datagram waits for the peer's address: first an ARP request goes out.
    ASSERT_TRUE(kivo_test::wait_until([&] { return netif.count() == 1; }));
    auto request = netif.frames()[0];
    ASSERT_EQ(request.size(), 42u);
    EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.begin() + 6), std::vector<uint8_t>(6, 0xFF));
    EXPECT_EQ(0, memcmp(request.data() + 6, kDeviceMac, 6));
    EXPECT_EQ(request[12], 0x08);
    EXPECT_EQ(request[13], 0x06);
    // Bytes 38 to 41 hold the target address, the one being asked for.
    EXPECT_EQ(std::vector<uint8_t>(request.begin() + 38, request.end()), (std::vector<uint8_t>{198, 18, 0, 2}));

    // The reply releases the queued datagram, addressed to the peer's MAC.
    ASSERT_TRUE(netif.inject(arp_reply()));
    ASSERT_TRUE(kivo_test::wait_until([&] { return netif.count() == 2; }));
    auto datagram = netif.frames()[1];
    ASSERT_EQ(datagram.size(), 14u + 20 + 8 + 4);
    EXPECT_EQ(0, memcmp(datagram.data(), kPeerMac, 6));
    // Offset 23 is 14 + 9, the protocol field of the IP header; the destination port follows at 14
    // + 20 + 2 = 36.
    EXPECT_EQ(datagram[23], 17); // UDP
    EXPECT_EQ(datagram[36], 0x23); // destination port 9000
    EXPECT_EQ(datagram[37], 0x28);
    EXPECT_EQ(0, memcmp(datagram.data() + 42, "ping", 4));

    // A frame from the wire reaches the socket, pad and all.
    ASSERT_TRUE(netif.inject(udp_to_device(port, "pong!")));
    // The socket opened in the earlier thread is read in this one. The receive blocks until the
    // datagram arrives, and the socket is closed before the result is judged, so it is closed on a
    // mismatch too.
    ASSERT_EQ(in_net_thread([&] {
                  char buffer[16] = {};
                  ssize_t got = lwip_recv(s, buffer, sizeof(buffer), 0);
                  lwip_close(s);
                  return got == 5 && memcmp(buffer, "pong!", 5) == 0 ? 0 : 1;
              }),
              0);
}

TEST_F(LwipTest, TheStacksRandomNumbersComeFromTheBoardsGenerator) {
    // A DHCP transaction id is the stack's LWIP_RAND(): it must be what the
    // board's generator gives, not a counter that a peer could predict.
    static const uint8_t kBytes[4] = {0xA5, 0x5A, 0xC3, 0x3C};
    std::atomic<int> draws{0};
    // From here every draw repeats the same four bytes, so the expected id is known. The source
    // keeps a pointer to the local counter and must be removed before this test returns.
    sim_random_set_source(
        [](uint8_t* buffer, size_t length, void* context) {
            (*static_cast<std::atomic<int>*>(context))++;
            for(size_t i = 0; i < length; i++) buffer[i] = kBytes[i % 4];
        },
        &draws);
    static const uint8_t kMac[6] = {0x02, 0, 0, 0, 0, 0x44};
    FakeNetif netif("DH", kMac, 0, 0);
    // dhcp_start changes the stack's state directly from the test's thread, so it needs the core
    // lock.
    LOCK_TCPIP_CORE();
    err_t started = dhcp_start(netif.get());
    UNLOCK_TCPIP_CORE();
    ASSERT_EQ(started, ERR_OK);
    ASSERT_TRUE(kivo_test::wait_until([&] { return netif.count() >= 1; }));
    sim_random_set_source(nullptr, nullptr);
    auto discover = netif.frames()[0];
    // The DHCP client must be stopped and its memory released while the interface still exists.
    LOCK_TCPIP_CORE();
    dhcp_stop(netif.get());
    dhcp_cleanup(netif.get());
    UNLOCK_TCPIP_CORE();
    // Ethernet, IP and UDP headers, then 8 bytes of DHCP: four single-byte fields and the 4-byte
    // transaction id.
    ASSERT_GE(discover.size(), 14u + 20 + 8 + 8);
    EXPECT_EQ(discover[36] << 8 | discover[37], 67); // to the DHCP server port
    uint32_t drawn;
    // The drawn bytes are taken as a number in host order, while the id is read from the wire in
    // big-endian order. On a little-endian host both are 0x3CC35AA5.
    memcpy(&drawn, kBytes, 4);
    const uint8_t* xid = discover.data() + 14 + 20 + 8 + 4;
    EXPECT_EQ(uint32_t(xid[0]) << 24 | uint32_t(xid[1]) << 16 | uint32_t(xid[2]) << 8 | xid[3], drawn);
    EXPECT_GE(draws.load(), 1);
}

using LwipDeathTest = LwipTest;

// The alias gives these checks a suite name ending in DeathTest, which GoogleTest runs ahead of
// ordinary suites. Each statement runs in a child process, so the abort does not end the test run.
TEST_F(LwipDeathTest, CoreCallsAreChecked) {
    EXPECT_DEATH(
        {
            start_stack();
            FakeNetif netif("FK", kDeviceMac, kDeviceIp, 0xFFFFFF00);
            netif_set_link_down(netif.get());
        },
        "Function called without core lock");
    // The core lock is not held here either, yet the interrupt message is the one expected.
    EXPECT_DEATH(
        {
            start_stack();
            kivo_test::IsrScope isr;
            sys_check_core_locking();
        },
        "Function called from an ISR");
}

} // namespace
