/* MQTT client: the codec of every packet and property type, and the
 * connection's protocol handler (acknowledgements, reassembly of packets
 * split across reads, several packets in one read, the packet-size limit). */
#include "mg_internal.h"

#include <atomic>
#include <string.h>

namespace {

/* Type of each MQTT 5 property, -1 for an id that does not exist. */
int prop_type(uint8_t id) {
    // Sizing, writing, checking and reading a property all switch on this result, so an id listed
    // here is handled in all four places.
    switch(id) {
    case MQTT_PROP_PAYLOAD_FORMAT_INDICATOR:
    case MQTT_PROP_REQUEST_PROBLEM_INFORMATION:
    case MQTT_PROP_REQUEST_RESPONSE_INFORMATION:
    case MQTT_PROP_MAXIMUM_QOS:
    case MQTT_PROP_RETAIN_AVAILABLE:
    case MQTT_PROP_WILDCARD_SUBSCRIPTION_AVAILABLE:
    case MQTT_PROP_SUBSCRIPTION_IDENTIFIER_AVAILABLE:
    case MQTT_PROP_SHARED_SUBSCRIPTION_AVAILABLE:
        return MQTT_PROP_TYPE_BYTE;
    case MQTT_PROP_MESSAGE_EXPIRY_INTERVAL:
    case MQTT_PROP_SESSION_EXPIRY_INTERVAL:
    case MQTT_PROP_WILL_DELAY_INTERVAL:
    case MQTT_PROP_MAXIMUM_PACKET_SIZE:
        return MQTT_PROP_TYPE_INT;
    case MQTT_PROP_CONTENT_TYPE:
    case MQTT_PROP_RESPONSE_TOPIC:
    case MQTT_PROP_ASSIGNED_CLIENT_IDENTIFIER:
    case MQTT_PROP_AUTHENTICATION_METHOD:
    case MQTT_PROP_RESPONSE_INFORMATION:
    case MQTT_PROP_SERVER_REFERENCE:
    case MQTT_PROP_REASON_STRING:
        return MQTT_PROP_TYPE_STRING;
    case MQTT_PROP_CORRELATION_DATA:
    case MQTT_PROP_AUTHENTICATION_DATA:
        return MQTT_PROP_TYPE_BINARY_DATA;
    case MQTT_PROP_SUBSCRIPTION_IDENTIFIER:
        return MQTT_PROP_TYPE_VARIABLE_INT;
    case MQTT_PROP_SERVER_KEEP_ALIVE:
    case MQTT_PROP_RECEIVE_MAXIMUM:
    case MQTT_PROP_TOPIC_ALIAS_MAXIMUM:
    case MQTT_PROP_TOPIC_ALIAS:
        return MQTT_PROP_TYPE_SHORT;
    case MQTT_PROP_USER_PROPERTY:
        return MQTT_PROP_TYPE_STRING_PAIR;
    default:
        return -1;
    }
}

/* A variable byte integer at p (at most 4 bytes): its length, 0 when more
 * bytes are needed, -1 when it is longer than 4 bytes. */
int read_varint(const uint8_t* p, size_t len, uint32_t* value) {
    // Each byte carries 7 bits, the lowest group first, and a set top bit means another byte
    // follows: 0xC1 0x02 gives 65 + 2 * 128 = 321.
    uint32_t v = 0;
    for(size_t i = 0; i < 4; i++) {
        // Running out of bytes is not an error at this point: declared_size waits for more, while
        // callers reading inside a complete packet treat 0 as a failure.
        if(i >= len) return 0;
        v |= (uint32_t)(p[i] & 0x7f) << (7 * i);
        if((p[i] & 0x80) == 0) {
            *value = v;
            return (int)i + 1;
        }
    }
    return -1;
}

// The limits are 2^7, 2^14 and 2^21, one more 7-bit group each: 127 takes one byte, 128 takes two.
size_t varint_len(uint32_t v) {
    return v < 128 ? 1 : v < 16384 ? 2 : v < 2097152 ? 3 : 4;
}

/* Bytes of a packet under construction, in the library's allocator. */
struct Packet {
    struct mg_iobuf io = {nullptr, 0, 0, 64};
    // The bytes die with the object, so send_packet copies them into the connection's send buffer
    // first. Pass a Packet by reference: a plain copy would share the buffer, and both destructors
    // would free it.
    ~Packet() { mg_iobuf_free(&io); }
    void add(const void* p, size_t n) {
        if(n > 0) mg_iobuf_add(&io, io.len, p, n);
    }
    void u8(uint8_t v) { add(&v, 1); }
    // MQTT integers go out high byte first: 0x1234 is written as 0x12 0x34.
    void u16(uint16_t v) {
        uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
        add(b, 2);
    }
    void u32(uint32_t v) {
        uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
        add(b, 4);
    }
    void varint(uint32_t v) {
        // The test comes last so that zero still produces its one byte. 321 is written as 0xC1,
        // then 0x02.
        do {
            uint8_t b = (uint8_t)(v & 0x7f);
            v >>= 7;
            if(v) b |= 0x80;
            u8(b);
        } while(v);
    }
    void str(struct mg_str s) {
        // The length prefix has 16 bits, so longer text is cut at 65535 bytes, which keeps the
        // prefix in step with the bytes after it.
        size_t n = s.len > 0xffff ? 0xffff : s.len;
        u16((uint16_t)n);
        add(s.buf, n);
    }
};

// Counts the id byte as well as the value. A user property "a" = "bc" takes 5 + 1 + 2 = 8 bytes:
// the id, two 2-byte lengths and three characters. add_props writes the sum of these sizes before
// add_prop writes the properties.
size_t prop_size(const struct mg_mqtt_prop& p) {
    switch(prop_type(p.id)) {
    case MQTT_PROP_TYPE_BYTE:
        return 2;
    case MQTT_PROP_TYPE_SHORT:
        return 3;
    case MQTT_PROP_TYPE_INT:
        return 5;
    case MQTT_PROP_TYPE_VARIABLE_INT:
        return 1 + varint_len(p.iv);
    case MQTT_PROP_TYPE_STRING:
    case MQTT_PROP_TYPE_BINARY_DATA:
        return 3 + p.val.len;
    case MQTT_PROP_TYPE_STRING_PAIR:
        return 5 + p.key.len + p.val.len;
    default:
        return 0; // unknown ids are not sent
    }
}

void add_prop(Packet& pkt, const struct mg_mqtt_prop& p) {
    int type = prop_type(p.id);
    // Skipped here because prop_size counted it as 0; writing even the id would make the block
    // longer than its announced length.
    if(type < 0) return;
    pkt.u8(p.id);
    switch(type) {
    case MQTT_PROP_TYPE_BYTE:
        pkt.u8((uint8_t)p.iv);
        break;
    case MQTT_PROP_TYPE_SHORT:
        pkt.u16((uint16_t)p.iv);
        break;
    case MQTT_PROP_TYPE_INT:
        pkt.u32(p.iv);
        break;
    case MQTT_PROP_TYPE_VARIABLE_INT:
        pkt.varint(p.iv);
        break;
    case MQTT_PROP_TYPE_STRING_PAIR:
        pkt.str(p.key);
        pkt.str(p.val);
        break;
    // Text and binary data share one wire form, a 2-byte length and the bytes. Unknown types have
    // already returned above.
    default:
        pkt.str(p.val);
        break;
    }
}

/* The property block: length, then each property. `extra` (may be null) is
 * added when the caller's list has no property of its id. */
void add_props(Packet& pkt, const struct mg_mqtt_prop* props, size_t n, const struct mg_mqtt_prop* extra) {
    // The length stands before the properties, so one pass adds up the sizes and a second writes.
    // A one-byte property plus a four-byte extra gives 2 + 5 = 7. With nothing to send, a single 0
    // byte is written, which MQTT 5 requires where a block belongs.
    size_t len = 0;
    bool extra_given = false;
    for(size_t i = 0; i < n; i++) {
        len += prop_size(props[i]);
        // The caller's own value wins over the extra one; sending both would repeat a property
        // that may appear once.
        if(extra && props[i].id == extra->id) extra_given = true;
    }
    if(extra && !extra_given) len += prop_size(*extra);
    pkt.varint((uint32_t)len);
    for(size_t i = 0; i < n; i++) add_prop(pkt, props[i]);
    if(extra && !extra_given) add_prop(pkt, *extra);
}

/* Queues a packet: fixed header and `body`. `must` (acknowledgements the
 * protocol owes the broker) passes the send cap; others are queued whole or
 * not at all. */
bool send_packet(struct mg_connection* c, uint8_t first, const Packet& body, bool must) {
    Packet head;
    head.u8(first);
    head.varint((uint32_t)body.io.len);
    // Header and body are checked together before anything is appended, so a refusal leaves the
    // send buffer untouched and no half packet in the stream.
    if(!must && !mg_send_room(c, head.io.len + body.io.len)) return false;
    mg_iobuf_add(&c->send, c->send.len, head.io.buf, head.io.len);
    if(body.io.len > 0) mg_iobuf_add(&c->send, c->send.len, body.io.buf, body.io.len);
    return true;
}

void send_ack(struct mg_connection* c, uint8_t cmd, uint16_t id) {
    Packet body;
    body.u16(id);
    // The command fills the high four bits. MQTT fixes the low four at 2 for PUBREL and 0 for the
    // other acknowledgements: PUBREL starts with 0x62, PUBACK with 0x40. The body is just the id,
    // which an MQTT 5 peer reads as success.
    send_packet(c, (uint8_t)(cmd << 4 | (cmd == MQTT_CMD_PUBREL ? 2 : 0)), body, true);
}

// One counter serves all connections; the first id handed out is 1.
std::atomic<uint16_t> s_next_id{0};

uint16_t next_id() {
    uint16_t id;
    // The counter wraps from 65535 to 0, and MQTT does not allow 0 as a packet id, so that value
    // is passed over. The atomic increment gives concurrent callers different counter steps.
    do {
        id = ++s_next_id;
    } while(id == 0);
    return id;
}

/* Walks a property block: false when a property is unknown or runs past it. */
bool props_valid(const uint8_t* p, size_t len) {
    size_t i = 0;
    while(i < len) {
        int type = prop_type(p[i++]);
        uint32_t v;
        // Fixed-size and variable integer values set this and are checked after the switch. The
        // string cases check and advance by themselves, so it stays 0 for them.
        size_t need = 0;
        switch(type) {
        case MQTT_PROP_TYPE_BYTE:
            need = 1;
            break;
        case MQTT_PROP_TYPE_SHORT:
            need = 2;
            break;
        case MQTT_PROP_TYPE_INT:
            need = 4;
            break;
        case MQTT_PROP_TYPE_VARIABLE_INT: {
            int n = read_varint(p + i, len - i, &v);
            if(n <= 0) return false;
            need = (size_t)n;
            break;
        }
        case MQTT_PROP_TYPE_STRING:
        case MQTT_PROP_TYPE_BINARY_DATA:
        case MQTT_PROP_TYPE_STRING_PAIR:
            for(int k = 0; k < (type == MQTT_PROP_TYPE_STRING_PAIR ? 2 : 1); k++) {
                // i never exceeds len, so subtracting from len cannot wrap, whereas adding an
                // untested length to i first would compare a position already past the block.
                if(len - i < 2) return false;
                size_t n = (size_t)p[i] << 8 | p[i + 1];
                if(len - i - 2 < n) return false;
                i += 2 + n;
            }
            break;
        default:
            return false;
        }
        if(len - i < need) return false;
        i += need;
    }
    return true;
}

/* The property block at *p (length first): recorded in m, *p moved past it. */
bool read_props(const uint8_t* start, const uint8_t** p, const uint8_t* end, struct mg_mqtt_message* m) {
    uint32_t len;
    int n = read_varint(*p, (size_t)(end - *p), &len);
    // n is tested first: when it is not positive, len has not been set. With 6 bytes left and a
    // 1-byte length, a block of 5 fits and one of 6 is refused.
    if(n <= 0 || len > (size_t)(end - *p) - (size_t)n) return false;
    *p += n;
    if(!props_valid(*p, len)) return false;
    // Kept as an offset from the packet's first byte, because mg_mqtt_next_prop finds the block
    // again through dgram.
    m->props_start = (size_t)(*p - start);
    m->props_size = len;
    *p += len;
    return true;
}

/* The size of the packet at the start of buf as its header declares it:
 * 0 while the header is incomplete, SIZE_MAX when it is malformed. */
size_t declared_size(const uint8_t* buf, size_t len) {
    uint32_t rem;
    // The length field starts at the second byte, so fewer than two bytes cannot tell the size
    // yet.
    int n = len < 2 ? 0 : read_varint(buf + 1, len - 1, &rem);
    if(n < 0) return SIZE_MAX;
    if(n == 0) return 0;
    // The type byte, the length field and what it announces: 0x30 0xC1 0x02 declares 1 + 2 + 321 =
    // 324 bytes, whether or not they have arrived.
    return 1 + (size_t)n + rem;
}

/* Per-connection state of the protocol handler. */
struct MqttState {
    // 0 marks a free slot. This works because the state is allocated zeroed and mg_mqtt_parse
    // rejects a QoS 1 or 2 PUBLISH with id 0.
    uint16_t rx_qos2[16]; // ids of QoS 2 messages delivered, awaiting the broker's PUBREL
};

MqttState* mqtt_state(struct mg_connection* c) {
    // Null until the first MG_EV_READ and again after MG_EV_CLOSE, so callers test it.
    return static_cast<MqttState*>(c->pfn_data);
}

/* Whether a QoS 2 message with this id is new (then it is remembered until its PUBREL). */
bool qos2_first(struct mg_connection* c, uint16_t id) {
    MqttState* s = mqtt_state(c);
    if(s == nullptr || id == 0) return true;
    uint16_t* free_slot = nullptr;
    // The search goes on after a free slot is found, since the id may sit further along: with
    // slots 0, 7, a second message 7 must still be recognised.
    for(uint16_t& slot : s->rx_qos2) {
        if(slot == id) return false;
        if(slot == 0 && free_slot == nullptr) free_slot = &slot;
    }
    if(free_slot) *free_slot = id; // a broker with more in flight than this only loses the duplicate check
    return true;
}

void qos2_release(struct mg_connection* c, uint16_t id) {
    MqttState* s = mqtt_state(c);
    if(s == nullptr) return;
    for(uint16_t& slot : s->rx_qos2) {
        if(slot == id) slot = 0;
    }
}

void handle_packet(struct mg_connection* c, struct mg_mqtt_message* mm) {
    switch(mm->cmd) {
    case MQTT_CMD_CONNACK: {
        int code = mm->ack;
        mg_call(c, MG_EV_MQTT_OPEN, &code);
        break;
    }
    case MQTT_CMD_PUBLISH: {
        bool deliver = true;
        if(mm->qos == 1) {
            // Acknowledgements are queued before the handler runs, so whatever the handler sends
            // comes after them.
            send_ack(c, MQTT_CMD_PUBACK, mm->id);
        } else if(mm->qos == 2) {
            deliver = qos2_first(c, mm->id); // a resent one is acknowledged again, delivered once
            send_ack(c, MQTT_CMD_PUBREC, mm->id);
        }
        // A repeated QoS 2 message is withheld here, but its packet is still reported by
        // MG_EV_MQTT_CMD below.
        if(deliver) mg_call(c, MG_EV_MQTT_MSG, mm);
        break;
    }
    case MQTT_CMD_PUBREC:
        // A refusing PUBREC (MQTT 5 reason 0x80 or above) ends the flow: no PUBREL for it.
        if(!(c->is_mqtt5 && mm->ack >= 0x80)) send_ack(c, MQTT_CMD_PUBREL, mm->id);
        break;
    case MQTT_CMD_PUBREL:
        qos2_release(c, mm->id);
        // Answered even when the id is not remembered, so a broker that repeats its PUBREL can
        // finish the exchange.
        send_ack(c, MQTT_CMD_PUBCOMP, mm->id);
        break;
    default:
        break;
    }
    // The handler may have closed the connection during the event above; it then gets no second
    // event for this packet.
    if(!c->is_closing) mg_call(c, MG_EV_MQTT_CMD, mm);
}

} // namespace

