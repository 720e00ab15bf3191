/* The Wi-Fi service against the co-processor simulator and the simulated
 * LAN: start, scan, connect through DHCP, failures, association reports,
 * the remembered network, and time limits. */
#include "wifi_fixture.h"

#include "fake_netif.h"
#include "host_sockets.h"

#include <wifi_cli.h>

#include "lwip/dhcp.h"
#include "lwip/ip4.h"
#include "lwip/pbuf.h"
#include "lwip/sockets.h"
#include "lwip/prot/dhcp.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using wifi_test::WifiFixture;
using kivo_test::wait_until;

// The fixture's SetUp prepares an empty storage, a temporary state directory and short time
// limits, but starts no service: a test calls start_service() itself, so it can first write a
// settings file or capture the log. The storage lives until TearDown, so stop_service() followed
// by start_service() acts as a reboot that keeps the saved network.
class WifiServiceTest : public WifiFixture {};

// The log capture is made before the service starts, since the line it waits for is written during
// start-up. Waiting for that line also fixes the order: by then the service has looked for a saved
// network, so a connect count of zero means it chose not to join, not that it had yet to try.
TEST_F(WifiServiceTest, StartsDisconnectedAndJoinsNothingWithoutASavedNetwork) {
    kivo_test::LogCapture log;
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    ASSERT_TRUE(wait_until([&] { return log.text().find("No SSID specified") != std::string::npos; }));
    WifiInfo i = info();
    EXPECT_EQ(i.rssi, WIFI_RSSI_UNKNOWN);
    EXPECT_STREQ(i.ssid, "");
    auto counters = radio()->counters();
    EXPECT_EQ(counters.requests[WifiRequestTypeInit], 1u);
    EXPECT_EQ(counters.requests[WifiRequestTypeConnect], 0u);
    EXPECT_FALSE(interface_up());
}

// Entry i is given security i % 7 and signal -30 - i, so an entry that is shifted or misread shows
// up in its values. Entry 27, the last one that fits the message, must come back as "Net27" with
// security 6 and signal -57.
TEST_F(WifiServiceTest, ScanClampsTheReportedCountToTheEntriesThatExist) {
    copro::WifiOptions options;
    for(int i = 0; i < 30; i++) {
        copro::AccessPoint ap;
        ap.ssid = "Net" + std::to_string(i);
        ap.security = static_cast<uint8_t>(i % 7);
        ap.rssi = static_cast<int8_t>(-30 - i);
        options.access_points.push_back(ap);
    }
    start_service(options);
    ASSERT_TRUE(wait_state(WifiStateDisconnected));

    // The radio reports 30 networks; the message holds 28.
    std::vector<WifiScanResult> results(40);
    // The 40 results start zeroed and the array is larger than the message, so an empty name at
    // index 28 shows that the service copied nothing beyond the 28 entries it received, although
    // the radio claims 30.
    uint8_t count = 0;
    ASSERT_EQ(wifi_scan(wifi_, results.data(), &count, 40), WifiStatusOk);
    EXPECT_EQ(count, WIFI_SCAN_RESULTS_MAX);
    EXPECT_STREQ(results[27].ssid, "Net27");
    EXPECT_EQ(results[27].security_mode, 27 % 7);
    EXPECT_EQ(static_cast<int8_t>(results[27].rssi), -57);
    EXPECT_EQ(results[28].ssid[0], '\0'); // nothing past the entries

    // A smaller array gets what fits.
    std::vector<WifiScanResult> few(20);
    // Here the caller's array is the smaller limit: of the 28 entries in the message 20 are
    // copied, and the count says 20, so index 19 is the last one filled.
    ASSERT_EQ(wifi_scan(wifi_, few.data(), &count, 20), WifiStatusOk);
    EXPECT_EQ(count, 20);
    EXPECT_STREQ(few[19].ssid, "Net19");
}

