/* The clients' readers of outside input, and their state, without a network. */
#include <mongoose.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/* ---- SNTP replies ---- */

Bytes sntp_reply(uint8_t first, uint8_t stratum, uint64_t origin, uint64_t transmit) {
    // 48 bytes is an NTP header with no extensions. Bytes not set below stay zero, since the
    // parser is tested only on the first byte, the stratum and two of the timestamps.
    Bytes b(48, 0);
    b[0] = first;
    b[1] = stratum;
    for(int i = 0; i < 8; i++) {
        // Big endian on every host: i = 0 shifts by 56 and stores the top byte, i = 7 shifts by 0
        // and stores the lowest.
        b[24 + i] = static_cast<uint8_t>(origin >> (56 - 8 * i));
        b[40 + i] = static_cast<uint8_t>(transmit >> (56 - 8 * i));
    }
    return b;
}

TEST(SntpParse, ChecksOfAReply) {
    // All eight bytes differ, so an origin compared in the wrong byte order cannot match by
    // chance.
    const uint64_t origin = 0x8123456789ABCDEFULL;
    // 2025-03-01 10:00:00.500 UTC in NTP's era 0: 1740823200 + 2208988800 seconds, half a second.
    const uint64_t t = (uint64_t(1740823200ULL + 2208988800ULL) << 32) | 0x80000000ULL;
    // The first byte holds leap (2 bits), version (3) and mode (3). 0x24 is 00 100 100: leap 0,
    // version 4, mode 4, a server. 0x23 and 0x25 change only the mode, 0x14 only the version, and
    // 0xE4 sets leap to 3. Apart from the short packet, each failing row differs from a good one
    // in a single field, so its error text can come from that check alone.
    struct Case {
        const char* what;
        Bytes reply;
        int64_t result;
        const char* error;
    } cases[] = {
        {"a version 4 server reply", sntp_reply(0x24, 2, origin, t), 1740823200500LL, nullptr},
        {"a version 3 server reply", sntp_reply(0x1C, 2, origin, t), 1740823200500LL, nullptr},
        {"short", Bytes(47, 0x24), -1, "short packet"},
        {"a client's packet", sntp_reply(0x23, 2, origin, t), -1, "not a server reply"},
        {"a broadcast", sntp_reply(0x25, 2, origin, t), -1, "not a server reply"},
        {"version 2", sntp_reply(0x14, 2, origin, t), -1, "unknown version"},
        {"kiss-o'-death", sntp_reply(0x24, 0, origin, t), -1, "kiss-o'-death"},
        {"unsynchronised", sntp_reply(0xE4, 2, origin, t), -1, "server not synchronised"},
        {"zero transmit time", sntp_reply(0x24, 2, origin, 0), -1, "zero transmit time"},
        {"another request's reply", sntp_reply(0x24, 2, origin + 1, t), -1, "not a reply to our request"},
        {"a time of 1969", sntp_reply(0x24, 2, origin, uint64_t(2208988800ULL - 86400) << 32), -1, "time before 1970"},
    };
    for(const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const char* error = nullptr;
        EXPECT_EQ(mg_sntp_parse(k.reply.data(), k.reply.size(), origin, &error), k.result);
        if(k.error) {
            // A missing text ends the whole test here, not just this row.
            ASSERT_NE(error, nullptr);
            EXPECT_STREQ(error, k.error);
        }
    }
}

TEST(SntpParse, SecondsWithTheTopBitClearAreTheNextEra) {
    // 2040-01-01 00:00:00 UTC = 2208988800 seconds since 1970, NTP era 1 (wrapped).
    const uint64_t seconds = 2208988800ULL + 2208988800ULL - 0x100000000ULL;
    // The seconds above wrap to 123010304, whose top bit is clear; read as era 0 that would be a
    // date before 1970. The low half is zero, so the result is a whole number of seconds in
    // milliseconds.
    Bytes reply = sntp_reply(0x24, 1, 0, seconds << 32);
    EXPECT_EQ(mg_sntp_parse(reply.data(), reply.size(), 0, nullptr), 2208988800LL * 1000);
}

/* ---- DNS replies ---- */

