/* The device's one trust rule for the web server and the shell, and the key
 * comparison behind both. */
#include "usb_network_record.h"

#include <network_trust.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how connections are classified, how keys are compared and how relay ports are registered.
// The first test builds connections from interface, local address, peer address and flags, and
// expects network_trust_connection_is_trusted to hold for the USB and unrelayed loopback origins
// alone. The last test covers where the relayed flag comes from: network_trust_relay_flags looks
// the port up in a table that outlives a single call, so the test removes each port it adds.
TEST(NetworkTrust, TheInterfaceDecidesNeverThePeerAddressAlone) {
    web_test::usb_network_record_ensure();
    // The first octet sits in the lowest byte: in 0x6304000a the top byte 0x63 is the last octet,
    // 99.
    const uint32_t loopback = 0x0100007f, usb_other = 0x6304000a, lan = 0x0200000a; // 127.0.0.1, 10.0.4.99, 10.0.0.2
    const uint32_t device = web_test::kUsbDevice, client = web_test::kUsbClient;
    const struct {
        const char* iface;
        uint32_t local, peer, flags;
        NetworkOrigin origin;
    } cases[] = {
        {"lo", loopback, loopback, NetworkConnectionFlagNone, NetworkOriginLoopback},
        {"lo", loopback, loopback, NetworkConnectionFlagRelayed, NetworkOriginRelayed},
        {"EX", device, client, NetworkConnectionFlagNone, NetworkOriginUsb},
        {"EX", device, client, NetworkConnectionFlagRelayed, NetworkOriginUsb},
        {"EX", device, usb_other, NetworkConnectionFlagNone, NetworkOriginWifi}, // not one of its DHCP clients
        {"EX", lan, client, NetworkConnectionFlagNone, NetworkOriginWifi},       // not the USB address
        {"WL", lan, client, NetworkConnectionFlagNone, NetworkOriginWifi},       // a pool address over Wi-Fi
        {"WL", device, client, NetworkConnectionFlagNone, NetworkOriginWifi},
        {"WL", lan, loopback, NetworkConnectionFlagNone, NetworkOriginWifi},
        {"", loopback, loopback, NetworkConnectionFlagNone, NetworkOriginWifi},
        {nullptr, device, client, NetworkConnectionFlagNone, NetworkOriginWifi},
    };
    for(const auto& item : cases) {
        NetworkConnectionInfo connection = {item.iface, item.local, item.peer, item.flags};
        std::string what = std::string(item.iface ? item.iface : "null") + " " + std::to_string(item.peer) + " " +
                           std::to_string(item.flags);
        EXPECT_EQ(network_trust_origin(&connection), item.origin) << what;
        EXPECT_EQ(network_trust_connection_is_trusted(&connection),
            item.origin == NetworkOriginUsb || item.origin == NetworkOriginLoopback)
            << what;
    }
    EXPECT_FALSE(network_trust_is_trusted(NetworkOriginRelayed));
    EXPECT_FALSE(network_trust_is_trusted(NetworkOriginWifi));
}

// The presented key comes with its length, so a match needs the same bytes and the same size. A
// zero byte after abcd must fail, though a comparison that stops at the terminator would pass it;
// so must the 104-character text that begins with the whole key.
TEST(NetworkTrust, KeysMatchOnlyWholeAndNeverEmpty) {
    const std::string long_text = "abcd" + std::string(100, 'x');
    const struct {
        const char* stored;
        std::string presented;
        bool equal;
    } cases[] = {
        {"abcd", "abcd", true},
        {"s3cret1234", "s3cret1234", true},
        {"abcd", "abc", false},
        {"abcd", "abcde", false},
        {"abcd", "abce", false},
        {"abcd", "ABCD", false},
        {"abcd", std::string("abcd\0", 5), false},
        {"", "", false},
        {"", std::string(4, '\0'), false},
        {"abcd", "", false},
        {"abcd", long_text, false},
    };
    for(const auto& item : cases) {
        EXPECT_EQ(network_trust_key_equal(item.stored, item.presented.data(), item.presented.size()), item.equal)
            << item.stored << " / " << item.presented.size();
    }
}

// A port counts as relayed while three things hold: it is registered, its bridge has not vouched,
// and the connection is on lo. Vouching can be taken back, which makes the port relayed again.
TEST(NetworkTrust, ARegisteredRelayPortIsRelayedOnlyOnTheLoopbackAndUntilItsBridgeVouches) {
    const uint16_t port = 0x2211;
    EXPECT_EQ(network_trust_relay_flags("lo", port), NetworkConnectionFlagNone);
    ASSERT_TRUE(network_trust_relay_add(port, false));
    EXPECT_EQ(network_trust_relay_flags("lo", port), NetworkConnectionFlagRelayed);
    EXPECT_EQ(network_trust_relay_flags("lo", port + 1), NetworkConnectionFlagNone);
    // The same port number from another interface is no bridge of ours.
    EXPECT_EQ(network_trust_relay_flags("WL", port), NetworkConnectionFlagNone);
    EXPECT_EQ(network_trust_relay_flags(nullptr, port), NetworkConnectionFlagNone);
    network_trust_relay_set_vouched(port, true);
    EXPECT_EQ(network_trust_relay_flags("lo", port), NetworkConnectionFlagNone);
    network_trust_relay_set_vouched(port, false);
    EXPECT_EQ(network_trust_relay_flags("lo", port), NetworkConnectionFlagRelayed);
    // Without this the port would keep its slot, and the loop below could not add
    // NETWORK_TRUST_RELAY_COUNT ports of its own.
    network_trust_relay_remove(port);
    EXPECT_EQ(network_trust_relay_flags("lo", port), NetworkConnectionFlagNone);
    // A full table refuses, so that a bridge never runs unregistered.
    for(uint16_t i = 0; i < NETWORK_TRUST_RELAY_COUNT; i++) ASSERT_TRUE(network_trust_relay_add(100 + i, false));
    EXPECT_FALSE(network_trust_relay_add(200, false));
    for(uint16_t i = 0; i < NETWORK_TRUST_RELAY_COUNT; i++) network_trust_relay_remove(100 + i);
    // Port 200 was refused while the table was full; accepting it now shows that removal frees the
    // slots.
    EXPECT_TRUE(network_trust_relay_add(200, false));
    network_trust_relay_remove(200);
}

} // namespace