// Follows one network through its whole life: joined, described by info(), sealed in the settings
// file, guarded against a second join, and forgotten on disconnect. The steps build on each other,
// so their order matters.
TEST_F(WifiServiceTest, ConnectThroughDhcpRemembersTheNetworkSealed) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    kivo_test::LogCapture log;
    ASSERT_EQ(join_default(), WifiStatusOk);

    // This is a copy taken right after the join, so it can predate the radio's report on the
    // access point. That is why signal, BSSID and channel are read further down through new info()
    // calls once the signal has become -45.
    WifiInfo i = info();
    EXPECT_EQ(i.state, WifiStateConnected);
    EXPECT_STREQ(i.ssid, "PlumoNet");
    EXPECT_EQ(i.security_mode, WifiSecurityModeWpa2);
    EXPECT_EQ(i.ip_config.mgmt, WifiIpManagementDynamic);
    EXPECT_EQ(i.ip_config.ip4.address.bytes[0], 10);
    EXPECT_EQ(i.ip_config.ip4.address.bytes[3], 15);
    EXPECT_EQ(i.ip_config.ip4.gateway.bytes[3], 2);
    EXPECT_EQ(i.ip_config.ip4.mask.bytes[0], 255);
    EXPECT_TRUE(interface_up());
    EXPECT_EQ(radio()->associated_ssid(), "PlumoNet");
    // The radio's report after joining fills in the access point.
    ASSERT_TRUE(wait_until([&] { return info().rssi == -45; }));
    EXPECT_EQ(info().bssid[0], 0x02);
    EXPECT_EQ(info().channel, 6);
    EXPECT_NE(log.text().find("Connecting to \"PlumoNet\""), std::string::npos);
    EXPECT_NE(log.text().find("Connection success\r\n\tSSID:\t\tPlumoNet\r\n\tIPv4 address:\t10.0.2.15"),
              std::string::npos);

    // Remembered, with the passphrase not readable in the file.
    std::string file = settings_file();
    // The file is checked as raw text, because saved() goes through the service's own loader and
    // returns the passphrase in the clear. Both views are needed: the text shows that it is
    // sealed, the loader that it can be opened again.
    EXPECT_NE(file.find("\"PlumoNet\""), std::string::npos);
    EXPECT_NE(file.find("\"wpa2\""), std::string::npos);
    EXPECT_EQ(file.find("plumo-sim"), std::string::npos) << file;
    EXPECT_NE(file.find("\"enc1:"), std::string::npos);
    WifiSettings s = saved();
    EXPECT_STREQ(s.credentials.ssid, "PlumoNet");
    EXPECT_STREQ(s.credentials.passphrase, "plumo-sim");

    // Refused moves cost no traffic on the link.
    auto before = radio()->counters();
    std::vector<WifiScanResult> results(4);
    // The count starts at 9 so that the 0 expected afterwards must have been written by the
    // refused scan.
    uint8_t count = 9;
    EXPECT_EQ(wifi_scan(wifi_, results.data(), &count, 4), WifiStatusScanNotPossible);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(join_default(), WifiStatusAlreadyConnected);
    auto after = radio()->counters();
    EXPECT_EQ(after.requests[WifiRequestTypeScan], before.requests[WifiRequestTypeScan]);
    EXPECT_EQ(after.requests[WifiRequestTypeConnect], before.requests[WifiRequestTypeConnect]);

    // Disconnect forgets it.
    ASSERT_EQ(wifi_disconnect(wifi_), WifiStatusOk);
    EXPECT_EQ(info().state, WifiStateDisconnected);
    EXPECT_FALSE(interface_up());
    EXPECT_FALSE(radio()->associated());
    // A disconnect asked for by the owner also clears the saved network, unlike a connection that
    // the radio gives up, which stays saved and is retried.
    EXPECT_STREQ(saved().credentials.ssid, "");
    EXPECT_EQ(wifi_disconnect(wifi_), WifiStatusAlreadyDisconnected);
}

TEST_F(WifiServiceTest, FailedConnectsKeepTheAttemptedSsidAndForgetTheNetwork) {
    struct Case {
        const char* ssid;
        const char* passphrase;
        uint8_t security;
        WifiStatus expected;
    };
    // Three different reasons to fail: a wrong passphrase, the right passphrase under the wrong
    // security mode, and a network that is not in reach. The first two must both read as an
    // authentication failure.
    const Case cases[] = {
        {"PlumoNet", "wrong", WifiSecurityModeWpa2, WifiStatusAuthenticationFailed},
        {"PlumoNet", "plumo-sim", WifiSecurityModeWpa3, WifiStatusAuthenticationFailed},
        {"Elsewhere", "", WifiSecurityModeOpen, WifiStatusAccessPointNotFound},
    };
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    for(const Case& c : cases) {
        SCOPED_TRACE(c.ssid);
        // An owner's failed connect erases the remembered network, as before.
        put_settings_file(
            "{\"version\": 1, \"values\": {\"credentials\": {\"ssid\": \"Old\", \"passphrase\": \"\", "
            "\"security\": \"open\"}}}");
        // The "Old" network is written anew for each case because the failed connect before it has
        // emptied the settings. Without that, the later cases would find nothing saved and prove
        // nothing.
        WifiCredentials attempt = credentials(c.ssid, c.passphrase, c.security);
        WifiIpConfig config = dhcp();
        EXPECT_EQ(wifi_connect(wifi_, &attempt, &config), c.expected);
        WifiInfo i = info();
        EXPECT_EQ(i.state, WifiStateDisconnected);
        // The two places differ on purpose: info() still names the network that was tried, so that
        // it can be shown to the owner, while the settings file holds no network at all.
        EXPECT_STREQ(i.ssid, c.ssid);
        EXPECT_STREQ(saved().credentials.ssid, "");
        EXPECT_FALSE(interface_up());
    }
}