extern "C" {

int mg_mqtt_parse(const uint8_t* buf, size_t len, uint8_t version, struct mg_mqtt_message* m) {
    // Fields the packet does not carry stay 0 or empty. The texts set below point into buf and are
    // not copies, so the message is usable only while buf is unchanged.
    memset(m, 0, sizeof(*m));
    size_t total = declared_size(buf, len);
    if(total == SIZE_MAX) return MQTT_MALFORMED;
    if(total == 0 || len < total) return MQTT_INCOMPLETE;
    m->cmd = (uint8_t)(buf[0] >> 4);
    // Taken from the flag bits of whatever packet this is, so it means a QoS only for PUBLISH: a
    // PUBREL's 0x62 yields 1 here.
    m->qos = (uint8_t)((buf[0] >> 1) & 3);
    m->dgram = mg_str_n(reinterpret_cast<const char*>(buf), total);
    const uint8_t* end = buf + total;
    uint32_t rem;
    // declared_size has already accepted this length field, so the result is 1 to 4 and p lands on
    // the first byte after the fixed header.
    const uint8_t* p = buf + 1 + read_varint(buf + 1, len - 1, &rem);
    bool v5 = version == 5;
    auto u16_at = [](const uint8_t* q) { return (uint16_t)(q[0] << 8 | q[1]); };
    switch(m->cmd) {
    case MQTT_CMD_CONNACK:
        if(end - p < 2) return MQTT_MALFORMED;
        // The first of the two bytes holds the acknowledge flags and is passed over.
        m->ack = p[1];
        p += 2;
        if(v5 && p < end && !read_props(buf, &p, end, m)) return MQTT_MALFORMED;
        break;
    case MQTT_CMD_PUBACK:
    case MQTT_CMD_PUBREC:
    case MQTT_CMD_PUBREL:
    case MQTT_CMD_PUBCOMP:
        if(end - p < 2) return MQTT_MALFORMED;
        m->id = u16_at(p);
        p += 2;
        // MQTT 5 may leave out the reason code, which then stays 0 for success. For version 4 any
        // byte after the id is left unread and fails the final check.
        if(v5 && p < end) m->ack = *p++;
        if(v5 && p < end && !read_props(buf, &p, end, m)) return MQTT_MALFORMED;
        break;
    case MQTT_CMD_SUBACK:
    case MQTT_CMD_UNSUBACK:
        if(end - p < 2) return MQTT_MALFORMED;
        m->id = u16_at(p);
        p += 2;
        if(v5 && !read_props(buf, &p, end, m)) return MQTT_MALFORMED;
        // A 3.1.1 UNSUBACK ends after its id, so it alone may be empty here.
        if(p == end && (m->cmd == MQTT_CMD_SUBACK || v5)) return MQTT_MALFORMED; // a reason code per topic
        m->data = mg_str_n(reinterpret_cast<const char*>(p), (size_t)(end - p));
        if(p < end) m->ack = *p;
        p = end;
        break;
    case MQTT_CMD_PUBLISH: {
        if(m->qos == 3 || end - p < 2) return MQTT_MALFORMED;
        size_t tlen = u16_at(p);
        p += 2;
        if((size_t)(end - p) < tlen) return MQTT_MALFORMED;
        m->topic = mg_str_n(reinterpret_cast<const char*>(p), tlen);
        p += tlen;
        if(m->qos > 0) {
            if(end - p < 2) return MQTT_MALFORMED;
            m->id = u16_at(p);
            p += 2;
            if(m->id == 0) return MQTT_MALFORMED;
        }
        if(v5 && !read_props(buf, &p, end, m)) return MQTT_MALFORMED;
        // The payload has no length of its own: it is whatever remains of the packet, possibly
        // nothing.
        m->data = mg_str_n(reinterpret_cast<const char*>(p), (size_t)(end - p));
        p = end;
        break;
    }
    case MQTT_CMD_DISCONNECT:
    case MQTT_CMD_AUTH:
        if(v5 && p < end) m->ack = *p++;
        if(v5 && p < end && !read_props(buf, &p, end, m)) return MQTT_MALFORMED;
        break;
    case MQTT_CMD_PINGREQ:
    case MQTT_CMD_PINGRESP:
        break;
    case MQTT_CMD_CONNECT:
    case MQTT_CMD_SUBSCRIBE:
    case MQTT_CMD_UNSUBSCRIBE:
        p = end; // a client's packets: read as a whole, not taken apart here
        break;
    default:
        return MQTT_MALFORMED;
    }
    // Each case must use up the packet exactly. A PINGRESP announcing one byte, 0xD0 0x01 0x00,
    // leaves p short of end and is malformed.
    return p == end ? MQTT_OK : MQTT_MALFORMED;
}

size_t mg_mqtt_next_prop(struct mg_mqtt_message* m, struct mg_mqtt_prop* prop, size_t ofs) {
    // The last property returns an offset equal to props_size, and the call after it returns 0. A
    // loop should therefore use prop whenever the result is not 0, and stop only on 0.
    if(m->props_size == 0 || ofs >= m->props_size || m->props_start + m->props_size > m->dgram.len) return 0;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m->dgram.buf) + m->props_start;
    const uint8_t* p = base + ofs;
    const uint8_t* end = base + m->props_size;
    memset(prop, 0, sizeof(*prop));
    prop->id = *p++;
    // Moves p only when both the length and the text fit before end; the pair case relies on this
    // to read the key and then the value.
    auto str_at = [&](struct mg_str* s) {
        if(end - p < 2) return false;
        size_t n = (size_t)p[0] << 8 | p[1];
        if((size_t)(end - p - 2) < n) return false;
        *s = mg_str_n(reinterpret_cast<const char*>(p + 2), n);
        p += 2 + n;
        return true;
    };
    switch(prop_type(prop->id)) {
    case MQTT_PROP_TYPE_BYTE:
        if(end - p < 1) return 0;
        prop->iv = *p++;
        break;
    case MQTT_PROP_TYPE_SHORT:
        if(end - p < 2) return 0;
        prop->iv = (uint32_t)(p[0] << 8 | p[1]);
        p += 2;
        break;
    case MQTT_PROP_TYPE_INT:
        if(end - p < 4) return 0;
        prop->iv = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        p += 4;
        break;
    case MQTT_PROP_TYPE_VARIABLE_INT: {
        int n = read_varint(p, (size_t)(end - p), &prop->iv);
        if(n <= 0) return 0;
        p += n;
        break;
    }
    case MQTT_PROP_TYPE_STRING_PAIR:
        if(!str_at(&prop->key) || !str_at(&prop->val)) return 0;
        break;
    case MQTT_PROP_TYPE_STRING:
    case MQTT_PROP_TYPE_BINARY_DATA:
        if(!str_at(&prop->val)) return 0;
        break;
    default:
        return 0;
    }
    return (size_t)(p - base);
}

