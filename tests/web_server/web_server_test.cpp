/* The web server's router, access control, version check, CORS, the
 * version and access endpoints and static files, over in-memory connections
 * on a simulated SD card. */
#include "../mg_compat/mg_test_util.h"
#include "storage_test_env.h"
#include "usb_network_record.h"

#include <connection_context.h>
#include <gui_i.h>
#include <http_api/http_api.h>
#include <http_api/http_api_device.h>
#include <http_handler.h>
#include <network_trust.h>
#include <web_server_i.h>

#include <gtest/gtest.h>
#include <kivo.h>
#include <kivo_test.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

using namespace mg_test;
using namespace storage_test;

namespace {

/* Runs `body` on a thread of the web server's application, where "/data"
 * and "/assets" are the server's folders. */
void as_web_server(const std::function<void()>& body) {
    // Callers capture locals by reference and read them on the next line, so the helper relies on
    // run_as_app returning after the body has ended. The body has no result of its own, hence the
    // fixed 0.
    run_as_app("web_server", [&] {
        body();
        return 0;
    });
}

// Without a line break find gives npos and substr returns the whole text. An empty or broken reply
// therefore shows up in the failed comparison instead of throwing.
std::string status_line(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// Cuts at the first blank line, and the 4 skips its "\r\n\r\n". A reply without a blank line and a
// reply with an empty body both give "", so a test that must tell them apart also checks the
// status line.
std::string body_of(const std::string& reply) {
    size_t head = reply.find("\r\n\r\n");
    return head == std::string::npos ? "" : reply.substr(head + 4);
}

// Gives each test a new server on a new card. The storage member is built before SetUp and
// destroyed after TearDown, so the card is there both when the server is allocated and when it is
// freed.
class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        web_test::usb_network_record_ensure();
        // The counts of wrong keys live outside the server object. Without this reset, an earlier
        // test's wrong keys could bring a 429 where this one expects 403 or 404.
        network_trust_backoff_reset();
        as_web_server([&] { server_ = web_server_alloc(); });
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early, in which case there is no server to free.
        if(server_) as_web_server([&] { web_server_free(server_); });
    }

    /* One request on a new connection arriving on `iface` (from the USB
     * network's first DHCP client on "EX"); the reply. */
    std::string request(const std::string& text, const char* iface = "WL", uint32_t peer = 0) {
        std::string reply;
        bool usb = strcmp(iface, "EX") == 0;
        if(peer == 0) peer = usb ? web_test::kUsbClient : 0x0200000a;
        as_web_server([&] {
            struct mg_connection* c =
                mg_mock_accept(&server_->mgr, web_server_event_handler, server_, true, iface, peer);
            // The USB side is recognised by the local address as well as the interface, and this
            // must be set before the request is fed, because the check runs while the bytes are
            // handled.
            if(usb) c->loc.ip.ip4 = web_test::kUsbDevice;
            feed(c, text);
            // The reply is copied out before the close, since the poll that follows lets the
            // manager drop the closed connection together with its buffers.
            reply = sent(c);
            mg_mock_close(c);
            mg_mgr_poll(&server_->mgr, 0);
        });
        return reply;
    }

    // The extra headers go in front of the closing blank line, so each of them must end in "\r\n"
    // itself. The default interface is Wi-Fi, which makes a plain get() subject to the access
    // mode.
    std::string get(const std::string& target, const std::string& headers = "", const char* iface = "WL") {
        return request("GET " + target + " HTTP/1.1\r\nHost: plumo\r\n" + headers + "\r\n", iface);
    }