// Plays the three reports of the radio in turn: the association is lost, regained, and finally
// given up. While it is lost the interface must be down, so the stack does not send into a dead
// link.
TEST_F(WifiServiceTest, AssociationLostRegainedAndGivenUp) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    ASSERT_EQ(join_default(), WifiStatusOk);
    kivo_test::LogCapture log;

    ASSERT_TRUE(radio()->drop());
    ASSERT_TRUE(wait_state(WifiStateReconnecting));
    EXPECT_FALSE(interface_up());
    EXPECT_NE(log.text().find("Disconnected from \"PlumoNet\", trying to reconnect"), std::string::npos);

    ASSERT_TRUE(radio()->restore());
    ASSERT_TRUE(wait_state(WifiStateConnected));
    EXPECT_TRUE(interface_up());
    EXPECT_EQ(info().ip_config.ip4.address.bytes[3], 15);
    EXPECT_NE(log.text().find("Reconnected to \"PlumoNet\""), std::string::npos);

    // Given up: disconnected, but the network stays remembered and is tried again.
    ASSERT_TRUE(radio()->drop());
    ASSERT_TRUE(wait_state(WifiStateReconnecting));
    ASSERT_TRUE(radio()->give_up());
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    // No connect call follows: the service itself goes from disconnected back to connected, which
    // it can do because the network is still saved.
    EXPECT_STREQ(saved().credentials.ssid, "PlumoNet");
    ASSERT_TRUE(wait_state(WifiStateConnected));
    EXPECT_TRUE(interface_up());
}

TEST_F(WifiServiceTest, DhcpTimeoutLeavesNothingRunning) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    // With DHCP off the association itself succeeds and the join fails one stage later, after
    // dhcp_timeout_ms (2000 in the fixture). The clean-up therefore has both the stack and the
    // radio to undo.
    radio()->set_dhcp(false);
    kivo_test::LogCapture log;
    EXPECT_EQ(join_default(), WifiStatusTimeout);
    EXPECT_NE(log.text().find("Failed to receive IP configuration"), std::string::npos);
    EXPECT_EQ(info().state, WifiStateDisconnected);
    EXPECT_FALSE(interface_up());
    // The interface and its DHCP client belong to the TCP/IP thread, so they are read under the
    // core lock. A callback or a running client left behind could still act on a connection that
    // has already been reported as failed.
    LOCK_TCPIP_CORE();
    EXPECT_EQ(wifi_->netif.status_callback, nullptr);
    auto* client = netif_dhcp_data(&wifi_->netif);
    EXPECT_TRUE(client == nullptr || client->state == DHCP_STATE_OFF);
    UNLOCK_TCPIP_CORE();
    // The radio is told to leave the network it joined.
    ASSERT_TRUE(wait_until([&] { return !radio()->associated(); }));
    EXPECT_EQ(radio()->counters().requests[WifiRequestTypeDisconnect], 1u);
    EXPECT_STREQ(saved().credentials.ssid, "");

    // A lease that arrives late leaves no token: the next join waits for its own.
    kivo_semaphore_release(wifi_->dhcp);
    radio()->set_dhcp(true);
    // The token released just before stands for a lease that came after the time-out. If the join
    // took it for its own lease, it would go on before an address exists; the address ending in 15
    // shows that it waited, and the count of 0 that no token is left.
    ASSERT_EQ(join_default(), WifiStatusOk);
    EXPECT_EQ(info().ip_config.ip4.address.bytes[3], 15);
    EXPECT_EQ(kivo_semaphore_get_count(wifi_->dhcp), 0u);
}

// The radio takes the request but does not answer, so the join ends through response_timeout_ms
// (1500 in the fixture). The scan that follows shows that the failed request no longer holds the
// service busy.
TEST_F(WifiServiceTest, NoAnswerCompletesWithATimeoutAndFreesTheApi) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    radio()->set_silent(true);
    EXPECT_EQ(join_default(), WifiStatusTimeout);
    EXPECT_EQ(info().state, WifiStateDisconnected);
    // The radio answers again; the late answer of the old request is ignored.
    radio()->set_silent(false);
    std::vector<WifiScanResult> results(4);
    uint8_t count = 0;
    EXPECT_EQ(wifi_scan(wifi_, results.data(), &count, 4), WifiStatusOk);
    EXPECT_EQ(count, 1);
}

