/* Downloads over the real TCP/IP stack, on an interface bridged to a
 * user-mode LAN whose host address reaches the test's own peers on loopback
 * (Python's http.server, plain and with a test PKI made by openssl): the
 * loader into files on a card, and the "fetch" command. */
#include "bridged_netif.h"
#include "client_peers.h"
#include "storage_test_env.h"

#include <cli_command.h>
#include <fetch_cli.h>
#include <network.h>
#include <toolbox/fetch/fetch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using client_test::HostPeer;
using client_test::peer_command;
using storage_test::StorageService;

// The most significant byte comes first: 0x0A, 0x00, 0x02, 0x0F are 10, 0, 2, 15.
constexpr uint32_t kDevice = 0x0A00020F; // 10.0.2.15; the host is .16, the resolver .17
const char* const kResolver = "udp://10.0.2.17:53";

// The bytes the HTTP peer is expected to serve, so both sides have to keep the same formula. It
// starts 0, 7, 14, 21. The term i >> 8 moves each block of 256 bytes on by one (byte 256 is 1, not
// 0), so a lost or swapped block shows up in the comparison; the sequence repeats only after 65536
// bytes.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for(size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
    return s;
}

/* What a loader reported, from its own thread. */
struct LoaderLog {
    // Guards statuses and states while the loader's thread appends to them. The tests read both
    // without the lock, which holds only because they do so after load() has seen the end and
    // freed the loader.
    std::mutex mutex;
    std::vector<FetchLoaderStatus> statuses;
    std::string states;
    // Stays at -1, which is no result, until the done callback stores one. The tests poll it from
    // their own thread, hence the atomic.
    std::atomic<int> done{-1};

    static void on_status(const FetchLoaderStatus* status, void* context) {
        auto* log = static_cast<LoaderLog*>(context);
        std::lock_guard<std::mutex> guard(log->mutex);
        log->statuses.push_back(*status);
    }
    static void on_state(const char* text, size_t length, void* context) {
        auto* log = static_cast<LoaderLog*>(context);
        std::lock_guard<std::mutex> guard(log->mutex);
        // The text comes with its length and is not taken to be terminated. The bar closes each
        // message, so a test can match a whole one and not just its beginning.
        log->states.append(text, length).append("|");
    }
    static void on_done(FetchLoaderDoneStatus result, void* context) {
        static_cast<LoaderLog*>(context)->done = result;
    }
};

class Fetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite set-up runs before the first fixture object exists, so the network service is
        // up before lan_ is built. The record check keeps a service that is already running from
        // being started twice.
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
        network_set_dns_server(kResolver);
    }

    void SetUp() override {
        // Port 0 means the peer gave no port to connect to. A fatal failure here skips the test
        // body, so no download is tried against it.
        ASSERT_NE(http_.port(), 0);
        base_ = "http://host.test:" + std::to_string(http_.port());
    }

    /* Runs a loader to its end. */
    FetchLoaderDoneStatus load(const std::string& url, const char* path, LoaderLog& log) {
        // The log has to be a new one for each run: a result left from an earlier run would end
        // the wait below at once. It also has to outlive the loader, which holds its address in
        // three callbacks.
        FetchLoader* loader = fetch_loader_alloc();
        fetch_loader_set_status_callback(loader, LoaderLog::on_status, &log);
        fetch_loader_set_state_callback(loader, LoaderLog::on_state, &log);
        fetch_loader_set_done_callback(loader, LoaderLog::on_done, &log);
        EXPECT_TRUE(fetch_loader_run(loader, url.c_str(), path));
        EXPECT_TRUE(kivo_test::wait_until([&] { return log.done.load() >= 0; }, 60000));
        fetch_loader_free(loader);
        return static_cast<FetchLoaderDoneStatus>(log.done.load());
    }

    // Members are built in this order and destroyed in reverse, so the HTTP peer ends before the
    // interface and the card goes last.
    StorageService card_;
    kivo_test::BridgedNetif lan_{"WL", 1, kDevice};
    HostPeer http_{peer_command({"http"})};
    std::string base_;
};

