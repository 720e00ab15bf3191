/* The MQTT codec (every packet type, every property type) and the client's
 * protocol handler over in-memory connections: acknowledgement flows both
 * ways, packets split across reads and joined in one, the size limit. */
#include <gtest/gtest.h>
#include <mongoose.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes int so that hex values above 0x7F and character literals such as 'a' can stand in one
// list; each is cut down to a byte here.
Bytes bytes(std::initializer_list<int> list) {
    Bytes b;
    for(int v : list) b.push_back(static_cast<uint8_t>(v));
    return b;
}

// The first argument is taken by value and returned, so calls can be nested and a caller's named
// vector stays unchanged.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Copies by length, so zero bytes inside a value survive, which the correlation data below needs.
// A null buf is replaced by an empty literal because std::string must not be built from a null
// pointer.
std::string str(struct mg_str s) {
    return std::string(s.buf ? s.buf : "", s.len);
}

TEST(MqttParse, EveryPacketType) {
    struct Case {
        const char* what;
        Bytes packet;
        // Protocol level passed to the parser: 4 is MQTT 3.1.1, 5 is MQTT 5. It decides whether a
        // property length byte is expected, so a PUBLISH that ends in a 0 before its payload is a
        // version 5 one.
        uint8_t version;
        // Fields after this one are compared only when the result is MQTT_OK; rows for malformed
        // or incomplete packets fill them with zeros.
        int result;
        // The qos value comes from bits 1 and 2 of the first byte whatever the command: PUBREL is
        // 0x62, so its row expects 1. For SUBACK and UNSUBACK, ack is the reason code, the same
        // byte that data holds.
        uint8_t cmd, qos, ack;
        // Big-endian on the wire: the bytes 1, 2 in the 3.1.1 QoS 2 row give 0x102. Packets that
        // carry no id expect 0.
        uint16_t id;
        const char* topic;
        const char* data;
    } cases[] = {
        {"CONNACK 3.1.1", bytes({0x20, 2, 0, 5}), 4, MQTT_OK, MQTT_CMD_CONNACK, 0, 5, 0, "", ""},
        {"CONNACK 5 property cut", bytes({0x20, 6, 1, 0, 3, 0x24, 1, 0x25}), 5, MQTT_MALFORMED, 0, 0, 0, 0, "", ""},
        {"CONNACK 5", bytes({0x20, 8, 1, 0x87, 5, 0x24, 1, 0x21, 0, 10}), 5, MQTT_OK, MQTT_CMD_CONNACK, 0, 0x87, 0, "", ""},
        {"PUBLISH QoS 0", cat(bytes({0x30, 7, 0, 2, 'a', '/', 0}), text("hi")), 5, MQTT_OK, MQTT_CMD_PUBLISH, 0, 0, 0, "a/", "hi"},
        {"PUBLISH QoS 1", cat(bytes({0x32, 8, 0, 1, 't', 0, 9, 0}), text("xy")), 5, MQTT_OK, MQTT_CMD_PUBLISH, 1, 0, 9, "t", "xy"},
        {"PUBLISH QoS 2 3.1.1", cat(bytes({0x34, 5, 0, 1, 't', 1, 2}), Bytes()), 4, MQTT_OK, MQTT_CMD_PUBLISH, 2, 0, 0x102, "t", ""},
        {"PUBLISH QoS 3", bytes({0x36, 5, 0, 1, 't', 0, 1}), 5, MQTT_MALFORMED, 0, 0, 0, 0, "", ""},
        {"PUBLISH QoS 1 id 0", bytes({0x32, 6, 0, 1, 't', 0, 0, 0}), 5, MQTT_MALFORMED, 0, 0, 0, 0, "", ""},
        {"PUBLISH topic past the end", bytes({0x30, 3, 0, 9, 't'}), 5, MQTT_MALFORMED, 0, 0, 0, 0, "", ""},
        {"PUBLISH properties past the end", bytes({0x30, 5, 0, 1, 't', 9, 1}), 5, MQTT_MALFORMED, 0, 0, 0, 0, "", ""},
        {"PUBACK short form", bytes({0x40, 2, 0, 7}), 5, MQTT_OK, MQTT_CMD_PUBACK, 0, 0, 7, "", ""},
        {"PUBACK with a reason", bytes({0x40, 3, 0, 7, 0x10}), 5, MQTT_OK, MQTT_CMD_PUBACK, 0, 0x10, 7, "", ""},
        {"PUBREC with properties", bytes({0x50, 7, 0, 8, 0, 3, 0x1F, 0, 0}), 5, MQTT_OK, MQTT_CMD_PUBREC, 0, 0, 8, "", ""},
        {"PUBREL", bytes({0x62, 2, 0, 8}), 5, MQTT_OK, MQTT_CMD_PUBREL, 1, 0, 8, "", ""},
        {"PUBCOMP", bytes({0x70, 2, 0, 8}), 5, MQTT_OK, MQTT_CMD_PUBCOMP, 0, 0, 8, "", ""},
        {"PUBACK without an id", bytes({0x40, 1, 0}), 5, MQTT_MALFORMED, 0, 0, 0, 0, "", ""},
        {"SUBACK granted QoS 2", bytes({0x90, 4, 0, 1, 0, 2}), 5, MQTT_OK, MQTT_CMD_SUBACK, 0, 2, 1, "", "\x02"},
        {"SUBACK refused", bytes({0x90, 4, 0, 1, 0, 0x87}), 5, MQTT_OK, MQTT_CMD_SUBACK, 0, 0x87, 1, "", "\x87"},
        {"SUBACK without reason codes", bytes({0x90, 3, 0, 1, 0}), 5, MQTT_MALFORMED, 0, 0, 0, 0, "", ""},
        {"SUBACK 3.1.1", bytes({0x90, 3, 0, 1, 1}), 4, MQTT_OK, MQTT_CMD_SUBACK, 0, 1, 1, "", "\x01"},
        {"UNSUBACK", bytes({0xB0, 4, 0, 3, 0, 0x11}), 5, MQTT_OK, MQTT_CMD_UNSUBACK, 0, 0x11, 3, "", "\x11"},
        {"PINGREQ", bytes({0xC0, 0}), 5, MQTT_OK, MQTT_CMD_PINGREQ, 0, 0, 0, "", ""},
        {"PINGRESP", bytes({0xD0, 0}), 5, MQTT_OK, MQTT_CMD_PINGRESP, 0, 0, 0, "", ""},
        {"PINGRESP with a stray byte", bytes({0xD0, 1, 0}), 5, MQTT_MALFORMED, 0, 0, 0, 0, "", ""},
        {"DISCONNECT with a reason", bytes({0xE0, 2, 0x8E, 0}), 5, MQTT_OK, MQTT_CMD_DISCONNECT, 0, 0x8E, 0, "", ""},
        {"AUTH", bytes({0xF0, 2, 0x18, 0}), 5, MQTT_OK, MQTT_CMD_AUTH, 0, 0x18, 0, "", ""},
        {"command 0", bytes({0x00, 0}), 5, MQTT_MALFORMED, 0, 0, 0, 0, "", ""},
        {"length of five bytes", bytes({0x30, 0xff, 0xff, 0xff, 0xff, 0x01}), 5, MQTT_MALFORMED, 0, 0, 0, 0, "", ""},
        {"length of four bytes, body to come", bytes({0x30, 0x80, 0x80, 0x80, 0x01}), 5, MQTT_INCOMPLETE, 0, 0, 0, 0, "", ""},
        {"header cut", bytes({0x30, 0x80}), 5, MQTT_INCOMPLETE, 0, 0, 0, 0, "", ""},
        {"body cut", bytes({0x30, 7, 0, 2}), 5, MQTT_INCOMPLETE, 0, 0, 0, 0, "", ""},
        {"one byte", bytes({0x30}), 5, MQTT_INCOMPLETE, 0, 0, 0, 0, "", ""},
    };
    for(const auto& k : cases) {
        SCOPED_TRACE(k.what);
        struct mg_mqtt_message m;
        ASSERT_EQ(mg_mqtt_parse(k.packet.data(), k.packet.size(), k.version, &m), k.result);
        if(k.result != MQTT_OK) continue;
        EXPECT_EQ(m.cmd, k.cmd);
        EXPECT_EQ(m.qos, k.qos);
        EXPECT_EQ(m.ack, k.ack);
        EXPECT_EQ(m.id, k.id);
        EXPECT_EQ(str(m.topic), k.topic);
        EXPECT_EQ(str(m.data), k.data);
        // The parsed length must cover the fixed header as well as the body, since that is how far
        // a reader has to advance to the next packet. For the QoS 1 PUBLISH it is 2 + 8 = 10.
        EXPECT_EQ(m.dgram.len, k.packet.size());
    }
}