TEST_F(WifiServiceTest, ATimedOutConnectIsUndoneSoALateAssociationCannotLinger) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    // A slow radio joins the network, but its answer comes after the limit.
    radio()->set_connect_answers_held(true);
    EXPECT_EQ(join_default(), WifiStatusTimeout);
    EXPECT_EQ(info().state, WifiStateDisconnected);
    // The service tells it to leave, so nothing stays associated.
    ASSERT_TRUE(wait_until([&] { return radio()->counters().requests[WifiRequestTypeDisconnect] == 1; }));
    EXPECT_TRUE(wait_until([&] { return !radio()->associated(); }));
    // The late answer meets no request and changes nothing.
    kivo_test::LogCapture log;
    // The capture has to exist before the held answer is let go, since its log line is what the
    // test waits for. Once that line is there the late answer has been handled, and the state
    // check after it means something.
    radio()->set_connect_answers_held(false);
    ASSERT_TRUE(wait_until([&] { return log.text().find("Unexpected response type: 2") != std::string::npos; }));
    EXPECT_EQ(info().state, WifiStateDisconnected);
    ASSERT_EQ(join_default(), WifiStatusOk);
    EXPECT_STREQ(saved().credentials.ssid, "PlumoNet");
}

// Sets up a mismatch: the radio is associated while the service believes it is disconnected. The
// service must resolve it by telling the radio to leave and joining again, without taking
// AlreadyConnected as a reason to forget the saved network.
TEST_F(WifiServiceTest, AlreadyConnectedWhileDisconnectedLeavesThatNetworkAndKeepsTheSavedOne) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    ASSERT_EQ(join_default(), WifiStatusOk);
    stop_service();

    copro::WifiOptions options;
    copro::AccessPoint other;
    other.ssid = "Neighbour";
    options.access_points.push_back(other);
    start_service(options); // the saved network is out of reach: retried
    // Waits for a first connect attempt, so the service is already retrying the saved network when
    // that network comes into reach.
    ASSERT_TRUE(wait_until([&] { return radio()->counters().requests[WifiRequestTypeConnect] >= 1; }));
    copro::AccessPoint home;
    home.ssid = "PlumoNet";
    home.passphrase = "plumo-sim";
    radio()->set_access_point(home);
    // The radio is on it without the service knowing (a lost answer).
    ASSERT_TRUE(radio()->associate_unannounced("PlumoNet"));
    // This call races with the service's own retry. If the retry meets the radio first, it gets
    // AlreadyConnected and this join can succeed; if this call does, it returns AlreadyConnected
    // and a later retry joins. Both ways end connected, which is what the last checks wait for.
    WifiStatus status = join_default();
    // Whichever connect met the radio first heard AlreadyConnected.
    EXPECT_TRUE(status == WifiStatusAlreadyConnected || status == WifiStatusOk) << wifi_status_name(status);
    EXPECT_TRUE(wait_until([&] { return radio()->counters().requests[WifiRequestTypeDisconnect] >= 1; }));
    EXPECT_STREQ(saved().credentials.ssid, "PlumoNet");
    ASSERT_TRUE(wait_state(WifiStateConnected));
    EXPECT_TRUE(interface_up());
}

