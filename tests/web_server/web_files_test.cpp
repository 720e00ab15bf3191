/* The storage and asset areas over in-memory connections on a simulated SD
 * card: paths confined to "/ext", listing, reading, streamed writes and
 * uploads, removal and the volume's usage. */
#include "../mg_compat/mg_test_util.h"
#include "storage_test_env.h"
#include "usb_network_record.h"

#include <http_api/http_api_stream.h>
#include <web_server_i.h>

#include <gtest/gtest.h>
#include <kivo.h>
#include <kivo_test.h>

#include <functional>
#include <string>

using namespace mg_test;
using namespace storage_test;

namespace {

// With no line break in the reply, find gives npos and substr returns the whole text, so an empty
// reply yields an empty line and no exception.
std::string status_line(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// Cuts at the first blank line only, so blank lines inside the body stay. An interim "100
// Continue" has a blank line of its own and must be stripped first, or the real reply's headers
// would count as body.
std::string body_of(const std::string& reply) {
    size_t head = reply.find("\r\n\r\n");
    return head == std::string::npos ? "" : reply.substr(head + 4);
}

/* Status and body, as one text ("400 {...}"). */
std::string outcome(const std::string& reply) {
    std::string line = status_line(reply);
    // "HTTP/1.1 " takes 9 characters and the code the next 3, hence at least 12: "HTTP/1.1 200 OK"
    // gives "200". A shorter line is kept as it is, so a missing reply shows up in the failure
    // text as a lone space.
    std::string code = line.size() >= 12 ? line.substr(9, 3) : line;
    return code + " " + body_of(reply);
}

// Compared as whole texts with outcome(), final newline included, so anything sent after the
// expected answer fails the test too.
const char kOk[] = "200 {\"result\":\"OK\"}\n";
const char kBad[] = "400 {\"error\":\"Bad Request\"}\n";
const char kCannotOpen[] = "500 {\"error\":\"Failed to open file for writing\"}\n";

// Each test gets a fresh card and a server with no network behind it. A test opens a mock
// connection, feeds it raw HTTP bytes and reads back what the server queued for sending; call()
// wraps all of this for a single request, while open(), send() and close() let a test split a
// request into pieces. All work on the server goes through in_server().
class WebFilesTest : public ::testing::Test {
  protected:
    WebFilesTest() = default;
    // The card's layout has to be known when storage_ is constructed, before SetUp() runs, so a
    // derived fixture passes it in here.
    explicit WebFilesTest(FatfsHostConfig config)
        : storage_(config) {
    }
    void SetUp() override {
        web_test::usb_network_record_ensure();
        in_server([&] { server_ = web_server_alloc(); });
    }
    void TearDown() override {
        in_server([&] { web_server_free(server_); });
    }

    /* On a thread of the web server's application. */
    void in_server(const std::function<void()>& body) {
        // Callers capture locals by reference and use the results as soon as this returns, so the
        // body must have finished by then. The 0 is merely the application's exit code.
        run_as_app("web_server", [&] {
            body();
            return 0;
        });
    }

    struct mg_connection* open() {
        struct mg_connection* c = nullptr;
        in_server([&] {
            // The connection comes in on "EX", the USB side, which is not held to the Wi-Fi access
            // mode, so these tests need no key. The accept call gets only the client's address;
            // the device's own end is filled in afterwards.
            c = mg_mock_accept(&server_->mgr, web_server_event_handler, server_, true, "EX", web_test::kUsbClient);
            c->loc.ip.ip4 = web_test::kUsbDevice;
        });
        return c;
    }
    // May be called repeatedly on one connection, each call acting as a separate arrival of bytes;
    // a request can thus be cut at any point.
    void send(struct mg_connection* c, const std::string& bytes) {
        in_server([&] { feed(c, bytes); });
    }
    // The poll with a zero time-out gives the manager one pass to act on the close without
    // waiting. Cleanup such as dropping a partial file is checked right after this, and c must not
    // be used again.
    void close(struct mg_connection* c) {
        in_server([&] {
            mg_mock_close(c);
            mg_mgr_poll(&server_->mgr, 0);
        });
    }
    std::string request(const std::string& text) {
        struct mg_connection* c = open();
        send(c, text);
        // Copied before close(), since the connection and its send buffer do not outlive it.
        std::string reply = sent(c);
        close(c);
        return reply;
    }
    // A Content-Length is sent even for an empty body ("0"), so tests of a missing length have to
    // use request() instead. The target goes out unescaped: special characters must already be
    // percent-encoded by the caller.
    std::string call(const std::string& method, const std::string& target, const std::string& body = "") {
        return outcome(request(method + " " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body));
    }
    // Looks at the card from the host's side, past the server, so a test does not rely on the
    // server's own reading to prove its writing.
    std::string host_file(const std::string& path) {
        return host_read(storage_.ext() / path);
    }
    bool host_exists(const std::string& path) {
        return std::filesystem::exists(storage_.ext() / path);
    }

    StorageService storage_;
    // Valid from SetUp() to TearDown(), which frees it while storage_ still exists.
    WebServer* server_ = nullptr;
};

TEST_F(WebFilesTest, PathsAreConfinedToTheMainVolume) {
    host_write(storage_.ext() / "docs/a.txt", "abc");
    ASSERT_TRUE(storage_simply_mkdir(storage_.storage(), "/ext/docs/sub"));
    std::string listing = "200 {\"list\":[{\"type\":\"file\",\"name\":\"a.txt\",\"size\":3},{\"type\":\"dir\",\"name\":\"sub\"}]}\n";
    const struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"/ext/docs", listing},
        {"/ext/docs/", listing},
        {"/ext//docs/./", listing},
        {"/ext/docs/sub/..", kBad},
        {"/ext/../bkp", kBad},
        {"/ext/..%2fbkp", kBad},
        {"/ext/docs%5c..%5c..", kBad},
        {"/ext/docs%00/sub", kBad},
        {"/bkp", kBad},
        {"/bkp/", kBad},
        {"/extra", kBad},
        {"/data", kBad},
        {"/assets", kBad},
        {"ext/docs", kBad},
        {"", kBad},
        {"/ext/docs/a.txt", kBad}, // not a directory
        {"/ext/none", kBad},
        {"/ext/0123456789012345678901234567890123456789012345678901234567890", kBad}, // over 63 characters
    };
    // The escaped cases prove that the check works on the decoded path: "%2f" and "%5c" turn into
    // separators. "%00" must not cut the path short, or "/ext/docs%00/sub" would pass as the
    // existing "/ext/docs" and be listed.
    for(const auto& item : cases) {
        EXPECT_EQ(call("GET", std::string("/api/storage/list?path=") + item.path), item.expected) << item.path;
    }
    // Here the parameter is absent altogether, unlike the empty one in the table.
    EXPECT_EQ(call("GET", "/api/storage/list"), kBad);
    // Listing the volume itself.
    EXPECT_NE(call("GET", "/api/storage/list?path=/ext").find("{\"type\":\"dir\",\"name\":\"docs\"}"), std::string::npos);
    EXPECT_EQ(call("GET", "/api/storage/list?path=/ext"), call("GET", "/api/storage/list?path=/ext/"));
    // Nothing outside was touched by a refused removal.
    host_write(storage_.bkp() / "keep.txt", "k");
    // If ".." were resolved, this would name the very file written above in the other volume.
    EXPECT_EQ(call("DELETE", "/api/storage/remove?path=/ext/../bkp/keep.txt"), kBad);
    EXPECT_EQ(call("DELETE", "/api/storage/remove?path=/bkp/keep.txt"), kBad);
    EXPECT_EQ(host_read(storage_.bkp() / "keep.txt"), "k");
}