TEST(MqttParse, LengthsOfOneToFourBytes) {
    // The remaining length is the payload plus 3. So 16380 gives 16383, the largest value that
    // fits two length bytes, and 16381 gives 16384, the first that needs three.
    for(size_t payload : {0u, 120u, 121u, 16380u, 16381u}) {
        SCOPED_TRACE(payload);
        struct mg_mgr mgr;
        mg_mgr_init(&mgr);
        mgr.net = nullptr;
        struct mg_connection* c = mg_mock_accept(&mgr, nullptr, nullptr, false, "lo", 0);
        std::string data(payload, 'x');
        struct mg_mqtt_opts o = {};
        o.topic = mg_str("t");
        o.message = mg_str_n(data.data(), data.size());
        // 4 << 20 is 4194304 bytes, far above the largest payload here, so the send cap plays no
        // part in this test.
        c->max_send_size = 4 << 20;
        mg_mqtt_pub(c, &o); // 3.1.1: topic (3 bytes) and the payload
        struct mg_mqtt_message m;
        // The version must match the one the packet was written in. Read as version 5, the first
        // payload byte, 'x', would be taken for a property length.
        ASSERT_EQ(mg_mqtt_parse(c->send.buf, c->send.len, 4, &m), MQTT_OK);
        EXPECT_EQ(m.data.len, payload);
        EXPECT_EQ(m.dgram.len, c->send.len);
        mg_mgr_free(&mgr);
    }
}

