/* The cloud session's handling of what the broker sends, over an in-memory
 * connection: the link messages, the SUBACK's reason code, the link request
 * only while connected and not linked, and the focus-timer snapshots both
 * ways with the timer service running on the test clock. */
#include <mg_net.h>
#include <mqtt_client_i.h>
#include <vorn_timer_service_test.h>

#include <gtest/gtest.h>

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

} // namespace