struct DnsBuilder {
    Bytes b;
    // Always one question, and an answer count of at most 255. The count is not derived from what
    // is appended later: the caller passes the number of answers it means to add.
    DnsBuilder(uint16_t id, uint16_t flags, uint16_t answers) {
        b = {uint8_t(id >> 8), uint8_t(id), uint8_t(flags >> 8), uint8_t(flags), 0, 1, 0, uint8_t(answers), 0, 0, 0, 0};
    }
    // Writes length-prefixed labels and a closing zero: "host.test" becomes 4 host 4 test 0.
    DnsBuilder& name(const std::string& dotted) {
        size_t start = 0;
        while(start < dotted.size()) {
            size_t dot = dotted.find('.', start);
            // The last label has no dot after it, so the end of the string stands in; start then
            // passes the size and the loop ends.
            if(dot == std::string::npos) dot = dotted.size();
            b.push_back(uint8_t(dot - start));
            b.insert(b.end(), dotted.begin() + long(start), dotted.begin() + long(dot));
            start = dot + 1;
        }
        b.push_back(0);
        return *this;
    }
    DnsBuilder& raw(const Bytes& bytes) {
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    DnsBuilder& question() { return raw({0, 1, 0, 1}); }
    /* An answer whose name points at the question's (offset 12). */
    DnsBuilder& answer(uint16_t type, const Bytes& rdata, uint32_t ttl = 300) {
        // The two top bits of 0xC0 mark a compression pointer. The high byte of the data length is
        // fixed at 0, so rdata may hold at most 255 bytes.
        raw({0xC0, 12, uint8_t(type >> 8), uint8_t(type), 0, 1, uint8_t(ttl >> 24), uint8_t(ttl >> 16), uint8_t(ttl >> 8),
             uint8_t(ttl), 0, uint8_t(rdata.size())});
        return raw(rdata);
    }
};

TEST(DnsParse, AnswersErrorsAndMalformedMessages) {
    struct Case {
        const char* what;
        // In the CNAME row the pointer to offset 16 skips the 12-byte header and the 4 bytes of
        // "www", so it lands on "test" and the alias reads web.test.
        Bytes message;
        // Whether the message is well formed, which is separate from finding an address: flags
        // 0x8183 carry "no such name" and still parse.
        bool ok;
        bool resolved;
        uint32_t ip; // network order bytes as read
    } cases[] = {
        {"one A record", DnsBuilder(7, 0x8180, 1).name("host.test").question().answer(1, {10, 0, 2, 2}).b, true, true,
         0x0202000A},
        {"a CNAME before the A record",
         DnsBuilder(7, 0x8180, 2).name("www.test").question().answer(5, {3, 'w', 'e', 'b', 0xC0, 16}).answer(1, {1, 2, 3, 4}).b,
         true, true, 0x04030201},
        {"no such name", DnsBuilder(7, 0x8183, 0).name("nothing.test").question().b, true, false, 0},
        {"no A record", DnsBuilder(7, 0x8180, 1).name("host.test").question().answer(28, Bytes(16, 1)).b, true, false, 0},
        {"a query, not a response", DnsBuilder(7, 0x0100, 0).name("host.test").question().b, false, false, 0},
        {"an answer running past the end", DnsBuilder(7, 0x8180, 1).name("host.test").question().raw({0xC0, 12, 0, 1, 0, 1}).b,
         false, false, 0},
        {"a name pointing at itself", DnsBuilder(7, 0x8180, 0).raw({0xC0, 12}).question().b, false, false, 0},
        {"a header only", Bytes(11, 0x81), false, false, 0},
    };
    for(const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Left uninitialised on purpose of the check below: resolved is read after failed parses
        // too, so mg_dns_parse has to set it on those paths as well.
        struct mg_dns_message dm;
        EXPECT_EQ(mg_dns_parse(k.message.data(), k.message.size(), &dm), k.ok);
        EXPECT_EQ(dm.resolved, k.resolved);
        if(k.resolved) {
            EXPECT_EQ(dm.addr.ip.ip4, k.ip);
            EXPECT_EQ(dm.txnid, 7);
            EXPECT_EQ(dm.ttl, 300u);
        }
    }
    struct mg_dns_message dm;
    Bytes cname = DnsBuilder(9, 0x8180, 0).name("Host.Test").question().b;
    ASSERT_TRUE(mg_dns_parse(cname.data(), cname.size(), &dm));
    EXPECT_STREQ(dm.name, "Host.Test");
}

TEST(Aton, OnlyDottedQuads) {
    struct mg_addr a = {};
    EXPECT_TRUE(mg_aton(mg_str("10.0.2.3"), &a));
    EXPECT_EQ(a.ip.ip[0], 10);
    EXPECT_EQ(a.ip.ip[3], 3);
    // Too few numbers, one over 255, too many, a name, trailing text, nothing at all, and an empty
    // part.
    for(const char* bad : {"10.0.2", "10.0.2.256", "10.0.2.3.4", "host.test", "1.2.3.4x", "", "1..2.3"}) {
        EXPECT_FALSE(mg_aton(mg_str(bad), &a)) << bad;
    }
}

/* ---- Connections without sockets ---- */

TEST(Clients, ConnectWithoutSocketsOrWithABadUrlIsAnErrorEvent) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    mgr.net = nullptr; // no sockets in this test
    std::vector<std::string> errors;
    auto handler = [](struct mg_connection* c, int ev, void* ev_data) {
        if(ev == MG_EV_ERROR) static_cast<std::vector<std::string>*>(c->fn_data)->push_back(static_cast<char*>(ev_data));
    };
    // A failed connect still returns a connection; the reason arrives as MG_EV_ERROR with its
    // text. The three calls fail for different reasons: no sockets, no port in the URL, and a host
    // name that is not accepted.
    EXPECT_NE(mg_connect(&mgr, "tcp://10.0.0.1:80", handler, &errors), nullptr);
    EXPECT_NE(mg_connect(&mgr, "tcp://10.0.0.1", handler, &errors), nullptr);
    EXPECT_NE(mg_connect(&mgr, "http://bad_name!:80", handler, &errors), nullptr);
    // Results are compared only after a poll, so the test does not depend on whether an error is
    // raised in the connect or in the poll.
    mg_mgr_poll(&mgr, 0);
    EXPECT_EQ(errors, (std::vector<std::string>{"no sockets", "bad URL: tcp://10.0.0.1", "bad host name: bad_name!"}));
    EXPECT_EQ(mgr.conns, nullptr); // each closed after its error
    mg_mgr_free(&mgr);
}

} // namespace
