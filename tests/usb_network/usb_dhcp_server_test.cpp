/* The USB network's DHCP server with crafted packets. */
#include <usb_dhcp_server.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The value holds the four bytes in network order whatever the host's byte order, which is how
// addresses lie in the packets and in the server's entries.
uint32_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
}

std::string text(uint32_t value) {
    uint8_t b[4];
    memcpy(b, &value, 4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// Wrapping the array lets a MAC be passed by reference, and lets Mac{} stand for the all-zero
// address.
struct Mac {
    uint8_t bytes[6];
};
// The addresses differ only in the last byte, so telling clients apart takes a comparison of all
// six. There are four because the pool has three entries and one client has to be left over.
constexpr Mac mac_a = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x0A}};
constexpr Mac mac_b = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x0B}};
constexpr Mac mac_c = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x0C}};
constexpr Mac mac_d = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x0D}};

/* A client's message as udhcpc or a desktop system sends it. */
Bytes request(uint8_t type, const Mac& mac, std::vector<Bytes> options = {}, uint32_t ciaddr = 0) {
    Bytes p(300, 0);
    p[0] = 1;
    p[1] = 1;
    p[2] = 6;
    // The id, seconds and flags are non-zero on purpose: the offer test expects the id to come
    // back and the seconds and flags to be cleared.
    p[4] = 0xDE, p[5] = 0xAD, p[6] = 0xBE, p[7] = 0xEF; // transaction id
    p[8] = 0x00, p[9] = 0x05;                         // seconds
    p[10] = 0x80;                                     // broadcast flag
    memcpy(&p[12], &ciaddr, 4);
    memcpy(&p[28], mac.bytes, 6);
    p[236] = 0x63, p[237] = 0x82, p[238] = 0x53, p[239] = 0x63;
    size_t at = 240;
    // The message type goes first, so byte 240 is its code, 241 its length and 242 its value. The
    // malformed packets below are cut and patched at these offsets.
    Bytes all = {53, 1, type};
    for(const Bytes& option : options) all.insert(all.end(), option.begin(), option.end());
    all.push_back(255);
    // There are 60 bytes for options after the cookie and nothing checks the room. The largest
    // list used here takes 16: the type (3), two addresses (6 each) and the end mark.
    memcpy(&p[at], all.data(), all.size());
    return p;
}

Bytes requested(uint32_t value) {
    Bytes option = {50, 4, 0, 0, 0, 0};
    memcpy(&option[2], &value, 4);
    return option;
}

Bytes server_id(uint32_t value) {
    Bytes option = {54, 4, 0, 0, 0, 0};
    memcpy(&option[2], &value, 4);
    return option;
}

// A size of 0 means that the server gave no answer. The bytes are then uninitialised, so look at
// size or type() before reading an address.
struct Reply {
    size_t size = 0;
    uint8_t bytes[DHCP_SERVER_PACKET_SIZE];

    uint32_t yiaddr() const {
        uint32_t value;
        memcpy(&value, bytes + 16, 4);
        return value;
    }
    Bytes options() const {
        Bytes out;
        // Walked option by option: values may hold 255.
        for(size_t i = 240; i < size;) {
            out.push_back(bytes[i]);
            // Stops after copying the end mark, or when no length byte is left to read.
            if(bytes[i] == 255 || i + 1 >= size) break;
            size_t length = bytes[i + 1];
            // Copies the length byte and the value, clamped to the reply's size. For the mask 1,
            // 4, 255, 255, 255, 0 the step is 6 bytes, so the 255s inside it are not taken for the
            // end.
            out.insert(out.end(), bytes + i + 1, bytes + std::min(size, i + 2 + length));
            i += 2 + length;
        }
        return out;
    }
    // Relies on the server writing option 53 first, as the exact-form test checks. The 0 for no
    // answer matches none of the message types used here.
    uint8_t type() const {
        return size ? bytes[242] : 0;
    }
};

class DhcpServer : public ::testing::Test {
protected:
    void SetUp() override {
        dhcp_server_config_init(&config, addr(10, 0, 4, 20), addr(255, 255, 255, 0));
    }

    Reply send(const Bytes& packet) {
        Reply reply;
        reply.size = dhcp_server_handle(&config, packet.data(), packet.size(), reply.bytes);
        return reply;
    }

