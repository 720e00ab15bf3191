/* The cloud session's handling of what the broker sends, over an in-memory
 * connection: the link messages, the SUBACK's reason code, the link request
 * only while connected and not linked, and the focus-timer snapshots both
 * ways with the timer service running on the test clock. */
#include <gui_i.h>
#include <mg_net.h>
#include <mqtt_client_i.h>
#include <vorn_timer_service_test.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/* MQTT 5 properties: Response Topic and Correlation Data (each left out when empty). */
Bytes request_props(const std::string& response_topic, const std::string& correlation) {
    Bytes p;
    for(auto [id, value] : {std::pair<uint8_t, std::string>{0x08, response_topic}, {0x09, correlation}}) {
        if(value.empty()) continue;
        p.push_back(id);
        p.push_back(uint8_t(value.size() >> 8));
        p.push_back(uint8_t(value.size()));
        p.insert(p.end(), value.begin(), value.end());
    }
    return p;
}

Bytes publish_packet(const std::string& topic, const std::string& payload, uint8_t qos = 0, const Bytes& props = {}) {
    Bytes body;
    body.push_back(uint8_t(topic.size() >> 8));
    body.push_back(uint8_t(topic.size()));
    body.insert(body.end(), topic.begin(), topic.end());
    if(qos) {
        body.push_back(0);
        body.push_back(7);
    }
    body.push_back(uint8_t(props.size()));
    body.insert(body.end(), props.begin(), props.end());
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes packet = {uint8_t(0x30 | qos << 1)};
    size_t n = body.size();
    do {
        uint8_t b = n & 0x7f;
        n >>= 7;
        packet.push_back(n ? b | 0x80 : b);
    } while(n);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

/* The PUBLISH packets the client queued since the last call: topic and payload (and, when asked
 * for, the Correlation Data and QoS of each). */
std::vector<std::pair<std::string, std::string>> sent(struct mg_connection* c, std::vector<std::string>* cds = nullptr,
                                                      std::vector<int>* qos = nullptr) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    struct mg_mqtt_message mm;
    while(pos < c->send.len && mg_mqtt_parse(c->send.buf + pos, c->send.len - pos, 5, &mm) == MQTT_OK) {
        if(mm.cmd == MQTT_CMD_PUBLISH) {
            out.emplace_back(std::string(mm.topic.buf, mm.topic.len), std::string(mm.data.buf, mm.data.len));
            struct mg_mqtt_prop prop;
            std::string cd;
            for(size_t ofs = 0; (ofs = mg_mqtt_next_prop(&mm, &prop, ofs)) > 0;)
                if(prop.id == MQTT_PROP_CORRELATION_DATA) cd.assign(prop.val.buf, prop.val.len);
            if(cds) cds->push_back(cd);
            if(qos) qos->push_back(mm.qos);
        }
        pos += mm.dgram.len;
    }
    c->send.len = 0;
    return out;
}

/* Every packet the client queued since the last call, in order. */
struct Packet {
    uint8_t cmd;
    uint8_t qos;
    bool dup;
    uint16_t id;
    std::string topic, payload, correlation;
};

std::vector<Packet> packets(struct mg_connection* c) {
    std::vector<Packet> out;
    size_t pos = 0;
    struct mg_mqtt_message mm;
    while(pos < c->send.len && mg_mqtt_parse(c->send.buf + pos, c->send.len - pos, 5, &mm) == MQTT_OK) {
        Packet p = {mm.cmd, mm.qos, (mm.dgram.buf[0] & 0x08) != 0, mm.id, std::string(mm.topic.buf, mm.topic.len),
                    std::string(mm.data.buf, mm.data.len), ""};
        struct mg_mqtt_prop prop;
        if(mm.cmd == MQTT_CMD_PUBLISH)
            for(size_t ofs = 0; (ofs = mg_mqtt_next_prop(&mm, &prop, ofs)) > 0;)
                if(prop.id == MQTT_PROP_CORRELATION_DATA) p.correlation.assign(prop.val.buf, prop.val.len);
        out.push_back(p);
        pos += mm.dgram.len;
    }
    c->send.len = 0;
    return out;
}

std::vector<uint8_t> cmds_of(const std::vector<Packet>& sent) {
    std::vector<uint8_t> out;
    for(const Packet& p : sent) out.push_back(p.cmd);
    return out;
}