TEST_F(WifiServiceTest, PassphrasesOfEveryAllowedLengthAreSealedAndRemembered) {
    for(size_t length : {8u, 63u, 64u}) {
        SCOPED_TRACE(length);
        std::string passphrase(length, 'p');
        // The letters run from a to z and start over, so a passphrase that was cut or put together
        // in the wrong order would not compare equal, as a row of one repeated letter might.
        for(size_t i = 0; i < length; i++) passphrase[i] = static_cast<char>('a' + i % 26);
        copro::WifiOptions options;
        copro::AccessPoint ap;
        ap.ssid = "LongNet";
        ap.passphrase = passphrase;
        options.access_points.push_back(ap);
        start_service(options);
        ASSERT_TRUE(wait_state(WifiStateDisconnected));
        // The passphrase is left empty here and copied in by hand, because credentials() uses
        // snprintf, which keeps room for a terminator and would cut 64 characters to 63.
        WifiCredentials c = credentials("LongNet", "", WifiSecurityModeWpa2);
        memcpy(c.passphrase, passphrase.data(), length); // 64 fill the field, without a terminator
        WifiIpConfig config = dhcp();
        ASSERT_EQ(wifi_connect(wifi_, &c, &config), WifiStatusOk);
        WifiSettings remembered = saved();
        // The length is bounded by 64, as the longest passphrase has no terminator within the
        // field and a plain string read would run past it.
        EXPECT_EQ(std::string(remembered.credentials.passphrase, kivo_strnlen(remembered.credentials.passphrase, 64)),
            passphrase);
        EXPECT_EQ(settings_file().find(passphrase), std::string::npos);
        // Joined again at the next start.
        stop_service();
        start_service(options);
        EXPECT_TRUE(wait_state(WifiStateConnected));
        // Forgetting the network lets the next length begin disconnected; otherwise the service
        // would join the saved one at start. The service must also be stopped before the loop
        // comes round, since start_service() replaces the thread and board of the fixture.
        ASSERT_EQ(wifi_disconnect(wifi_), WifiStatusOk);
        stop_service();
    }
}

// Two interfaces on overlapping networks would make the stack's choice of route ambiguous, so the
// service must refuse such an address whether it comes from DHCP or from a fixed configuration.
TEST_F(WifiServiceTest, ALeaseInTheUsbNetworksRangeIsRefused) {
    // The USB interface on the same network as the simulated LAN (10.0.2.0/24).
    static const uint8_t kUsbMac[6] = {0x02, 0, 0, 0, 0x05, 0x01};
    kivo_test::FakeNetif usb("EX", kUsbMac, 0x0A0002C8, 0xFFFFFF00); // 10.0.2.200
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    kivo_test::LogCapture log;
    WifiIpConfig fixed = {};
    fixed.mgmt = WifiIpManagementStatic;
    fixed.ip4.address.addr = PP_HTONL(0x0A000232); // 10.0.2.50
    fixed.ip4.mask.addr = PP_HTONL(0xFFFF0000);    // overlaps under the wider mask
    WifiCredentials c = credentials("PlumoNet", "plumo-sim", WifiSecurityModeWpa2);
    WifiIpConfig dynamic = dhcp();
    for(const WifiIpConfig* config : {&dynamic, &fixed}) {
        EXPECT_NE(wifi_connect(wifi_, &c, config), WifiStatusOk);
        EXPECT_EQ(info().state, WifiStateDisconnected);
        EXPECT_FALSE(interface_up());
        EXPECT_TRUE(wait_until([&] { return !radio()->associated(); }));
    }
    EXPECT_NE(log.text().find("Address 10.0.2.15/24 overlaps the network of \"EX\": refused"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("Address 10.0.2.50/16 overlaps"), std::string::npos);
    // The USB network keeps its route.
    ip4_addr_t peer;
    IP4_ADDR(&peer, 10, 0, 2, 99);
    LOCK_TCPIP_CORE();
    struct netif* route = ip4_route(&peer);
    UNLOCK_TCPIP_CORE();
    EXPECT_EQ(route, usb.get());
    // A network of its own is taken.
    fixed.ip4.address.addr = PP_HTONL(0xC0A80132); // 192.168.1.50
    fixed.ip4.mask.addr = PP_HTONL(0xFFFFFF00);
    EXPECT_EQ(wifi_connect(wifi_, &c, &fixed), WifiStatusOk);
    ASSERT_EQ(wifi_disconnect(wifi_), WifiStatusOk);
}

TEST_F(WifiServiceTest, FramesTheStackCannotTakeAreDroppedAndLogged) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    ASSERT_EQ(join_default(), WifiStatusOk);
    // Every pool buffer taken: a frame from the radio finds none.
    std::vector<pbuf*> taken;
    while(pbuf* p = pbuf_alloc(PBUF_RAW, 64, PBUF_POOL)) taken.push_back(p);
    kivo_test::LogCapture log;
    // 60 bytes is the shortest Ethernet frame without its checksum. The destination is broadcast
    // and the type ARP, so the frame is one the interface would normally take, and the lack of a
    // buffer is what stops it.
    std::vector<uint8_t> frame(60, 0);
    memset(frame.data(), 0xFF, 6);               // broadcast
    frame[12] = 0x08, frame[13] = 0x06;          // ARP
    // The parentheses around the member keep the preprocessor from expanding lwIP's function-like
    // send macro in its place.
    ASSERT_TRUE((board_->copro->send)(IntercomChannelIdWifiData, frame.data(), frame.size())); // not lwIP's send()
    EXPECT_TRUE(wait_until([&] { return log.text().find("cannot receive frame, pbuf_alloc failed") != std::string::npos; }));
    // The buffers go back to the pool before the socket below is used, since the stack needs them
    // to receive again.
    for(pbuf* p : taken) pbuf_free(p);
    // The next one is taken again.
    uint64_t before = radio()->counters().frames_from_board;
    int s = -1;
    // The socket calls run on a firmware thread that sets up its own network state first and tears
    // it down last. The result is 0 if the single byte was accepted for sending.
    ASSERT_EQ(kivo_test::run_in_thread([&] {
                  network_init_current_thread();
                  s = lwip_socket(AF_INET, SOCK_DGRAM, 0);
                  sockaddr_in a = {};
                  a.sin_family = AF_INET;
                  a.sin_addr.s_addr = PP_HTONL(0x0A000202);
                  a.sin_port = PP_HTONS(9);
                  int sent = (int)lwip_sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
                  lwip_close(s);
                  network_deinit_current_thread();
                  return sent == 1 ? 0 : 1;
              }),
        0);
    EXPECT_TRUE(wait_until([&] { return radio()->counters().frames_from_board > before; }));
}

