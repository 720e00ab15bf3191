/* The USB interface on the running stack, with the computer on the cable
 * played by the test (crafted frames) or by libslirp. */
#include "fake_netif.h"
#include "frames.h"
#include "kivo_test.h"

#include <network.h>
#include <sim_usb.h>
#include <usb_cable.h>
#include <usb_network_i.h>

#include "lwip/sockets.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"

#include "host_sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

using usb_test::Frame;
using usb_test::Ip4;

constexpr uint8_t computer_mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr uint8_t broadcast_mac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The computer's address is the one right after the device's, which makes it the first of the DHCP
// pool. The tests on trust and on the offered address depend on this.
constexpr Ip4 device_ip = {{10, 0, 4, 20}};
constexpr Ip4 computer_ip = {{10, 0, 4, 21}};

// Keeps network byte order, as lwIP stores IPv4 addresses, so the result needs no conversion.
uint32_t u32(Ip4 ip) {
    uint32_t value;
    memcpy(&value, ip.b, 4);
    return value;
}

/* The computer: keeps what the device sends and answers its ARP requests. */
class Computer {
public:
    // The callback keeps a pointer to this object, so it has to be taken off the cable before the
    // object goes away. The fixture's TearDown does that.
    void attach() {
        sim::usb::set_computer([this](const uint8_t* data, size_t size) { receive(Frame(data, data + size)); });
    }
    // Returns a copy, so callers can go through the frames without the lock while more arrive.
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        frames_.clear();
    }
    /* Waits for a frame that matches. */
    bool wait_for(const std::function<bool(const Frame&)>& match, Frame* found = nullptr) {
        // Each poll searches everything received since the last clear(), so an older frame can
        // match too. Call clear() first when an earlier frame could pass for the expected one.
        return kivo_test::wait_until([&] {
            for(const Frame& f : frames()) {
                if(match(f)) {
                    if(found) *found = f;
                    return true;
                }
            }
            return false;
        });
    }

private:
    void receive(Frame f) {
        // ARP request for the computer's address: answer it.
        if(f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 1 && memcmp(&f[38], computer_ip.b, 4) == 0) {
            // 42 bytes are the 14 of the Ethernet header and the 28 of an ARP packet.
            Frame reply(42);
            memcpy(&reply[0], &f[6], 6);
            memcpy(&reply[6], computer_mac, 6);
            reply[12] = 0x08, reply[13] = 0x06;
            reply[14] = 0, reply[15] = 1, reply[16] = 0x08, reply[17] = 0, reply[18] = 6, reply[19] = 4;
            reply[20] = 0, reply[21] = 2;
            memcpy(&reply[22], computer_mac, 6);
            memcpy(&reply[28], computer_ip.b, 4);
            // The asker's MAC and IP, at 22 and 28 in the request, become the target at 32 and 38
            // in the reply.
            memcpy(&reply[32], &f[22], 6);
            memcpy(&reply[38], &f[28], 4);
            // The lock is not held yet, so a frame that the device sends in response can enter
            // receive() even on this thread.
            sim::usb::deliver(reply.data(), reply.size());
        }
        std::lock_guard<std::mutex> guard(mutex_);
        // ARP requests are kept as well, so tests pick their frames by content and not by count.
        frames_.push_back(std::move(f));
    }

    std::mutex mutex_;
    std::vector<Frame> frames_;
};