TEST_F(Fetch, LoaderSavesGoodBodiesAndNothingElse) {
    struct Case {
        const char* path;
        FetchLoaderDoneStatus result;
        std::string file; // empty: no file is left
        size_t total;     // the last status's total
    } cases[] = {
        {"/bytes/300000", FetchLoaderDoneStatusSuccess, pattern(300000), 300000},
        {"/nolength", FetchLoaderDoneStatusSuccess, pattern(5000), 0},
        {"/chunked", FetchLoaderDoneStatusSuccess, "one,two,three", 0},
        {"/slow", FetchLoaderDoneStatusSuccess, pattern(20000), 20000}, // a body that trickles in
        {"/missing", FetchLoaderDoneStatusFailure, "", 0}, // an error page is not the file
        {"/cut", FetchLoaderDoneStatusFailure, "", 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // An older file of the same name goes whatever happens.
        storage_test::host_write(card_.ext() / "down" / "file.bin", "old");
        LoaderLog log;
        EXPECT_EQ(load(base_ + c.path, "/ext/down/file.bin", log), c.result);
        bool kept = !c.file.empty();
        EXPECT_EQ(storage_test::fs::exists(card_.ext() / "down" / "file.bin"), kept);
        if(kept) {
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies on a mismatch,
            // up to 300000 bytes each.
            EXPECT_TRUE(storage_test::host_read(card_.ext() / "down" / "file.bin") == c.file);
            // Has to be fatal, as back() on an empty vector is undefined.
            ASSERT_FALSE(log.statuses.empty());
            EXPECT_EQ(log.statuses.back().received_download_size, c.file.size());
            EXPECT_EQ(log.statuses.back().total_download_size, c.total);
            EXPECT_GT(log.statuses.back().speed_bytes_per_sec, 0);
        }
        // rfind from position 0 can match only at the start, so this is a prefix test: connecting
        // has to be the first message reported.
        EXPECT_EQ(log.states.rfind("Connecting to server...|", 0), 0u) << log.states;
        // A failed load has to report something after the first message, whatever the wording; the
        // 404 text is checked by itself below.
        if(!kept) {
            EXPECT_GT(log.states.size(), strlen("Connecting to server...|")) << "no error text";
        }
    }
    LoaderLog missing;
    load(base_ + "/missing", "/ext/x", missing);
    EXPECT_NE(missing.states.find("Server answered 404"), std::string::npos) << missing.states;
}

TEST_F(Fetch, PathsOutsideTheVolumesFailBeforeAnyConnection) {
    // /extra/file begins with the letters of /ext without lying in it, and /ext names the volume
    // but no file, so comparing a bare prefix would not be enough to refuse them all.
    for(const char* path : {"/tmp/file", "/extra/file", "/data/file", "/ext", "relative"}) {
        kivo_test::LogCapture capture;
        LoaderLog log;
        // An address nobody answers: a connection attempt would show as an error text.
        EXPECT_EQ(load("http://10.0.2.99:9/", path, log), FetchLoaderDoneStatusFailure) << path;
        // The reason for the refusal goes to the log only; the state callback gets no error text.
        EXPECT_EQ(log.states, "Connecting to server...|") << path;
        EXPECT_NE(capture.text().find(std::string("File path must be within /ext or /bkp: ") + path), std::string::npos);
    }
}

TEST_F(Fetch, ForcedDoneAbortsAndRemovesTheFile) {
    FetchLoader* loader = fetch_loader_alloc();
    LoaderLog log;
    fetch_loader_set_status_callback(loader, LoaderLog::on_status, &log);
    fetch_loader_set_done_callback(loader, LoaderLog::on_done, &log);
    ASSERT_TRUE(fetch_loader_run(loader, (base_ + "/hang").c_str(), "/ext/hang.bin"));
    EXPECT_FALSE(fetch_loader_run(loader, (base_ + "/hang").c_str(), "/ext/other.bin")); // one at a time
    // Waits until the download has created its file. An earlier abort could find nothing to
    // remove, and the check for the missing file would pass without testing anything.
    ASSERT_TRUE(kivo_test::wait_until([&] { return storage_test::fs::exists(card_.ext() / "hang.bin"); }, 20000));
    fetch_loader_forced_done(loader);
    // Read without waiting: the forced end has to deliver the done callback and remove the file
    // before it returns.
    EXPECT_EQ(log.done.load(), FetchLoaderDoneStatusAbort);
    EXPECT_FALSE(storage_test::fs::exists(card_.ext() / "hang.bin"));
    fetch_loader_free(loader);
}

TEST_F(Fetch, HttpsVerifiesTheServerWithTheCardsBundle) {
    client_test::TestPki pki("10.0.2.16");
    ASSERT_TRUE(pki.ok());
    // Each case gets a server of its own, because the certificate and key are given when the peer
    // starts. The URL is therefore built after it, from the new port.
    auto serve = [&](const std::string& cert) {
        return std::make_unique<HostPeer>(peer_command({"https", pki.file(cert + ".pem"), pki.file(cert + ".key")}));
    };
    struct Case {
        const char* cert;
        const char* bundle; // the CA file on the card; null: none
        const char* error;  // empty: saved
    } cases[] = {
        {"good", "ca.pem", ""},
        {"othername", "ca.pem", "hostname mismatch"},
        {"rogue", "ca.pem", "unable to get local issuer certificate"},
        {"good", "", "Failed to read CA certificate bundle"},
        {"good", nullptr, "Failed to read CA certificate bundle"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " " + (c.bundle ? c.bundle : "(none)"));
        // Removed first, so that the case without a bundle does not find the one written for the
        // case before it.
        storage_test::fs::remove(card_.ext() / "apps_assets" / "ca" / "cacert.pem");
        if(c.bundle) {
            // A bundle name without characters puts an empty file on the card, while null leaves
            // no file. Both have to end in the same read error.
            storage_test::host_write(
                card_.ext() / "apps_assets" / "ca" / "cacert.pem", c.bundle[0] ? pki.read(c.bundle) : "");
        }
        auto server = serve(c.cert);
        LoaderLog log;
        std::string url = "https://host.test:" + std::to_string(server->port()) + "/bytes/20000";
        FetchLoaderDoneStatus result = load(url, "/ext/tls.bin", log);
        if(c.error[0] == '\0') {
            EXPECT_EQ(result, FetchLoaderDoneStatusSuccess);
            EXPECT_TRUE(storage_test::host_read(card_.ext() / "tls.bin") == pattern(20000));
        } else {
            EXPECT_EQ(result, FetchLoaderDoneStatusFailure);
            EXPECT_NE(log.states.find(c.error), std::string::npos) << log.states;
            // The first case leaves a saved tls.bin behind, so the next one also proves that a
            // failed handshake removes an older file.
            EXPECT_FALSE(storage_test::fs::exists(card_.ext() / "tls.bin"));
        }
    }
}

TEST_F(Fetch, Command) {
    std::string port = std::to_string(http_.port());
    // The sizes in the progress line are cut, not rounded: 300000 / 1024 is 292.97 and shows as
    // 292kB, while 1500 is still given in bytes. In the printed response the first bytes of the
    // pattern, 0, 7 and 14, appear as [00], [07] and [0e].
    struct Case {
        std::string args;
        std::vector<std::string> expected; // in this order
    } cases[] = {
        {"", {"Usage:\r\n", "fetch <url> [path]"}},
        // No scheme: http is meant; without a path the response is printed, control bytes in brackets.
        {"host.test:" + port + "/chunked", {"HTTP/1.1 200", "\r\n\r\n", "one,two,three", "\r\n"}},
        {"http://host.test:" + port + "/bytes/40", {" [00]  [07]  [0e] \x15"}},
        {"http://host.test:" + port + "/bytes/1500 /ext/cmd/small.bin",
         {"Downloaded: [100%] [====================]", " kB/s, 1500B/1500B",
          "\033[32mFile successfully saved to /ext/cmd/small.bin"}},
        {"http://host.test:" + port + "/bytes/300000 /ext/cmd/big.bin", {"kB/s, 292kB/292kB", "successfully saved"}},
        {"http://host.test:" + port + "/missing /ext/cmd/missing.bin",
         {"\033[31mError: Server answered 404", "\033[31mError: Failed to save file to /ext/cmd/missing.bin"}},
        {"http://host.test:" + port + "/bytes/10 /tmp/x", {"\033[31mError: Failed to open file /tmp/x"}},
    };
    for(const auto& c : cases) {
        std::string output = kivo_test::run_cli_command(fetch_command, c.args.c_str());
        // The search for a part starts where the previous one ended, so the parts have to appear
        // in the listed order and cannot overlap; text between them is ignored.
        size_t at = 0;
        for(const std::string& part : c.expected) {
            size_t found = output.find(part, at);
            ASSERT_NE(found, std::string::npos) << c.args << " lacks [" << part << "] in:\n" << output;
            at = found + part.size();
        }
    }
    // The cases write to different paths, so the files can be checked together after the loop.
    // This shows that the success message was backed by the right content.
    EXPECT_TRUE(storage_test::host_read(card_.ext() / "cmd" / "small.bin") == pattern(1500));
    EXPECT_TRUE(storage_test::host_read(card_.ext() / "cmd" / "big.bin") == pattern(300000));
    EXPECT_FALSE(storage_test::fs::exists(card_.ext() / "cmd" / "missing.bin"));
}

} // namespace