    /* DISCOVER then REQUEST of the offered address: the address bound. */
    uint32_t lease(const Mac& mac) {
        Reply offer = send(request(DhcpMessageDiscover, mac));
        if(offer.type() != DhcpMessageOffer) return 0;
        // The server id names this server. With a different one the request would get no answer,
        // and lease() would return 0.
        Reply ack = send(request(DhcpMessageRequest, mac, {requested(offer.yiaddr()), server_id(addr(10, 0, 4, 20))}));
        return ack.type() == DhcpMessageAck ? ack.yiaddr() : 0;
    }

    dhcp_config config;
};

TEST_F(DhcpServer, OfferHasTheExactForm) {
    Bytes discover = request(DhcpMessageDiscover, mac_a);
    Reply offer = send(discover);
    // The reply has a fixed size: the options end long before byte 516 and the rest is zero.
    ASSERT_EQ(offer.size, 516u);
    EXPECT_EQ(offer.bytes[0], 2);                                       // reply
    EXPECT_EQ(Bytes(offer.bytes + 1, offer.bytes + 8), Bytes(discover.begin() + 1, discover.begin() + 8)); // htype, hlen, hops, xid
    EXPECT_EQ(Bytes(offer.bytes + 8, offer.bytes + 12), Bytes(4, 0));  // seconds and flags 0
    EXPECT_EQ(text(offer.yiaddr()), "10.0.4.21");
    EXPECT_EQ(0, memcmp(offer.bytes + 28, mac_a.bytes, 6));
    EXPECT_EQ(Bytes(offer.bytes + 236, offer.bytes + 240), (Bytes{0x63, 0x82, 0x53, 0x63}));
    Bytes options = {
        53, 1, 2,                      // OFFER
        54, 4, 10, 0, 4, 20,           // server id
        51, 4, 0x00, 0x01, 0x51, 0x80, // lease 86400 s
        1, 4, 255, 255, 255, 0,        // mask; no router, no DNS
        15, 3, 'u', 's', 'b',          // domain
        255};
    EXPECT_EQ(offer.options(), options);
    // Nothing after the end option.
    for(size_t i = 240 + options.size(); i < offer.size; i++) ASSERT_EQ(offer.bytes[i], 0) << i;
}

TEST_F(DhcpServer, RequestIsAcknowledgedAndBindsTheEntry) {
    // No DISCOVER comes first: a client may ask directly for an address it remembers, and a free
    // entry is bound to it.
    Reply ack = send(request(DhcpMessageRequest, mac_a, {requested(addr(10, 0, 4, 21))}));
    ASSERT_EQ(ack.size, 516u);
    EXPECT_EQ(ack.type(), DhcpMessageAck);
    EXPECT_EQ(text(ack.yiaddr()), "10.0.4.21");
    EXPECT_EQ(ack.options()[2], 5);
    EXPECT_EQ(0, memcmp(config.entries[0].mac, mac_a.bytes, 6));
    // The same client asking again is offered its own entry.
    EXPECT_EQ(text(send(request(DhcpMessageDiscover, mac_a)).yiaddr()), "10.0.4.21");
    // Another client gets the next one.
    EXPECT_EQ(text(send(request(DhcpMessageDiscover, mac_b)).yiaddr()), "10.0.4.22");
}

TEST_F(DhcpServer, FourthClientGetsNoOffer) {
    EXPECT_EQ(text(lease(mac_a)), "10.0.4.21");
    EXPECT_EQ(text(lease(mac_b)), "10.0.4.22");
    EXPECT_EQ(text(lease(mac_c)), "10.0.4.23");
    // All three entries are bound by now, and the server stays silent instead of taking one back.
    EXPECT_EQ(send(request(DhcpMessageDiscover, mac_d)).size, 0u);
    EXPECT_TRUE(dhcp_server_is_entry_addr(&config, addr(10, 0, 4, 23)));
    EXPECT_FALSE(dhcp_server_is_entry_addr(&config, addr(10, 0, 4, 24)));
    EXPECT_FALSE(dhcp_server_is_entry_addr(&config, addr(10, 0, 4, 20)));
    // Zero is what an unused entry holds as its address, so it must not count as one of the pool.
    EXPECT_FALSE(dhcp_server_is_entry_addr(&config, 0));
}