TEST_F(WifiServiceTest, AStalledLinkFailsAFrameAfter500Milliseconds) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    ASSERT_EQ(join_default(), WifiStatusOk);
    kivo_test::LogCapture log;
    // The radio stops reading: frames back up on the wire.
    board_->copro->inject_stall(std::chrono::seconds(120));
    // The manual clock starts after the join, which needs time to pass by itself. From here the
    // firmware's time moves by advance(), so the frame's time limit can be tested to the
    // millisecond.
    kivo_test::ManualClock clock;
    // Frames until the wire's buffers are full and one waits for the link.
    struct Sender {
        Wifi* wifi;
        // Both counters are atomic because the sender thread writes them while the test thread
        // polls them.
        std::atomic<int> sent{0};
        std::atomic<int> failed{0};
        static int32_t body(void* context) {
            auto* self = static_cast<Sender*>(context);
            // The bound makes the thread end even if the link never fills up; normally the first
            // failed frame ends the loop.
            for(int i = 0; i < 100000 && self->failed == 0; i++) {
                // ETH_PAD_SIZE adds the padding that lwIP keeps in front of the Ethernet header.
                // PBUF_RAM gives one contiguous buffer, so p->len covers the whole frame and the
                // fill below reaches all of it.
                pbuf* p = pbuf_alloc(PBUF_RAW, 1000 + ETH_PAD_SIZE, PBUF_RAM);
                memset(p->payload, 0xFF, p->len);
                err_t err = self->wifi->netif.linkoutput(&self->wifi->netif, p);
                // The frame stays the caller's after linkoutput, whether it was sent or failed, so
                // it is released here in both cases.
                pbuf_free(p);
                if(err == ERR_OK) {
                    self->sent++;
                } else {
                    self->failed = err;
                }
            }
            return 0;
        }
    };
    // Outlives the test body should an assertion end it early.
    static Sender sender{nullptr};
    // The sender is static and keeps its values if the test is run again in the same process, so
    // its fields are set here, before the thread that uses them starts.
    sender.wifi = wifi_;
    sender.sent = 0;
    sender.failed = 0;
    KivoThread* thread = kivo_thread_alloc_ex("FrameSender", 4096, Sender::body, &sender);
    kivo_thread_start(thread);
    // Stuck for good on a frame: blocked, and still so a while later.
    auto stuck = [&] {
        // Being blocked once is not enough, because the sender may pause briefly on a frame that
        // still goes through. The count is noted first; then the thread must be seen blocked and
        // neither counter may move for 200 ms.
        int sent = sender.sent;
        return kivo_test::wait_blocked(kivo_thread_get_id(thread), 200) &&
               !wait_until([&] { return sender.sent != sent || sender.failed != 0; }, 200);
    };
    ASSERT_TRUE(wait_until(stuck, 20000));
    // The clock moves only once the sender is stuck, so the frame's wait began at the present
    // clock time. One millisecond short of the limit it must still be waiting, and the single
    // millisecond added below must make it fail with ERR_MEM.
    clock.advance(WIFI_FRAME_TX_TIMEOUT_MS - 1);
    ASSERT_TRUE(stuck());
    EXPECT_EQ(sender.failed.load(), 0);
    clock.advance(1);
    ASSERT_TRUE(wait_until([&] { return sender.failed != 0; }));
    EXPECT_EQ(sender.failed.load(), ERR_MEM);
    EXPECT_NE(log.text().find("intercom_tx timeout or incomplete send"), std::string::npos);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
}

