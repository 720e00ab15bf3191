/* The web library over in-memory connections: parsing, the message view,
 * helpers, requests on one connection, limits, files and WebSocket framing. */
#include "mg_test_util.h"

#include <mg_net.h>

#include <gtest/gtest.h>
#include <kivo.h>
#include <kivo_test.h>
#include <mongoose.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace mg_test;

namespace {

/* ---- Parsing and helpers ---- */

TEST(MgHttpParse, RequestView) {
    // The header name is in mixed case and still has to set the body's length.
    std::string req =
        "POST /api/display/draw?a=1&b=two HTTP/1.1\r\nHost: x\r\ncontent-LENGTH: 5\r\nX-Api-Token: k3y\r\n\r\nhello";
    struct mg_http_message hm;
    int n = mg_http_parse(req.data(), req.size(), &hm);
    // The return value is the length of the head with its blank line, which is the offset where
    // the body starts.
    ASSERT_EQ(n, (int)req.find("hello"));
    EXPECT_EQ(str(hm.method), "POST");
    EXPECT_EQ(str(hm.uri), "/api/display/draw");
    EXPECT_EQ(str(hm.query), "a=1&b=two");
    EXPECT_EQ(str(hm.proto), "HTTP/1.1");
    EXPECT_EQ(str(hm.body), "hello");
    EXPECT_EQ(str(hm.message), req);
    ASSERT_NE(mg_http_get_header(&hm, "x-api-token"), nullptr);
    EXPECT_EQ(str(*mg_http_get_header(&hm, "X-API-TOKEN")), "k3y");
    // A header is found by its whole name, not by a prefix of it.
    EXPECT_EQ(mg_http_get_header(&hm, "X-API-Tok"), nullptr);
}

TEST(MgHttpParse, IncompleteMalformedAndResponses) {
    struct mg_http_message hm;
    // A text that merely stops early is 0, so a reader can wait for more; -1 is final. Two
    // different Content-Length values are malformed because the end of the body would be
    // ambiguous, and so is a length too large for 64 bits. Bare line feeds are accepted as line
    // ends.
    const struct {
        const char* text;
        int expect; // -1 malformed, 0 incomplete, 1 parsed
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 1},
        {"GET / HTTP/1.1\n\n", 1},
        {"", 0},
        {"GET", 0},
        {"G\x01T / HTTP/1.1\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", -1},
        {"GET /a b HTTP/1.1\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", -1},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 1},
    };
    for(const auto& c : cases) {
        int n = mg_http_parse(c.text, strlen(c.text), &hm);
        // A positive result is the head's length, which differs from row to row, so it is folded
        // to 1.
        EXPECT_EQ(n > 0 ? 1 : n, c.expect) << c.text;
    }
    const char* resp = "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc";
    ASSERT_GT(mg_http_parse(resp, strlen(resp), &hm), 0);
    EXPECT_EQ(mg_http_status(&hm), 404);
    // For a response the third part of the first line lands in proto, so that field holds the
    // reason phrase.
    EXPECT_EQ(str(hm.proto), "Not Found");
    EXPECT_EQ(str(hm.body), "abc");
}

TEST(MgHttpVar, CapsAndDecoding) {
    struct mg_str query = mg_str("mode=key&key=abcd%21&long=12345678901&plus=a+b&bad=%4&empty=");
    // Room for ten characters and the terminator.
    char buf[11];
    // Results of 0 and up are the decoded length; -3 covers both a value that does not fit and a
    // broken escape such as "%4", and -4 is a name that is not there. Names match in any letter
    // case but only as a whole, so "mod" does not find "mode".
    const struct {
        const char* name;
        int result;
        const char* value;
    } cases[] = {
        {"mode", 3, "key"},
        {"KEY", 5, "abcd!"},
        {"long", -3, ""},     // 11 characters do not fit 10
        {"plus", 3, "a b"},
        {"bad", -3, ""},
        {"empty", 0, ""},
        {"missing", -4, ""},
        {"mod", -4, ""},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(mg_http_get_var(&query, c.name, buf, sizeof(buf)), c.result) << c.name;
        // The buffer is shared by the rows, so an expected "" also shows that a failure clears the
        // text of the row before: "long" comes right after "abcd!".
        EXPECT_STREQ(buf, c.value) << c.name;
    }
    struct mg_str none = mg_str_n(nullptr, 0);
    // No query at all and no buffer have results of their own, -1 and -2, apart from a name that
    // is missing.
    EXPECT_EQ(mg_http_get_var(&none, "mode", buf, sizeof(buf)), -1);
    EXPECT_EQ(mg_http_get_var(&query, "mode", nullptr, 0), -2);
}

TEST(MgMatch, Globs) {
    const struct {
        const char* str;
        const char* pattern;
        bool match;
    } cases[] = {
        {"GET", "GET", true},
        {"GET", "*", true},
        {"POST", "GET", false},
        {"GETX", "GET", false},
        {"/api/version", "#/version", true},
        {"/api/version", "*/version", true}, // the library's '*' refuses only a '/' where matching resumes
        {"/api/", "*/", true},
        {"a/", "*", false},
        {"/version", "*/version", true},
        {"/api/versions", "#/version", false},
        {"abc", "a?c", true},
        {"", "*", true},
        {"", "?", false},
        {"/a/b/c", "/a/#", true},
        {"/a/b/c", "/a/*", false},
    };
    for(const auto& c : cases) EXPECT_EQ(mg_match(mg_str(c.str), mg_str(c.pattern), nullptr), c.match) << c.str << " " << c.pattern;
    // Captures are filled in the order of the wildcards, as views into the matched string. The
    // array has one entry more than the pattern has wildcards.
    struct mg_str caps[3];
    ASSERT_TRUE(mg_match(mg_str("/users/42/name"), mg_str("/users/*/#"), caps));
    EXPECT_EQ(str(caps[0]), "42");
    EXPECT_EQ(str(caps[1]), "name");
}