TEST(MqttProps, EveryTypeReadAndWrittenAndUnknownIdsRefused) {
    // Rows are id, integer value, key, string value. Together they use each wire form: byte,
    // four-byte, two-byte and variable-length integers, string, binary data and string pair.
    // 268435455 is 2^28 - 1, the largest variable-length integer. 513 is 0x0201, so swapped bytes
    // would read back as 258 and fail.
    std::vector<struct mg_mqtt_prop> props = {
        {MQTT_PROP_PAYLOAD_FORMAT_INDICATOR, 1, {}, {}},
        {MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, 0x01020304, {}, {}},
        {MQTT_PROP_CONTENT_TYPE, 0, {}, mg_str("text/plain")},
        {MQTT_PROP_RESPONSE_TOPIC, 0, {}, mg_str("reply/here")},
        {MQTT_PROP_CORRELATION_DATA, 0, {}, mg_str_n("\x00\x01\xff", 3)},
        {MQTT_PROP_SUBSCRIPTION_IDENTIFIER, 268435455, {}, {}},
        {MQTT_PROP_TOPIC_ALIAS, 513, {}, {}},
        {MQTT_PROP_USER_PROPERTY, 0, mg_str("k"), mg_str("v")},
    };
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    mgr.net = nullptr;
    struct mg_connection* c = mg_mock_accept(&mgr, nullptr, nullptr, false, "lo", 0);
    // Set by hand because no login takes place here; a 3.1.1 PUBLISH has no place for properties.
    c->is_mqtt5 = 1;
    struct mg_mqtt_opts o = {};
    o.topic = mg_str("t");
    o.message = mg_str("payload");
    o.qos = 1;
    o.props = props.data();
    o.num_props = props.size();
    // QoS 1 makes the packet carry an id. Zero is not a legal MQTT packet id, so it must differ
    // from 0 and match what the parser reads back.
    uint16_t id = mg_mqtt_pub(c, &o);
    EXPECT_NE(id, 0);
    struct mg_mqtt_message m;
    ASSERT_EQ(mg_mqtt_parse(c->send.buf, c->send.len, 5, &m), MQTT_OK);
    EXPECT_EQ(m.id, id);
    EXPECT_EQ(str(m.data), "payload");
    struct mg_mqtt_prop p;
    size_t ofs = 0, i = 0;
    // Each call returns the offset to pass to the next one, and 0 once the properties are used up.
    // The walk therefore starts at 0 and must stop on 0, or it would begin again.
    while((ofs = mg_mqtt_next_prop(&m, &p, ofs)) > 0) {
        // Checked before props[i] is read, so a surplus property ends the test instead of indexing
        // past the vector. The count after the loop catches missing ones.
        ASSERT_LT(i, props.size());
        EXPECT_EQ(p.id, props[i].id);
        EXPECT_EQ(p.iv, props[i].iv);
        EXPECT_EQ(str(p.key), str(props[i].key));
        EXPECT_EQ(str(p.val), str(props[i].val));
        i++;
    }
    EXPECT_EQ(i, props.size());
    // An id that MQTT 5 does not define makes the packet malformed: its length is unknown.
    Bytes unknown = bytes({0x30, 6, 0, 1, 't', 2, 0x7f, 0});
    // The lengths agree (6 bytes of body, 2 of them properties), so only the id 0x7f can cause the
    // refusal.
    EXPECT_EQ(mg_mqtt_parse(unknown.data(), unknown.size(), 5, &m), MQTT_MALFORMED);
    // A string property whose length runs past the block.
    Bytes cut = bytes({0x30, 7, 0, 1, 't', 3, 0x08, 0, 5});
    // The block is 3 bytes: id 0x08 and a string length of 5, which leaves none of the five bytes
    // inside it. The packet itself is complete, so the result is malformed and not incomplete.
    EXPECT_EQ(mg_mqtt_parse(cut.data(), cut.size(), 5, &m), MQTT_MALFORMED);
    mg_mgr_free(&mgr);
}