TEST_F(WifiServiceTest, JoinsTheSavedNetworkAtStart) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    ASSERT_EQ(join_default(), WifiStatusOk);
    stop_service();

    start_service();
    ASSERT_TRUE(wait_state(WifiStateConnected));
    EXPECT_STREQ(info().ssid, "PlumoNet");
    EXPECT_TRUE(interface_up());
}

// The file is put in place before the service starts, so the passphrase is read from clear text at
// start-up. It spells the security "WPA2", while the service itself writes "wpa2".
TEST_F(WifiServiceTest, AClearTextPassphraseFromAnOlderFileIsStillRead) {
    put_settings_file(
        "{\"version\": 1, \"values\": {\"credentials\": {\"ssid\": \"PlumoNet\", \"passphrase\": \"plumo-sim\", "
        "\"security\": \"WPA2\"}, \"ip_config\": {\"management\": \"dhcp\", \"type\": \"v4\"}}}");
    start_service();
    ASSERT_TRUE(wait_state(WifiStateConnected));
    // Joining again writes it back sealed.
    EXPECT_TRUE(wait_until([&] { return settings_file().find("plumo-sim") == std::string::npos; }));
    // The loader unseals the passphrase, so it reads back in full although the file no longer
    // contains it.
    EXPECT_STREQ(saved().credentials.passphrase, "plumo-sim");
}

TEST_F(WifiServiceTest, ASavedNetworkOutOfReachAtStartIsKeptAndRetried) {
    copro::WifiOptions options;
    copro::AccessPoint other;
    other.ssid = "Neighbour";
    options.access_points.push_back(other);
    // The first start uses the default radio, where PlumoNet is in reach, so that it can be joined
    // and saved. The options without it are used from the second start on.
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    ASSERT_EQ(join_default(), WifiStatusOk);
    stop_service();

    kivo_test::LogCapture log;
    start_service(options); // PlumoNet is not in reach
    // The first connect is the attempt at start and the second is the first retry. The third
    // follows a wait twice as long, 300 ms and then 600 ms, which the log lines below confirm.
    ASSERT_TRUE(wait_until([&] { return radio()->counters().requests[WifiRequestTypeConnect] >= 2; }));
    EXPECT_NE(info().state, WifiStateConnected);
    EXPECT_STREQ(saved().credentials.ssid, "PlumoNet");
    ASSERT_TRUE(wait_until([&] { return radio()->counters().requests[WifiRequestTypeConnect] >= 3; }));
    EXPECT_NE(log.text().find("Retrying the saved network in 300 ms"), std::string::npos);
    EXPECT_NE(log.text().find("Retrying the saved network in 600 ms"), std::string::npos);

    // Back in reach: the next retry joins it.
    copro::AccessPoint home;
    home.ssid = "PlumoNet";
    home.passphrase = "plumo-sim";
    radio()->set_access_point(home);
    ASSERT_TRUE(wait_state(WifiStateConnected));
}

} // namespace

namespace {

/* The whole path: a host client, the forward, the simulated LAN, the radio,
 * intercom channel 2, the stack and a socket in the firmware. */
TEST_F(WifiServiceTest, HostReachesAFirmwareSocketThroughTheForward) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    ASSERT_EQ(join_default(), WifiStatusOk);
    // The forward leads to port 80, where the firmware's listener is bound below, and returns the
    // host port to connect to; 0 means that there is none.
    uint16_t port = radio()->add_forward({false, 0, 80});
    ASSERT_NE(port, 0);

