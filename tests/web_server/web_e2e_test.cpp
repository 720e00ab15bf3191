/* The web server over the real TCP/IP stack: two interfaces bridged to
 * user-mode LANs with forwards from host ports, as the simulator's Wi-Fi
 * ("WL") and USB ("EX") paths, reached by curl and Python's websockets. */
#include "bridged_netif.h"
#include "host_sockets.h"
#include "kivo_test.h"
#include "storage_test_env.h"
#include "usb_network_record.h"

#include <connection_context.h>
#include <network.h>
#include <web_server_i.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>
#include <thread>
#include <cstdio>
#include <string>

namespace {

using kivo_test::BridgedNetif;

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return "<popen failed>";
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    int status = pclose(pipe);
    if(status != 0) out += "<exit " + std::to_string(status) + ">";
    return out;
}

/* The echo route of these tests. */
void echo_message(struct mg_connection* c, struct mg_ws_message* wm, void*) {
    int op = wm->flags & 0x0f;
    if(op == WEBSOCKET_OP_TEXT || op == WEBSOCKET_OP_BINARY) mg_ws_send(c, wm->data.buf, wm->data.len, op);
}

bool echo_request(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    mg_ws_upgrade(c, hm, nullptr);
    connection_context(c)->ws.on_message = echo_message;
    return true;
}

const HttpHandler kEchoRow = {
    .uri = "/test/echo", .method = "GET", .type = HttpHandlerCustom, .custom = {nullptr, nullptr, echo_request, nullptr}};

/* A request answered later with what another thread pushes (mg_wakeup). */
std::atomic<unsigned long> g_waiting_id{0};

void answer_pushed(struct mg_connection* c, struct mg_str* data, void*) {
    mg_http_reply(c, 200, "", "%.*s", (int)data->len, data->buf);
    connection_context(c)->on_wakeup = nullptr;
}

bool wait_request(const KivoString*, struct mg_connection* c, struct mg_http_message*, void*) {
    connection_context(c)->on_wakeup = answer_pushed;
    g_waiting_id = c->id;
    return true;
}

const HttpHandler kWaitRow = {
    .uri = "/test/wait", .method = "GET", .type = HttpHandlerCustom, .custom = {nullptr, nullptr, wait_request, nullptr}};

/* The server's manager on a thread of its own, as the service runs it. */
struct ServerThread {
    std::atomic<bool> stop{false};
    std::atomic<bool> released{false}; // the manager may be freed
    std::atomic<bool> listening{false};
    std::atomic<struct mg_mgr*> mgr{nullptr};
    KivoThread* thread = nullptr;

    static int32_t body(void* context) {
        auto* self = static_cast<ServerThread*>(context);
        network_init_current_thread();
        WebServer* server = web_server_alloc();
        mg_wakeup_init(&server->mgr);
        // The echo row first, then the server's own tree.
        HttpHandlersList* list = http_handlers_list_alloc();
        http_handler_add(list, &kEchoRow);
        http_handler_add(list, &kWaitRow);
        http_handlers_list_free(server->handlers);
        for(size_t i = 0; i < handlers_root_count; i++) http_handler_add(list, &handlers_root[i]);
        server->handlers = list;
        self->mgr = &server->mgr;
        self->listening = mg_http_listen(&server->mgr, WEB_SERVER_LISTEN_URL, web_server_event_handler, server) != nullptr;
        // A poll longer than any client waits: without the wake-up pipe,
        // pushed data would wait past curl's time-out, and the end as well.
        while(!self->stop) mg_mgr_poll(&server->mgr, 30000);
        while(!self->released) kivo_delay_ms(1);
        web_server_free(server);
        network_deinit_current_thread();
        return 0;
    }

    void start() {
        thread = kivo_thread_alloc_ex("WebSrv", 8192, body, this);
        kivo_thread_set_appid(thread, "web_server");
        kivo_thread_start(thread);
    }

    ~ServerThread() {
        stop = true;
        if(mgr.load()) mg_wakeup(mgr.load(), 0, "", 0);
        released = true;
        if(thread) {
            kivo_thread_join(thread);
            kivo_thread_free(thread);
        }
    }
};

class WebE2e : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
    }
    void SetUp() override {
        web_test::usb_network_record_ensure();
        storage_test::host_write(storage_.ext() / "apps_assets/web_server/www/index.html", "<p>start</p>");
        server_.start();
        ASSERT_TRUE(kivo_test::wait_until([&] { return server_.listening.load(); }));
        wifi_port_ = wifi_.forward(80);
        usb_port_ = usb_.forward(80);
        ASSERT_NE(wifi_port_, 0);
        ASSERT_NE(usb_port_, 0);
    }

    /* curl's body and status; the path may carry a query. */
    std::string curl(uint16_t port, const std::string& path, const std::string& options = "") {
        return run("curl -s -m 20 -w ' %{http_code}' " + options + " 'http://127.0.0.1:" + std::to_string(port) + path +
                   "'");
    }

    storage_test::StorageService storage_;
    BridgedNetif wifi_{"WL", 1, 0x0A00020F}; // 10.0.2.15
    BridgedNetif usb_{"EX", 2, 0x0A000414};  // 10.0.4.20
    ServerThread server_;
    uint16_t wifi_port_ = 0, usb_port_ = 0;
};