/* ---- Packets the client writes ---- */

struct Wire {
    // Owns the connection: the destructor frees the manager and c with it, so c must not be used
    // after its Wire is gone.
    struct mg_mgr mgr;
    struct mg_connection* c;
    std::vector<int> events;
    // Filled together, one entry each per delivered message, so equal indexes belong to the same
    // message.
    std::vector<std::string> topics, payloads;
    // Commands in order of arrival. A PUBLISH is recorded here too, apart from its delivery in
    // topics and payloads.
    std::vector<uint8_t> cmds;
    // Stays -1 until MG_EV_MQTT_OPEN arrives, so a 0 proves that a CONNACK with code 0 was
    // handled.
    int open_code = -1;
    std::string error;

    // Static because the library calls it as a plain function; the Wire is found through fn_data.
    // Topic and payload are copied into strings, so the records do not depend on the message after
    // the event returns.
    static void fn(struct mg_connection* c, int ev, void* ev_data) {
        auto* w = static_cast<Wire*>(c->fn_data);
        if(ev == MG_EV_MQTT_OPEN) w->open_code = *static_cast<int*>(ev_data);
        if(ev == MG_EV_MQTT_MSG) {
            auto* mm = static_cast<struct mg_mqtt_message*>(ev_data);
            w->topics.push_back(str(mm->topic));
            w->payloads.push_back(str(mm->data));
        }
        if(ev == MG_EV_MQTT_CMD) w->cmds.push_back(static_cast<struct mg_mqtt_message*>(ev_data)->cmd);
        if(ev == MG_EV_ERROR) w->error = static_cast<char*>(ev_data);
    }
    explicit Wire(bool v5 = true) {
        mg_mgr_init(&mgr);
        mgr.net = nullptr;
        // Passes this as fn_data, so a Wire must stay at its address while the connection lives; a
        // copy would still report to the first object.
        c = mg_mock_accept(&mgr, fn, this, false, "lo", 0);
        // The protocol handler turns received bytes into the MQTT events that fn records, and
        // writes the acknowledgements that take() returns.
        c->pfn = mg_mqtt_cb_for_tests();
        c->is_mqtt5 = v5 ? 1 : 0;
    }
    ~Wire() { mg_mgr_free(&mgr); }
    // Only declared here: its body needs the declaration of mg_mqtt_cb, which stands at global
    // scope below.
    static mg_event_handler_t mg_mqtt_cb_for_tests();
    // Returns what has been queued and empties the buffer, so each call shows just the packets
    // written since the last one. Tests also call it to discard output they do not check.
    Bytes take() {
        Bytes out(c->send.buf, c->send.buf + c->send.len);
        c->send.len = 0;
        return out;
    }
    // One call stands for one read from the network; it may hold part of a packet or several
    // packets.
    void recv(const Bytes& b) { mg_mock_recv(c, b.data(), b.size()); }
};

} // namespace