// Writes the fixed header alone: the caller must follow it with exactly len bytes, or the peer
// will misread where the next packet starts. Flags are masked so that they cannot alter the
// command.
void mg_mqtt_send_header(struct mg_connection* c, uint8_t cmd, uint8_t flags, uint32_t len) {
    Packet head;
    head.u8((uint8_t)(cmd << 4 | (flags & 0x0f)));
    head.varint(len);
    mg_send(c, head.io.buf, head.io.len);
}

void mg_mqtt_login(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    bool v5 = opts->version == 5;
    // Publishing, subscribing, disconnecting and the parsing of replies all follow this flag, so
    // the login has to come before them.
    c->is_mqtt5 = v5 ? 1 : 0;
    Packet body;
    body.str(mg_str_n("MQTT", 4));
    body.u8(v5 ? 5 : 4);
    uint8_t flags = 0;
    if(opts->user.len > 0) flags |= 0x80;
    if(opts->pass.len > 0) flags |= 0x40;
    if(opts->topic.len > 0) { // a will
        // Will flag and will QoS share this byte with the rest: a retained will at QoS 1 with a
        // clean session gives 0x04 + 0x08 + 0x20 + 0x02 = 0x2E.
        flags |= 0x04 | (uint8_t)((opts->qos & 3) << 3);
        if(opts->retain) flags |= 0x20;
    }
    if(opts->clean) flags |= 0x02;
    body.u8(flags);
    body.u16(opts->keepalive);
    if(v5) {
        // The broker is told the largest packet this connection takes.
        struct mg_mqtt_prop limit = {MQTT_PROP_MAXIMUM_PACKET_SIZE, (uint32_t)c->max_body_size, {}, {}};
        add_props(body, opts->props, opts->num_props, &limit);
    }
    // The order is fixed by MQTT: client id, will, user, password. The broker knows which are
    // present from the flags alone, so the conditions below must match those that set them.
    body.str(opts->client_id);
    if(opts->topic.len > 0) {
        if(v5) add_props(body, opts->will_props, opts->num_will_props, nullptr);
        body.str(opts->topic);
        body.str(opts->message);
    }
    if(opts->user.len > 0) body.str(opts->user);
    if(opts->pass.len > 0) body.str(opts->pass);
    send_packet(c, MQTT_CMD_CONNECT << 4, body, true);
}