TEST_F(WebE2e, BothPathsWithTheirTrust) {
    EXPECT_EQ(curl(wifi_port_, "/"), "<p>start</p> 200");
    EXPECT_EQ(curl(wifi_port_, "/api/version"), "{\"api_semver\":\"4.1.0\"}\n 200");
    EXPECT_EQ(curl(usb_port_, "/api/version"), "{\"api_semver\":\"4.1.0\"}\n 200");
    // Closed over Wi-Fi until the owner opens it from USB.
    EXPECT_EQ(curl(wifi_port_, "/api/access?mode=enabled", "-X POST"), "{\"error\":\"Forbidden\"}\n 403");
    EXPECT_EQ(curl(usb_port_, "/api/nothing"), "Not found\n 404");
    EXPECT_EQ(curl(usb_port_, "/api/access?mode=key&key=p1umo", "-X POST"), "{\"result\":\"OK\"}\n 200");
    EXPECT_EQ(curl(wifi_port_, "/api/nothing"), "{\"error\":\"Forbidden\"}\n 403");
    EXPECT_EQ(curl(wifi_port_, "/api/nothing", "-H 'X-API-Token: p1umo'"), "Not found\n 404");
    // Several requests on one connection.
    std::string two = run("curl -s -m 20 http://127.0.0.1:" + std::to_string(usb_port_) + "/api/version http://127.0.0.1:" +
                          std::to_string(usb_port_) + "/api/access");
    EXPECT_EQ(two, "{\"api_semver\":\"4.1.0\"}\n{\"mode\":\"key\",\"key_valid\":true}\n");
}

TEST_F(WebE2e, WebSocketEchoWithARealClient) {
    std::string script = std::string(PLUMO_SOURCE_DIR) + "/tests/web_server/ws_echo_client.py";
    EXPECT_EQ(run("/usr/bin/python3 " + script + " ws://127.0.0.1:" + std::to_string(usb_port_) + "/test/echo 2>&1"), "ok\n");
}

/* A bridge of the firmware (BLE, MQTT) replays a request as an HTTP client of
 * the loopback: its own manager, client connection and response parsing. */
struct BridgeClient {
    std::string reply;
    int status = 0;
    bool done = false;

    static void handler(struct mg_connection* c, int ev, void* ev_data) {
        auto* self = static_cast<BridgeClient*>(c->fn_data);
        if(ev == MG_EV_CONNECT) {
            mg_printf(c, "GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        } else if(ev == MG_EV_HTTP_MSG) {
            auto* hm = static_cast<struct mg_http_message*>(ev_data);
            self->status = mg_http_status(hm);
            self->reply.assign(hm->body.buf, hm->body.len);
            c->is_draining = 1;
            self->done = true;
        } else if(ev == MG_EV_ERROR || ev == MG_EV_CLOSE) {
            self->done = true;
        }
    }

    static int32_t body(void* context) {
        auto* self = static_cast<BridgeClient*>(context);
        network_init_current_thread();
        struct mg_mgr mgr;
        mg_mgr_init(&mgr);
        if(mg_http_connect(&mgr, "http://127.0.0.1", handler, self) != nullptr) {
            for(int i = 0; i < 200 && !self->done; i++) mg_mgr_poll(&mgr, 50);
        }
        mg_mgr_free(&mgr);
        network_deinit_current_thread();
        return 0;
    }
};

TEST_F(WebE2e, LoopbackBridgesAreTrusted) {
    // Mode "disabled": Wi-Fi is refused, the device's own loopback is not.
    EXPECT_EQ(curl(wifi_port_, "/api/nothing"), "{\"error\":\"Forbidden\"}\n 403");
    BridgeClient bridge;
    KivoThread* thread = kivo_thread_alloc_ex("Bridge", 8192, BridgeClient::body, &bridge);
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
    EXPECT_EQ(bridge.status, 404);
    EXPECT_EQ(bridge.reply, "Not found\n");
}

TEST_F(WebE2e, WakeupFromAnotherThreadAnswersAHeldRequest) {
    g_waiting_id = 0;
    std::string reply;
    std::thread client([&] { reply = curl(usb_port_, "/test/wait"); });
    ASSERT_TRUE(kivo_test::wait_until([] { return g_waiting_id.load() != 0; }, 20000));
    EXPECT_TRUE(mg_wakeup(server_.mgr.load(), g_waiting_id.load(), "pushed", 6));
    client.join();
    EXPECT_EQ(reply, "pushed 200");
}

TEST_F(WebE2e, LimitsOverTheWire) {
    // A huge header block and a huge body get their statuses, not a crash.
    std::string big_header(8000, 'h');
    std::string big_file = ::testing::TempDir() + "web_e2e_body";
    storage_test::host_write(big_file, std::string(200000, 'b'));
    EXPECT_EQ(curl(usb_port_, "/api/version", "-o /dev/null -H 'X-Big: " + big_header + "'"), " 431");
    EXPECT_EQ(curl(usb_port_, "/api/access", "-o /dev/null -X POST -H 'Content-Length: 100000000' --data-binary @" + big_file),
        " 413");
    // Wi-Fi clients that open connections and send nothing take at most
    // their share: the next one over Wi-Fi gets 503, the USB path answers.
    std::vector<int> idle;
    for(size_t i = 0; i < WEB_SERVER_MAX_CONNS - WEB_SERVER_RESERVED_CONNS; i++) idle.push_back(kivo_test::host_connect(wifi_port_));
    for(int fd : idle) ASSERT_GE(fd, 0);
    EXPECT_TRUE(kivo_test::wait_until(
        [&] { return curl(wifi_port_, "/api/version") == "{\"error\":\"Service Unavailable\"}\n 503"; }, 20000));
    for(int i = 0; i < 3; i++) EXPECT_EQ(curl(usb_port_, "/api/version"), "{\"api_semver\":\"4.1.0\"}\n 200");
    for(int fd : idle) kivo_test::host_close(fd);
    // Afterwards Wi-Fi is answered again.
    EXPECT_TRUE(kivo_test::wait_until([&] { return curl(wifi_port_, "/api/version") == "{\"api_semver\":\"4.1.0\"}\n 200"; }, 20000));
}

} // namespace