    // Defaults to USB, unlike get(), so a test can change the access setting whatever mode is in
    // force. Parameters travel in the query; the stated length of 0 completes the request at the
    // blank line.
    std::string post(const std::string& target, const char* iface = "EX") {
        return request("POST " + target + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", iface);
    }

    // The card stays while the server is replaced, so whatever is reported afterwards was read
    // back from the access file. Tests use this to tell a saved setting from one that was merely
    // held in memory.
    void restart() {
        as_web_server([&] {
            web_server_free(server_);
            server_ = web_server_alloc();
        });
    }

    StorageService storage_;
    WebServer* server_ = nullptr;
};

// Replies are compared as whole strings, so the order and spelling of these lines matter as much
// as their presence.
const char kJsonHeaders[] = "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
                            "Access-Control-Allow-Headers: *\r\nContent-Type: application/json\r\n";
// Turns a GET into a WebSocket upgrade. The access and version tests append it to have the same
// target judged by its query instead of its headers.
const char kWsHeaders[] = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

TEST_F(WebServerTest, VersionEndpointExactReply) {
    // Asked over Wi-Fi while the mode is still the default "disabled", so a 200 also shows that
    // this endpoint is exempt from the access check. The length of 23 counts the newline after the
    // JSON.
    std::string reply = get("/api/version");
    EXPECT_EQ(reply, std::string("HTTP/1.1 200 OK\r\n") + kJsonHeaders +
                         "Content-Length: 23\r\n\r\n{\"api_semver\":\"4.1.0\"}\n");
    // Only the exact path; the rest falls through to the static files.
    EXPECT_EQ(status_line(get("/api/version/x", "", "EX")), "HTTP/1.1 404 Not Found");
    // An unhandled method gets the JSON error.
    EXPECT_EQ(request("PUT /api/version HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "EX"),
        std::string("HTTP/1.1 400 Bad Request\r\n") + kJsonHeaders + "Content-Length: 24\r\n\r\n{\"error\":\"Bad Request\"}\n");
}

TEST_F(WebServerTest, AccessModesOverEachInterface) {
    // Wi-Fi ("WL") follows the mode; USB ("EX") and the loopback ("lo") are
    // trusted. A plain GET that passes the check reaches the static files (404).
    ASSERT_EQ(status_line(post("/api/access?mode=key&key=s3cret")), "HTTP/1.1 200 OK");
    // The header's name matches in either case, but its value must match exactly and in full:
    // "S3CRET" and the shortened "s3cre" are refused. The wrong keys all come from one peer, so a
    // run of NETWORK_TRUST_FREE_TRIES of them with no right key between would bring 429 replies;
    // keep that in mind when adding rows.
    const struct {
        const char* mode;
        const char* iface;
        std::string target;
        std::string headers;
        bool allowed;
    } cases[] = {
        {"disabled", "WL", "/api/x", "", false},
        {"disabled", "EX", "/api/x", "", true},
        {"disabled", "lo", "/api/x", "", true},
        {"disabled", "WL", "/api/x", "X-API-Token: s3cret\r\n", false},
        {"enabled", "WL", "/api/x", "", true},
        {"key", "WL", "/api/x", "", false},
        {"key", "WL", "/api/x", "X-API-Token: s3cret\r\n", true},
        {"key", "WL", "/api/x", "x-api-token: s3cret\r\n", true},
        {"key", "WL", "/api/x", "X-API-Token: S3CRET\r\n", false},
        {"key", "WL", "/api/x", "X-API-Token: s3cre\r\n", false},
        {"key", "WL", "/api/x", "X-API-Token: s3cret1234567\r\n", false},
        {"key", "WL", "/api/x?x-api-token=s3cret", "", false},  // the query counts only for WebSockets
        {"key", "WL", "/api/x?x-api-token=s3cret", kWsHeaders, true},
        {"key", "WL", "/api/x", std::string(kWsHeaders) + "X-API-Token: s3cret\r\n", false},
        {"key", "WL", "/api/x?x-api-token=s3cret12345", kWsHeaders, false}, // over 10 characters
        {"key", "WL", "/api/version", "", true},
        {"key", "WL", "/api/access", "", true},
        {"key", "EX", "/api/x", "", true},
        {"key", "lo", "/api/x", "", true},
    };
    // The mode is set again for each row over USB, which gets through even when the row before
    // left the server "disabled". No row depends on the order of the others.
    for(const auto& item : cases) {
        // Comparing with a std::string compares the text; two plain char pointers would compare
        // addresses.
        if(item.mode != std::string("key")) {
            ASSERT_EQ(status_line(post(std::string("/api/access?mode=") + item.mode)), "HTTP/1.1 200 OK");
        } else {
            // Mode "key" is refused unless the key comes in the same request, so it cannot share
            // the shorter form above.
            ASSERT_EQ(status_line(post("/api/access?mode=key&key=s3cret")), "HTTP/1.1 200 OK");
        }
        std::string reply = get(item.target, item.headers, item.iface);
        std::string what = std::string(item.mode) + " " + item.iface + " " + item.target + " " + item.headers;
        if(item.allowed) {
            // What lies behind the check differs by row, 404 for "/api/x" and 200 for
            // "/api/version", so a passed check is recognised by the absence of 403.
            EXPECT_NE(status_line(reply), "HTTP/1.1 403 Forbidden") << what;
        } else {
            EXPECT_EQ(reply, std::string("HTTP/1.1 403 Forbidden\r\n") + kJsonHeaders +
                                 "Content-Length: 22\r\n\r\n{\"error\":\"Forbidden\"}\n")
                << what;
        }
    }
}

TEST_F(WebServerTest, ARelayingBridgeIsCheckedLikeWifiUnlessItVouchesForItsPeer) {
    // The BLE repeater registers its loopback connection's port: an unpaired
    // phone follows the access setting, a paired one is the owner's. Another
    // loopback connection (another port) is the device's own bridge.
    const uint16_t relay_port = 0x3412, other_port = 0x3512; // network byte order
    // A variant of request() that also chooses the remote port, because the port is what ties a
    // loopback connection to a registered relay.
    auto over_loopback = [&](uint16_t port, const std::string& headers) {
        std::string reply;
        as_web_server([&] {
            struct mg_connection* c = mg_mock_accept(&server_->mgr, web_server_event_handler, server_, true, "lo", 0x0100007f);
            // Must be set before the feed and in the same byte order as the registration. The
            // bytes of 0x3412 in memory are 12 34 on a little-endian machine, which is port 4660.
            c->rem.port = port;
            feed(c, "GET /api/x HTTP/1.1\r\nHost: plumo\r\n" + headers + "\r\n");
            reply = sent(c);
            mg_mock_close(c);
            mg_mgr_poll(&server_->mgr, 0);
        });
        return status_line(reply);
    };
    // A vouched peer passes in each of the three modes. One that is not vouched for passes in
    // "enabled", or in "key" with the right token, just as a Wi-Fi client would.
    const struct {
        const char* mode;
        bool vouched;
        const char* headers;
        bool allowed;
    } cases[] = {
        {"disabled", false, "", false},
        {"disabled", false, "X-API-Token: s3cret\r\n", false},
        {"disabled", true, "", true},
        {"enabled", false, "", true},
        {"enabled", true, "", true},
        {"key", false, "", false},
        {"key", false, "X-API-Token: nope\r\n", false},
        {"key", false, "X-API-Token: s3cret\r\n", true},
        {"key", true, "", true},
    };
    // Registration can fail, and without it the relay's port would count as an ordinary loopback
    // connection, so the rows would prove nothing.
    ASSERT_TRUE(network_trust_relay_add(relay_port, false));
    for(const auto& item : cases) {
        std::string mode = std::string("/api/access?mode=") + item.mode + (item.mode == std::string("key") ? "&key=s3cret" : "");
        ASSERT_EQ(status_line(post(mode)), "HTTP/1.1 200 OK");
        // Changes the standing of a relay that is already registered; each row sets it anew, so
        // the value from the row before does not leak into this one.
        network_trust_relay_set_vouched(relay_port, item.vouched);
        std::string what = std::string(item.mode) + (item.vouched ? " paired " : " unpaired ") + item.headers;
        // Both sides are truth values: refused must equal not allowed. Any status other than 403
        // counts as allowed, since "/api/x" itself leads to a 404.
        EXPECT_EQ(over_loopback(relay_port, item.headers) == "HTTP/1.1 403 Forbidden", !item.allowed) << what;
        // The control for each row: a loopback connection from another port passes in the same
        // mode and with no token.
        EXPECT_NE(over_loopback(other_port, ""), "HTTP/1.1 403 Forbidden") << what;
    }
    // Gone with its connection: the port is nobody's relay any more.
    network_trust_relay_remove(relay_port);
    ASSERT_EQ(status_line(post("/api/access?mode=disabled")), "HTTP/1.1 200 OK");
    EXPECT_NE(over_loopback(relay_port, ""), "HTTP/1.1 403 Forbidden");
}

TEST_F(WebServerTest, TrustFollowsTheInterfaceNotThePeerAddress) {
    // A Wi-Fi client claiming the loopback or a USB pool address stays a
    // Wi-Fi client; on USB only the DHCP clients are the owner's computer.
    const uint32_t loopback = 0x0100007f, usb_other = 0x6304000a; // 127.0.0.1, 10.0.4.99
    // This array hides the fixture's get() inside the test, so the calls below go through
    // request(). The mode is the default "disabled", so 403 means not trusted and 404 means the
    // check was passed.
    const char get[] = "GET /api/x HTTP/1.1\r\n\r\n";
    EXPECT_EQ(status_line(request(get, "WL", loopback)), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line(request(get, "WL", web_test::kUsbClient)), "HTTP/1.1 403 Forbidden");
    // An unnamed interface is not trusted either, even with a loopback address as its peer.
    EXPECT_EQ(status_line(request(get, "", loopback)), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line(request(get, "lo", loopback)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(request(get, "EX")), "HTTP/1.1 404 Not Found");
    // The interface and the local address are those of the USB network here; the peer's address
    // alone, which is not that of the DHCP client, makes the difference to the line above.
    EXPECT_EQ(status_line(request(get, "EX", usb_other)), "HTTP/1.1 403 Forbidden");
}

TEST_F(WebServerTest, VersionCheck) {
    // With Wi-Fi open to all, the access check lets each request below through and the version
    // check alone decides.
    ASSERT_EQ(status_line(post("/api/access?mode=enabled")), "HTTP/1.1 200 OK");
    // Only the number before the first dot counts: 4.99.1 passes although the server is at 4.1.0.
    // A number that reads well but is not 4 gives 405, such as 3, 5 or 0003. Text that is no
    // number gives 400, and so do 256, 260 and 1000, which are too large. Leading zeros do not add
    // to the size.
    const struct {
        std::string target;
        std::string headers;
        const char* status; // "" passes the check
    } cases[] = {
        {"/api/x", "X-API-Sem-Ver: 3.9\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"/api/x", "X-API-Sem-Ver: x\r\n", "HTTP/1.1 400 Bad Request"},
        {"/api/x", "X-API-Sem-Ver: 4\r\n", ""},
        {"/api/x", "x-api-sem-ver: 4.99.1\r\n", ""},
        {"/api/x", "X-API-Sem-Ver: 004.0\r\n", ""},
        {"/api/x", "X-API-Sem-Ver: 0004.1\r\n", ""}, // leading zeros: still the number 4
        {"/api/x", "X-API-Sem-Ver: 00000000000004\r\n", ""},
        {"/api/x", "X-API-Sem-Ver: 0003.9\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"/api/x", "X-API-Sem-Ver: 000256\r\n", "HTTP/1.1 400 Bad Request"},
        {"/api/x", "X-API-Sem-Ver: 5.0.0\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"/api/x", "X-API-Sem-Ver: 260.1\r\n", "HTTP/1.1 400 Bad Request"},
        {"/api/x", "X-API-Sem-Ver: 1000\r\n", "HTTP/1.1 400 Bad Request"},
        {"/api/x", "X-API-Sem-Ver: .4\r\n", "HTTP/1.1 400 Bad Request"},
        {"/api/x", "X-API-Sem-Ver: -4\r\n", "HTTP/1.1 400 Bad Request"},
        {"/api/x", "X-API-Sem-Ver:\r\n", "HTTP/1.1 400 Bad Request"},
        {"/api/version", "X-API-Sem-Ver: 3.9\r\n", ""},
        {"/api/version", "X-API-Sem-Ver: x\r\n", ""},
        {"/api/x?x-api-sem-ver=3.0", "", ""}, // the query counts only for WebSockets
        {"/api/x?x-api-sem-ver=3.0", kWsHeaders, "HTTP/1.1 405 Method Not Allowed"},
        {"/api/x?x-api-sem-ver=4.1.0", kWsHeaders, ""},
        {"/api/x?x-api-sem-ver=4.10.10", kWsHeaders, ""}, // over 7 characters: as if absent
        {"/api/x", std::string(kWsHeaders) + "X-API-Sem-Ver: 3\r\n", ""},
    };
    for(const auto& item : cases) {
        std::string reply = get(item.target, item.headers);
        std::string what = item.target + " " + item.headers;
        // An empty status string marks a row that must pass the check.
        if(*item.status) {
            EXPECT_EQ(status_line(reply), item.status) << what;
        } else {
            // A passed check leads to 404 for "/api/x", which has no route, and to 200 for
            // "/api/version".
            EXPECT_TRUE(status_line(reply) == "HTTP/1.1 404 Not Found" || status_line(reply) == "HTTP/1.1 200 OK")
                << what << reply;
        }
    }
    // The 405 carries a text of its own rather than the reason phrase of the status line.
    EXPECT_EQ(body_of(get("/api/x", "X-API-Sem-Ver: 3.9\r\n")), "{\"error\":\"Incompatible API version\"}\n");
}

TEST_F(WebServerTest, RefusalDropsTheBodyAndCloses) {
    std::string reply;
    as_web_server([&] {
        struct mg_connection* c = mg_mock_accept(&server_->mgr, web_server_event_handler, server_, true, "WL", 0);
        // The length of 4 covers "body", so a complete second request follows in the same bytes.
        // Default mode and Wi-Fi make the first one a refusal; had the server gone on reading, the
        // GET for the version would have been answered.
        feed(c, "POST /api/access?mode=enabled HTTP/1.1\r\nContent-Length: 4\r\n\r\nbodyGET /api/version HTTP/1.1\r\n\r\n");
        reply = sent(c);
        // Draining lets the queued 403 go out before the connection closes.
        EXPECT_TRUE(c->is_draining);
        // With the protocol handler detached, bytes that still arrive are no longer parsed as HTTP
        // requests.
        EXPECT_EQ(c->pfn, nullptr);
        mg_mock_close(c);
        mg_mgr_poll(&server_->mgr, 0);
    });
    EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Forbidden");
    // The search starts past the reply's own "HTTP/1.1" at position 0, so a hit would be the start
    // of a second reply.
    EXPECT_EQ(reply.find("HTTP/1.1", 5), std::string::npos); // the request behind it is not taken
    // The refused POST asked for "enabled"; the mode still being "disabled" shows that it was not
    // carried out before or after the refusal.
    EXPECT_NE(get("/api/access", "", "WL").find("\"mode\":\"disabled\""), std::string::npos);
}

TEST_F(WebServerTest, CorsPreflightAndHeaders) {
    // A preflight is answered for a path under "/api" that has no route. It has no Content-Type
    // line, which is why kJsonHeaders is not used for the comparison.
    EXPECT_EQ(request("OPTIONS /api/anything HTTP/1.1\r\n\r\n", "EX"),
        "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, "
        "DELETE\r\nAccess-Control-Allow-Headers: *\r\nContent-Length: 0\r\n\r\n");
    // The preflight passes the access check first.
    EXPECT_EQ(status_line(request("OPTIONS /api/anything HTTP/1.1\r\n\r\n", "WL")), "HTTP/1.1 403 Forbidden");
    // Outside "/api" an OPTIONS is nobody's.
    EXPECT_EQ(status_line(request("OPTIONS /index.html HTTP/1.1\r\n\r\n", "EX")), "HTTP/1.1 400 Bad Request");
}

TEST_F(WebServerTest, TheLibrarysRefusalsOfApiRequestsAreApiReplies) {
    const std::string api_form = std::string(kJsonHeaders);
    // Each oversized part exceeds its limit by its own prefix: the last URI is the "/" plus
    // MG_MAX_URI_SIZE characters, one too many. The 413 is decided from the stated length alone,
    // as no byte of the body is fed. The last row repeats the 414 outside "/api", where the reply
    // is plain text.
    const struct {
        std::string request;
        const char* status;
        const char* body; // null: plain text outside the API
    } cases[] = {
        {"GET /api/version HTTP/1.1\r\nX-Big: " + std::string(MG_MAX_HEADER_SIZE, 'h') + "\r\n\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large", "{\"error\":\"Request Header Fields Too Large\"}\n"},
        {"GET /api/" + std::string(MG_MAX_URI_SIZE, 'u') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long",
            "{\"error\":\"URI Too Long\"}\n"},
        {"POST /api/access HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", "HTTP/1.1 413 Payload Too Large",
            "{\"error\":\"Payload Too Large\"}\n"},
        {"GET /api/version HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request", "{\"error\":\"Bad Request\"}\n"},
        {"GET /" + std::string(MG_MAX_URI_SIZE, 'u') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long", nullptr},
    };
    for(const auto& item : cases) {
        // USB is trusted in the default mode, so the access check cannot answer 403 in place of
        // the status under test.
        std::string reply = request(item.request, "EX");
        // The requests are as long as the library's limits, so the failure message shows just
        // their start.
        EXPECT_EQ(status_line(reply), item.status) << item.request.substr(0, 30);
        if(item.body != nullptr) {
            EXPECT_NE(reply.find(api_form), std::string::npos) << reply;
            EXPECT_EQ(body_of(reply), item.body);
        } else {
            EXPECT_EQ(reply.find("Access-Control"), std::string::npos) << reply;
            EXPECT_EQ(body_of(reply), "URI Too Long\n");
        }
    }
}

TEST_F(WebServerTest, WifiClientsLeaveSlotsForTheOwnersSide) {
    std::vector<std::string> replies;
    as_web_server([&] {
        std::vector<struct mg_connection*> held;
        // Fills exactly the share open to Wi-Fi: all slots less the reserved ones. The connections
        // stay idle, since being open is enough to hold a slot.
        for(size_t i = 0; i < WEB_SERVER_MAX_CONNS - WEB_SERVER_RESERVED_CONNS; i++) {
            held.push_back(mg_mock_accept(&server_->mgr, web_server_event_handler, server_, true, "WL", 0x0200000a));
        }
        // One Wi-Fi connection beyond the share. Nothing is fed to it, so the reply read next was
        // produced by accepting it.
        struct mg_connection* more = mg_mock_accept(&server_->mgr, web_server_event_handler, server_, true, "WL", 0x0200000a);
        replies.push_back(sent(more)); // refused before any request: the API's form
        // Comes after Wi-Fi has used up its share, so it can be served from the reserved slots
        // alone.
        struct mg_connection* usb = mg_mock_accept(&server_->mgr, web_server_event_handler, server_, true, "EX", web_test::kUsbClient);
        usb->loc.ip.ip4 = web_test::kUsbDevice;
        feed(usb, "GET /api/nothing HTTP/1.1\r\n\r\n");
        replies.push_back(sent(usb));
        struct mg_connection* bridge = mg_mock_accept(&server_->mgr, web_server_event_handler, server_, true, "lo", 0x0100007f);
        EXPECT_EQ(bridge->head_timeout_ms, 0u); // the device's own bridges keep their connection
        EXPECT_EQ(bridge->idle_timeout_ms, 0u);
        EXPECT_GT(held[0]->head_timeout_ms, 0u);
        EXPECT_GT(held[0]->idle_timeout_ms, held[0]->head_timeout_ms);
        // The loop reads c->next after closing c, so it relies on mg_mock_close leaving the
        // connection in the list until the poll below takes it out.
        for(struct mg_connection* c = server_->mgr.conns; c != nullptr; c = c->next) mg_mock_close(c);
        mg_mgr_poll(&server_->mgr, 0);
    });
    EXPECT_EQ(status_line(replies[0]), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(replies[0].find(kJsonHeaders), std::string::npos);
    EXPECT_EQ(body_of(replies[0]), "{\"error\":\"Service Unavailable\"}\n");
    // Twelve characters are "HTTP/1.1 404", the version and the code without the reason phrase.
    EXPECT_EQ(status_line(replies[1]).substr(0, 12), "HTTP/1.1 404"); // served: no route of that name here
}

TEST_F(WebServerTest, AnEndpointWhoseServiceIsAbsentAnswers503AfterTheWaitInForce) {
    // The clock moves only when the test advances it: a request that waits
    // for the absent service stays blocked until then.
    kivo_test::ManualClock clock;
    // Shared between the test and the thread that serves the request. The reply is a plain string
    // and may be read only after finish() has joined the thread; the atomic flag is what can be
    // looked at before that.
    struct Request {
        WebServer* server;
        std::string reply;
        std::atomic<bool> done{false};
    };
    // Uses a thread of its own instead of as_web_server(), because the test has to move the clock
    // while the request is still blocked. The Request is passed by pointer and must outlive the
    // thread.
    auto start = [&](Request* request) {
        KivoThread* thread = kivo_thread_alloc_ex(
            "AppThread",
            8192,
            [](void* context) {
                // The thread takes a plain function, so the lambda captures nothing and gets its
                // data through the context pointer.
                auto* request = static_cast<Request*>(context);
                struct mg_connection* usb = mg_mock_accept(
                    &request->server->mgr, web_server_event_handler, request->server, true, "EX", web_test::kUsbClient);
                usb->loc.ip.ip4 = web_test::kUsbDevice;
                feed(usb, "GET /api/time/timezone HTTP/1.1\r\n\r\n");
                request->reply = sent(usb);
                mg_mock_close(usb);
                mg_mgr_poll(&request->server->mgr, 0);
                // Set last, after the reply is stored and the connection closed, so that a true
                // flag means the request has run to its end.
                request->done = true;
                return int32_t{0};
            },
            request);
        // Must come before the start: the application id makes "/data" and "/assets" the web
        // server's folders for this thread.
        kivo_thread_set_appid(thread, "web_server");
        kivo_thread_start(thread);
        return thread;
    };
    auto finish = [](KivoThread* thread) {
        kivo_thread_join(thread);
        kivo_thread_free(thread);
    };

    // The wait is a setting of the whole process. The clock steps below are right only if the
    // default is in force, so a value left behind by another test stops this one here.
    ASSERT_EQ(http_api_record_wait_ms(), static_cast<uint32_t>(HTTP_API_RECORD_WAIT_MS));
    Request waiting;
    waiting.server = server_;
    KivoThread* thread = start(&waiting);
    // Makes sure the request has reached its wait before the clock moves. Time advanced earlier
    // would not count towards the wait, and the step of one millisecond at the end would not
    // finish it.
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));
    // One millisecond short of the limit the request must still be blocked; the single millisecond
    // afterwards ends it, which pins the wait to its exact length.
    clock.advance(HTTP_API_RECORD_WAIT_MS - 1);
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));
    EXPECT_FALSE(waiting.done);
    clock.advance(1);
    finish(thread);
    EXPECT_EQ(status_line(waiting.reply), "HTTP/1.1 503 Service Unavailable");
    // This text comes from the endpoint and is spelled with a small "u", unlike the "Service
    // Unavailable" of a connection refused for want of a slot.
    EXPECT_EQ(body_of(waiting.reply), "{\"error\":\"Service unavailable\"}\n");

    // A program that runs without the service sets no wait: the answer comes
    // while the clock stands still.
    http_api_set_record_wait_ms(0);
    Request at_once;
    at_once.server = server_;
    thread = start(&at_once);
    // Waits without touching the manual clock, so a true result means that the request ended with
    // no simulated time passing.
    bool answered = kivo_test::wait_until([&] { return at_once.done.load(); });
    if(!answered) clock.advance(HTTP_API_RECORD_WAIT_MS); // lets a waiting request end
    finish(thread);
    // Puts the process-wide default back before the results are checked, for the tests that run
    // afterwards.
    http_api_set_record_wait_ms(HTTP_API_RECORD_WAIT_MS);
    EXPECT_TRUE(answered);
    EXPECT_EQ(status_line(at_once.reply), "HTTP/1.1 503 Service Unavailable");
}

TEST_F(WebServerTest, AccessEndpoint) {
    std::string access_file = (storage_.ext() / "apps_data/web_server/access.json").string();
    EXPECT_EQ(body_of(get("/api/access")), "{\"mode\":\"disabled\",\"key_valid\":false}\n");
    // A key must have 4 to 10 characters, so "abc" and the eleven of "abcdefghijk" fail. It is
    // checked even with mode=enabled, which does not need one. Mode names are matched by case, and
    // a request without a mode is refused whatever else it holds.
    const struct {
        const char* target;
        const char* status;
    } refused[] = {
        {"/api/access", "HTTP/1.1 400 Bad Request"},
        {"/api/access?", "HTTP/1.1 400 Bad Request"},
        {"/api/access?key=abcd", "HTTP/1.1 400 Bad Request"},
        {"/api/access?mode=key", "HTTP/1.1 400 Bad Request"},
        {"/api/access?mode=key&key=abc", "HTTP/1.1 400 Bad Request"},
        {"/api/access?mode=key&key=abcdefghijk", "HTTP/1.1 400 Bad Request"},
        {"/api/access?mode=key&key=", "HTTP/1.1 400 Bad Request"},
        {"/api/access?mode=open", "HTTP/1.1 400 Bad Request"},
        {"/api/access?mode=ENABLED", "HTTP/1.1 400 Bad Request"},
        {"/api/access?mode=enabled&key=abc", "HTTP/1.1 400 Bad Request"},
        {"/api/access?mode=enabled&key=abcdefghijk", "HTTP/1.1 400 Bad Request"},
    };
    for(const auto& item : refused) {
        std::string reply = post(item.target);
        EXPECT_EQ(status_line(reply), item.status) << item.target;
        EXPECT_EQ(body_of(reply), "{\"error\":\"Bad Request\"}\n") << item.target;
    }
    // No file exists at this point, so none of the refused requests got as far as saving.
    EXPECT_FALSE(std::filesystem::exists(access_file));
    EXPECT_EQ(status_line(request("PUT /api/access?mode=enabled HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "EX")),
        "HTTP/1.1 400 Bad Request");

    // Enabled without a key: kept until the next start, which finds no valid key.
    EXPECT_EQ(post("/api/access?mode=enabled"),
        std::string("HTTP/1.1 200 OK\r\n") + kJsonHeaders + "Content-Length: 16\r\n\r\n{\"result\":\"OK\"}\n");
    // In the running server the mode holds without a key; the restart that follows is what brings
    // it back to "disabled".
    EXPECT_EQ(body_of(get("/api/access")), "{\"mode\":\"enabled\",\"key_valid\":false}\n");
    restart();
    EXPECT_EQ(body_of(get("/api/access")), "{\"mode\":\"disabled\",\"key_valid\":false}\n");

    // A key of 4 and of 10 characters; the stored key survives a mode change.
    EXPECT_EQ(status_line(post("/api/access?mode=key&key=abcd")), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_line(post("/api/access?mode=key&key=abcdefghij")), "HTTP/1.1 200 OK");
    // No key is sent here. That key_valid is true afterwards shows the ten-character key was kept,
    // and the file is checked for it below.
    EXPECT_EQ(status_line(post("/api/access?mode=enabled")), "HTTP/1.1 200 OK");
    EXPECT_EQ(body_of(get("/api/access")), "{\"mode\":\"enabled\",\"key_valid\":true}\n");
    std::string file = host_read(access_file);
    EXPECT_NE(file.find("\"access_key\""), std::string::npos);
    EXPECT_NE(file.find("abcdefghij"), std::string::npos);
    restart();
    EXPECT_EQ(body_of(get("/api/access")), "{\"mode\":\"enabled\",\"key_valid\":true}\n");
    EXPECT_EQ(status_line(post("/api/access?mode=key")), "HTTP/1.1 400 Bad Request"); // the key must come along
    // The order of the parameters does not matter, and the loopback may change the setting just as
    // USB may.
    EXPECT_EQ(status_line(post("/api/access?key=abcd&mode=key", "lo")), "HTTP/1.1 200 OK");
    restart();
    EXPECT_EQ(body_of(get("/api/access")), "{\"mode\":\"key\",\"key_valid\":true}\n");
    // "abcd" has replaced the longer key and survived the restart; the 404 means that the Wi-Fi
    // request passed the check and found no such file.
    EXPECT_EQ(status_line(get("/api/x", "X-API-Token: abcd\r\n")), "HTTP/1.1 404 Not Found");
}

TEST_F(WebServerTest, AccessSettingNotSavedIsNotReportedAsDone) {
    // The file is replaced through "<path>.tmp": a folder there makes every write fail.
    std::filesystem::create_directories(storage_.ext() / "apps_data/web_server/access.json.tmp");
    // The request itself is valid, so the 500 comes from saving and not from the checks on the
    // parameters.
    std::string reply = post("/api/access?mode=key&key=abcd");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(body_of(reply), "{\"error\":\"Internal Server Error\"}\n");
    // The memory must agree with the card: neither the mode nor the key of the failed request is
    // in force, and the next check confirms that the key opens nothing.
    EXPECT_EQ(body_of(get("/api/access")), "{\"mode\":\"disabled\",\"key_valid\":false}\n");
    EXPECT_EQ(status_line(get("/api/x", "X-API-Token: abcd\r\n")), "HTTP/1.1 403 Forbidden");
}

TEST_F(WebServerTest, AFailedSaveKeepsTheSettingInMemory) {
    ASSERT_EQ(status_line(post("/api/access?mode=key&key=abcd")), "HTTP/1.1 200 OK");
    // The file is replaced through "<path>.tmp": a folder there makes the next write fail.
    for(const char* target : {"/api/access?mode=enabled&key=wxyz", "/api/access?mode=key&key=wxyz"}) {
        // Made again on each pass, so the second save meets the obstacle whatever the first
        // attempt did to the folder. An existing folder is no error here.
        std::filesystem::create_directories(storage_.ext() / "apps_data/web_server/access.json.tmp");
        EXPECT_EQ(status_line(post(target)), "HTTP/1.1 500 Internal Server Error") << target;
    }
    // Both failed requests carried "wxyz", one with a new mode and one with the old. The mode is
    // still "key", and the two checks below show that "abcd" opens and "wxyz" does not.
    EXPECT_EQ(body_of(get("/api/access")), "{\"mode\":\"key\",\"key_valid\":true}\n");
    EXPECT_EQ(status_line(get("/api/x", "X-API-Token: abcd\r\n")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(get("/api/x", "X-API-Token: wxyz\r\n")), "HTTP/1.1 403 Forbidden");
}

TEST(WebServerAccessFile, AKeySavedWhoseModeIsNotLeavesTheOldSetting) {
    // A card of 16 clusters of 4 KiB, full but for one. The file, which has
    // no mode yet, fills one cluster with either key; with the mode added it
    // needs two. So the key's write fits and the mode's that follows does
    // not: neither the memory nor the file may keep the new key then.
    FatfsHostConfig config = {};
    config.volume_bytes[0] = 1024 * 1024;
    // 64 KiB are the 16 clusters of 4 KiB named above.
    config.volume_bytes[1] = 64 * 1024;
    StorageService storage(config);
    fs::path access_file = storage.ext() / "apps_data/web_server/access.json";
    // As written here the text has 28 + 4050 + 2 = 4080 bytes, which leaves 16 bytes of its
    // cluster. The new key in the request has four characters like this one, so swapping the keys
    // does not change the size.
    host_write(access_file, "{\"access_key\":\"abcd\",\"pad\":\"" + std::string(4050, 'p') + "\"}");
    storage.stop();
    storage.start(); // counts the file
    uint64_t free_space = 0;
    ASSERT_EQ(storage_common_fs_info(storage.storage(), "/ext", nullptr, &free_space, nullptr), FSE_OK);
    // Guards the subtraction on the next line: with one cluster or less the filler's size would be
    // zero or would wrap around.
    ASSERT_GT(free_space, 4096u);
    // Leaves 4096 bytes, one cluster. A save writes a new copy beside the old file before
    // replacing it, so this cluster is all that the new copy has.
    ASSERT_TRUE(write_file(storage.storage(), "/ext/filler", std::string(free_space - 4096, 'f')));

    web_test::usb_network_record_ensure();
    std::string reply;
    as_web_server([&] {
        WebServer* server = web_server_alloc();
        // Reaches into the server's memory, which the endpoint does not show in full. It relies on
        // the API being the first row of the server's handler list; if the order changes, the cast
        // is wrong.
        auto* api = static_cast<ApiRootCtx*>(http_handlers_list_get(server->handlers, 0)->context);
        ASSERT_EQ(api->access_mode, HttpApiAccessModeDisabled); // no mode stored
        struct mg_connection* c = mg_mock_accept(&server->mgr, web_server_event_handler, server, true, "EX", web_test::kUsbClient);
        c->loc.ip.ip4 = web_test::kUsbDevice;
        feed(c, "POST /api/access?mode=key&key=wxyz HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        reply = sent(c);
        mg_mock_close(c);
        mg_mgr_poll(&server->mgr, 0);
        // Read before the server is freed. Mode and key must both be the old ones, although the
        // request failed between saving the key and saving the mode.
        EXPECT_EQ(api->access_mode, HttpApiAccessModeDisabled);
        EXPECT_STREQ(kivo_string_get_cstr(api->access_key), "abcd");
        web_server_free(server);
    });
    EXPECT_EQ(status_line(reply), "HTTP/1.1 500 Internal Server Error");
    std::string file = host_read(access_file);
    // The write of the new key had room, so finding the old key here means that the file was put
    // back as well.
    EXPECT_NE(file.find("\"abcd\""), std::string::npos);
    EXPECT_EQ(file.find("wxyz"), std::string::npos);
}

TEST_F(WebServerTest, KeysAreCheckedOnTheirDecodedBytes) {
    // Decoded, "%00%00%00%00" is four bytes that a stored text cannot hold:
    // it once became an empty key that an empty token matched.
    ASSERT_EQ(status_line(post("/api/access?mode=key&key=good")), "HTTP/1.1 200 OK");
    // Decoded, each of these has between 4 and 10 bytes: "ab%00cd" is 5, "abc%0A" is 4,
    // "ab%0D%0Acd" is 6. The length rule would accept them, so it is the control characters,
    // including 0x7F, that cause the refusal.
    for(const char* key : {"%00%00%00%00", "ab%00cd", "abc%0A", "%1Fabcd", "abc%7F", "ab%0D%0Acd"}) {
        std::string reply = post(std::string("/api/access?mode=key&key=") + key);
        EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request") << key;
        EXPECT_EQ(body_of(reply), "{\"error\":\"Bad Request\"}\n") << key;
        // The same key is refused with a mode that does not need one, so it cannot be stored first
        // and put to use by a later change of mode.
        EXPECT_EQ(status_line(post(std::string("/api/access?mode=enabled&key=") + key)), "HTTP/1.1 400 Bad Request")
            << key;
    }
    EXPECT_EQ(body_of(get("/api/access")), "{\"mode\":\"key\",\"key_valid\":true}\n");
    EXPECT_EQ(status_line(get("/api/x", "X-API-Token: good\r\n")), "HTTP/1.1 404 Not Found");
    // An empty token must not match, neither in the header nor, below, in a WebSocket's query.
    EXPECT_EQ(status_line(get("/api/x", "X-API-Token:\r\n")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line(get("/api/x?x-api-token=", kWsHeaders)), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line(get("/api/x?x-api-token=%00%00%00%00", kWsHeaders)), "HTTP/1.1 403 Forbidden");
    // The wrong tokens above were counted against the default Wi-Fi peer; without the reset they
    // could slow down the valid request that follows.
    network_trust_backoff_reset();
    // Printable keys with spaces and signs stay keys.
    EXPECT_EQ(status_line(post("/api/access?mode=key&key=a%20b%21~")), "HTTP/1.1 200 OK");
    // "a%20b%21~" decodes to the five characters "a b!~", and the header carries them as they are,
    // with no percent decoding.
    EXPECT_EQ(status_line(get("/api/x", "X-API-Token: a b!~\r\n")), "HTTP/1.1 404 Not Found");
    // A file whose key holds a control character opens nothing.
    host_write(storage_.ext() / "apps_data/web_server/access.json", "{\"access_mode\":2,\"access_key\":\"ab\\tcd\"}");
    // The file holds the JSON escape for a tab, so the key is five characters long and fails for
    // its content, not its length. The server reads it on this start.
    restart();
    EXPECT_EQ(body_of(get("/api/access")), "{\"mode\":\"disabled\",\"key_valid\":true}\n");
}

TEST_F(WebServerTest, WrongKeysFromOnePeerAreSlowedDown) {
    ASSERT_EQ(status_line(post("/api/access?mode=key&key=s3cret")), "HTTP/1.1 200 OK");
    const uint32_t peer = 0x0700000a, other = 0x0800000a;
    auto with_key = [&](const char* key, uint32_t from) {
        return status_line(request(std::string("GET /api/x HTTP/1.1\r\nX-API-Token: ") + key + "\r\n\r\n", "WL", from));
    };
    // Time stands still from here on, so the tries in the loop fall in one instant and the waits
    // below can be met to the millisecond.
    kivo_test::ManualClock clock;
    // The free tries are all answered 403; the wait begins with the request after the last of
    // them.
    for(unsigned i = 0; i < NETWORK_TRUST_FREE_TRIES; i++) EXPECT_EQ(with_key("guess", peer), "HTTP/1.1 403 Forbidden");
    // Now even the right key waits; other peers and the USB path do not.
    std::string reply = request("GET /api/x HTTP/1.1\r\nX-API-Token: s3cret\r\n\r\n", "WL", peer);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 429 Too Many Requests");
    EXPECT_EQ(body_of(reply), "{\"error\":\"Too Many Requests\"}\n");
    EXPECT_EQ(with_key("s3cret", other), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(get("/api/x", "", "EX")), "HTTP/1.1 404 Not Found");
    // One millisecond before the end even the right key gets 429. That refused try does not extend
    // the wait: a millisecond later the next one is judged by its key again.
    clock.advance(NETWORK_TRUST_BACKOFF_FIRST_MS - 1);
    EXPECT_EQ(with_key("s3cret", peer), "HTTP/1.1 429 Too Many Requests");
    clock.advance(1);
    // One more wrong key doubles the wait.
    EXPECT_EQ(with_key("guess", peer), "HTTP/1.1 403 Forbidden");
    // The second wait is twice the first. The right key is refused one millisecond before its end
    // and accepted at its end.
    clock.advance(2 * NETWORK_TRUST_BACKOFF_FIRST_MS - 1);
    EXPECT_EQ(with_key("s3cret", peer), "HTTP/1.1 429 Too Many Requests");
    clock.advance(1);
    EXPECT_EQ(with_key("s3cret", peer), "HTTP/1.1 404 Not Found");
    // The right key forgave the wrong ones.
    EXPECT_EQ(with_key("guess", peer), "HTTP/1.1 403 Forbidden");
    // Before the right key, one further wrong key was enough to start a wait. Now it has no such
    // effect, because the count began again.
    EXPECT_EQ(with_key("s3cret", peer), "HTTP/1.1 404 Not Found");
}

TEST_F(WebServerTest, RefusalsCannotFloodTheLog) {
    kivo_test::LogCapture log;
    kivo_test::ManualClock clock;
    clock.advance(NETWORK_TRUST_REFUSAL_LOG_INTERVAL_MS); // whatever was logged before
    // Twenty refusals at one simulated instant: the first is logged and the other 19 are merely
    // counted.
    for(int i = 0; i < 20; i++) EXPECT_EQ(status_line(get("/api/x")), "HTTP/1.1 403 Forbidden");
    // Counts how often the text occurs, moving on by one character after each hit.
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count(log.text(), "Refused 403"), 1u) << log.text();
    // A full interval later the next refusal, the 21st, may be logged again, and its line reports
    // the 19 that were held back.
    clock.advance(NETWORK_TRUST_REFUSAL_LOG_INTERVAL_MS);
    EXPECT_EQ(status_line(get("/api/x")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(count(log.text(), "Refused 403"), 2u) << log.text();
    EXPECT_NE(log.text().find("(19 more refused before)"), std::string::npos) << log.text();
}

TEST_F(WebServerTest, AccessFileWithABrokenKeyMeansDisabled) {
    // In the file 1 stands for "enabled" and 2 for "key". Either needs a stored key that is a
    // string of 4 to 10 characters; the number 12345 does not count. A missing mode, an unknown
    // one such as 7, and text that is not JSON all end as "disabled".
    const struct {
        const char* text;
        const char* mode;
    } cases[] = {
        {"{\"access_mode\":1,\"access_key\":\"abcd\"}", "enabled"},
        {"{\"access_mode\":2,\"access_key\":\"abcd\"}", "key"},
        {"{\"access_mode\":2,\"access_key\":\"abc\"}", "disabled"},
        {"{\"access_mode\":2,\"access_key\":\"abcdefghijk\"}", "disabled"},
        {"{\"access_mode\":1,\"access_key\":12345}", "disabled"},
        {"{\"access_mode\":2}", "disabled"},
        {"{\"access_mode\":7,\"access_key\":\"abcd\"}", "disabled"},
        {"{\"access_key\":\"abcd\"}", "disabled"},
        {"not json", "disabled"},
    };
    for(const auto& item : cases) {
        // Written to the card behind the server's back, so the restart is needed to make the
        // server read it.
        host_write(storage_.ext() / "apps_data/web_server/access.json", item.text);
        restart();
        EXPECT_NE(get("/api/access").find(std::string("\"mode\":\"") + item.mode + "\""), std::string::npos)
            << item.text;
    }
}

TEST_F(WebServerTest, StaticFilesFromTheCard) {
    host_write(storage_.ext() / "apps_assets/web_server/www/index.html", "<!doctype html><title>Plumo</title>");
    host_write(storage_.ext() / "apps_assets/web_server/www/css/site.css", "body{}");
    // Asked over Wi-Fi with the mode "disabled": the files outside "/api" are not subject to the
    // access check. "/" is answered with the folder's index.html.
    std::string reply = get("/");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(reply.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
    EXPECT_EQ(reply.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(body_of(reply), "<!doctype html><title>Plumo</title>");
    EXPECT_EQ(body_of(get("/css/site.css")), "body{}");
    // A folder asked for without its closing slash is answered with a redirect.
    EXPECT_EQ(status_line(get("/css")), "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(status_line(get("/missing.html")), "HTTP/1.1 404 Not Found");
    // Goes over USB, because on Wi-Fi in this mode a path under "/api" would stop at the 403.
    EXPECT_EQ(status_line(get("/api/unknown", "", "EX")), "HTTP/1.1 404 Not Found");
    // A 400 and not a 404: the path is refused for its form, not looked up and missed.
    EXPECT_EQ(status_line(get("/../apps_data/web_server/access.json")), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_line(request("POST /index.html HTTP/1.1\r\nContent-Length: 0\r\n\r\n")), "HTTP/1.1 400 Bad Request");
}

TEST_F(WebServerTest, KeysNeverReachTheLog) {
    // The level applies to the whole process, so it is kept here and put back before the checks.
    KivoLogLevel level = kivo_log_get_level();
    kivo_log_set_level(KivoLogLevelDebug);
    kivo_test::LogCapture log;
    post("/api/access?mode=key&key=hunter22");
    get("/api/input?x-api-token=hunter22&x=1", std::string(kWsHeaders) + "X-API-Token: hunter22\r\n");
    get("/api/input?&key=hunter22&&x", kWsHeaders); // empty entries
    kivo_log_set_level(level);
    std::string text = log.text();
    // The positive checks come first: they show that the requests and their queries were logged,
    // so the missing key at the end is not due to an empty log.
    EXPECT_NE(text.find("POST /api/access"), std::string::npos) << text;
    EXPECT_NE(text.find("Query mode=key&key=***"), std::string::npos) << text;
    // The value is masked by the name of its parameter, for "key" as well as "x-api-token". Other
    // entries stay readable, and empty ones keep their "&", as the next check shows.
    EXPECT_NE(text.find("Query x-api-token=***&x=1"), std::string::npos) << text;
    EXPECT_NE(text.find("Query &key=***&&x"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
}

/* ---- The router ---- */

struct Call {
    // The row that ran and what was left of the path once that row's prefix was taken off.
    std::string row;
    std::string path;
};
// The recording handlers sit in constant tables as plain functions, so they share this global
// list; the test clears it before each request.
std::vector<Call> g_calls;

// The number marks the table row, so one body serves several rows and the record still tells them
// apart. It takes the request without replying, which lets the test see that the server adds
// nothing.
template <int N>
bool take(const KivoString* path, struct mg_connection*, struct mg_http_message*, void*) {
    g_calls.push_back({std::to_string(N), kivo_string_get_cstr(path)});
    return true;
}

// Refuses a path with something left over and records nothing then, so in the expected calls such
// a refusal is seen only through the row that runs next.
bool take_exact(const KivoString* path, struct mg_connection*, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    g_calls.push_back({"exact", ""});
    return true;
}

// Records itself and still returns false, to show that the router called it and went on to the
// next row.
bool decline(const KivoString* path, struct mg_connection*, struct mg_http_message*, void*) {
    g_calls.push_back({"decline", kivo_string_get_cstr(path)});
    return false;
}

// Count how often the "/a" row's context is made and freed, so the test can check that one list
// makes it once and frees it once.
int g_allocs = 0, g_frees = 0;
std::string g_streamed;

/* Takes the body at the headers stage and gathers it through on_data. */
void gather(struct mg_connection*, struct mg_iobuf* data, void* context) {
    // The context is the one stream_headers stored with the connection, here &g_streamed.
    static_cast<std::string*>(context)->append(reinterpret_cast<char*>(data->buf), data->len);
    // The taken bytes must be removed from the buffer; otherwise they would be handed over again
    // and the buffer would grow with the body.
    mg_iobuf_del(data, 0, data->len);
}

// Moves a connection from HTTP parsing to raw data. A request with no body is declined, so the
// POST with length 0 ends as a 400 from the server.
bool stream_headers(const KivoString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(hm->body.len == 0) return false;
    // Leaves just the body in the buffer, so gather does not see the head. The parsed message
    // points into this buffer, so hm must not be read after this line.
    mg_iobuf_del(&c->recv, 0, hm->head.len);
    // Without the parser the body is no longer collected as one message, which is what lets it
    // exceed the library's body limit.
    c->pfn = nullptr;
    ConnectionContext* cc = connection_context(c);
    cc->raw.on_data = gather;
    cc->context = &g_streamed;
    return true;
}


// Both rows have the same prefix, so the order decides: a GET for exactly "item" stops at the
// first, while other methods and longer paths go on to the second.
const HttpHandler kInner[] = {
    {.uri = "item", .method = "GET", .type = HttpHandlerCustom, .custom = {nullptr, nullptr, take_exact, nullptr}},
    {.uri = "item", .method = "*", .type = HttpHandlerCustom, .custom = {nullptr, nullptr, take<2>, nullptr}},
};

// The four entries of custom are, in order, making the context, freeing it, handling a complete
// request and handling one at the headers stage. "/a" stands before "/ab" on purpose: as a prefix
// it matches both.
const HttpHandler kTable[] = {
    {.uri = "/up", .method = "POST", .type = HttpHandlerCustom, .custom = {nullptr, nullptr, nullptr, stream_headers}},
    {.uri = "/a",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {[]() -> void* {
                       g_allocs++;
                       return http_handlers_list_alloc_from(kInner, KIVO_COUNT_OF(kInner));
                   },
            [](void* ctx) {
                g_frees++;
                http_handlers_list_free(static_cast<HttpHandlersList*>(ctx));
            },
            [](const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx) {
                // The context is itself a list, so what is left of the path is routed again. A
                // false from the inner list makes the outer router go on with its next row.
                return http_handle_request(path, static_cast<HttpHandlersList*>(ctx), c, hm);
            },
            nullptr}},
    {.uri = "/ab", .method = "GET", .type = HttpHandlerCustom, .custom = {nullptr, nullptr, take<3>, nullptr}},
    {.uri = "/d", .method = "DELETE", .type = HttpHandlerCustom, .custom = {nullptr, nullptr, decline, nullptr}},
    {.uri = "/d", .method = "*", .type = HttpHandlerCustom, .custom = {nullptr, nullptr, take<4>, nullptr}},
};

TEST(HttpRouter, FirstMatchingRowThatTakesItWins) {
    StorageService storage;
    g_allocs = g_frees = 0;
    // Put together by hand with the table above instead of web_server_alloc(), so the real
    // endpoints and the access check's table are not involved.
    WebServer server = {};
    mg_mgr_init(&server.mgr);
    server.mgr.net = nullptr;
    server.handlers = http_handlers_list_alloc_from(kTable, KIVO_COUNT_OF(kTable));
    EXPECT_EQ(g_allocs, 1); // contexts are made once, with the list
    // For "/a/items" the row "/a" leaves "items", and "item" leaves "s". The exact row declines it
    // and row 2 takes it, hence "2:s". For "/ab" the inner list gets "b", nothing there matches,
    // and row 3 takes the request with an empty rest.
    const struct {
        const char* request;
        std::vector<std::string> calls; // "row:path"
        const char* status;
    } cases[] = {
        {"GET /a/item HTTP/1.1\r\n\r\n", {"exact:"}, "HTTP/1.1 200"},
        {"GET /a/items HTTP/1.1\r\n\r\n", {"2:s"}, "HTTP/1.1 200"},     // no boundary on prefixes
        {"POST /a/item HTTP/1.1\r\n\r\n", {"2:"}, "HTTP/1.1 200"},      // method pattern
        {"GET /a/item/x/y HTTP/1.1\r\n\r\n", {"2:x/y"}, "HTTP/1.1 200"}, // one leading "/" stripped
        {"GET /ab HTTP/1.1\r\n\r\n", {"3:"}, ""},                        // "/a" first, but its list takes nothing
        {"DELETE /d/z HTTP/1.1\r\n\r\n", {"decline:z", "4:z"}, "HTTP/1.1 200"},
        {"POST /up HTTP/1.1\r\nContent-Length: 0\r\n\r\n", {}, "HTTP/1.1 400"}, // a headers-stage row takes no complete request
        // A streamed row gets no body it cannot count: 411 before it runs.
        {"POST /up HTTP/1.1\r\n\r\n", {}, "HTTP/1.1 411"},
        {"POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", {}, "HTTP/1.1 411"},
        {"GET /nothing HTTP/1.1\r\n\r\n", {}, "HTTP/1.1 400 Bad Request"},
    };
    for(const auto& item : cases) {
        g_calls.clear();
        struct mg_connection* c = mg_mock_accept(&server.mgr, web_server_event_handler, &server, true, "EX", 0);
        // The handlers here reply nothing; the server answers what nobody took.
        feed(c, item.request);
        std::vector<std::string> calls;
        for(const auto& call : g_calls) calls.push_back(call.row + ":" + call.path);
        EXPECT_EQ(calls, item.calls) << item.request;
        // If the last recorded handler took the request, nothing may be sent, as these handlers do
        // not reply. With no call at all the server's own status is expected; rfind at position 0
        // serves as "starts with".
        if(!item.calls.empty() && item.calls.back().rfind("decline", 0) != 0) {
            EXPECT_EQ(sent(c), "") << item.request;
        } else {
            EXPECT_EQ(sent(c).rfind(item.status, 0), 0u) << item.request << sent(c);
        }
        mg_mock_close(c);
        mg_mgr_poll(&server.mgr, 0);
    }

    // A headers-stage row takes a body beyond every buffer limit.
    g_streamed.clear();
    struct mg_connection* c = mg_mock_accept(&server.mgr, web_server_event_handler, &server, true, "EX", 0);
    // Three times the limit for a body held in memory, so it can arrive in full only by being
    // passed on in pieces.
    std::string body(3 * MG_MAX_BODY_SIZE, 'u');
    feed(c, "POST /up HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for(size_t pos = 0; pos < body.size(); pos += 1000) feed(c, body.substr(pos, 1000));
    EXPECT_EQ(sent(c), "");
    EXPECT_EQ(g_streamed, body);
    // Shows that the pieces were removed as they came: the receive buffer stayed small although
    // far more has passed through it.
    EXPECT_LE(c->recv.size, 2u * MG_IO_SIZE);
    mg_mock_close(c);
    mg_mgr_poll(&server.mgr, 0);
    // The list was made by hand, so it is freed by hand, after the last connection is gone. This
    // also frees the context of "/a", which g_frees confirms.
    http_handlers_list_free(server.handlers);
    mg_mgr_free(&server.mgr);
    EXPECT_EQ(g_frees, 1);
}

/* ---- The screen stream's heartbeat, on the test clock ---- */

/* The GUI record with both frame buffers, as the stream sees the service. */
class ScreenStreamTest : public WebServerTest {
  protected:
    void SetUp() override {
        WebServerTest::SetUp();
        // i / 3 is the LED and / 24 its run, so bytes 0 to 71 are 0 and bytes 72 to 143 are 40.
        // The value wraps at 256: the eighth run would be 280 and is stored as 24.
        for(size_t i = 0; i < front_.size(); i++) front_[i] = static_cast<uint8_t>(i / 3 / 24 * 40); // runs of 24 LEDs
        gui_.displays[GuiDisplayIdFront].draw_buffer = front_.data();
        gui_.displays[GuiDisplayIdBack].draw_buffer = back_.data();
        // Published after both buffers are set, so whoever opens the record finds them filled in.
        kivo_record_create(RECORD_GUI, &gui_);
    }
    void TearDown() override {
        WebServerTest::TearDown(); // the last close stops the frame thread, which lets the record go
        kivo_record_destroy(RECORD_GUI);
    }

    // Searches by id and not by pointer, because a closed connection may already have been freed.
    // One that is still listed but closing counts as not open.
    bool open(unsigned long id) {
        for(struct mg_connection* c = server_->mgr.conns; c != nullptr; c = c->next) {
            if(c->id == id) return !c->is_closing;
        }
        return false;
    }

    Gui gui_ = {};
    std::vector<uint8_t> front_ = std::vector<uint8_t>(72 * 16 * 3);
    std::vector<uint8_t> back_ = std::vector<uint8_t>(160 * 80);
};

/* A stream client over the loopback, where the library sets no time-outs of
 * its own: whatever closes it is the stream's heartbeat. */
struct Watcher {
    // Must not be used unless open(id) has just returned true, since the manager frees the
    // connection behind it.
    struct mg_connection* c;
    unsigned long id;
    bool answers;
    // Binary frames since the test last set this to zero; the windows below are measured by
    // resetting it.
    size_t frames;
};

TEST_F(ScreenStreamTest, ASilentClientIsClosedTenToTwentySecondsAfterItsLastPong) {
    std::vector<Watcher> watchers;
    watchers.reserve(5); // `silent` points into it
    std::string refused, joined;
    uint32_t last_pong = 0, silent_ping = 0, closed_at = 0;
    size_t frames_before_ping = 0, frames_after_ping = 0, dual_frames = 0, single_frames = 0;
    kivo_test::ManualClock clock;
    as_web_server([&] {
        struct mg_mgr* mgr = &server_->mgr;
        mgr->net = nullptr; // connections in memory: the wake-ups need no pipe, only their queue
        ASSERT_TRUE(mg_wakeup_init(mgr));
        const std::string upgrade = std::string("GET /api/screen/ws HTTP/1.1\r\n") + kWsHeaders + "\r\n";
        // A new client choosing a display; the upgrade's reply and the text answering the choice.
        auto connect = [&](const char* choice, std::string* reply) {
            struct mg_connection* c = mg_mock_accept(mgr, web_server_event_handler, server_, true, "lo", 0x0100007f);
            feed(c, upgrade);
            *reply = sent(c);
            clear_sent(c);
            // A refused upgrade has no stream to choose a display on, so the reply is left as it
            // is for the caller to check.
            if(status_line(*reply) != "HTTP/1.1 101 Switching Protocols") return c;
            feed(c, ws_frame(WEBSOCKET_OP_TEXT, choice));
            // The payload of the first frame is put behind the head of the 101 reply, which has no
            // body of its own, so answer() finds it after the blank line.
            std::vector<WsFrame> frames = ws_parse(sent(c));
            *reply += frames.empty() ? "" : frames[0].payload;
            clear_sent(c);
            return c;
        };
        auto answer = [](const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); };
        // Stays null until the four clients are in place, since its target does not exist before
        // that.
        Watcher* silent = nullptr;
        // Moves the clock, then reads what each client got; those that answer
        // the heartbeat answer its pings at once.
        auto turn = [&](uint32_t ms) {
            clock.advance(ms);
            mg_mgr_poll(mgr, 0);
            for(Watcher& w : watchers) {
                // Comes before any use of the connection pointer, which may be stale once the
                // heartbeat has closed the client.
                if(!open(w.id)) continue;
                for(const WsFrame& frame : ws_parse(sent(w.c))) {
                    if(frame.opcode == WEBSOCKET_OP_BINARY) w.frames++;
                    if(frame.opcode != WEBSOCKET_OP_PING) continue;
                    if(w.answers) {
                        feed(w.c, ws_frame(WEBSOCKET_OP_PONG, ""));
                        // Keeps moving with each pong of this client, so it ends up as the time of
                        // the last one.
                        if(&w == silent) last_pong = kivo_get_tick();
                    } else if(silent_ping == 0) {
                        // The first ping it leaves unanswered. The frames counted so far are put
                        // aside and the count restarts, so what follows must be frames sent while
                        // the ping is open.
                        silent_ping = kivo_get_tick();
                        frames_before_ping = w.frames;
                        w.frames = 0;
                    }
                }
                // Clears what has been read; otherwise the next turn would count the same frames
                // and answer the same pings again.
                clear_sent(w.c);
            }
        };
        // The one that falls silent watches the back, three others the front.
        for(const char* choice : {"{\"display\":1}", "{\"display\":0}", "{\"display\":0}", "{\"display\":0}"}) {
            std::string reply;
            struct mg_connection* c = connect(choice, &reply);
            ASSERT_EQ(answer(reply), "Start streaming...") << reply;
            watchers.push_back({c, c->id, true, 0});
        }
        silent = &watchers[0];
        mg_mgr_poll(mgr, 0); // the heartbeat timers start
        // All four answer the first heartbeat; the first one for the last time.
        for(int i = 0; i < 150 && last_pong == 0; i++) turn(100);
        ASSERT_NE(last_pong, 0u) << "no ping in 15 s";
        silent->answers = false;
        silent->frames = 0;
        // The 30 s are a bound in case the client is never closed; the expected end is at 20 s at
        // the latest.
        while(open(silent->id) && kivo_get_tick() - last_pong < 30000) {
            turn(100);
            uint32_t since = kivo_get_tick() - last_pong;
            // Testing for equality works because the clock moves in steps of 100 ms and the last
            // pong fell on such a step. The window runs from 2 s to 9 s, 7 s in all.
            if(since == 2000) watchers[1].frames = 0;
            if(since == 9000) dual_frames = watchers[1].frames; // away from the pings at 0 and 10 s
            if(since == 15000) {
                // At 15 s the silent client still holds its slot although its ping is unanswered,
                // so this newcomer must be refused.
                struct mg_connection* more = connect("{\"display\":0}", &refused);
                mg_mock_close(more);
            }
        }
        closed_at = kivo_get_tick();
        // Copied at once, as the counters of all clients are set to zero again further down.
        frames_after_ping = silent->frames;
        // The front alone streams at the single rate, and the freed slot takes a new client.
        watchers[1].frames = 0;
        // 70 steps of 100 ms are 7 s, the same span as the window measured while both displays
        // were watched.
        for(int i = 0; i < 70; i++) turn(100);
        single_frames = watchers[1].frames;
        struct mg_connection* fifth = connect("{\"display\":0}", &joined);
        watchers.push_back({fifth, fifth->id, true, 0});
        // The clients that answer go on past 20 s of answered heartbeats.
        for(Watcher& w : watchers) w.frames = 0;
        for(int i = 0; i < 150; i++) turn(100);
        // Starts at 1 because client 0 is the one that was closed; the last one is the newcomer in
        // the freed slot.
        for(size_t i = 1; i < watchers.size(); i++) {
            EXPECT_TRUE(open(watchers[i].id)) << i;
            EXPECT_GT(watchers[i].frames, 100u) << i; // 15 s at ten frames a second, less the pings' turns
        }
    });
    // With the last pong at T the next ping goes out at T + 10 s and stays unanswered, so the
    // client is closed after that and by T + 20 s.
    EXPECT_GT(closed_at - last_pong, 10000u);
    EXPECT_LE(closed_at - last_pong, 20000u);
    EXPECT_EQ(silent_ping - last_pong, 10000u);
    EXPECT_GT(frames_before_ping, 0u);
    EXPECT_EQ(frames_after_ping, 0u); // nothing while its ping is unanswered
    // 7 s of frames: every other grab is the back's while both are watched
    // (a grab every 100 ms and a little more).
    EXPECT_NEAR(static_cast<double>(dual_frames), 35, 2);
    // The same 7 s with only the front watched give about 70 frames, twice the 35 of the shared
    // case, as no grab goes to the back.
    EXPECT_NEAR(static_cast<double>(single_frames), 70, 3);
    EXPECT_EQ(status_line(refused), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body_of(refused), "{\"error\":\"Exceed max clients count\"}\n");
    EXPECT_EQ(joined.substr(joined.find("\r\n\r\n") + 4), "Start streaming...");
}

} // namespace

namespace {

TEST(WebStartPage, TheDefaultCardsStartPageIsServedAtTheRoot) {
    // The simulated board writes this file onto a new card (its default content).
    std::string source = host_read(std::string(PLUMO_SOURCE_DIR) + "/targets/host/card_assets/sources/web/index.html");
    // Stops the test if the page could not be read; the final comparison would otherwise be
    // against an empty text.
    ASSERT_NE(source.find("<title>Plumo</title>"), std::string::npos);
    StorageService storage;
    host_write(storage.ext() / "apps_assets/web_server/www/index.html", source);
    std::string reply;
    as_web_server([&] {
        WebServer* server = web_server_alloc();
        // Arrives over Wi-Fi in the default mode, so the page must be served without access to the
        // API.
        struct mg_connection* c = mg_mock_accept(&server->mgr, web_server_event_handler, server, true, "WL", 0);
        feed(c, "GET / HTTP/1.1\r\n\r\n");
        // The page is larger than one buffer: it goes out as the buffer drains.
        for(int i = 0; i < 50 && body_of(reply).size() < source.size(); i++) {
            // Taking and clearing the sent bytes makes room, and the write event below is what
            // prompts the server to put the next piece into the buffer. The loop ends when the
            // whole page has come or after 50 rounds.
            reply += sent(c);
            clear_sent(c);
            long n = 0;
            mg_call(c, MG_EV_WRITE, &n);
        }
        web_server_free(server);
    });
    EXPECT_EQ(body_of(reply), source);
}

} // namespace