uint16_t mg_mqtt_pub(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    uint8_t qos = opts->qos & 3;
    if(qos == 3) return 0;
    // A retransmission keeps its old id so that the receiver can match it with the first attempt;
    // QoS 0 carries no id.
    uint16_t id = qos == 0 ? 0 : opts->retransmit_id ? opts->retransmit_id : next_id();
    Packet body;
    body.str(opts->topic);
    if(qos > 0) body.u16(id);
    if(c->is_mqtt5) add_props(body, opts->props, opts->num_props, nullptr);
    body.add(opts->message.buf, opts->message.len);
    // A QoS 1 message sent again with retain set starts with 0x30 + 0x02 + 0x01 + 0x08 = 0x3B.
    uint8_t first = (uint8_t)(MQTT_CMD_PUBLISH << 4 | qos << 1 | (opts->retain ? 1 : 0) |
                              (opts->retransmit_id ? 0x08 : 0));
    MG_VERBOSE(("%lu publish %u bytes, QoS %u, id %u", c->id, (unsigned)opts->message.len, qos, id));
    // 0 is returned for QoS 0 whether or not it was queued; for QoS 1 and 2 it means there was no
    // room.
    return send_packet(c, first, body, false) ? (qos ? id : 0) : 0;
}

void mg_mqtt_sub(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    Packet body;
    body.u16(next_id());
    if(c->is_mqtt5) add_props(body, opts->props, opts->num_props, nullptr);
    body.str(opts->topic);
    body.u8(opts->qos & 3);
    // MQTT requires the low bits of a SUBSCRIBE to be 2, which makes the first byte 0x82.
    send_packet(c, MQTT_CMD_SUBSCRIBE << 4 | 2, body, true);
}