    std::vector<uint8_t> sent(48 * 1024);
    // i * 7 alone repeats after 256 bytes, so i >> 9 adds one more for each 512: byte 0 is 0,
    // while byte 512 is 1. A block lost, doubled or swapped on the way then changes the
    // comparison.
    for(size_t i = 0; i < sent.size(); i++) sent[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    std::atomic<int> device_result{-1};
    std::atomic<bool> listening{false};
    // run_in_thread returns when its body has finished, and the body blocks in accept. It
    // therefore gets a host thread of its own, leaving the test free to act as the client.
    std::thread device([&] {
        device_result = kivo_test::run_in_thread([&] {
            network_init_current_thread();
            int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_port = PP_HTONS(80);
            int ret = 1;
            if(lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
               lwip_listen(listener, 1) == 0) {
                // Set after listen has succeeded, so the host does not connect before the port is
                // open.
                listening = true;
                int client = lwip_accept(listener, nullptr, nullptr);
                char buffer[1024];
                ssize_t n;
                while((n = lwip_recv(client, buffer, sizeof(buffer), 0)) > 0) lwip_send(client, buffer, size_t(n), 0);
                lwip_close(client);
                ret = 0;
            }
            lwip_close(listener);
            network_deinit_current_thread();
            return ret;
        });
    });
    ASSERT_TRUE(wait_until([&] { return listening.load(); }));
    int fd = kivo_test::host_connect(port);
    ASSERT_GE(fd, 0);
    // All 48 KiB are written before any echo is read, so the buffers along the path must hold what
    // has come back by then. A much larger amount could leave both ends waiting to send.
    ASSERT_TRUE(kivo_test::host_send_all(fd, sent.data(), sent.size()));
    std::vector<uint8_t> echoed(sent.size());
    EXPECT_EQ(kivo_test::host_recv_all(fd, echoed.data(), echoed.size()), sent.size());
    EXPECT_EQ(echoed, sent);
    // Closing the host side makes the firmware's receive return 0, which ends its echo loop. It
    // has to come before the join, which would otherwise wait for good.
    kivo_test::host_close(fd);
    device.join();
    EXPECT_EQ(device_result.load(), 0);
    // 49152 / 1000 gives 49, so more than 49 frames must have reached the board: the data really
    // went through the radio in pieces.
    EXPECT_GT(radio()->counters().frames_to_board, sent.size() / 1000);
}

/* Runs the "wifi" command as the shell would, returning what it printed. */
std::string run_command(const char* line) {
    // The callbacks are plain functions that get a context pointer, so this structure carries the
    // command line in and collects the output. It lives on the caller's stack, which holds because
    // the thread is joined before the function returns.
    struct Run {
        std::string out;
        const char* line;
        static void write(const char* data, size_t size, void* context) {
            static_cast<Run*>(context)->out.append(data, size);
        }
        static int32_t body(void* context) {
            auto* run = static_cast<Run*>(context);
            // The output callback is set from inside the new thread, as it applies to the thread
            // that sets it.
            kivo_thread_set_stdout_callback(write, run);
            KivoString* args = kivo_string_alloc_set_str(run->line);
            wifi_cli_command(nullptr, args, nullptr);
            kivo_string_free(args);
            // Output still buffered would be missing from the result, so it is flushed before the
            // thread ends.
            kivo_fflush_stdout();
            return 0;
        }
    } run{{}, line};
    KivoThread* thread = kivo_thread_alloc_ex("WifiCli", 4096, Run::body, &run);
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
    return run.out;
}

TEST_F(WifiServiceTest, TheWifiCommand) {
    start_service();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    // The command in the failure message runs again only if the check fails, to show what the scan
    // printed.
    EXPECT_NE(run_command("scan").find("PlumoNet                           wpa2             -45\r\n1 networks"),
              std::string::npos)
        << run_command("scan");
    // The security mode is left out here and given in the next command, so both forms of connect
    // are used. The failed attempt must not get in the way of the one after it.
    EXPECT_EQ(run_command("connect PlumoNet wrong"), "Connect failed: AuthenticationFailed\r\n");
    std::string joined = run_command("connect PlumoNet plumo-sim wpa2");
    EXPECT_NE(joined.find("State:\t\tConnected\r\n"), std::string::npos) << joined;
    EXPECT_NE(joined.find("Address:\t10.0.2.15 (dhcp)\r\n"), std::string::npos) << joined;
    EXPECT_NE(run_command("").find("SSID:\t\tPlumoNet\r\n"), std::string::npos);
    EXPECT_EQ(run_command("disconnect"), "Disconnected\r\n");
    // The longest passphrase there is: 64 characters; 65 are refused.
    copro::AccessPoint wide;
    wide.ssid = "WideNet";
    wide.passphrase = std::string(64, 'w');
    radio()->set_access_point(wide);
    EXPECT_NE(run_command(("connect WideNet " + wide.passphrase + " wpa2").c_str()).find("State:\t\tConnected\r\n"),
        std::string::npos);
    EXPECT_EQ(run_command("disconnect"), "Disconnected\r\n");
    // One more character makes 65, which must be turned down as a usage error instead of being cut
    // to 64, since a cut passphrase would match this network and connect.
    EXPECT_NE(run_command(("connect WideNet " + wide.passphrase + "w").c_str()).find("Usage: wifi <command>"), std::string::npos);
    EXPECT_NE(run_command("frobnicate").find("Usage: wifi <command>"), std::string::npos);
    EXPECT_NE(run_command("connect").find("Usage: wifi <command>"), std::string::npos);
}

} // namespace