class UsbNetworkLink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The network service is started once per process, so the record is checked first in case
        // another suite has already done it.
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
        sim::usb::reset();
        network = usb_network_alloc();
        // The interface is started and published before the receiver is set and USB is
        // initialised, so the first frame to come in finds an interface to go to.
        usb_network_interface_start(network);
        usb_network_publish(network);
        kivo_hal_usb_net_set_receiver(usb_network_receive, network);
        KivoHalUsbDeviceCallbacks callbacks;
        usb_network_get_usb_callbacks(network, &callbacks);
        kivo_hal_usb_init(0, &callbacks);
        // Has to be cleared before the thread starts, or its loop would end at once.
        stop = false;
        // The thread takes a plain function, so the lambda captures nothing and reads the static
        // flag instead.
        task = kivo_thread_alloc_ex("USBSrv", 4096, [](void*) -> int32_t {
            while(!stop) kivo_hal_usb_task();
            return 0;
        }, nullptr);
        kivo_thread_start(task);
        ASSERT_TRUE(kivo_test::wait_until([] { return kivo_hal_usb_is_mounted(); }));
    }

    static void TearDownTestSuite() {
        // The thread's loop ends only when it sees this flag, so it is set before the join.
        stop = true;
        sim::usb::reset();
        kivo_thread_join(task);
        kivo_thread_free(task);
    }

    void SetUp() override {
        // A test that stopped early may have left the cable unplugged or suspended. Each test
        // therefore starts from a plugged, awake and mounted device.
        sim::usb::set_plugged(true);
        sim::usb::set_suspended(false);
        ASSERT_TRUE(kivo_test::wait_until([] { return kivo_hal_usb_is_mounted(); }));
        computer.attach();
    }

    void TearDown() override {
        // The callback points into this test's Computer, which is destroyed with the fixture.
        sim::usb::set_computer(nullptr);
    }

    const uint8_t* device_mac() {
        return network->netif.hwaddr;
    }

    // The interface and the USB thread are shared by the whole suite, while each test gets its own
    // Computer and so an empty list of frames.
    static UsbNetwork* network;
    static KivoThread* task;
    static std::atomic<bool> stop;
    Computer computer;
};

UsbNetwork* UsbNetworkLink::network = nullptr;
KivoThread* UsbNetworkLink::task = nullptr;
std::atomic<bool> UsbNetworkLink::stop{false};

TEST_F(UsbNetworkLink, InterfaceAndEnumeration) {
    EXPECT_EQ(network->netif.name[0], 'E');
    EXPECT_EQ(network->netif.name[1], 'X');
    EXPECT_EQ(network->netif.mtu, 1500);
    EXPECT_TRUE(netif_is_up(&network->netif) && netif_is_link_up(&network->netif));
    const uint8_t* usb_mac = usb_network_settings_get_mac_address();
    EXPECT_EQ(0, memcmp(device_mac(), usb_mac, 5));
    // The interface's MAC is the one from the settings with the lowest bit of the last byte
    // flipped: 0xEF would become 0xEE. The two differ in that bit only.
    EXPECT_EQ(device_mac()[5], usb_mac[5] ^ 1);

    // The computer read the firmware's descriptors through the device stack.
    sim::usb::Enumeration e = sim::usb::last_enumeration();
    uint8_t device[USB_NETWORK_DEVICE_DESCRIPTOR_SIZE];
    usb_network_device_descriptor(device);
    EXPECT_EQ(e.device, std::vector<uint8_t>(device, device + sizeof(device)));
    EXPECT_EQ(e.configuration.size(), 94u);
    EXPECT_EQ(e.bos.size(), 57u);
    // Must stop the test on failure, since the strings are indexed below.
    ASSERT_EQ(e.strings.size(), 5u);
    EXPECT_EQ(e.strings[0], "Orvan Works");
    // The list starts at string 1, so element 4 is string 5, the MAC that the Ethernet descriptor
    // refers to.
    EXPECT_EQ(e.strings[4], network->identity.mac);
    EXPECT_EQ(e.url, "http://plumo.local");
}

TEST_F(UsbNetworkLink, OutputFailsWhileUnpluggedOrSuspendedAndKeepsThePad) {
    auto output = [&](size_t size, Frame* sent) {
        computer.clear();
        // The frame is preceded by ETH_PAD_SIZE bytes, as in the frames lwIP hands to a driver.
        // linkoutput has to leave them out on the cable.
        pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_RAM);
        auto* bytes = static_cast<uint8_t*>(p->payload);
        // Each byte holds its own index, so the first byte received tells where in the buffer the
        // sent frame began.
        for(size_t i = 0; i < size + ETH_PAD_SIZE; i++) bytes[i] = uint8_t(i);
        void* payload = p->payload;
        // linkoutput is called directly here, so the test takes the core lock that lwIP would be
        // holding.
        LOCK_TCPIP_CORE();
        err_t err = network->netif.linkoutput(&network->netif, p);
        UNLOCK_TCPIP_CORE();
        EXPECT_EQ(p->payload, payload); // the pad is back in every case
        EXPECT_EQ(p->tot_len, size + ETH_PAD_SIZE);
        pbuf_free(p);
        // Read without waiting: the test counts on the frame having reached the computer by the
        // time linkoutput returns.
        std::vector<Frame> frames = computer.frames();
        if(sent) *sent = frames.empty() ? Frame() : frames.front();
        return err;
    };
    Frame sent;
    ASSERT_EQ(output(60, &sent), ERR_OK);
    ASSERT_EQ(sent.size(), 60u);
    EXPECT_EQ(sent[0], ETH_PAD_SIZE); // the frame starts after the pad
    EXPECT_EQ(output(2048 + 1, nullptr), ERR_USE); // more than the class takes

    sim::usb::set_suspended(true);
    // The error alone would not prove that nothing went out, so the list of received frames is
    // checked too.
    EXPECT_EQ(output(60, &sent), ERR_USE);
    EXPECT_TRUE(sent.empty());
    sim::usb::set_suspended(false);
    EXPECT_EQ(output(60, nullptr), ERR_OK);

    sim::usb::set_plugged(false);
    EXPECT_EQ(output(60, &sent), ERR_USE);
    EXPECT_TRUE(sent.empty());
    sim::usb::set_plugged(true);
    // After replugging, the device has to be enumerated again before it can send. Resuming from
    // suspend above needs no such wait.
    ASSERT_TRUE(kivo_test::wait_until([] { return kivo_hal_usb_is_mounted(); }));
    EXPECT_EQ(output(60, nullptr), ERR_OK);
}