extern "C" void mg_mqtt_cb(struct mg_connection* c, int ev, void* ev_data);

mg_event_handler_t Wire::mg_mqtt_cb_for_tests() {
    return mg_mqtt_cb;
}

namespace {

TEST(MqttWrite, ConnectSubscribePingDisconnect) {
    Wire w;
    // 16384 is 0x4000, which appears in the CONNECT below as the property value 0, 0, 0x40, 0.
    w.c->max_body_size = 16384;
    struct mg_mqtt_opts o = {};
    o.version = 5;
    o.clean = true;
    o.user = mg_str("u");
    o.pass = mg_str("pw");
    o.client_id = mg_str("id");
    mg_mqtt_login(w.c, &o);
    // Protocol name, level 5, flags user|password|clean, keep-alive 0,
    // properties: Maximum Packet Size 16384; client id, user, password.
    EXPECT_EQ(w.take(), bytes({0x10, 27, 0, 4, 'M', 'Q', 'T', 'T', 5, 0xC2, 0, 0, 5, 0x27, 0, 0, 0x40, 0, 0, 2, 'i',
                               'd', 0, 1, 'u', 0, 2, 'p', 'w'}));
    // 3.1.1 with no user or password and a keep-alive: no properties.
    o = {};
    o.client_id = mg_str("c");
    o.keepalive = 60;
    // Version is left at 0 and the level byte still comes out as 4. The size limit set above is
    // not announced, as a 3.1.1 CONNECT has no properties.
    mg_mqtt_login(w.c, &o);
    EXPECT_EQ(w.take(), bytes({0x10, 13, 0, 4, 'M', 'Q', 'T', 'T', 4, 0, 0, 60, 0, 1, 'c'}));
    // The login just before was 3.1.1, and SUBSCRIBE has a property length byte only in MQTT 5.
    w.c->is_mqtt5 = 1;
    o = {};
    o.topic = mg_str("a/#");
    o.qos = 2;
    mg_mqtt_sub(w.c, &o);
    Bytes sub = w.take();
    // 2 bytes of fixed header, 2 of id, 1 of property length, 5 for the filter with its length
    // prefix and 1 for the options.
    ASSERT_EQ(sub.size(), 11u);
    EXPECT_EQ(sub[0], 0x82);
    // Starts at byte 4 to skip the fixed header and the packet id, which the library picks.
    EXPECT_EQ(Bytes(sub.begin() + 4, sub.end()), bytes({0, 0, 3, 'a', '/', '#', 2})); // no properties, QoS 2
    mg_mqtt_ping(w.c);
    mg_mqtt_pong(w.c);
    mg_mqtt_disconnect(w.c, nullptr);
    // With null options DISCONNECT is just its two header bytes, without a reason.
    EXPECT_EQ(w.take(), bytes({0xC0, 0, 0xD0, 0, 0xE0, 0}));
}

TEST(MqttWrite, AQoS0PublishIsRefusedWholeAtTheSendCap) {
    Wire w;
    w.c->max_send_size = 100;
    std::string frame(150, 'f');
    struct mg_mqtt_opts o = {};
    o.topic = mg_str("s");
    o.message = mg_str_n(frame.data(), frame.size());
    mg_mqtt_pub(w.c, &o); // below the cap: taken whole even though it passes it
    size_t queued = w.c->send.len;
    EXPECT_GT(queued, 150u);
    EXPECT_EQ(mg_mqtt_pub(w.c, &o), 0);
    // The unchanged length shows that no part of the packet was written; a partial one would make
    // the broker misread what follows.
    EXPECT_EQ(w.c->send.len, queued);
    // Acknowledgements the broker is owed pass the cap.
    w.recv(bytes({0x32, 6, 0, 1, 't', 0, 4, 0}));
    // The four bytes are the PUBACK: 0x40, 2 and the id 0, 4.
    EXPECT_EQ(w.c->send.len, queued + 4);
}

/* ---- The protocol handler ---- */

TEST(MqttClient, AcknowledgementFlowsInBothDirections) {
    Wire w;
    // The broker's QoS 1 PUBLISH gets a PUBACK, its QoS 2 one a PUBREC and,
    // on its PUBREL, a PUBCOMP; a QoS 2 message resent before its PUBREL is
    // acknowledged again but delivered once.
    Bytes q1 = bytes({0x32, 7, 0, 1, 'a', 0, 5, 0, '1'});
    Bytes q2 = bytes({0x34, 7, 0, 1, 'b', 0, 6, 0, '2'});
    Bytes q2dup = q2;
    // 0x08 is the DUP flag, turning 0x34 into 0x3C; the id stays 6, and by that the repeat is
    // recognised.
    q2dup[0] |= 0x08;
    // All three packets come in one read, so the replies must also follow in packet order.
    w.recv(cat(cat(q1, q2), q2dup));
    EXPECT_EQ(w.take(), bytes({0x40, 2, 0, 5, 0x50, 2, 0, 6, 0x50, 2, 0, 6}));
    EXPECT_EQ(w.topics, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(w.payloads, (std::vector<std::string>{"1", "2"}));
    w.recv(bytes({0x62, 2, 0, 6}));
    EXPECT_EQ(w.take(), bytes({0x70, 2, 0, 6}));
    w.recv(q2); // after its PUBREL the id is free again: a new message
    EXPECT_EQ(w.topics.size(), 3u);
    // Drops the PUBREC for the new message, or it would precede the PUBREL expected next.
    w.take();
    // Ours: a QoS 2 PUBLISH, the broker's PUBREC gets our PUBREL; PUBACK and PUBCOMP reach the handler.
    w.recv(bytes({0x50, 2, 0x12, 0x34}));
    // This Wire never published id 0x1234, so the PUBREL is an answer to the PUBREC alone and
    // echoes its id.
    EXPECT_EQ(w.take(), bytes({0x62, 2, 0x12, 0x34}));
    w.recv(bytes({0x70, 2, 0x12, 0x34, 0x40, 3, 0, 9, 0x10}));
    EXPECT_EQ(w.cmds.back(), MQTT_CMD_PUBACK);
    EXPECT_EQ(w.cmds[w.cmds.size() - 2], MQTT_CMD_PUBCOMP);
    // A PUBREC that refuses the message (reason 0x80 or above) ends its flow: no PUBREL, but the
    // handler hears of it; in MQTT 3.1.1 a PUBREC has no reason and always gets its PUBREL.
    w.take();
    w.recv(bytes({0x50, 3, 0x12, 0x35, 0x97}));
    EXPECT_TRUE(w.take().empty());
    EXPECT_EQ(w.cmds.back(), MQTT_CMD_PUBREC);
    Wire v4(false);
    v4.recv(bytes({0x50, 2, 0x12, 0x36}));
    EXPECT_EQ(v4.take(), bytes({0x62, 2, 0x12, 0x36}));
}

TEST(MqttClient, PacketsSplitAtEveryByteOrJoinedInOneRead) {
    // CONNACK, SUBACK, PUBLISH and PINGRESP take 5, 6, 12 and 2 bytes, 25 in total.
    Bytes stream = cat(cat(bytes({0x20, 3, 0, 0, 0}), bytes({0x90, 4, 0, 1, 0, 2})),
                       cat(bytes({0x30, 10, 0, 3, 'x', '/', 'y', 0}), text("data")));
    stream = cat(stream, bytes({0xD0, 0}));
    // Both ends are included: at 0 and at 25 one read is empty and the other holds the whole
    // stream. The splits between fall inside headers, inside bodies and on packet borders.
    for(size_t split = 0; split <= stream.size(); split++) {
        SCOPED_TRACE(split);
        Wire w;
        w.recv(Bytes(stream.begin(), stream.begin() + long(split)));
        w.recv(Bytes(stream.begin() + long(split), stream.end()));
        EXPECT_EQ(w.open_code, 0);
        EXPECT_EQ(w.cmds, (std::vector<uint8_t>{MQTT_CMD_CONNACK, MQTT_CMD_SUBACK, MQTT_CMD_PUBLISH, MQTT_CMD_PINGRESP}));
        EXPECT_EQ(w.payloads, (std::vector<std::string>{"data"}));
        // Handled packets must leave the receive buffer, otherwise the next read would parse them
        // again.
        EXPECT_EQ(w.c->recv.len, 0u);
        EXPECT_TRUE(w.error.empty());
    }
    Wire w;
    // One byte per read, so even a two-byte header such as PINGRESP is never seen whole at first.
    for(uint8_t b : stream) w.recv(Bytes{b});
    EXPECT_EQ(w.cmds.size(), 4u);
}

TEST(MqttClient, APacketOverTheLimitOrMalformedClosesBeforeItIsBuffered) {
    struct Case {
        const char* what;
        Bytes start;
        const char* error;
    } cases[] = {
        // The header alone declares 2 MB: refused on its first bytes.
        {"declared too large", bytes({0x30, 0x80, 0x80, 0x01}), "MQTT packet too large"},
        {"length of five bytes", bytes({0x30, 0x80, 0x80, 0x80, 0x80, 0x01}), "MQTT malformed packet"},
        {"an unknown property", bytes({0x30, 6, 0, 1, 't', 2, 0x7f, 0}), "MQTT malformed packet"},
    };
    for(const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Wire w;
        // The length bytes 0x80, 0x80, 0x01 of the first row decode to 1 * 128 * 128 = 16384, over
        // this limit. The other two rows fail on their format, not their size.
        w.c->max_body_size = 1024;
        w.recv(k.start);
        EXPECT_EQ(w.error, k.error);
        EXPECT_TRUE(w.c->is_closing);
        // The refused bytes are dropped as well, so nothing is left to be parsed while the
        // connection closes.
        EXPECT_EQ(w.c->recv.len, 0u);
    }
    // At the limit exactly: taken.
    Wire w;
    w.c->max_body_size = 1024;
    // 0xFD, 0x07 decodes to 125 + 7 * 128 = 1021; with the 3 header bytes the packet is 1024, so
    // the limit counts the header too.
    Bytes big = bytes({0x30, 0xFD, 0x07, 0, 1, 't', 0});
    big.resize(1024, 'z');
    w.recv(big);
    EXPECT_TRUE(w.error.empty());
    ASSERT_EQ(w.payloads.size(), 1u);
    // The 7 bytes are the fixed header (3), the topic with its length (3) and the empty property
    // block (1), leaving 1017 of payload.
    EXPECT_EQ(w.payloads[0].size(), 1024u - 7);
}

} // namespace