TEST(MgBase64, RoundTrips) {
    // The lengths 0, 1, 2 and 3 cover each remainder of a division by 3, and with it two, one and
    // no padding characters.
    const char* cases[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for(const auto& c : cases) {
        char enc[32], dec[32];
        EXPECT_EQ(mg_base64_encode(reinterpret_cast<const unsigned char*>(c[0]), strlen(c[0]), enc, sizeof(enc)), strlen(c[1]));
        EXPECT_STREQ(enc, c[1]);
        EXPECT_EQ(mg_base64_decode(c[1], strlen(c[1]), dec, sizeof(dec)), strlen(c[0]));
        // Built from the known length, so the check does not rely on a terminator after the
        // decoded bytes.
        EXPECT_EQ(std::string(dec, strlen(c[0])), c[0]);
    }
    char small[4];
    // "foo" needs four characters and a terminator, five bytes. With four the result is 0, not a
    // shortened text.
    EXPECT_EQ(mg_base64_encode(reinterpret_cast<const unsigned char*>("foo"), 3, small, sizeof(small)), 0u);
}

TEST(MgPrintf, CConversionsAndPrinters) {
    char buf[128];
    // No terminator at the end: the base64 printer has to go by the length it is given.
    const unsigned char frame[] = {'f', 'o', 'o', 'b', 'a'};
    // %M calls a printer that takes its arguments from the same list, and %m does so and adds
    // double quotes. A negative '*' width aligns left, so -4 with 1 gives "1   ". A null string is
    // accepted with a precision of 0. The escaping printer stops at a zero byte even when its
    // length reaches further, so 5 bytes of "ab\0cd" print as "ab".
    const struct {
        // A copy, because every row prints into the same buf. Braced initialisers run in order, so
        // each text is taken before the next row overwrites it.
        std::string got;
        const char* expect;
    } cases[] = {
        {(mg_snprintf(buf, sizeof(buf), "%d|%5u|%-4x|%04X|%ld|%lld|%zu|%c|%%", -7, 42u, 255u, 0xabu, -1L, 1LL << 40,
              (size_t)9, 'q'),
             buf),
            "-7|   42|ff  |00AB|-1|1099511627776|9|q|%"},
        {(mg_snprintf(buf, sizeof(buf), "[%s][%6s][%-6s][%.2s][%.*s][%*d]", "ab", "ab", "ab", "abc", 3, "abcdef", -4, 1),
             buf),
            "[ab][    ab][ab    ][ab][abc][1   ]"},
        {(mg_snprintf(buf, sizeof(buf), "%.*s|%.3f|%g", 0, (const char*)nullptr, 1.5, 0.25), buf), "|1.500|0.25"},
        {(mg_snprintf(buf, sizeof(buf), "<%M>", mg_print_base64, (int)sizeof(frame), frame), buf), "<Zm9vYmE=>"},
        {(mg_snprintf(buf, sizeof(buf), "{%m:%m}", MG_ESC("a\"b\\c\n"), mg_print_base64, 3, frame), buf),
            "{\"a\\\"b\\\\c\\n\":\"Zm9v\"}"},
        {(mg_snprintf(buf, sizeof(buf), "%M%d", mg_print_esc, 2, "xyz", 5), buf), "xy5"}, // the printer reads its own arguments
        {(mg_snprintf(buf, sizeof(buf), "%m", mg_print_esc, 5, "ab\0cd"), buf), "\"ab\""},
    };
    for(const auto& c : cases) EXPECT_EQ(c.got, c.expect);
    // Truncation keeps a terminated prefix and reports the whole length; %n writes nothing.
    char small[5];
    // The whole text would be "abc-" and four base64 characters, 8 in all; the 5-byte buffer keeps
    // four of them and the terminator.
    EXPECT_EQ(mg_snprintf(small, sizeof(small), "%s-%M", "abc", mg_print_base64, 3, frame), 8u);
    EXPECT_STREQ(small, "abc-");
    // A null buffer of size 0 only measures: 6400 bytes make 2134 groups of three, the last one
    // padded, and 2134 * 4 = 8536.
    EXPECT_EQ(mg_snprintf(nullptr, 0, "%M", mg_print_base64, 6400, std::string(6400, 'x').data()), 8536u);
    char* text = mg_mprintf("%m", MG_ESC("q\""));
    EXPECT_STREQ(text, "\"q\\\"\"");
    // mg_mprintf allocates its result and the caller has to free it.
    mg_free(text);
}

TEST(MgPath, SaneUnlessASegmentBeginsWithDotDot) {
    // Both '/' and '\' separate segments. Two dots count only at the start of a segment, so "a..b"
    // passes, and a single leading dot is fine.
    const struct {
        const char* path;
        bool sane;
    } cases[] = {
        {"/ext/assets/app/file.png", true},
        {"a..b/c.d", true},
        {"/ext/./x", true},
        {".hidden", true},
        {"..", false},
        {"../x", false},
        {"/ext/../bkp", false},
        {"/ext/assets/app/..evil", false}, // begins with "..": refused as well
        {"dir\\..\\x", false},
        {"/ext/..", false},
        {"", true},
    };
    for(const auto& c : cases) EXPECT_EQ(mg_path_is_sane(mg_str(c.path)), c.sane) << c.path;
    // Only the given length counts.
    EXPECT_TRUE(mg_path_is_sane(mg_str_n("ab/..", 3)));
}

TEST(MgUrl, PortsAndHosts) {
    // Without a port in the URL the scheme decides: 80 for http, 8883 for mqtts. A port above
    // 65535 gives 0 instead of a wrapped number.
    EXPECT_EQ(mg_url_port("http://0.0.0.0"), 80);
    EXPECT_EQ(mg_url_port("http://127.0.0.1:8080/x"), 8080);
    EXPECT_EQ(mg_url_port("mqtts://broker"), 8883);
    EXPECT_EQ(mg_url_port("http://h:99999"), 0);
    EXPECT_EQ(str(mg_url_host("http://127.0.0.1:8080/x")), "127.0.0.1");
}

/* ---- Connections ---- */

const char kUpgradeText[] = "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// What the handler saw, and switches for what it does. A fixture's connections share one Recorder
// through fn_data, so its counts run across connections unless a test clears them.
struct Recorder {
    std::vector<int> events;
    std::vector<std::string> messages; // uri of each HTTP_MSG, or WS data
    std::vector<std::string> bodies;
    std::vector<uint8_t> ws_flags;
    int hdrs = 0;
    bool upgrade = false;
    bool stream_at_headers = false;
    // Borrowed: the options must live as long as requests may come in. Null selects the plain "ok
    // N" answer, and upgrade takes precedence over it.
    struct mg_http_serve_opts* serve = nullptr;
};

void recorder_fn(struct mg_connection* c, int ev, void* ev_data) {
    auto* r = static_cast<Recorder*>(c->fn_data);
    r->events.push_back(ev);
    if(ev == MG_EV_HTTP_HDRS) {
        r->hdrs++;
        if(r->stream_at_headers) {
            auto* hm = static_cast<struct mg_http_message*>(ev_data);
            // Drops the head so that recv holds body bytes only. The views in hm point into this
            // buffer, so they must not be used after this line.
            mg_iobuf_del(&c->recv, 0, hm->head.len);
            // Without its protocol handler the connection is no longer parsed as HTTP, so no
            // MG_EV_HTTP_MSG follows for this request.
            c->pfn = nullptr; // the body is ours now
        }
    } else if(ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        // Stored as strings before any answer is made, since the views in hm last only as long as
        // the received bytes.
        r->messages.push_back(str(hm->uri));
        r->bodies.push_back(str(hm->body));
        if(r->upgrade) {
            mg_ws_upgrade(c, hm, "X-Extra: 1\r\n");
        } else if(r->serve) {
            mg_http_serve_dir(c, hm, r->serve);
        } else {
            // The number counts all messages recorded so far, not those of this connection. Up to
            // nine the body is 4 bytes, which the expected Content-Length values rely on.
            mg_http_reply(c, 200, "", "ok %d", (int)r->messages.size());
        }
    } else if(ev == MG_EV_WS_MSG || ev == MG_EV_WS_CTL) {
        auto* wm = static_cast<struct mg_ws_message*>(ev_data);
        r->messages.push_back(str(wm->data));
        r->ws_flags.push_back(wm->flags);
        // Masking keeps the opcode and drops the final-frame bit: 129 becomes 1, a text frame.
        // Control frames are recorded but not echoed, as the library answers pings and closes
        // itself.
        if(ev == MG_EV_WS_MSG) mg_ws_send(c, wm->data.buf, wm->data.len, wm->flags & 0x0f); // echo
    }
}

// Gives each test a manager and a fresh Recorder. Tests accept a mock connection, feed it bytes
// and look at what was sent; a poll then closes and frees whatever has finished.
class MgConn : public ::testing::Test {
  protected:
    void SetUp() override {
        mg_mgr_init(&mgr_);
        mgr_.net = nullptr; // in-memory connections only
    }
    void TearDown() override {
        // Frees connections a test left open. rec_ is still alive here, so an event raised while
        // they close has somewhere to go.
        mg_mgr_free(&mgr_);
    }
    // Tests set limits on mgr_ before calling this; a limit for one connection is set on the
    // connection afterwards. The interface name matters only where slots are reserved.
    struct mg_connection* accept(const char* iface = "WL") {
        return mg_mock_accept(&mgr_, recorder_fn, &rec_, true, iface, 0x0100000a);
    }
    struct mg_mgr mgr_;
    Recorder rec_;
};

TEST_F(MgConn, SeveralRequestsOnOneConnectionInAnyPieces) {
    struct mg_connection* c = accept();
    // The first request has no Content-Length, so its body is empty and the second starts right
    // after the blank line.
    std::string two = "GET /one HTTP/1.1\r\nHost: x\r\n\r\nPOST /two HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
    // Byte by byte: each request is seen once whole, its headers event once.
    for(char ch : two) feed(c, std::string(1, ch));
    ASSERT_EQ(rec_.messages, (std::vector<std::string>{"/one", "/two"}));
    EXPECT_EQ(rec_.bodies[1], "body");
    EXPECT_EQ(rec_.hdrs, 2);
    EXPECT_EQ(sent(c), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok 1HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok 2");
    // Answered requests leave the receive buffer entirely; a leftover byte would be read as the
    // start of the next request.
    EXPECT_EQ(c->recv.len, 0u);
    // Both at once.
    clear_sent(c);
    feed(c, two);
    EXPECT_EQ(rec_.messages.size(), 4u);
}

TEST_F(MgConn, ChunkedBodyIsJoined) {
    struct mg_connection* c = accept();
    feed(c, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
    // One chunk is in but the closing zero-size chunk is not, so the request is not complete yet.
    EXPECT_TRUE(rec_.messages.empty());
    // The rest arrives together with another request, which is parsed correctly only if exactly
    // the chunk framing and the body are removed.
    feed(c, "2\r\nde\r\n0\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
    ASSERT_EQ(rec_.messages, (std::vector<std::string>{"/c", "/next"}));
    EXPECT_EQ(rec_.bodies[0], "abcde");
}

TEST_F(MgConn, HeadersStageCanTakeTheBody) {
    // Has to be set before the feed, as the handler reads it during the headers event. That event
    // comes before the body limit is applied, which lets a handler take a body that would
    // otherwise be refused.
    rec_.stream_at_headers = true;
    struct mg_connection* c = accept();
    feed(c, "POST /up HTTP/1.1\r\nContent-Length: 100000\r\n\r\nfirst");
    EXPECT_EQ(rec_.hdrs, 1);
    EXPECT_TRUE(rec_.messages.empty());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->recv.buf), c->recv.len), "first"); // past the body limit, no 413
    EXPECT_EQ(sent(c), "");
}

TEST_F(MgConn, LimitsAnswerWithTheirStatusAndClose) {
    mgr_.max_header_size = 256;
    mgr_.max_uri_size = 64;
    mgr_.max_body_size = 32;
    // The first row never ends its head, so 431 must not wait for the blank line. The 414 row
    // stays under the 256-byte head limit, which leaves the URI limit as the only one passed. In
    // the chunked row "40" is hexadecimal for 64 bytes while only 40 are sent; the answer comes
    // without the rest of the chunk.
    const struct {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(300, 'a'), "HTTP/1.1 431 "},
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(300, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"GET /" + std::string(80, 'u') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 "},
        {"POST / HTTP/1.1\r\nContent-Length: 33\r\n\r\n", "HTTP/1.1 413 "},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(40, 'b'), "HTTP/1.1 413 "},
        {"BAD\x01 / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
    };
    for(const auto& item : cases) {
        struct mg_connection* c = accept();
        feed(c, item.request);
        // rfind with position 0 can match only at the start, so this means "begins with".
        EXPECT_EQ(sent(c).rfind(item.status, 0), 0u) << item.request.substr(0, 40) << " -> " << sent(c);
        EXPECT_TRUE(c->is_draining);
        // The handler may see the headers of a refused request but never a whole message.
        EXPECT_TRUE(rec_.messages.empty());
        mg_mgr_poll(&mgr_, 0); // sent: closed and freed
    }
    // A refused connection left over from any row would still be in the list.
    EXPECT_EQ(mgr_.conns, nullptr);
}

TEST_F(MgConn, AHeadersStageHandlerCanRaiseTheBodyLimit) {
    struct mg_connection* c = accept();
    // The limit is raised before recorder_fn runs and before the library compares it with the
    // Content-Length, for this connection only.
    c->fn = [](struct mg_connection* conn, int ev, void* ev_data) {
        if(ev == MG_EV_HTTP_HDRS && str(static_cast<struct mg_http_message*>(ev_data)->uri) == "/big") {
            conn->max_body_size = 64 * 1024;
        }
        recorder_fn(conn, ev, ev_data);
    };
    std::string body(40000, 'x');
    feed(c, "POST /big HTTP/1.1\r\nContent-Length: 40000\r\n\r\n");
    // The buffer is grown once for the whole body, not step by step.
    size_t size = c->recv.size;
    // Only the head has been fed so far; the room comes from the declared length.
    EXPECT_GE(size, 40000u);
    for(size_t pos = 0; pos < body.size(); pos += 1000) feed(c, body.substr(pos, 1000));
    ASSERT_EQ(rec_.bodies.size(), 1u);
    EXPECT_EQ(rec_.bodies[0], body);
    // The same size after 40 pieces of 1000 bytes: the buffer was not reallocated on the way.
    EXPECT_EQ(c->recv.size, size);
    // Other requests and connections keep the default.
    struct mg_connection* d = accept();
    feed(d, "POST /small HTTP/1.1\r\nContent-Length: 40000\r\n\r\n");
    EXPECT_EQ(sent(d).rfind("HTTP/1.1 413 ", 0), 0u);
}

TEST_F(MgConn, AStreamedBodyNeedsItsLength) {
    // Taken means that a Content-Length is present, and 0 counts as one. Chunked bodies and
    // requests without a length get 411, since a handler that streams the body could not tell
    // where it ends.
    const struct {
        const char* head;
        bool taken;
    } cases[] = {
        {"POST /up HTTP/1.1\r\nContent-Length: 3\r\n\r\n", true},
        {"POST /up HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true},
        {"POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false},
        {"POST /up HTTP/1.1\r\n\r\n", false},
    };
    for(const auto& item : cases) {
        struct mg_connection* c = accept();
        // Neither of the two expected results, so a headers event that never came would show.
        int result = -1;
        c->fn_data = &result;
        c->fn = [](struct mg_connection* conn, int ev, void* ev_data) {
            if(ev == MG_EV_HTTP_HDRS) {
                *static_cast<int*>(conn->fn_data) = mg_http_check_body(conn, static_cast<struct mg_http_message*>(ev_data));
            }
        };
        feed(c, item.head);
        EXPECT_EQ(result, item.taken ? 1 : 0) << item.head;
        EXPECT_EQ(c->is_draining, !item.taken) << item.head;
        if(!item.taken) {
            EXPECT_EQ(sent(c).rfind("HTTP/1.1 411 Length Required\r\n", 0), 0u) << sent(c);
        }
        // The connection has to be gone before the next round, because its fn_data points at
        // result in this one.
        mg_mock_close(c);
        mg_mgr_poll(&mgr_, 0);
    }
}

TEST_F(MgConn, AClientThatExpectsToBeToldGetsContinueOnceItsRequestIsTaken) {
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    // Puts the row with 33 bytes over the limit, while the row with 100000 passes only because the
    // handler takes its body over.
    mgr_.max_body_size = 32;
    const struct {
        std::string head;
        bool stream; // the headers stage takes the body over
        bool refuse; // the headers stage answers 411 unless a length is given
        std::string first; // what is sent once the head is in
    } cases[] = {
        {"POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n", false, false, kContinue},
        {"POST /a HTTP/1.1\r\nexpect: 100-Continue\r\nContent-Length: 4\r\n\r\n", false, false, kContinue},
        {"POST /a HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", false, false, kContinue},
        {"POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 100000\r\n\r\n", true, false, kContinue},
        // Not asked, not HTTP/1.1, nothing to send, the body there already.
        {"POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\n", false, false, ""},
        {"POST /a HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n", false, false, ""},
        {"POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n", false, false,
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok 1"},
        {"POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody", false, false,
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok 1"},
        // Refused at once: the final answer alone, the body never asked for.
        {"POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 33\r\n\r\n", false, false,
            "HTTP/1.1 413 "},
        {"POST /a HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", false, true,
            "HTTP/1.1 411 "},
    };
    for(const auto& item : cases) {
        // Assigned in place, so fn_data stays valid and the count restarts: every row can expect
        // "ok 1".
        rec_ = Recorder{};
        rec_.stream_at_headers = item.stream;
        struct mg_connection* c = accept();
        if(item.refuse) {
            // This handler sends nothing itself; mg_http_check_body writes the 411 and ends the
            // connection.
            c->fn = [](struct mg_connection* conn, int ev, void* ev_data) {
                if(ev == MG_EV_HTTP_HDRS) mg_http_check_body(conn, static_cast<struct mg_http_message*>(ev_data));
            };
        }
        feed(c, item.head);
        // Only a prefix is compared, which lets the refusal rows name just the status. With an
        // empty expectation this holds for any output, so the last branch below checks for
        // silence.
        EXPECT_EQ(sent(c).substr(0, item.first.size()), item.first) << item.head;
        if(item.first == kContinue) {
            EXPECT_EQ(sent(c), kContinue) << item.head; // once, and nothing else yet
            if(!item.stream) {
                bool chunked = item.head.find("chunked") != std::string::npos;
                // The same four bytes in either framing, so both kinds of row end with the same
                // recorded body.
                feed(c, chunked ? "4\r\nbody\r\n0\r\n\r\n" : "body");
                EXPECT_EQ(sent(c), kContinue + "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok 1") << item.head;
                ASSERT_EQ(rec_.bodies, (std::vector<std::string>{"body"})) << item.head;
            }
        } else if(item.first.empty()) {
            EXPECT_EQ(sent(c), "") << item.head;
        }
        mg_mock_close(c);
        mg_mgr_poll(&mgr_, 0);
    }
}

/* A socket layer whose one socket always has `waiting` bytes to read: what
 * each read offered to take. */
struct ScriptedSocket {
    size_t waiting = 0;
    // The length passed to each read, not the number of bytes returned.
    std::vector<size_t> offered;
};
// Global because the socket operations are plain function pointers and cannot capture a local.
ScriptedSocket g_socket;

// Built by a lambda that is called at once. Operations it does not set stay null.
const struct mg_net_ops kScriptedNet = [] {
    struct mg_net_ops ops = {};
    ops.recv = [](void*, void* buf, size_t len) -> long {
        g_socket.offered.push_back(len);
        // Never returns more than is left; a read at the end is shorter, yet its full room has
        // been recorded.
        size_t n = std::min(len, g_socket.waiting);
        memset(buf, 'b', n);
        g_socket.waiting -= n;
        return (long)n;
    };
    ops.send = [](void*, const void*, size_t len) -> long { return (long)len; };
    ops.close = [](void*) {};
    ops.poll = [](struct mg_mgr* mgr, int) {
        // Marks only connections that have an fd, so purely in-memory ones are never read through
        // these operations.
        for(struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) c->is_readable = c->fd != nullptr;
    };
    return ops;
}();

TEST_F(MgConn, ARawConnectionReadsThePieceItAskedFor) {
    const struct {
        size_t raw_recv_size;
        size_t offered; // the first read's room, and every later one's
    } cases[] = {
        {0, MG_IO_SIZE},
        {MG_IO_SIZE, MG_IO_SIZE}, // below the default limit: as without
        {8192, 8192},
        {20000, 20000},
    };
    for(const auto& item : cases) {
        struct mg_connection* c = accept();
        // With no protocol handler the received bytes go to the test's own handler as MG_EV_READ.
        c->pfn = nullptr; // the body is the handler's
        c->raw_recv_size = item.raw_recv_size;
        c->fn = [](struct mg_connection* conn, int ev, void*) {
            // Empties the buffer but keeps its memory, so every later read can be offered the same
            // room as the first.
            if(ev == MG_EV_READ) conn->recv.len = 0; // consumed at once
        };
        // Only the address is used, as an fd that is not null. Being static, it stays valid
        // whatever the connection does with it.
        static int token;
        c->fd = &token;
        mgr_.net = &kScriptedNet;
        g_socket = ScriptedSocket{};
        // Enough for four reads in every row. With 20000 the first three take 60000 of the 65536
        // bytes and the fourth gets 5536, but is still offered 20000.
        g_socket.waiting = 64 * 1024;
        for(int i = 0; i < 4; i++) mg_mgr_poll(&mgr_, 0);
        // Four polls, four entries: one read for each poll, all with the same room.
        EXPECT_EQ(g_socket.offered, std::vector<size_t>(4, item.offered)) << item.raw_recv_size;
        // Closed while the scripted operations are still in place, as the connection has an fd;
        // only then is the manager set back to having no sockets for the next row.
        mg_close_conn(c);
        mgr_.net = nullptr;
    }
}

/* The server's own form of the library's refusals, with the path it got. */
std::vector<std::pair<int, std::string>> g_refusals;
// Stands in for the library's own error answers, so it has to send the reply itself. The path is
// copied because the view belongs to the request.
void refuse_recorder(struct mg_connection* c, int status, struct mg_str uri) {
    g_refusals.push_back({status, str(uri)});
    mg_http_reply(c, status, "X-Form: own\r\n", "{}");
}

TEST_F(MgConn, RefusalsGoThroughTheServersForm) {
    mgr_.max_header_size = 256;
    mgr_.max_uri_size = 64;
    mgr_.max_body_size = 32;
    // One slot only, so each connection in the loop below must be freed before the next is
    // accepted, or that one would get 503 instead.
    mgr_.max_conns = 1;
    mgr_.http_refuse_fn = refuse_recorder;
    g_refusals.clear();
    // The path is passed without its query, as for "/api/b?x", and even when the head is
    // unfinished or a later header is bad. It is empty when no request line could be read.
    const std::string cases[] = {
        "GET /api/h HTTP/1.1\r\nX-Big: " + std::string(300, 'a'),             // 431, head incomplete
        "GET /api/" + std::string(80, 'u') + "?q=1 HTTP/1.1\r\n\r\n",        // 414
        "POST /api/b?x HTTP/1.1\r\nContent-Length: 33\r\n\r\n",              // 413
        "GET /api/bad HTTP/1.1\r\nBad Header\r\n\r\n",                      // 400
        "\x01\x02",                                                       // 400, no path
    };
    for(const auto& request : cases) {
        struct mg_connection* c = accept();
        feed(c, request);
        EXPECT_NE(sent(c).find("X-Form: own\r\n"), std::string::npos) << request;
        // Frees the refused connection and with it the only slot.
        mg_mgr_poll(&mgr_, 0);
    }
    // Takes the only slot and sends nothing, so the next accept goes over the limit.
    struct mg_connection* held = accept();
    struct mg_connection* extra = accept(); // 503 before any request
    EXPECT_NE(sent(extra).find("X-Form: own\r\n"), std::string::npos);
    const std::vector<std::pair<int, std::string>> expect = {
        {431, "/api/h"}, {414, "/api/" + std::string(80, 'u')}, {413, "/api/b"}, {400, "/api/bad"}, {400, ""}, {503, ""}};
    // One entry for each refusal, in order: no request may be refused twice.
    EXPECT_EQ(g_refusals, expect);
    (void)held;
}

TEST_F(MgConn, ReservedSlotsStayFreeForTheirInterfaces) {
    // Four slots in all, two of them kept for EX and lo, so other interfaces together get at most
    // two.
    mgr_.max_conns = 4;
    mgr_.reserved_conns = 2;
    mgr_.reserved_ifaces = "EX,lo";
    std::vector<struct mg_connection*> wifi;
    for(int i = 0; i < 3; i++) wifi.push_back(accept("WL"));
    EXPECT_FALSE(wifi[0]->is_draining);
    EXPECT_FALSE(wifi[1]->is_draining);
    EXPECT_TRUE(wifi[2]->is_draining); // Wi-Fi has 4 - 2
    EXPECT_EQ(sent(wifi[2]).rfind("HTTP/1.1 503 ", 0), 0u);
    // Two Wi-Fi connections are still open; these two fill the reserved slots and bring the total
    // to four.
    struct mg_connection* usb = accept("EX");
    struct mg_connection* lo = accept("lo");
    EXPECT_FALSE(usb->is_draining);
    EXPECT_FALSE(lo->is_draining);
    EXPECT_TRUE(accept("EX")->is_draining); // all four taken
    // The reserved side may use the whole pool.
    mg_mgr_poll(&mgr_, 0);
    // The refused connections went with the poll above. Once the two on Wi-Fi are closed as well,
    // usb and lo remain, and two more reserved ones reach the full four.
    mg_mock_close(wifi[0]);
    mg_mock_close(wifi[1]);
    mg_mgr_poll(&mgr_, 0);
    EXPECT_FALSE(accept("EX")->is_draining);
    EXPECT_FALSE(accept("lo")->is_draining);
}

TEST_F(MgConn, SendCapRefusesWholeMessagesUntilTheBufferDrains) {
    rec_.upgrade = true;
    struct mg_connection* c = accept();
    // The cap is tested against what is already queued, before a message is added. A queue just
    // below it still takes one whole message, so it can end up above the cap.
    c->max_send_size = 1000;
    feed(c, kUpgradeText);
    clear_sent(c);
    std::string frame(600, 'f');
    EXPECT_EQ(mg_ws_send(c, frame.data(), frame.size(), WEBSOCKET_OP_BINARY), frame.size());
    // A frame is 600 bytes and a 4-byte header. The queue holds 604, below 1000, so this one is
    // taken and leaves 1208.
    EXPECT_EQ(mg_ws_send(c, frame.data(), frame.size(), WEBSOCKET_OP_BINARY), frame.size()); // below the cap: taken
    size_t queued = c->send.len;
    // At the cap: refused whole (a stream skips the frame), and is_full tells it.
    EXPECT_EQ(mg_ws_send(c, frame.data(), frame.size(), WEBSOCKET_OP_BINARY), 0u);
    EXPECT_FALSE(mg_send(c, "x", 1));
    EXPECT_EQ(mg_printf(c, "%s", "y"), 0u);
    EXPECT_TRUE(c->is_full);
    EXPECT_FALSE(mg_send_ready(c));
    // A refused message adds nothing, not even a frame header, which would corrupt the stream for
    // the peer.
    EXPECT_EQ(c->send.len, queued);
    auto frames = ws_parse(sent(c));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].payload, frame);
    // Pings keep their pongs (never cut), but nothing more is read meanwhile.
    feed(c, ws_frame(WEBSOCKET_OP_PING, "p"));
    EXPECT_EQ(ws_parse(sent(c)).size(), 3u);
    clear_sent(c);
    // Emptying the buffer is enough to make the connection ready again; no flag needs resetting by
    // the caller.
    EXPECT_TRUE(mg_send_ready(c));
    EXPECT_EQ(mg_ws_send(c, frame.data(), frame.size(), WEBSOCKET_OP_BINARY), frame.size());
}

TEST_F(MgConn, PipelinedRequestsWaitWhileAnswersAreNotTaken) {
    struct mg_connection* c = accept();
    c->max_send_size = 100;
    std::string three = "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\nGET /3 HTTP/1.1\r\n\r\n";
    rec_.serve = nullptr;
    // Each answer is 42 bytes: the third waits until the peer takes some.
    feed(c, three);
    // Two answers queue 84 bytes, still below 100, so the third request is taken too.
    EXPECT_EQ(rec_.messages, (std::vector<std::string>{"/1", "/2", "/3"}));
    clear_sent(c);
    c->max_send_size = 50;
    feed(c, three);
    // After the first answer 42 bytes are queued, below 50; after the second there are 84, so the
    // third request stays in recv. Added to the three from before, that makes 5.
    EXPECT_EQ(rec_.messages.size(), 5u); // two answered (the second passes the cap), the third waits
    long n = 0;
    // A write event makes the connection look at its waiting input again. The queue still holds 84
    // bytes, so nothing happens until it has been emptied.
    mg_call(c, MG_EV_WRITE, &n);
    EXPECT_EQ(rec_.messages.size(), 5u); // nothing taken yet
    clear_sent(c);
    mg_call(c, MG_EV_WRITE, &n);
    EXPECT_EQ(rec_.messages.size(), 6u);
    EXPECT_EQ(c->recv.len, 0u);
}

TEST_F(MgConn, ConnectionsWithoutProgressAreClosed) {
    // Time moves only by advance(), so the time-outs below are exact and the test does not sleep.
    kivo_test::ManualClock clock;
    mgr_.head_timeout_ms = 5000;
    mgr_.idle_timeout_ms = 30000;
    rec_.upgrade = false;
    struct mg_connection* idle = accept();          // never sends
    struct mg_connection* slow = accept();          // a head that trickles
    struct mg_connection* keep = accept();          // a finished request, then keep-alive
    struct mg_connection* deaf = accept();          // never reads what is sent
    struct mg_connection* ws = accept();            // a quiet WebSocket that reads
    feed(keep, "GET /k HTTP/1.1\r\n\r\n");
    clear_sent(keep);
    feed(deaf, "GET /d HTTP/1.1\r\n\r\n");
    rec_.upgrade = true;
    feed(ws, kUpgradeText);
    clear_sent(ws);
    // Remembered by id, because a poll frees closed connections and the pointers to them must not
    // be used afterwards.
    unsigned long ids[] = {idle->id, slow->id, keep->id, deaf->id, ws->id};
    auto alive = [&](unsigned long id) {
        for(struct mg_connection* c = mgr_.conns; c != nullptr; c = c->next) {
            if(c->id == id) return true;
        }
        return false;
    };
    const std::string trickle = "GET / HTTP/1.1\r\n";
    // One byte a second, the first at 0 s. At 4 s the head is still inside its 5 s.
    for(int second = 0; second < 4; second++) {
        feed(slow, trickle.substr((size_t)second, 1));
        clock.advance(1000);
        mg_mgr_poll(&mgr_, 0);
    }
    EXPECT_TRUE(alive(ids[1]));
    // A fifth byte at 4 s does not restart the time: the head is limited from its first byte, so a
    // steady trickle cannot hold a connection open.
    feed(slow, trickle.substr(4, 1));
    clock.advance(1000);
    mg_mgr_poll(&mgr_, 0);
    EXPECT_FALSE(alive(ids[1])) << "a head still not whole 5 s after its first byte";
    EXPECT_FALSE(alive(ids[0])) << "no request 5 s after connecting";
    // Its request is complete, so the 30 s idle time applies to it and not the 5 s for a head.
    EXPECT_TRUE(alive(ids[2]));
    // Brings the clock to 30 s in all.
    clock.advance(25000);
    mg_mgr_poll(&mgr_, 0);
    EXPECT_FALSE(alive(ids[2])) << "kept alive for 30 s without a request";
    EXPECT_FALSE(alive(ids[3])) << "its answer taken by nobody for 30 s";
    EXPECT_TRUE(alive(ids[4])) << "a WebSocket that only listens";
    // Time-outs of 0 are none.
    struct mg_connection* own = accept("lo");
    // Set on the connection itself, over the manager's values. The half request sent next would
    // otherwise fall under the head time-out.
    own->head_timeout_ms = own->idle_timeout_ms = 0;
    unsigned long own_id = own->id;
    feed(own, "GE");
    EXPECT_FALSE(own->is_draining);
    clock.advance(100000);
    mg_mgr_poll(&mgr_, 0);
    EXPECT_TRUE(alive(own_id));
}

TEST_F(MgConn, AChunkedBodyOutgrowsTheHeadBufferInOneStep) {
    struct mg_connection* c = accept();
    feed(c, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::vector<size_t> grown_from;
    size_t size = c->recv.size;
    for(int i = 0; i < 24; i++) {
        // 1f4 is hexadecimal for 500, so 24 chunks make the 12000 bytes expected below.
        feed(c, "1f4\r\n" + std::string(500, 'c') + "\r\n");
        // Keeps the size the buffer is leaving. One jump from a small buffer to a large one passes
        // the check at the end; growing a large buffer again does not.
        if(c->recv.size != size) grown_from.push_back(size);
        size = c->recv.size;
    }
    feed(c, "0\r\n\r\n");
    ASSERT_EQ(rec_.bodies.size(), 1u);
    EXPECT_EQ(rec_.bodies[0], std::string(12000, 'c'));
    // Only small buffers were ever copied into a larger one.
    for(size_t from : grown_from) EXPECT_LE(from, 2u * MG_IO_SIZE);
}

TEST_F(MgConn, IdleConnectionsKeepNoBuffers) {
    struct mg_connection* c = accept();
    std::string body(10000, 'b');
    feed(c, "POST /p HTTP/1.1\r\nContent-Length: 10000\r\n\r\n" + body);
    EXPECT_EQ(rec_.bodies.size(), 1u);
    // The buffer is released by the poll after the request, not by the answer.
    mg_mgr_poll(&mgr_, 0);
    EXPECT_EQ(c->recv.size, 0u);
    EXPECT_EQ(c->recv.buf, nullptr);
}

/* A client of another server (a bridge): responses within its limit are
 * whole, larger ones an error event, however they are framed. */
TEST_F(MgConn, ClientResponsesOverTheLimitAreAnError) {
    // 20000 bytes is 4e20 in the chunk header below. The limits of 16384 and 65536 lie on either
    // side of it.
    std::string big(20000, 'r');
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4e20\r\n" + big + "\r\n0\r\n\r\n";
    // The same body framed in three ways. The one without a length would end only when the peer
    // closes, so its limit has to apply while data is still arriving.
    const struct {
        std::string response;
        size_t limit;
        bool error;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + big, 16384, true},
        {chunked, 16384, true},
        {"HTTP/1.1 200 OK\r\n\r\n" + big, 16384, true}, // up to the close
        {"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + big, 65536, false},
        {chunked, 65536, false},
    };
    for(const auto& item : cases) {
        struct mg_connection* c = accept();
        c->is_client = 1; // the response side of the parser
        c->max_body_size = item.limit;
        std::vector<std::string> errors;
        size_t body = 0;
        struct Seen {
            std::vector<std::string>* errors;
            size_t* body;
        } seen = {&errors, &body};
        // Replaces the Recorder with two locals of this round, so the connection must be closed
        // and freed before the round ends.
        c->fn_data = &seen;
        c->fn = [](struct mg_connection* conn, int ev, void* ev_data) {
            auto* s = static_cast<Seen*>(conn->fn_data);
            if(ev == MG_EV_ERROR) s->errors->push_back(static_cast<char*>(ev_data));
            if(ev == MG_EV_HTTP_MSG) *s->body = static_cast<struct mg_http_message*>(ev_data)->body.len;
        };
        // Stops at the first error, because the connection is closing by then; a second error
        // would still show in the count below.
        for(size_t pos = 0; pos < item.response.size() && errors.empty(); pos += 1500) {
            feed(c, item.response.substr(pos, 1500));
        }
        EXPECT_EQ(errors.size(), item.error ? 1u : 0u) << item.response.substr(0, 40);
        if(item.error) {
            EXPECT_TRUE(c->is_closing);
        } else {
            // Still 0 if no message came, so this also checks that the response was delivered.
            EXPECT_EQ(body, big.size());
        }
        mg_mock_close(c);
        mg_mgr_poll(&mgr_, 0);
    }
}

TEST_F(MgConn, TooManyConnectionsGet503) {
    mgr_.max_conns = 2;
    struct mg_connection* a = accept();
    struct mg_connection* b = accept();
    // Accepting the first two already raised events; clearing them leaves only what the third
    // might cause.
    rec_.events.clear();
    struct mg_connection* c = accept();
    EXPECT_EQ(sent(c).rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    EXPECT_TRUE(c->is_draining);
    EXPECT_TRUE(rec_.events.empty()); // the handler never sees it
    // Frees the refused connection. Once a is closed and freed too, only b is left and one of the
    // two slots is open again.
    mg_mgr_poll(&mgr_, 0);
    mg_mock_close(a);
    mg_mgr_poll(&mgr_, 0);
    struct mg_connection* d = accept();
    EXPECT_FALSE(d->is_draining);
    (void)b;
}

TEST_F(MgConn, ServesFilesAndFolders) {
    // The file table is shared by all tests, so each test that uses it sets both the files and the
    // folders it needs.
    MemFs::files() = {{"/www/index.html", "<h1>hi</h1>"}, {"/www/app.js", std::string(5000, 'j')}, {"/www/x.plumo", "P"}};
    MemFs::dirs() = {"/www", "/www/sub"};
    struct mg_http_serve_opts opts = {};
    opts.root_dir = "/www/";
    opts.fs = MemFs::table();
    // Inserted into the head as it stands, so every line in it needs its own line end.
    opts.extra_headers = "X-A: b\r\n";
    opts.mime_types = "plumo=application/x-plumo";
    rec_.serve = &opts;
    // expect_start must open the answer and expect_part may be anywhere; an empty part always
    // matches. Extra headers are sent with a 404 as well, and a folder without its final slash is
    // redirected to the name with one. "%2e%2e" is refused like "..", so the path is checked after
    // decoding.
    const struct {
        const char* request;
        const char* expect_start;
        const char* expect_part;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", "X-A: b\r\n\r\n<h1>hi</h1>"},
        {"GET /index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 11\r\n"},
        {"GET /x.plumo HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Type: application/x-plumo\r\n", "\r\n\r\nP"},
        {"GET /missing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\nX-A: b\r\n", "Not found\n"},
        {"GET /sub HTTP/1.1\r\n\r\n", "HTTP/1.1 301 ", "Location: /sub/\r\n"},
        {"GET /sub/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 ", ""}, // no listing pages
        {"GET /../etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", ""},
        {"GET /%2e%2e/x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", ""},
        {"HEAD /index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 11\r\n"},
        {"GET /..x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", ""},
    };
    for(const auto& item : cases) {
        struct mg_connection* c = accept();
        feed(c, item.request);
        std::string out = sent(c);
        EXPECT_EQ(out.rfind(item.expect_start, 0), 0u) << item.request << out;
        EXPECT_NE(out.find(item.expect_part), std::string::npos) << item.request << out;
        // HEAD gives the same Content-Length as GET, but no body may follow.
        if(std::string(item.request).rfind("HEAD", 0) == 0) {
            EXPECT_EQ(out.find("<h1>"), std::string::npos);
        }
        mg_mock_close(c);
        mg_mgr_poll(&mgr_, 0);
    }
}

TEST_F(MgConn, MimeTableWildcardTakesEveryFile) {
    MemFs::files() = {{"/f/page.html", "h"}, {"/f/README", "r"}, {"/f/x.plumo", "p"}};
    MemFs::dirs() = {"/f"};
    // Null uses the built-in types, with application/octet-stream for a file that has no
    // extension. A given list is searched in order, so a wildcard placed first hides the entries
    // after it.
    const struct {
        const char* mime_types;
        const char* file;
        const char* type;
    } cases[] = {
        {"*=application/octet-stream", "/f/page.html", "application/octet-stream"},
        {"*=application/octet-stream", "/f/README", "application/octet-stream"},
        {"plumo=application/x-plumo,*=text/plain", "/f/x.plumo", "application/x-plumo"}, // first match wins
        {"*=text/plain,plumo=application/x-plumo", "/f/x.plumo", "text/plain"},
        {nullptr, "/f/page.html", "text/html; charset=utf-8"},
        {nullptr, "/f/README", "application/octet-stream"},
        {"bad,=x,plumo=", "/f/x.plumo", ""}, // broken entries are passed over; an empty type is the caller's
    };
    for(const auto& item : cases) {
        struct mg_http_serve_opts opts = {};
        opts.fs = MemFs::table();
        opts.mime_types = item.mime_types;
        struct mg_connection* c = accept();
        struct mg_http_message hm;
        // The views in hm point into this string, so it has to live until the file has been
        // served.
        std::string req = "GET / HTTP/1.1\r\n\r\n";
        ASSERT_GT(mg_http_parse(req.data(), req.size(), &hm), 0);
        // Called directly with a full path: no root folder and no handler take part.
        mg_http_serve_file(c, &hm, item.file, &opts);
        // The line ends on both sides make this an exact match; a type with something appended
        // would not pass.
        EXPECT_NE(sent(c).find(std::string("\r\nContent-Type: ") + item.type + "\r\n"), std::string::npos)
            << item.file << " " << (item.mime_types ? item.mime_types : "") << sent(c);
        mg_mock_close(c);
        mg_mgr_poll(&mgr_, 0);
    }
}

TEST_F(MgConn, LargeFileIsSentAsTheBufferDrains) {
    // The expected length of 6151 is this size with MG_IO_SIZE at 2048. The extra 7 bytes make the
    // last piece a partial one.
    MemFs::files() = {{"/www/big.bin", std::string(3 * MG_IO_SIZE + 7, 'z')}};
    MemFs::dirs() = {"/www"};
    struct mg_http_serve_opts opts = {};
    opts.root_dir = "/www";
    opts.fs = MemFs::table();
    rec_.serve = &opts;
    struct mg_connection* c = accept();
    // The second request is already waiting while the first file is being sent and must not cut
    // into it.
    feed(c, "GET /big.bin HTTP/1.1\r\n\r\nGET /big.bin HTTP/1.1\r\n\r\n");
    EXPECT_LT(c->send.len, 2u * MG_IO_SIZE); // never the whole file at once
    std::string out;
    // Each round plays one socket write: the peer takes what is queued, and the write event lets
    // the server add the next piece. The number of rounds only has to be enough for both files.
    for(int i = 0; i < 20; i++) {
        out += sent(c);
        clear_sent(c);
        long n = 0;
        mg_call(c, MG_EV_WRITE, &n);
    }
    // Both requests answered in full, the second after the first.
    size_t first = out.find("Content-Length: 6151\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("HTTP/1.1 200", first + 10), std::string::npos);
    // Counts body bytes over both answers, so a lost or repeated piece would show.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'z'), 2 * 6151);
}

/* ---- WebSocket ---- */

const char kUpgrade[] = "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

TEST_F(MgConn, WebSocketUpgradeAndEcho) {
    rec_.upgrade = true;
    struct mg_connection* c = accept();
    // The first frame may arrive with the request.
    feed(c, std::string(kUpgrade) + ws_frame(WEBSOCKET_OP_TEXT, "hello"));
    std::string out = sent(c);
    EXPECT_EQ(out.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    EXPECT_NE(out.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos); // RFC 6455's example
    EXPECT_NE(out.find("X-Extra: 1\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(c->is_websocket);
    auto frames = ws_parse(out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, WEBSOCKET_OP_TEXT);
    EXPECT_EQ(frames[0].payload, "hello");
    ASSERT_EQ(rec_.ws_flags.size(), 1u);
    // 128 is the final-frame bit, so a whole text message has flags of 129.
    EXPECT_EQ(rec_.ws_flags[0], 128 | WEBSOCKET_OP_TEXT);
    EXPECT_NE(std::find(rec_.events.begin(), rec_.events.end(), MG_EV_WS_OPEN), rec_.events.end());
}

TEST_F(MgConn, WebSocketFramingRules) {
    rec_.upgrade = true;
    struct mg_connection* c = accept();
    feed(c, kUpgrade);
    clear_sent(c);
    rec_.messages.clear();
    // Fragments join into one message; a ping between them is answered.
    std::string big(300, 'x');
    // The third argument is the final-frame bit: the message is left open after "ab", then a ping
    // comes, then the last part. 300 bytes is more than the 125 a short header can state, so the
    // longer length form is covered too.
    feed(c, ws_frame(WEBSOCKET_OP_BINARY, "ab", false) + ws_frame(WEBSOCKET_OP_PING, "p") +
                ws_frame(WEBSOCKET_OP_CONTINUE, big, true));
    auto frames = ws_parse(sent(c));
    ASSERT_EQ(frames.size(), 2u);
    // The pong comes first, as the ping is answered at once and the echo waits for the whole
    // message. The echo carries the opcode of the first fragment, not that of the continuation.
    EXPECT_EQ(frames[0].opcode, WEBSOCKET_OP_PONG);
    EXPECT_EQ(frames[0].payload, "p");
    EXPECT_EQ(frames[1].opcode, WEBSOCKET_OP_BINARY);
    EXPECT_EQ(frames[1].payload, "ab" + big);
    EXPECT_EQ(rec_.messages, (std::vector<std::string>{"p", "ab" + big}));
    EXPECT_FALSE(c->is_draining);
    // Close: answered and the connection ends.
    clear_sent(c);
    // The two bytes are 0x03E8, close code 1000, in network order.
    feed(c, ws_frame(WEBSOCKET_OP_CLOSE, std::string("\x03\xe8", 2)));
    frames = ws_parse(sent(c));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, WEBSOCKET_OP_CLOSE);
    EXPECT_TRUE(c->is_draining);
}

TEST_F(MgConn, WebSocketRefusesUnmaskedAndOversizedFrames) {
    rec_.upgrade = true;
    mgr_.max_ws_msg_size = 100;
    // 1002 is a protocol error and 1009 a message that is too big. In the third row the fragments
    // are 1 and 100 bytes, each within the limit, but the joined message is 101, so the limit
    // holds for the sum.
    const struct {
        std::string frame;
        uint16_t code;
    } cases[] = {
        {ws_frame(WEBSOCKET_OP_TEXT, "unmasked", true, false), 1002},
        {ws_frame(WEBSOCKET_OP_TEXT, std::string(101, 'o')), 1009},
        {ws_frame(WEBSOCKET_OP_TEXT, "a", false) + ws_frame(WEBSOCKET_OP_CONTINUE, std::string(100, 'b')), 1009},
        {ws_frame(WEBSOCKET_OP_CONTINUE, "orphan"), 1002},
        {ws_frame(3, "reserved opcode"), 1002},
    };
    for(const auto& item : cases) {
        rec_.messages.clear();
        struct mg_connection* c = accept();
        feed(c, kUpgrade);
        clear_sent(c);
        // The upgrade request itself was recorded as a message; without this the check for no
        // messages would fail.
        rec_.messages.clear();
        feed(c, item.frame);
        auto frames = ws_parse(sent(c));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].opcode, WEBSOCKET_OP_CLOSE);
        ASSERT_GE(frames[0].payload.size(), 2u);
        // The close code is the first two bytes of the payload, high byte first: 0x03 and 0xEA
        // give 1002. The casts keep a char above 127 from turning negative.
        EXPECT_EQ((uint8_t)frames[0].payload[0] << 8 | (uint8_t)frames[0].payload[1], item.code);
        EXPECT_TRUE(c->is_draining);
        EXPECT_TRUE(rec_.messages.empty());
        mg_mgr_poll(&mgr_, 0);
    }
}

TEST_F(MgConn, UpgradeWithoutKeyIsRefused) {
    rec_.upgrade = true;
    struct mg_connection* c = accept();
    // The handler tries to upgrade every request here, so mg_ws_upgrade itself has to notice the
    // missing headers, answer 426 and leave the connection as plain HTTP.
    feed(c, "GET /ws HTTP/1.1\r\n\r\n");
    EXPECT_EQ(sent(c).rfind("HTTP/1.1 426 ", 0), 0u);
    EXPECT_FALSE(c->is_websocket);
}

/* ---- Timers and wake-up ---- */

TEST_F(MgConn, TimersOnceRepeatAndRunNow) {
    kivo_test::ManualClock clock;
    int once = 0, repeat = 0, now = 0;
    auto count = [](void* arg) { ++*static_cast<int*>(arg); };
    mg_timer_add(&mgr_, 100, MG_TIMER_ONCE, count, &once);
    mg_timer_add(&mgr_, 100, MG_TIMER_REPEAT, count, &repeat);
    mg_timer_add(&mgr_, 100, MG_TIMER_REPEAT | MG_TIMER_RUN_NOW, count, &now);
    // No time has passed, so only the timer with MG_TIMER_RUN_NOW fires.
    mg_mgr_poll(&mgr_, 0);
    EXPECT_EQ(std::make_tuple(once, repeat, now), std::make_tuple(0, 0, 1));
    clock.advance(100);
    mg_mgr_poll(&mgr_, 0);
    // All three are due after 100 ms. From here the one-shot timer stays at 1, while the repeating
    // ones go on with each further 100 ms.
    EXPECT_EQ(std::make_tuple(once, repeat, now), std::make_tuple(1, 1, 2));
    clock.advance(100);
    mg_mgr_poll(&mgr_, 0);
    EXPECT_EQ(std::make_tuple(once, repeat, now), std::make_tuple(1, 2, 3));
}

TEST_F(MgConn, WakeupCarriesDataFromAnotherThread) {
    // Needed before any thread calls mg_wakeup, and it has to work for a manager without sockets
    // too.
    ASSERT_TRUE(mg_wakeup_init(&mgr_));
    struct mg_connection* c = accept();
    std::vector<std::string> got;
    c->fn = [](struct mg_connection* conn, int ev, void* ev_data) {
        if(ev == MG_EV_WAKEUP) {
            static_cast<std::vector<std::string>*>(conn->fn_data)->push_back(str(*static_cast<struct mg_str*>(ev_data)));
        }
    };
    c->fn_data = &got;
    unsigned long id = c->id;
    std::thread other([&] {
        mg_wakeup(&mgr_, id, "one", 3);
        mg_wakeup(&mgr_, id + 100, "nobody", 6); // an ended connection: dropped
        mg_wakeup(&mgr_, id, "two", 3);
    });
    // All wake-ups are queued before the poll. The handler runs inside that poll on this thread,
    // so got needs no lock and the order of the two messages is fixed.
    other.join();
    mg_mgr_poll(&mgr_, 0);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
}

} // namespace