/* An acknowledgement from the broker (MQTT 5, with its reason code). */
Bytes ack(uint8_t cmd, uint16_t id, uint8_t reason = 0) {
    return {uint8_t(cmd << 4 | (cmd == MQTT_CMD_PUBREL ? 2 : 0)), 3, uint8_t(id >> 8), uint8_t(id), reason};
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class MqttSessionTest : public vorn_timer_test::VornTimerServiceTest {
protected:
    void SetUp() override {
        VornTimerServiceTest::SetUp();
        client_ = mqtt_client_alloc_detached();
        conn_ = mg_mock_accept(&client_->mgr, mqtt_client_event_handler, client_, false, "WL", 0);
        conn_->pfn = mg_mqtt_cb_ptr();
        conn_->is_mqtt5 = 1;
        client_->conn = conn_;
    }
    void TearDown() override {
        client_->conn = nullptr;
        VornTimerServiceTest::TearDown();
        mqtt_client_free(client_);
    }
    static mg_event_handler_t mg_mqtt_cb_ptr();
    void recv(const Bytes& b) {
        mg_mock_recv(conn_, b.data(), b.size());
    }
    /* The broker drops the connection; later the client is connected again (a fresh session). */
    void drop_connection() {
        mg_mock_close(conn_);
        mg_mgr_poll(&client_->mgr, 0);
        ASSERT_EQ(client_->conn, nullptr);
    }
    void reconnect() {
        conn_ = mg_mock_accept(&client_->mgr, mqtt_client_event_handler, client_, false, "WL", 0);
        conn_->pfn = mg_mqtt_cb_ptr();
        conn_->is_mqtt5 = 1;
        client_->conn = conn_;
    }
    /* The broker acknowledges the oldest unacknowledged publish (ending its flow), once it is sent. */
    void ack_oldest() {
        packets(conn_);
        mqtt_client_poll(client_, 0); // what the send buffer had no room for goes out now
        MqttOutboxEntry* e = client_->outbox;
        if(e->qos == 1) {
            recv(ack(MQTT_CMD_PUBACK, e->id));
        } else {
            recv(ack(MQTT_CMD_PUBREC, e->id));
            recv(ack(MQTT_CMD_PUBCOMP, e->id));
        }
        packets(conn_);
    }
    void link(const char* session) {
        kivo_string_set_str(client_->session_id, session);
        client_->is_linked = true;
        recv({0x90, 4, 0, 1, 0, 2}); // SUBACK granted QoS 2
    }
    MqttClient* client_ = nullptr;
    struct mg_connection* conn_ = nullptr;
};
} // namespace

extern "C" void mg_mqtt_cb(struct mg_connection* c, int ev, void* ev_data);
mg_event_handler_t MqttSessionTest::mg_mqtt_cb_ptr() {
    return mg_mqtt_cb;
}

namespace {

TEST_F(MqttSessionTest, TheSubacksReasonCodeDecidesTheStatus) {
    recv({0x90, 4, 0, 1, 0, 2});
    EXPECT_EQ(client_->status, MqttClientStatusConnectedNotLinked);
    EXPECT_FALSE(conn_->is_draining);
    recv({0x90, 4, 0, 2, 0, 0x01}); // granted QoS 1 only: refused
    EXPECT_TRUE(conn_->is_draining);
}

TEST_F(MqttSessionTest, ALinkTokenMissingAFieldChangesNothing) {
    const std::string topic = "devices/00112233445566778899aabb/down/v1/link/token";
    recv(publish_packet(topic, R"({"session_id":"s","token":"t","email":"e"})"));
    EXPECT_FALSE(client_->is_linked);
    EXPECT_FALSE(client_->fast_reconnect);
    EXPECT_FALSE(conn_->is_draining);
    EXPECT_EQ(kivo_string_size(client_->session_id), 0u);
}

TEST_F(MqttSessionTest, ALinkPinRequestOnlyWhileConnectedAndNotLinked) {
    MqttClientMessage message = {};
    bool result = true;
    message.type = MqttClientMessageRequestPin;
    message.result = &result;
    auto ask = [&] {
        ASSERT_TRUE(mg_wakeup(&client_->mgr, client_->wakeup_id, &message, sizeof(message)));
        mg_mgr_poll(&client_->mgr, 0);
    };
    ask(); // connected, no SUBACK yet
    EXPECT_FALSE(result);
    EXPECT_TRUE(sent(conn_).empty());
    recv({0x90, 4, 0, 1, 0, 2});
    ask();
    EXPECT_TRUE(result);
    auto out = sent(conn_);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, "devices/00112233445566778899aabb/up/v1/link/request");
    EXPECT_EQ(out[0].second, "{}");
    link("s-1");
    ask();
    EXPECT_FALSE(result);
    EXPECT_TRUE(sent(conn_).empty());
}