TEST_F(UsbNetworkLink, FrameWithoutInterfaceIsDroppedAndTheBufferReleased) {
    kivo_test::LogCapture log;
    // From here until the interface is published again, received frames have nowhere to go.
    usb_network_publish(nullptr);
    Frame ping = usb_test::icmp_echo(device_mac(), computer_mac, computer_ip, device_ip, 8);
    sim::usb::deliver(ping.data(), ping.size());
    // The log line shows that the frame has been handled without an interface. Publishing before
    // it appears could let this first ping be answered, and the test would prove nothing.
    ASSERT_TRUE(kivo_test::wait_until([&] { return log.text().find("usb_network->netif is NULL in recv_cb") != std::string::npos; }));
    usb_network_publish(network);
    // The next frame is read: the receive buffer was released.
    sim::usb::deliver(ping.data(), ping.size());
    // Protocol 1 is ICMP, so this waits for the echo reply.
    EXPECT_TRUE(computer.wait_for([](const Frame& f) { return usb_test::parse(f).protocol == 1; }));
}

TEST_F(UsbNetworkLink, FullSizeFramesBothWays) {
    // A 1500-byte IP packet (a 1514-byte frame) comes in and its echo goes out whole.
    Frame ping = usb_test::icmp_echo(device_mac(), computer_mac, computer_ip, device_ip, 1500 - 28);
    // 1472 bytes of data, 8 of ICMP header and 20 of IP header make 1500, and the Ethernet header
    // adds 14.
    ASSERT_EQ(ping.size(), 1514u);
    sim::usb::deliver(ping.data(), ping.size());
    Frame reply;
    ASSERT_TRUE(computer.wait_for([](const Frame& f) { return usb_test::parse(f).protocol == 1; }, &reply));
    // A reply of the same size came back as one frame and was not split.
    EXPECT_EQ(reply.size(), 1514u);

    // A large datagram from the device leaves in fragments that fit a 1514-byte frame.
    computer.clear();
    ASSERT_EQ(kivo_test::run_in_thread([&] {
        LOCK_TCPIP_CORE();
        udp_pcb* pcb = udp_new();
        pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 4000, PBUF_RAM);
        memset(p->payload, 0x5A, 4000);
        ip_addr_t to;
        ip_addr_set_ip4_u32(&to, u32(computer_ip));
        err_t err = udp_sendto(pcb, p, &to, 9999);
        // udp_sendto leaves the buffer with the caller, so it is freed here whether or not the
        // send worked.
        pbuf_free(p);
        udp_remove(pcb);
        UNLOCK_TCPIP_CORE();
        return int32_t(err);
    }), ERR_OK);
    size_t carried = 0;
    ASSERT_TRUE(kivo_test::wait_until([&] {
        // Every poll counts all frames again from the start, so the sum has to begin at zero each
        // time.
        carried = 0;
        for(const Frame& f : computer.frames()) {
            // Fragments after the first have no UDP header, so they are also recognised by the
            // IPv4 type at bytes 12 and 13 and the IP protocol at byte 23, where 17 is UDP.
            if(usb_test::parse(f).protocol == 17 || (f.size() > 34 && f[12] == 8 && f[13] == 0 && f[23] == 17)) {
                EXPECT_LE(f.size(), 1514u);
                carried += f.size() - 34;
            }
        }
        // 4000 bytes of data and the 8-byte UDP header. Each frame adds its size less 34 bytes of
        // Ethernet and IP headers, so fragments of 1480, 1480 and 1048 bytes reach 4008.
        return carried >= 4008;
    }));
}