void mg_mqtt_ping(struct mg_connection* c) {
    // An empty body leaves just the header, 0xC0 0x00.
    send_packet(c, MQTT_CMD_PINGREQ << 4, Packet(), true);
}

void mg_mqtt_pong(struct mg_connection* c) {
    send_packet(c, MQTT_CMD_PINGRESP << 4, Packet(), true);
}

void mg_mqtt_disconnect(struct mg_connection* c, const struct mg_mqtt_opts* opts) {
    Packet body;
    // Without properties the body stays empty, which MQTT 5 also reads as a normal disconnection.
    // opts may be null. This only queues the packet and does not close the connection.
    if(c->is_mqtt5 && opts != nullptr && opts->num_props > 0) {
        body.u8(0); // normal disconnection
        add_props(body, opts->props, opts->num_props, nullptr);
    }
    send_packet(c, MQTT_CMD_DISCONNECT << 4, body, true);
}

void mg_mqtt_cb(struct mg_connection* c, int ev, void*) {
    if(ev == MG_EV_READ) {
        if(c->pfn_data == nullptr) c->pfn_data = mg_calloc(1, sizeof(MqttState));
        while(c->recv.len > 0 && !c->is_closing) {
            size_t total = declared_size(c->recv.buf, c->recv.len);
            // The size is judged from the header, before the body has arrived. A total of 0 means
            // the header is incomplete and goes on to the parser, which reports it as such.
            if(total == SIZE_MAX || (total > 0 && total > c->max_body_size)) {
                c->recv.len = 0;
                mg_error(c, total == SIZE_MAX ? "MQTT malformed packet" : "MQTT packet too large");
                return;
            }
            struct mg_mqtt_message mm;
            int r = mg_mqtt_parse(c->recv.buf, c->recv.len, c->is_mqtt5 ? 5 : 4, &mm);
            // The partial packet stays in the receive buffer and is parsed again from its start at
            // the next read.
            if(r == MQTT_INCOMPLETE) return;
            if(r == MQTT_MALFORMED) {
                c->recv.len = 0;
                mg_error(c, "MQTT malformed packet");
                return;
            }
            handle_packet(c, &mm);
            // Removed only after the handler has run, because mm points into this buffer; a
            // handler that wants to keep a topic or payload must copy it.
            mg_iobuf_del(&c->recv, 0, total);
        }
    } else if(ev == MG_EV_CLOSE) {
        mg_free(c->pfn_data);
        c->pfn_data = nullptr;
    }
}

struct mg_connection* mg_mqtt_connect(
    struct mg_mgr* mgr, const char* url, const struct mg_mqtt_opts* opts, void (*fn)(struct mg_connection*, int, void*),
    void* fn_data) {
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if(c == nullptr) return nullptr;
    c->pfn = mg_mqtt_cb;
    // With null opts no CONNECT is queued, and the caller has to call mg_mqtt_login before sending
    // other packets.
    if(opts != nullptr) mg_mqtt_login(c, opts);
    return c;
}

} // extern "C"