TEST_F(MqttSessionTest, HttpRequestsWithoutTheirPropertiesAreDroppedRefusedOnesGetThe422) {
    link("s-1");
    sent(conn_);
    const std::string topic = "sessions/s-1/down/v1/http-request";
    const std::string get = "GET /api/version HTTP/1.1\r\n\r\n";
    // Without a response topic or without correlation data: dropped, no answer.
    recv(publish_packet(topic, get, 1, request_props("", "c1")));
    recv(publish_packet(topic, get, 1, request_props("reply/x", "")));
    mg_mgr_poll(&client_->mgr, 0);
    EXPECT_TRUE(sent(conn_).empty());
    // Refused: the 422 on the response topic, QoS 2, with the correlation data.
    recv(publish_packet(topic, "POST /api/update/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 1,
                        request_props("reply/x", "c-422")));
    std::vector<std::string> cds;
    std::vector<int> qos;
    auto out = sent(conn_, &cds, &qos);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], std::make_pair(std::string("reply/x"), std::string("HTTP/1.1 422 Unprocessable Entity\r\n\r\n")));
    EXPECT_EQ(cds[0], "c-422");
    EXPECT_EQ(qos[0], 2);
    // Accepted, but the loopback connection closes before any response (here: no sockets at all): no answer.
    recv(publish_packet(topic, get, 1, request_props("reply/x", "c2")));
    for(int i = 0; i < 5; i++) mg_mgr_poll(&client_->mgr, 0);
    EXPECT_TRUE(sent(conn_).empty());
}