TEST_F(UsbNetworkLink, DhcpOverTheCable) {
    std::vector<uint8_t> discover(300, 0);
    discover[0] = 1, discover[1] = 1, discover[2] = 6;
    discover[4] = 0x11;
    memcpy(&discover[28], computer_mac, 6);
    discover[236] = 0x63, discover[237] = 0x82, discover[238] = 0x53, discover[239] = 0x63;
    discover[240] = 53, discover[241] = 1, discover[242] = 1, discover[243] = 255;
    Frame frame = usb_test::udp_frame(broadcast_mac, computer_mac, Ip4{{0, 0, 0, 0}}, Ip4{{255, 255, 255, 255}}, 68,
                                      67, discover);
    sim::usb::deliver(frame.data(), frame.size());
    Frame offer;
    ASSERT_TRUE(computer.wait_for([](const Frame& f) { return usb_test::parse(f).sport == 67; }, &offer));
    usb_test::Parsed parsed = usb_test::parse(offer);
    // The offer is broadcast at both the Ethernet and the IP level, although this DISCOVER leaves
    // the broadcast flag clear.
    EXPECT_EQ(memcmp(&offer[0], broadcast_mac, 6), 0);
    EXPECT_EQ(memcmp(parsed.src.b, device_ip.b, 4), 0);
    EXPECT_EQ(u32(parsed.dst), 0xFFFFFFFFu);
    EXPECT_EQ(parsed.dport, 68);
    ASSERT_EQ(parsed.payload_size, 516u);
    EXPECT_EQ(parsed.payload[242], 2); // OFFER
    // Bytes 16 to 19 hold the offered address. It is the first of the pool, the one the crafted
    // frames use as the computer's.
    EXPECT_EQ(memcmp(parsed.payload + 16, computer_ip.b, 4), 0);
}

TEST_F(UsbNetworkLink, TrustAndIperfBelongToTheUsbInterface) {
    const uint8_t wifi_mac[6] = {0x02, 0, 0, 0, 0x57, 0x4C};
    const uint8_t lan_peer_mac[6] = {0x02, 0, 0, 0, 0x11, 0x11};
    kivo_test::FakeNetif wifi("WL", wifi_mac, 0xC0A80132, 0xFFFFFF00); // 192.168.1.50/24
    // The fake interface takes its address in host order, while the trust functions below take
    // network order.
    uint32_t wifi_ip = lwip_htonl(0xC0A80132);

    // A LAN peer claiming the USB computer's address, aimed at the USB address
    // through Wi-Fi: dropped, no answer on either interface.
    wifi.inject(usb_test::tcp_syn(wifi_mac, lan_peer_mac, computer_ip, device_ip, 40000, 5001));
    // The same through the cable is answered by the iperf server.
    Frame syn = usb_test::tcp_syn(device_mac(), computer_mac, computer_ip, device_ip, 40001, 5001);
    sim::usb::deliver(syn.data(), syn.size());
    Frame answer;
    // Only an answer from port 5001 will do, since the computer may receive other traffic as well.
    ASSERT_TRUE(computer.wait_for([](const Frame& f) { return usb_test::parse(f).sport == 5001; }, &answer));
    // 0x02 is SYN and 0x10 is ACK, so both bits must be set. A refusal by RST would not pass.
    EXPECT_EQ(usb_test::parse(answer).tcp_flags & 0x12, 0x12); // SYN-ACK
    // The port belongs to the SYN sent over the cable. The one injected through Wi-Fi used 40000.
    EXPECT_EQ(usb_test::parse(answer).dport, 40001);
    // iperf listens on the USB address only: Wi-Fi's own address refuses.
    wifi.inject(usb_test::tcp_syn(wifi_mac, lan_peer_mac, Ip4{{192, 168, 1, 7}}, Ip4{{192, 168, 1, 50}}, 40002, 5001));
    // The result is not checked, because getting no frame is acceptable too. The wait only gives a
    // wrong answer time to show up.
    kivo_test::wait_until([&] { return wifi.count() > 0; }, 500);
    for(const Frame& f : wifi.frames()) {
        usb_test::Parsed p = usb_test::parse(f);
        EXPECT_FALSE(p.sport == 5001 && (p.tcp_flags & 0x12) == 0x12) << "iperf answered on Wi-Fi";
        EXPECT_NE(p.dport, 40000) << "the USB address answered on Wi-Fi";
    }
    // The SYN from Wi-Fi claimed the computer's address, so an answer to it could also have been
    // routed to the cable.
    for(const Frame& f : computer.frames()) EXPECT_NE(usb_test::parse(f).dport, 40000);

    EXPECT_TRUE(usb_network_is_dhcp_addr(network, u32(computer_ip)));
    EXPECT_FALSE(usb_network_is_dhcp_addr(network, u32(device_ip)));
    // Here the connection's local address counts too: a pool address is trusted only when it talks
    // to the USB interface's own address. With the Wi-Fi address or 0 as the local one, the same
    // peer is refused.
    EXPECT_TRUE(usb_network_is_dhcp_addr_on_interface(network, u32(device_ip), u32(computer_ip)));
    EXPECT_FALSE(usb_network_is_dhcp_addr_on_interface(network, wifi_ip, u32(computer_ip)));
    EXPECT_FALSE(usb_network_is_dhcp_addr_on_interface(network, u32(device_ip), u32(Ip4{{10, 0, 4, 99}})));
    EXPECT_FALSE(usb_network_is_dhcp_addr_on_interface(network, 0, u32(computer_ip)));
}