TEST_F(DhcpServer, RenewalWithoutRequestedAddressIsAcknowledged) {
    uint32_t bound = lease(mac_a);
    ASSERT_EQ(text(bound), "10.0.4.21");
    // RENEWING: ciaddr filled, no option 50, no server id.
    Reply ack = send(request(DhcpMessageRequest, mac_a, {}, bound));
    EXPECT_EQ(ack.type(), DhcpMessageAck);
    EXPECT_EQ(ack.yiaddr(), bound);
    EXPECT_EQ(0, memcmp(config.entries[0].mac, mac_a.bytes, 6));
}

TEST_F(DhcpServer, RequestsThatCannotBeGrantedAreRefused) {
    ASSERT_NE(lease(mac_a), 0u);
    struct Case {
        const char* what;
        Bytes packet;
    } cases[] = {
        {"address held by another client", request(DhcpMessageRequest, mac_b, {requested(addr(10, 0, 4, 21))})},
        {"address outside the pool", request(DhcpMessageRequest, mac_b, {requested(addr(10, 0, 4, 99))})},
        {"address of another network", request(DhcpMessageRequest, mac_b, {requested(addr(192, 168, 1, 5))})},
        {"the device's own address", request(DhcpMessageRequest, mac_b, {requested(addr(10, 0, 4, 20))})},
        {"renewal of an address never given", request(DhcpMessageRequest, mac_b, {}, addr(10, 0, 4, 50))},
        {"no address at all", request(DhcpMessageRequest, mac_b)},
    };
    for(const Case& c : cases) {
        Reply nak = send(c.packet);
        ASSERT_EQ(nak.size, 516u) << c.what;
        EXPECT_EQ(nak.yiaddr(), 0u) << c.what;
        // A refusal carries only the type and the server id, with no lease time, mask or domain,
        // since no address is given.
        EXPECT_EQ(nak.options(), (Bytes{53, 1, 6, 54, 4, 10, 0, 4, 20, 255})) << c.what;
    }
    EXPECT_EQ(0, memcmp(config.entries[0].mac, mac_a.bytes, 6)); // the holder keeps it
}

TEST_F(DhcpServer, RequestForAnotherServerIsNotAnswered) {
    Reply reply = send(request(DhcpMessageRequest, mac_a, {requested(addr(10, 0, 4, 21)), server_id(addr(10, 0, 4, 1))}));
    EXPECT_EQ(reply.size, 0u);
    // The second client is offered the first entry, which shows that the ignored request bound
    // nothing.
    EXPECT_EQ(send(request(DhcpMessageDiscover, mac_b)).yiaddr(), addr(10, 0, 4, 21));
}

TEST_F(DhcpServer, ClientMovingToAnotherEntryFreesItsOld) {
    ASSERT_EQ(text(lease(mac_a)), "10.0.4.21");
    Reply ack = send(request(DhcpMessageRequest, mac_a, {requested(addr(10, 0, 4, 23))}));
    EXPECT_EQ(ack.type(), DhcpMessageAck);
    // A client holds one entry at a time: taking .23 released .21, which is again the first free
    // one.
    EXPECT_EQ(text(send(request(DhcpMessageDiscover, mac_b)).yiaddr()), "10.0.4.21");
}

TEST_F(DhcpServer, MalformedAndOtherMessagesGetNoAnswer) {
    // Most bad packets are this valid DISCOVER with one thing changed, so the silence can only
    // come from that change.
    Bytes discover = request(DhcpMessageDiscover, mac_a);
    Bytes no_type = discover;
    // An end mark in place of the type's code closes the options before any message type is found.
    no_type[240] = 255;
    Bytes reply_op = discover;
    reply_op[0] = 2;
    Bytes bad_cookie = discover;
    bad_cookie[239] = 0;
    // The 242 bytes end at index 241, so the code 53 and the length 1 are there but the value is
    // not.
    Bytes truncated_option = Bytes(discover.begin(), discover.begin() + 242); // 53 with its length cut off
    Bytes zero_mac = request(DhcpMessageDiscover, Mac{});
    const Bytes cases[] = {
        Bytes(), Bytes(discover.begin(), discover.begin() + 239), no_type, reply_op, bad_cookie, truncated_option, zero_mac,
        request(DhcpMessageRelease, mac_a), request(DhcpMessageInform, mac_a), request(DhcpMessageDecline, mac_a),
        request(DhcpMessageOffer, mac_a)};
    for(const Bytes& packet : cases) EXPECT_EQ(send(packet).size, 0u) << packet.size();
}