TEST_F(MqttSessionTest, RequestChecks) {
    struct Case {
        const char* request;
        bool accepted;
    } cases[] = {
        {"GET /api/version HTTP/1.1\r\n\r\n", true},
        {"GET /api/update HTTP/1.1\r\n\r\n", true}, // only POST is blocked there
        {"POST /api/update HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
        {"POST /api/update/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
        {"POST /api/updates HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true},
        {"GET /api HTTP/1.1\r\n\r\n", false},
        {"GET /api/ HTTP/1.1\r\n\r\n", true},
        {"GET /index.html HTTP/1.1\r\n\r\n", false},
        {"GET /api/ws HTTP/1.1\r\nConnection: UPGRADE\r\n\r\n", false},
        {"GET /api/ws HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n\r\n", true},
        {"GET /api/ws HTTP/1.1\r\nConnection: keep-alive\r\nSec-WebSocket-Key: x\r\n\r\n", false},
        {"GET /api/version HTTP/1.1\r\n", false}, // head not complete
    };
    for(const auto& k : cases) {
        SCOPED_TRACE(k.request);
        EXPECT_EQ(mqtt_api_http_check_request(k.request, strlen(k.request)), k.accepted);
    }
}

/* Sockets for the loopback replay: every connect succeeds at once, what is
 * sent is kept, and the peer answers with `response` once the request is in. */
struct FakeNet {
    static std::string response, request;
    static int sock;
    static void* connect(const struct mg_addr*) {
        return &sock;
    }
    static int connect_result(void*, struct mg_addr*, char iface[4]) {
        iface[0] = 0;
        return 0;
    }
    static long recv(void*, void* buf, size_t len) {
        if(request.empty() || response.empty()) return 0;
        size_t n = std::min(len, response.size());
        memcpy(buf, response.data(), n);
        response.erase(0, n);
        return static_cast<long>(n);
    }
    static long send(void*, const void* buf, size_t len) {
        request.append(static_cast<const char*>(buf), len);
        return static_cast<long>(len);
    }
    static void close(void*) {
    }
    static void poll(struct mg_mgr* mgr, int) {
        for(struct mg_connection* c = mgr->conns; c; c = c->next) c->is_readable = c->is_writable = c->fd != nullptr;
    }
    static const struct mg_net_ops ops;
};
std::string FakeNet::response, FakeNet::request;
int FakeNet::sock;
const struct mg_net_ops FakeNet::ops = {nullptr, nullptr, connect, connect_result, recv, send, close, poll,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(MqttSessionTest, ReplayedResponsesArePublishedWholeAndOneOverTheLimitIsAnsweredWithAnError) {
    link("s-1");
    sent(conn_);
    client_->mgr.net = &FakeNet::ops;
    const std::string topic = "sessions/s-1/down/v1/http-request";
    const std::string get = "GET /api/version HTTP/1.1\r\nHost: plumo\r\n\r\n";
    struct Case {
        const char* what;
        std::string response;
        std::string published;
    } cases[] = {
        {"a response", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"},
        {"over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'x'),
         "HTTP/1.1 502 Bad Gateway\r\nContent-Type: application/json\r\nContent-Length: 30\r\n\r\n"
         "{\"error\":\"Response too large\"}"},
    };
    for(const auto& k : cases) {
        SCOPED_TRACE(k.what);
        FakeNet::request.clear();
        FakeNet::response = k.response;
        recv(publish_packet(topic, get, 1, request_props("reply/y", "c-9")));
        std::vector<std::pair<std::string, std::string>> out;
        std::vector<std::string> cds;
        for(int i = 0; i < 50 && out.empty(); i++) {
            mg_mgr_poll(&client_->mgr, 0);
            out = sent(conn_, &cds);
        }
        EXPECT_EQ(FakeNet::request, get); // replayed byte for byte
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].first, "reply/y");
        EXPECT_EQ(out[0].second, k.published);
        EXPECT_EQ(cds[0], "c-9");
    }
    client_->mgr.net = nullptr;
}

/* Runs `body` on a thread of the service's own application (its "/data" is the service's folder). */
template <typename F>
void on_service_thread(F body) {
    struct Job {
        F* body;
        static int32_t run(void* context) {
            (*static_cast<Job*>(context)->body)();
            return 0;
        }
    } job = {&body};
    KivoThread* thread = kivo_thread_alloc_ex("MqttClientSrv", 8192, Job::run, &job);
    kivo_thread_set_appid(thread, "mqtt_client");
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
}

TEST_F(MqttSessionTest, AProfileChangeWhileUnconnectedConnectsAndAFailedAttemptIsRetried) {
    client_->conn = nullptr; // not connected
    MqttClientStatus status = MqttClientStatusError;
    bool attempted = false;
    on_service_thread([&] {
        client_->is_wifi_up = true; // up already: the change below must connect by itself
        MqttClientSetProfileArgs args = {MqttClientProfileCustom, "mqtt://10.0.2.2:1883"};
        MqttClientMessage message = {};
        message.type = MqttClientMessageSetProfile;
        message.set_profile = &args;
        unsigned long ids = client_->mgr.nextid;
        ASSERT_TRUE(mg_wakeup(&client_->mgr, client_->wakeup_id, &message, sizeof(message)));
        for(int i = 0; i < 3; i++) mg_mgr_poll(&client_->mgr, 0); // no sockets here: the attempt fails
        attempted = client_->mgr.nextid > ids; // a connection was made for it
        status = client_->status;
    });
    EXPECT_TRUE(attempted);
    EXPECT_FALSE(client_->use_tls);
    EXPECT_STREQ(client_->server_addr, "mqtt://10.0.2.2:1883");
    EXPECT_EQ(client_->conn, nullptr);
    EXPECT_EQ(status, MqttClientStatusNotConnected);
    EXPECT_NE(client_->reconnect_due, 0u); // the next attempt is scheduled
    EXPECT_NE(storage_test::host_read(storage_.root() / "ext/apps_data/mqtt_client/config.json").find("mqtt://10.0.2.2:1883"),
              std::string::npos);
}

TEST_F(MqttSessionTest, TimerSnapshotsBothWays) {
    start_service(config(VornTimerModeSimple, 25, 3, false));
    mqtt_vorn_timer_init(client_);
    link("s-1");
    sent(conn_);
    // The user starts the timer on the device: once the interaction settles, its snapshot goes up.
    vorn_timer_start(timer_);
    advance(VORN_TIMER_DEBOUNCE_MS);
    std::vector<std::pair<std::string, std::string>> out;
    ASSERT_TRUE(kivo_test::wait_until([&] {
        mg_mgr_poll(&client_->mgr, 0);
        out = sent(conn_);
        return !out.empty();
    }));
    EXPECT_EQ(out[0].first, "sessions/s-1/up/v1/vorn/snapshot");
    VornTimerSnapshot up = {};
    ASSERT_TRUE(vorn_timer_snapshot_deserialize(&up, out[0].second.c_str())) << out[0].second;
    EXPECT_EQ(up.type, VornTimerSnapshotTypeSimple);
    EXPECT_FALSE(up.simple.common.is_paused);

    // The cloud's newer snapshot (paused, 10 minutes left) is applied.
    VornTimerSnapshot down = simple_snapshot(600000, up.timestamp_ms + 1000, true);
    char* json = vorn_timer_snapshot_serialize(&down);
    recv(publish_packet("sessions/s-1/down/v1/vorn/snapshot", json, 1));
    kivo_free(json);
    VornTimerSnapshot now = {};
    ASSERT_TRUE(kivo_test::wait_until([&] {
        vorn_timer_get_snapshot(timer_, &now);
        return now.type == VornTimerSnapshotTypeSimple && now.simple.common.is_paused;
    }));
    EXPECT_EQ(now.simple.time_left_ms, 600000u);
    // Not a snapshot: nothing changes.
    recv(publish_packet("sessions/s-1/down/v1/vorn/snapshot", "{\"type\":", 1));
    VornTimerSnapshot after = {};
    vorn_timer_get_snapshot(timer_, &after);
    EXPECT_EQ(after.simple.time_left_ms, 600000u);
    kivo_pubsub_unsubscribe(vorn_timer_get_pubsub(timer_),
                            static_cast<KivoPubSubSubscription*>(client_->timer_subscription));
    kivo_record_close(RECORD_VORN_TIMER);
}

TEST_F(MqttSessionTest, TheClientPingsEveryTenMinutesAndAnswersTheBrokersPing) {
    kivo_log_set_level(KivoLogLevelDebug);
    kivo_test::LogCapture log;
    conn_->idle_timeout_ms = 0; // an accepted in-memory connection: no idle close while the clock jumps
    recv({0x20, 3, 0, 0, 0}); // CONNACK: the session is open
    EXPECT_EQ(cmds_of(packets(conn_)), std::vector<uint8_t>{MQTT_CMD_SUBSCRIBE});
    recv({0x90, 4, 0, 1, 0, 2});
    // The first PINGREQ ten minutes after the session opened, then every ten minutes, never before.
    for(int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        clock_.advance(MQTT_CLIENT_PING_MS - 1);
        mqtt_client_poll(client_, 0);
        EXPECT_TRUE(packets(conn_).empty());
        clock_.advance(1);
        mqtt_client_poll(client_, 0);
        EXPECT_EQ(cmds_of(packets(conn_)), std::vector<uint8_t>{MQTT_CMD_PINGREQ});
        EXPECT_EQ(count_of(log.text(), "[D][MqttClient] \033[0m-> PING\r\n"), size_t(round));
    }
    // A second CONNACK on the same session does not restart the ping timer.
    clock_.advance(MQTT_CLIENT_PING_MS / 2);
    recv({0x20, 3, 0, 0, 0});
    packets(conn_);
    clock_.advance(MQTT_CLIENT_PING_MS / 2);
    mqtt_client_poll(client_, 0);
    EXPECT_EQ(cmds_of(packets(conn_)), std::vector<uint8_t>{MQTT_CMD_PINGREQ});
    // The broker's PINGRESP is logged; its PINGREQ is answered with a PINGRESP.
    recv({0xD0, 0});
    EXPECT_TRUE(packets(conn_).empty());
    EXPECT_NE(log.text().find("[D][MqttClient] \033[0m<- PONG\r\n"), std::string::npos);
    recv({0xC0, 0});
    EXPECT_EQ(conn_->send.len, 2u);
    EXPECT_EQ(Bytes(conn_->send.buf, conn_->send.buf + conn_->send.len), (Bytes{0xD0, 0}));
    packets(conn_);
    EXPECT_NE(log.text().find("[D][MqttClient] \033[0mPING request received\r\n"), std::string::npos);
    // Once the connection closes, no ping goes anywhere, and the next session starts its own timer.
    drop_connection();
    clock_.advance(MQTT_CLIENT_PING_MS);
    mqtt_client_poll(client_, 0);
    reconnect();
    conn_->idle_timeout_ms = 0;
    recv({0x20, 3, 0, 0, 0});
    packets(conn_);
    clock_.advance(MQTT_CLIENT_PING_MS - 1);
    mqtt_client_poll(client_, 0);
    EXPECT_TRUE(packets(conn_).empty());
    clock_.advance(1);
    mqtt_client_poll(client_, 0);
    EXPECT_EQ(cmds_of(packets(conn_)), std::vector<uint8_t>{MQTT_CMD_PINGREQ});
    kivo_log_set_level(KivoLogLevelInfo);
}

/* The front display's frame buffer, registered as the GUI record as the GUI service does. */
struct FrontDisplay {
    FrontDisplay() {
        gui.displays[GuiDisplayIdFront].draw_buffer = frame.data();
        kivo_record_create(RECORD_GUI, &gui);
    }
    ~FrontDisplay() {
        kivo_record_destroy(RECORD_GUI);
    }
    void fill(uint8_t value) {
        std::fill(frame.begin(), frame.end(), value);
    }
    std::vector<uint8_t> frame = std::vector<uint8_t>(MQTT_SCREEN_FRAME_SIZE);
    Gui gui = {};
};

TEST_F(MqttSessionTest, AStreamSendsTheFrontFrameEvery500msAndEndsWhenTheConnectionIsGoneAtATick) {
    FrontDisplay display;
    kivo_test::LogCapture log;
    conn_->idle_timeout_ms = 0;
    link("s-1");
    packets(conn_);
    auto frames = [&] {
        mqtt_client_poll(client_, 0);
        std::vector<std::string> out;
        for(const Packet& p : packets(conn_)) {
            EXPECT_EQ(p.cmd, MQTT_CMD_PUBLISH);
            EXPECT_EQ(p.topic, "cloud/frames");
            EXPECT_EQ(p.qos, 0);
            out.push_back(p.payload);
        }
        return out;
    };
    display.fill(0x11);
    recv(publish_packet("sessions/s-1/down/v1/stream-request", "start", 0, request_props("cloud/frames", "")));
    auto out = frames(); // the first frame at once
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], std::string(MQTT_SCREEN_FRAME_SIZE, '\x11'));
    display.fill(0x22);
    clock_.advance(MQTT_SCREEN_STREAM_PERIOD_MS - 1);
    EXPECT_TRUE(frames().empty());
    clock_.advance(1);
    out = frames();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], std::string(MQTT_SCREEN_FRAME_SIZE, '\x22')); // what the screen shows at the tick
    EXPECT_EQ(log.text().find("Connection lost"), std::string::npos);

    // The connection is gone when the next tick comes: the stream ends there, once, and sends nothing.
    client_->conn = nullptr;
    clock_.advance(MQTT_SCREEN_STREAM_PERIOD_MS);
    mqtt_client_poll(client_, 0);
    EXPECT_EQ(client_->screen_stream_topic, nullptr);
    std::string text = log.text();
    size_t lost = text.find("[E][MqttScreenStreaming] \033[0mConnection lost\r\n");
    ASSERT_NE(lost, std::string::npos) << text;
    EXPECT_NE(text.find("[I][MqttScreenStreaming] \033[0mEnd\r\n", lost), std::string::npos) << text;
    client_->conn = conn_;
    clock_.advance(MQTT_SCREEN_STREAM_PERIOD_MS * 4);
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(count_of(log.text(), "Connection lost"), 1u);

    // A stream that runs when the connection closes ends with the close, not at a tick.
    recv(publish_packet("sessions/s-1/down/v1/stream-request", "start", 0, request_props("cloud/frames", "")));
    EXPECT_EQ(frames().size(), 1u);
    log.clear();
    drop_connection();
    EXPECT_EQ(client_->screen_stream_topic, nullptr);
    clock_.advance(MQTT_SCREEN_STREAM_PERIOD_MS);
    mqtt_client_poll(client_, 0);
    EXPECT_NE(log.text().find("[I][MqttScreenStreaming] \033[0mEnd\r\n"), std::string::npos);
    EXPECT_EQ(log.text().find("Connection lost"), std::string::npos);
    reconnect();
}