/* A connection to a device port, from the host through libslirp: it comes
 * from the first DHCP pool address, so the device trusts it. */
TEST_F(UsbNetworkLink, HostReachesTheDeviceThroughSlirp) {
    // Takes the crafted computer off the cable so that libslirp can play that part.
    sim::usb::set_computer(nullptr);
    UsbNetworkAddress settings;
    usb_network_settings_get_address(&settings);
    std::vector<uint16_t> bound;
    // Host port 0 lets the system choose a free one, which comes back in bound. It is forwarded to
    // port 8123 on the device.
    auto cable = sim::usb::start_slirp_cable(sim::usb::slirp_cable_address(settings.ip, settings.netmask), {{0, 8123}},
                                             &bound);
    ASSERT_TRUE(cable);
    ASSERT_EQ(bound.size(), 1u);
    ASSERT_NE(bound[0], 0);

    // The device's and the peer's address as the firmware's socket sees them.
    static std::atomic<uint32_t> addresses[2];
    // Static storage keeps its values when the test is repeated in one process, so old addresses
    // are cleared first.
    addresses[0] = addresses[1] = 0;
    // Serves a single connection: records both of its addresses, sends five bytes and closes.
    KivoThread* server = kivo_thread_alloc_ex("UsbServer", 8192, [](void* context) -> int32_t {
        auto* out = static_cast<std::atomic<uint32_t>*>(context);
        network_init_current_thread();
        int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
        // The address stays zero, so the listener accepts on every interface. The socket's own
        // name then tells which one the connection came in on.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = lwip_htons(8123);
        lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        lwip_listen(listener, 1);
        sockaddr_in remote = {}, mine = {};
        socklen_t length = sizeof(remote);
        int client = lwip_accept(listener, reinterpret_cast<sockaddr*>(&remote), &length);
        // The length is both input and output, and accept has already overwritten it.
        length = sizeof(mine);
        lwip_getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length);
        out[0] = mine.sin_addr.s_addr;
        out[1] = remote.sin_addr.s_addr;
        lwip_send(client, "hello", 5, 0);
        lwip_close(client);
        lwip_close(listener);
        network_deinit_current_thread();
        return 0;
    }, addresses);
    kivo_thread_start(server);

    int fd = kivo_test::host_connect(bound[0]);
    ASSERT_GE(fd, 0);
    // Reads until the connection is closed, so it returns only once the server thread has closed
    // its side.
    std::string got = kivo_test::host_recv_until_close(fd);
    kivo_test::host_close(fd);
    EXPECT_EQ(got, "hello");
    // The join comes before the addresses are checked, so both have been stored by then.
    kivo_thread_join(server);
    kivo_thread_free(server);

    EXPECT_EQ(addresses[0].load(), u32(device_ip));
    // The firmware sees the first pool address as the peer and not the host's own, which is why
    // the trust check below accepts the connection.
    EXPECT_EQ(addresses[1].load(), u32(computer_ip));
    EXPECT_TRUE(usb_network_is_dhcp_addr_on_interface(network, addresses[0], addresses[1]));
}

} // namespace