TEST_F(DhcpServer, OnlyTheFirst516BytesCount) {
    // Option 53 placed after byte 516 is not seen.
    Bytes packet(600, 0);
    Bytes discover = request(DhcpMessageDiscover, mac_a);
    // Takes the header and the cookie but no options, so the packet has no message type until one
    // is written below.
    memcpy(packet.data(), discover.data(), 240);
    // Zero is the one-byte pad option, so the server steps through these one at a time.
    for(size_t i = 240; i < 520; i++) packet[i] = 0; // padding
    packet[520] = 53, packet[521] = 1, packet[522] = 1, packet[523] = 255;
    EXPECT_EQ(send(packet).size, 0u);
    // The same option at byte 300 lies inside the limit and is found. No end mark follows it
    // within the 516 bytes, and the packet is still answered.
    packet[300] = 53, packet[301] = 1, packet[302] = 1;
    EXPECT_EQ(send(packet).type(), DhcpMessageOffer);
}

TEST(DhcpServerEntries, FollowTheDeviceAddress) {
    struct Case {
        uint32_t device;
        uint32_t mask;
        std::vector<std::string> entries;
    } cases[] = {
        {addr(10, 0, 4, 20), addr(255, 255, 255, 0), {"10.0.4.21", "10.0.4.22", "10.0.4.23"}},
        {addr(10, 0, 4, 22), addr(255, 255, 255, 0), {"10.0.4.23", "10.0.4.24", "10.0.4.25"}},
        // Never the broadcast address nor the network's own.
        {addr(10, 0, 4, 253), addr(255, 255, 255, 0), {"10.0.4.254", "10.0.4.1", "10.0.4.2"}},
        {addr(10, 0, 4, 255), addr(255, 255, 0, 0), {"10.0.4.1", "10.0.4.2", "10.0.4.3"}},
        {addr(10, 0, 4, 254), addr(255, 255, 0, 0), {"10.0.4.255", "10.0.4.1", "10.0.4.2"}},
        // A small network holds fewer: the rest stay unused.
        {addr(10, 0, 4, 9), addr(255, 255, 255, 252), {"10.0.4.10", "0.0.0.0", "0.0.0.0"}},
    };
    for(const Case& c : cases) {
        dhcp_entry entries[DHCP_SERVER_ENTRY_COUNT];
        dhcp_server_fill_entries(entries, c.device, c.mask);
        std::vector<std::string> got;
        for(const dhcp_entry& e : entries) got.push_back(text(e.addr));
        EXPECT_EQ(got, c.entries) << text(c.device);
        // An unused entry has both address and lease time 0.
        for(const dhcp_entry& e : entries) EXPECT_EQ(e.lease_time, e.addr ? 86400u : 0u);
    }
}

TEST(DhcpServerEntries, UnusedEntryIsNeverOffered) {
    dhcp_config config;
    dhcp_server_config_init(&config, addr(10, 0, 4, 9), addr(255, 255, 255, 252));
    Reply first;
    first.size = dhcp_server_handle(&config, request(DhcpMessageDiscover, mac_a).data(), 300, first.bytes);
    Bytes ack_request = request(DhcpMessageRequest, mac_a, {requested(addr(10, 0, 4, 10))});
    ASSERT_EQ(dhcp_server_handle(&config, ack_request.data(), ack_request.size(), first.bytes), 516u);
    Bytes discover = request(DhcpMessageDiscover, mac_b);
    // The only usable entry is taken. An offer here would have to come from one of the two entries
    // whose address is 0.
    EXPECT_EQ(dhcp_server_handle(&config, discover.data(), discover.size(), first.bytes), 0u);
    // The requested 0 equals the address of the unused entries, and must still be refused rather
    // than matched with one of them.
    Bytes zero = request(DhcpMessageRequest, mac_b, {requested(0)});
    dhcp_server_handle(&config, zero.data(), zero.size(), first.bytes);
    EXPECT_EQ(first.bytes[242], DhcpMessageNak);
}

} // namespace