TEST_F(MqttSessionTest, PublishesUnacknowledgedWhenTheConnectionDropsArePublishedAgainAfterTheReconnect) {
    conn_->idle_timeout_ms = 0;
    link("s-1");
    packets(conn_);
    struct Case {
        const char* topic;
        uint8_t qos;
        const char* payload;
        const char* correlation;
        std::vector<uint8_t> acks; // what the broker answers before the connection drops
        bool again;
    } cases[] = {
        {"sessions/s-1/up/v1/a", 1, "acked", "", {MQTT_CMD_PUBACK}, false},
        {"sessions/s-1/up/v1/b", 1, "no puback", "", {}, true},
        {"reply/c", 2, "completed", "cd-c", {MQTT_CMD_PUBREC, MQTT_CMD_PUBCOMP}, false},
        // The broker had it but its flow did not end: with a clean start it may not deliver it.
        {"reply/d", 2, "pubrec only", "cd-d", {MQTT_CMD_PUBREC}, true},
        {"reply/e", 2, "no pubrec", "cd-e", {}, true},
        {"sessions/s-1/up/v1/f", 1, "", "", {}, true},
    };
    std::vector<uint16_t> ids;
    for(const Case& k : cases) {
        SCOPED_TRACE(k.topic);
        struct mg_mqtt_prop prop = {MQTT_PROP_CORRELATION_DATA, 0, {}, mg_str(k.correlation)};
        bool with_cd = k.correlation[0] != 0;
        mqtt_client_publish_now(client_, k.qos, k.topic, k.payload, strlen(k.payload), with_cd ? &prop : nullptr,
                                with_cd ? 1 : 0);
        auto out = packets(conn_);
        ASSERT_EQ(cmds_of(out), std::vector<uint8_t>{MQTT_CMD_PUBLISH});
        ids.push_back(out[0].id);
        for(uint8_t cmd : k.acks) recv(ack(cmd, out[0].id));
        // The client's PUBREL for a PUBREC.
        size_t pubrecs = std::count(k.acks.begin(), k.acks.end(), MQTT_CMD_PUBREC);
        EXPECT_EQ(cmds_of(packets(conn_)), std::vector<uint8_t>(pubrecs, MQTT_CMD_PUBREL));
    }
    std::vector<Packet> out;

    drop_connection();
    // Disconnected: nothing is sent, nothing is lost.
    for(int i = 0; i < 3; i++) mqtt_client_poll(client_, 0);
    reconnect();
    recv({0x20, 3, 0, 0, 0});
    EXPECT_EQ(cmds_of(packets(conn_)), std::vector<uint8_t>{MQTT_CMD_SUBSCRIBE});
    mqtt_client_poll(client_, 0); // not subscribed yet: nothing goes out
    EXPECT_TRUE(packets(conn_).empty());
    recv({0x90, 4, 0, 1, 0, 2});
    mqtt_client_poll(client_, 0);
    out = packets(conn_);
    std::vector<const Case*> expected;
    for(const Case& k : cases)
        if(k.again) expected.push_back(&k);
    ASSERT_EQ(out.size(), expected.size());
    for(size_t i = 0; i < out.size(); i++) {
        SCOPED_TRACE(expected[i]->topic);
        EXPECT_EQ(out[i].cmd, MQTT_CMD_PUBLISH);
        EXPECT_EQ(out[i].topic, expected[i]->topic); // in their order, each as it was
        EXPECT_EQ(out[i].payload, expected[i]->payload);
        EXPECT_EQ(out[i].correlation, expected[i]->correlation);
        EXPECT_EQ(out[i].qos, expected[i]->qos);
        EXPECT_FALSE(out[i].dup); // a new message of the new session
        EXPECT_NE(out[i].id, 0);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), out[i].id), 0);
    }
    mqtt_client_poll(client_, 0);
    EXPECT_TRUE(packets(conn_).empty()); // once per connection

    // Acknowledged now (one refused by the broker: that ends it too): nothing is left to send again.
    recv(ack(MQTT_CMD_PUBACK, out[0].id));
    recv(ack(MQTT_CMD_PUBREC, out[1].id, 0x97));
    recv(ack(MQTT_CMD_PUBREC, out[2].id));
    recv(ack(MQTT_CMD_PUBCOMP, out[2].id));
    recv(ack(MQTT_CMD_PUBACK, out[3].id));
    EXPECT_EQ(cmds_of(packets(conn_)), std::vector<uint8_t>{MQTT_CMD_PUBREL}); // none for the refused one
    EXPECT_EQ(client_->outbox, nullptr);
    EXPECT_EQ(client_->outbox_bytes, 0u);
    drop_connection();
    reconnect();
    recv({0x90, 4, 0, 1, 0, 2});
    mqtt_client_poll(client_, 0);
    EXPECT_TRUE(packets(conn_).empty());
}