TEST_F(WebFilesTest, ReadServesTheFileAsAnAttachment) {
    host_write(storage_.ext() / "docs/page.html", "<p>hi</p>");
    // The raw reply is needed because call() drops the headers.
    std::string reply = request("GET /api/storage/read?path=/ext/docs/page.html HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    // The type stays generic even for an .html file; together with the attachment header this
    // makes a browser save the page instead of running it under the device's origin.
    EXPECT_NE(reply.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Content-Disposition: attachment; filename=\"page.html\"\r\n"), std::string::npos);
    EXPECT_NE(reply.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
    EXPECT_EQ(body_of(reply), "<p>hi</p>");
    // A directory and a missing file both give 400, not 404.
    EXPECT_EQ(call("GET", "/api/storage/read?path=/ext/docs"), kBad);
    EXPECT_EQ(call("GET", "/api/storage/read?path=/ext/docs/none.txt"), kBad);
}

TEST_F(WebFilesTest, WriteMkdirRemoveAndStatus) {
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/notes.txt", "first"), kOk);
    EXPECT_EQ(host_file("notes.txt"), "first");
    // A new write replaces the file; it does not append.
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/notes.txt", "2nd"), kOk);
    EXPECT_EQ(host_file("notes.txt"), "2nd");
    // An empty body makes an empty file at once.
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/empty.txt"), kOk);
    EXPECT_TRUE(host_exists("empty.txt"));
    EXPECT_EQ(host_file("empty.txt"), "");
    // The parent is made, one level only.
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/new/x.txt", "x"), kOk);
    // Only "/ext/no/such" would be made, and that fails because "/ext/no" is missing. The path
    // itself is valid, so the answer is the 500 of a failed open, while a path outside the volume
    // gets 400.
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/no/such/x.txt", "x"), kCannotOpen);
    EXPECT_EQ(call("POST", "/api/storage/write?path=/bkp/x.txt", "x"), kBad);

    EXPECT_EQ(call("POST", "/api/storage/mkdir?path=/ext/made"), kOk);
    EXPECT_TRUE(std::filesystem::is_directory(storage_.ext() / "made"));
    EXPECT_EQ(call("POST", "/api/storage/mkdir?path=/ext/made"), kBad); // exists
    EXPECT_EQ(call("POST", "/api/storage/mkdir?path=/ext/a/b"), kBad);  // one level

    host_write(storage_.ext() / "tree/deep/f.txt", "f");
    // Removal takes a directory with everything below it.
    EXPECT_EQ(call("DELETE", "/api/storage/remove?path=/ext/tree"), kOk);
    EXPECT_FALSE(host_exists("tree"));
    // Removing what is not there counts as success, so a client may repeat the request.
    EXPECT_EQ(call("DELETE", "/api/storage/remove?path=/ext/missing"), kOk);

    uint64_t total = 0, free_space = 0;
    // Read just before the request and compared to the byte, so nothing may write to the card
    // between the two.
    ASSERT_EQ(storage_common_fs_info(storage_.storage(), "/ext", &total, &free_space, nullptr), FSE_OK);
    EXPECT_EQ(call("GET", "/api/storage/status"), "200 {\"used_bytes\":" + std::to_string(total - free_space) +
                                                     ",\"free_bytes\":" + std::to_string(free_space) +
                                                     ",\"total_bytes\":" + std::to_string(total) + "}\n");
}

TEST_F(WebFilesTest, BodiesWithoutALengthAreRefused) {
    // Chunked: the end could not be told from a client that went away.
    std::string chunked = "POST /api/storage/write?path=/ext/c.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\n0\r\n\r\n";
    // The refusal comes before the target is opened, so not even an empty file is left.
    EXPECT_EQ(outcome(request(chunked)), "411 {\"error\":\"Length Required\"}\n");
    EXPECT_FALSE(host_exists("c.txt"));
    std::string no_length = "POST /api/assets/upload?app_id=a&file=c.txt HTTP/1.1\r\n\r\n";
    EXPECT_EQ(outcome(request(no_length)), "411 {\"error\":\"Length Required\"}\n");
    EXPECT_FALSE(host_exists("assets/a/c.txt"));
}

TEST_F(WebFilesTest, ABodyThatStopsEarlyLeavesNoFile) {
    // Both targets name this same file. The first round starts with the old picture and shows that
    // a broken write loses it too; the second starts with no file.
    host_write(storage_.ext() / "assets/a/pic.bin", "old picture");
    const char* targets[] = {"/api/storage/write?path=/ext/assets/a/pic.bin", "/api/assets/upload?app_id=a&file=pic.bin"};
    for(const char* target : targets) {
        struct mg_connection* c = open();
        // 40 of 100 announced bytes arrive, so 60 are outstanding and the server must stay silent
        // until the connection closes.
        send(c, std::string("POST ") + target + " HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'x'));
        EXPECT_EQ(sent(c), "") << target;
        close(c);
        EXPECT_FALSE(host_exists("assets/a/pic.bin")) << target;
    }
    // Bytes beyond the announced length are not written.
    struct mg_connection* c = open();
    // Eight bytes follow an announced length of 4: "abcd" is stored and "efgh" dropped, with a
    // single answer.
    send(c, "POST /api/assets/upload?app_id=a&file=pic.bin HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdefgh");
    EXPECT_EQ(outcome(sent(c)), kOk);
    close(c);
    EXPECT_EQ(host_file("assets/a/pic.bin"), "abcd");
}

TEST_F(WebFilesTest, AClientThatWaitsForTheGoAheadGetsIt) {
    // curl asks so before a large body, and waits a second when unanswered.
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const char* targets[] = {"/api/storage/write?path=/ext/go.txt", "/api/assets/upload?app_id=a&file=go.txt"};
    for(const char* target : targets) {
        struct mg_connection* c = open();
        // The headers go alone, so the go-ahead must come before any byte of the body.
        send(c, std::string("POST ") + target + " HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        EXPECT_EQ(sent(c), kContinue) << target;
        send(c, "hello");
        std::string reply = sent(c);
        // sent() still holds the go-ahead from before, so the final answer follows it in the same
        // text. The check is fatal because the next line cuts that prefix off by length.
        ASSERT_EQ(reply.rfind(kContinue, 0), 0u) << target;
        EXPECT_EQ(outcome(reply.substr(kContinue.size())), kOk) << target;
        close(c);
    }
    EXPECT_EQ(host_file("go.txt"), "hello");
    EXPECT_EQ(host_file("assets/a/go.txt"), "hello");
    // Refused at the headers: the answer alone, no go-ahead.
    EXPECT_EQ(outcome(request("POST /api/assets/upload?app_id=..&file=x HTTP/1.1\r\nExpect: 100-continue\r\n"
                              "Content-Length: 5\r\n\r\n")),
        kCannotOpen);
    // A 100 sent first would show here as the leading code, as outcome() reads the first status
    // line.
    EXPECT_EQ(outcome(request("POST /api/assets/upload?app_id=a HTTP/1.1\r\nExpect: 100-continue\r\n"
                              "Content-Length: 5\r\n\r\n")),
        kBad);
}

TEST_F(WebFilesTest, UploadNamesAndRemovingUploads) {
    // The folder is there once the server has been allocated, before any upload.
    EXPECT_TRUE(std::filesystem::is_directory(storage_.ext() / "assets"));
    EXPECT_EQ(call("POST", "/api/assets/upload?app_id=app1&file=logo.png", "png!"), kOk);
    EXPECT_EQ(host_file("assets/app1/logo.png"), "png!");
    const struct {
        std::string query;
        std::string expected;
    } uploads[] = {
        {"", kBad},
        {"?app_id=app1", kBad},
        {"?file=x.png", kBad},
        {"?app_id=&file=x.png", kBad},
        {"?app_id=app1&file=", kBad},
        {"?app_id=app1&file=" + std::string(32, 'f'), kBad}, // over 31 characters
        {"?app_id=app1&file=..x", kCannotOpen},
        {"?app_id=app1&file=../../x", kCannotOpen},
        {"?app_id=..&file=x.png", kCannotOpen},
        {"?app_id=..%5c..&file=x.png", kCannotOpen},
    };
    // Missing, empty or overlong values are a 400; names that are present but would leave the
    // folder fail later, as a 500 on opening.
    for(const auto& item : uploads) {
        EXPECT_EQ(call("POST", "/api/assets/upload" + item.query, "data"), item.expected) << item.query;
    }
    // Where "app_id=.." and an empty app_id would have put x.png if they had been joined to the
    // path unchecked.
    EXPECT_FALSE(host_exists("x.png"));
    EXPECT_FALSE(host_exists("assets/x.png"));

    ASSERT_TRUE(storage_simply_mkdir(storage_.storage(), "/ext/assets/app2"));
    ASSERT_TRUE(write_file(storage_.storage(), "/ext/assets/app2/a.png", "a"));
    ASSERT_TRUE(write_file(storage_.storage(), "/ext/assets/app2/b.png", "b"));
    // Only a plain application id (and file name): nothing else goes.
    const char* refused[] = {"", "?app_id=", "?app_id=..", "?app_id=.", "?app_id=app2/..", "?app_id=../ext",
        "?app_id=a%5cb", "?app_id=app2&file=..", "?app_id=app2&file=", "?app_id=app2&file=x/../../a.png",
        "?file=a.png"};
    // Each of these could widen the removal: "." and "app2/.." name the whole assets folder, and
    // an empty "file=" must not be taken for a missing one, which would delete all of app2.
    for(const char* query : refused) {
        EXPECT_EQ(call("DELETE", std::string("/api/assets/upload") + query), kBad) << query;
    }
    EXPECT_TRUE(host_exists("assets/app1/logo.png"));
    EXPECT_TRUE(host_exists("assets/app2/a.png"));
    EXPECT_EQ(call("DELETE", "/api/assets/upload?app_id=app2&file=a.png"), kOk);
    EXPECT_FALSE(host_exists("assets/app2/a.png"));
    EXPECT_TRUE(host_exists("assets/app2/b.png"));
    // Without a file parameter the whole application folder goes, including the b.png still in it.
    EXPECT_EQ(call("DELETE", "/api/assets/upload?app_id=app2"), kOk);
    EXPECT_FALSE(host_exists("assets/app2"));
    EXPECT_TRUE(host_exists("assets/app1/logo.png"));
    EXPECT_EQ(call("DELETE", "/api/assets/upload?app_id=gone"), kOk);
}

TEST_F(WebFilesTest, ALargeUploadIsStreamedWithTheHeapFlat) {
    constexpr size_t kSize = 6 * 1024 * 1024;
    constexpr size_t kSegment = 1460; // one TCP segment at a time
    std::string data(kSize, '\0');
    // The content varies with the offset, so a lost, doubled or swapped segment shows in the final
    // comparison.
    for(size_t i = 0; i < kSize; i++) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct mg_connection* c = open();
    send(c, "POST /api/assets/upload?app_id=big&file=movie.anim HTTP/1.1\r\nContent-Length: " + std::to_string(kSize) +
                "\r\n\r\n");
    // Taken after the headers, so what the server allocated to start the upload is not counted,
    // only growth while the body flows.
    size_t start_free = memmgr_get_free_heap();
    size_t lowest_free = start_free;
    // 6 MiB makes 4309 full segments and a last one of 316 bytes, which substr shortens by itself.
    for(size_t offset = 0; offset < kSize; offset += kSegment) {
        send(c, data.substr(offset, kSegment));
        size_t free_now = memmgr_get_free_heap();
        // Keeps the lowest value seen between segments. It starts at start_free and only falls, so
        // the unsigned difference below cannot wrap.
        if(free_now < lowest_free) lowest_free = free_now;
    }
    EXPECT_EQ(outcome(sent(c)), kOk);
    close(c);
    // The body never sits in the firmware heap: a few buffers at most.
    EXPECT_LT(start_free - lowest_free, 32u * 1024) << "heap grew by " << (start_free - lowest_free);
    // EXPECT_TRUE with == instead of EXPECT_EQ, which would print megabytes of binary data on a
    // mismatch.
    EXPECT_TRUE(host_file("assets/big/movie.anim") == data);
}

/* A card whose main volume holds 2 MiB. */
class WebFilesSmallCardTest : public WebFilesTest {
  protected:
    WebFilesSmallCardTest()
        : WebFilesTest(small_card()) {
    }
    // Static because it is called for the base class's argument, before any part of the object is
    // constructed.
    static FatfsHostConfig small_card() {
        FatfsHostConfig config = {};
        config.volume_bytes[0] = 2 * 1024 * 1024;
        config.volume_bytes[1] = 1024 * 1024;
        return config;
    }
};

TEST_F(WebFilesSmallCardTest, AChunkThatDoesNotFitAnswers500AndLeavesNoFile) {
    std::string data(3 * 1024 * 1024, 'z');
    struct mg_connection* c = open();
    send(c, "POST /api/storage/write?path=/ext/big.bin HTTP/1.1\r\nContent-Length: " + std::to_string(data.size()) +
                "\r\n\r\n");
    // Stops at the first answer, which is expected before all 3 MiB are fed because the volume
    // holds only 2 MiB. Without that condition, data would go on arriving after the server has
    // already given up.
    for(size_t offset = 0; offset < data.size() && sent(c).empty(); offset += 1460) send(c, data.substr(offset, 1460));
    EXPECT_EQ(outcome(sent(c)), "500 {\"error\":\"Failed to write file chunk\"}\n");
    close(c);
    // The part that did fit must be removed as well, or the small write below would find the card
    // full.
    EXPECT_FALSE(host_exists("big.bin"));
    // The card has its room back.
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/small.bin", std::string(1024, 's')), kOk);
}

// Calls the path check directly, without a server, so the texts here are plain and not
// percent-encoded.
TEST(HttpApiPath, ConfineMakesThePathCanonical) {
    const struct {
        const char* raw;
        const char* confined; // null: refused
    } cases[] = {
        {"/ext", "/ext"},
        {"/ext/", "/ext"},
        {"/ext/a/b/", "/ext/a/b"},
        {"/ext//a///b", "/ext/a/b"},
        {"/ext/./a/.", "/ext/a"},
        {"/ext/a/..", nullptr},
        {"/ext/..a", nullptr},
        {"/ext/a\\b", nullptr},
        {"/ext/a\tb", nullptr},
        {"/extra", nullptr},
        {"/Ext/a", nullptr},
        {"/bkp/a", nullptr},
        {"/ext/a.b..c", "/ext/a.b..c"},
    };
    // One string serves all cases, so each success must replace the earlier result, not append to
    // it.
    KivoString* path = kivo_string_alloc();
    for(const auto& item : cases) {
        bool ok = http_api_path_confine(item.raw, strlen(item.raw), "/ext", path);
        // ".." is refused and not resolved, even where "/ext/a/.." would stay inside. Dots matter
        // at the start of a name: "..a" is refused while "a.b..c" passes.
        EXPECT_EQ(ok, item.confined != nullptr) << item.raw;
        // The output is compared only on success; after a refusal its content is left unchecked.
        if(ok && item.confined) {
            EXPECT_STREQ(kivo_string_get_cstr(path), item.confined) << item.raw;
        }
    }
    kivo_string_free(path);
}

} // namespace