TEST_F(MqttSessionTest, UnacknowledgedPublishesAreBoundedAndThoseOfAnEndedSessionAreNotSentAgain) {
    conn_->idle_timeout_ms = 0;
    recv({0x90, 4, 0, 1, 0, 2}); // connected, not linked
    // The link request leaves without its PUBCOMP, then the cloud's token links the device.
    MqttClientMessage message = {};
    bool result = false;
    message.type = MqttClientMessageRequestPin;
    message.result = &result;
    ASSERT_TRUE(mg_wakeup(&client_->mgr, client_->wakeup_id, &message, sizeof(message)));
    mg_mgr_poll(&client_->mgr, 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(packets(conn_).size(), 1u);
    EXPECT_NE(client_->outbox, nullptr);
    on_service_thread([&] {
        recv(publish_packet("devices/00112233445566778899aabb/down/v1/link/token",
                            R"({"session_id":"s-2","token":"t","email":"e","user_id":"u"})", 1));
    });
    ASSERT_TRUE(client_->is_linked);
    EXPECT_EQ(client_->outbox, nullptr); // the request belonged to the unlinked device
    drop_connection();
    reconnect();
    recv({0x90, 4, 0, 1, 0, 2});
    mqtt_client_poll(client_, 0);
    for(const Packet& p : packets(conn_)) EXPECT_NE(p.cmd, MQTT_CMD_PUBLISH) << p.topic;

    // What is kept stays under its limit: the oldest make room, one larger than all of it is not kept.
    std::string big(MQTT_CLIENT_OUTBOX_MAX_BYTES / 3, 'x');
    for(int i = 0; i < 4; i++) {
        std::string topic = "reply/" + std::to_string(i);
        mqtt_client_publish_now(client_, 1, topic.c_str(), big.data(), big.size(), nullptr, 0);
        EXPECT_LE(client_->outbox_bytes, size_t(MQTT_CLIENT_OUTBOX_MAX_BYTES));
    }
    std::string huge(MQTT_CLIENT_OUTBOX_MAX_BYTES, 'y');
    mqtt_client_publish_now(client_, 1, "reply/huge", huge.data(), huge.size(), nullptr, 0);
    std::vector<std::string> kept;
    for(MqttOutboxEntry* e = client_->outbox; e; e = e->next) kept.push_back(e->topic);
    EXPECT_EQ(kept, (std::vector<std::string>{"reply/2", "reply/3"}));
    packets(conn_);

    // A publish the send buffer has no room for is not lost: it goes out once there is room.
    for(int i = 0; i < 10 && client_->outbox; i++) ack_oldest();
    ASSERT_EQ(client_->outbox, nullptr);
    conn_->max_send_size = 100;
    std::string frame(150, 'f');
    mqtt_client_publish_now(client_, 1, "reply/first", frame.data(), frame.size(), nullptr, 0);
    mqtt_client_publish_now(client_, 2, "reply/later", "x", 1, nullptr, 0);
    auto out = packets(conn_);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].topic, "reply/first");
    mqtt_client_poll(client_, 0);
    out = packets(conn_);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].topic, "reply/later");
    EXPECT_EQ(out[0].qos, 2);
}

} // namespace
