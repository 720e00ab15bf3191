/* The web library's clients over the real TCP/IP stack, on an interface
 * bridged to a user-mode LAN whose host address reaches the test's own
 * peers on loopback: Python's http.server (plain and with a test PKI),
 * chronyd, and the LAN's resolver with its hosts table. */
#include "bridged_netif.h"
#include "client_peers.h"
#include "kivo_test.h"

#include <mongoose.h>
#include <network.h>

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using client_test::HostPeer;
using client_test::peer_command;

constexpr uint32_t kDevice = 0x0A00020F; // 10.0.2.15; the host is .16, the resolver .17
const char* const kHost = "10.0.2.16";
const char* const kResolver = "udp://10.0.2.17:53";

// The i * 7 part repeats every 256 bytes; adding i >> 8 shifts each block, so a lost or doubled
// block shows. Byte 1 is 7, while byte 257 is (1799 + 1) & 0xFF = 8. The peer has to produce the
// same bytes.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for(size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
    return s;
}

/* One request and what came of it. */
struct Fetch {
    // Inputs come first and are set before the fetch starts. The connection keeps a pointer to
    // this object, so it must stay in place until the run is over.
    std::string url;
    bool stream = false;
    bool tls = false;
    // The strings inside are views; what they point to must live as long as the fetch.
    mg_tls_opts tls_opts = {};
    // Outcome.
    int status = 0;
    std::string body;
    std::string error;
    size_t pieces = 0;
    // Set only by the empty chunk that ends a streamed body, so it tells a complete stream from
    // one cut short.
    bool ended = false;
    bool handshake = false;
    // Set on success and on failure alike; fetch_all waits for this and not for a status.
    bool closed = false;
};

// Sends the request on connect and then records events into the Fetch. A buffered response arrives
// as one MG_EV_HTTP_MSG; a streamed one is switched over at its headers and then arrives as
// chunks.
void fetch_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* f = static_cast<Fetch*>(c->fn_data);
    if(ev == MG_EV_CONNECT) {
        // TLS has to be set up before the request is written, or the request would not go through
        // it.
        if(f->tls) mg_tls_init(c, &f->tls_opts);
        struct mg_str host = mg_url_host(f->url.c_str());
        const char* path = strchr(f->url.c_str() + 8, '/');
        mg_printf(c, "GET %s HTTP/1.1\r\nHost: %.*s\r\n\r\n", path ? path : "/", (int)host.len, host.buf);
    } else if(ev == MG_EV_TLS_HS) {
        f->handshake = true;
    } else if(ev == MG_EV_HTTP_HDRS && f->stream) {
        // The status is taken at the headers, so a stream that breaks off later still reports its
        // 200.
        f->status = mg_http_status(static_cast<struct mg_http_message*>(ev_data));
        mg_http_stream(c);
    } else if(ev == MG_EV_HTTP_CHUNK) {
        auto* piece = static_cast<struct mg_str*>(ev_data);
        if(piece->len == 0) {
            f->ended = true;
            // Draining closes the connection once its output is sent, which brings the MG_EV_CLOSE
            // that the run waits for.
            c->is_draining = 1;
        } else {
            f->pieces++;
            f->body.append(piece->buf, piece->len);
        }
    } else if(ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        f->status = mg_http_status(hm);
        // Copied, because the message only points into the connection's receive buffer.
        f->body.assign(hm->body.buf, hm->body.len);
        c->is_draining = 1;
    } else if(ev == MG_EV_ERROR) {
        f->error = static_cast<const char*>(ev_data);
    } else if(ev == MG_EV_CLOSE) {
        f->closed = true;
    }
}

/* A manager on a firmware thread, as a service runs one: `body` starts
 * connections; the manager is polled until `finished` holds. */
void run_manager(const std::function<void(struct mg_mgr*)>& body, const std::function<bool()>& finished,
                 const char* dns = kResolver, int dns_timeout_ms = 0) {
    // Everything is captured by reference, including the caller's locals, so this call must not
    // return before the thread has ended.
    kivo_test::run_in_thread(
        [&] {
            network_init_current_thread();
            struct mg_mgr mgr;
            mg_mgr_init(&mgr);
            // Set before `body` runs, since the connections it starts resolve their names through
            // this server.
            mgr.dns4.url = dns;
            // With 0 the manager keeps its own default timeout.
            if(dns_timeout_ms > 0) mgr.dnstimeout = dns_timeout_ms;
            body(&mgr);
            // Bounded only against a hang; every case ends by its own events.
            for(int i = 0; i < 3000 && !finished(); i++) mg_mgr_poll(&mgr, 10);
            // The manager is freed while the thread's network state still exists, the reverse of
            // the order of setup.
            mg_mgr_free(&mgr);
            network_deinit_current_thread();
            return 0;
        },
        "ClientTest", 16384);
}

// Runs the fetches in order within a single manager. The list must not be empty, because the end
// check looks at its last entry.
void fetch_all(std::vector<Fetch*> fetches, const char* dns = kResolver, int dns_timeout_ms = 0) {
    size_t next = 0;
    // Filled in by the first callback so that the second one can start further fetches on the same
    // manager.
    struct mg_mgr* manager = nullptr;
    auto start_next = [&] {
        if(next < fetches.size()) {
            Fetch* f = fetches[next++];
            mg_http_connect(manager, f->url.c_str(), fetch_handler, f);
        }
    };
    run_manager(
        [&](struct mg_mgr* mgr) {
            manager = mgr;
            start_next();
        },
        [&] {
            // One after another, so that a later one can find the cache.
            if(next > 0 && fetches[next - 1]->closed && next < fetches.size()) start_next();
            // With two fetches, `next` is 1 until the first closes; then the second starts, `next`
            // becomes 2, and the run ends when that one closes too.
            return next == fetches.size() && fetches.back()->closed;
        },
        dns, dns_timeout_ms);
}

class ClientsE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // gtest calls this for each suite, and the derived TLS suite inherits it; the check keeps
        // the network from being started twice in one process.
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
    }

    // A running total, so tests compare the values before and after a fetch.
    uint64_t dns_answered() {
        SimSlirpCounters counters;
        sim_slirp_get_counters(lan_.slirp(), &counters);
        return counters.dns_answered;
    }

    // gtest builds a new fixture object for each test, so each test has its own bridge and
    // counters.
    kivo_test::BridgedNetif lan_{"WL", 1, kDevice};
};

/* ---- HTTP ---- */

TEST_F(ClientsE2e, HttpBufferedAndStreamedResponses) {
    HostPeer server(peer_command({"http"}));
    // The port is 0 if the peer did not start or printed nothing; going on would only give
    // misleading connection errors.
    ASSERT_NE(server.port(), 0);
    const std::string base = "http://host.test:" + std::to_string(server.port());
    struct Case {
        const char* path;
        bool stream;
        std::string body;
        const char* error; // empty: a whole response
    } cases[] = {
        {"/bytes/10000", false, pattern(10000), ""},
        {"/bytes/100000", false, "", "response refused: 413 Payload Too Large"}, // more than a buffered body may hold
        {"/bytes/100000", true, pattern(100000), ""},
        {"/nolength", false, pattern(5000), ""},
        {"/nolength", true, pattern(5000), ""},
        {"/chunked", false, "one,two,three", ""},
        {"/chunked", true, "one,two,three", ""},
        {"/cut", false, "", "connection closed mid-response"},
        {"/cut", true, pattern(100), "connection closed mid-body"},
    };
    for(const auto& k : cases) {
        SCOPED_TRACE(std::string(k.path) + (k.stream ? " streamed" : " buffered"));
        Fetch f;
        f.url = base + k.path;
        f.stream = k.stream;
        fetch_all({&f});
        EXPECT_EQ(f.error, k.error);
        // The condition groups as (stream or no error) ? 200 : 0, so a buffered /cut expects 0 and
        // a streamed /cut expects 200.
        EXPECT_EQ(f.status, k.stream || k.error[0] == '\0' ? 200 : 0); // a buffered response comes whole or not at all
        EXPECT_EQ(f.body.size(), k.body.size());
        // Compared as a bool, so a mismatch does not print up to 100000 raw bytes; the size check
        // above gives the useful numbers.
        EXPECT_TRUE(f.body == k.body);
        if(k.stream) {
            EXPECT_EQ(f.ended, k.error[0] == '\0');
        }
    }
}

TEST_F(ClientsE2e, LargeStreamedBodyComesInPiecesWithoutBuffering) {
    HostPeer server(peer_command({"http"}));
    Fetch f;
    // Addressed by number, so no name lookup takes part. The body is over ten times the 100000
    // bytes refused when buffered.
    f.url = "http://" + std::string(kHost) + ":" + std::to_string(server.port()) + "/bytes/1048576";
    f.stream = true;
    fetch_all({&f});
    EXPECT_EQ(f.error, "");
    EXPECT_TRUE(f.ended);
    EXPECT_TRUE(f.body == pattern(1048576));
    // More than 100 pieces for 1048576 bytes means an average below about 10400 bytes each.
    EXPECT_GT(f.pieces, 100u); // handed over as it arrived
}

/* ---- DNS ---- */

TEST_F(ClientsE2e, NamesResolveOnceThenFromTheCache) {
    HostPeer server(peer_command({"http"}));
    // The capitals differ from the spelling in the other tests, and the name must resolve all the
    // same.
    const std::string url = "http://HOST.test:" + std::to_string(server.port()) + "/bytes/10";
    Fetch first, second;
    first.url = second.url = url;
    uint64_t before = dns_answered();
    // Both go through one manager, and the second starts after the first has closed, so the answer
    // is already there to reuse.
    fetch_all({&first, &second});
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(dns_answered() - before, 1u);
}

TEST_F(ClientsE2e, UnknownNameAndSilentServerAreErrors) {
    Fetch unknown;
    unknown.url = "http://nothing.test:80/";
    fetch_all({&unknown});
    EXPECT_EQ(unknown.error, "nothing.test DNS lookup failed");

    HostPeer silent(peer_command({"udp-silent"}));
    ASSERT_NE(silent.port(), 0);
    std::string dns = "udp://" + std::string(kHost) + ":" + std::to_string(silent.port());
    Fetch timed_out;
    timed_out.url = "http://host.test:80/";
    // 300 ms makes the DNS timeout end the run long before run_manager's bound on polling does.
    fetch_all({&timed_out}, dns.c_str(), 300);
    EXPECT_EQ(timed_out.error, "host.test DNS timeout");
    EXPECT_TRUE(timed_out.closed);
}

/* ---- TLS ---- */

/* A file system of host files, for the CA file. */
struct mg_fs host_fs() {
    // Only the calls needed to read a file are filled in; the others stay null.
    struct mg_fs fs = {};
    fs.st = [](const char* path, size_t* size, time_t*) -> int {
        // Opening at the end makes tellg give the file's size. A file that cannot be opened yields
        // 0, meaning it does not exist.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if(!in) return 0;
        if(size) *size = static_cast<size_t>(in.tellg());
        return MG_FS_READ;
    };
    // The flags are ignored: files are opened for reading whatever is asked.
    fs.op = [](const char* path, int) -> void* { return fopen(path, "rb"); };
    fs.cl = [](void* fd) { fclose(static_cast<FILE*>(fd)); };
    fs.rd = [](void* fd, void* buf, size_t len) { return fread(buf, 1, len, static_cast<FILE*>(fd)); };
    return fs;
}

class TlsE2e : public ClientsE2e {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs with certificates
    // missing.
    void SetUp() override { ASSERT_TRUE(pki_.ok()); }

    /* A TLS server presenting `cert`; `client_ca` makes it ask for a client certificate. */
    std::unique_ptr<HostPeer> server(const std::string& cert, const std::string& client_ca = "") {
        std::vector<std::string> args = {"https", pki_.file(cert + ".pem"), pki_.file(cert + ".key")};
        // `client_ca` is a full file name such as "ca.pem", whereas `cert` is a bare name that
        // gets both endings.
        if(!client_ca.empty()) args.push_back(pki_.file(client_ca));
        return std::make_unique<HostPeer>(peer_command(args));
    }

    Fetch https(uint16_t port, const std::string& host = "host.test") {
        Fetch f;
        f.url = "https://" + host + ":" + std::to_string(port) + "/tls";
        f.tls = true;
        // The options only point at the CA text, so it is kept in a member. The next call replaces
        // it; run a fetch before asking for another one.
        ca_ = pki_.read("ca.pem");
        f.tls_opts.ca = mg_str_n(ca_.data(), ca_.size());
        // This view points into f.url, so the URL must not be changed afterwards.
        f.tls_opts.name = mg_url_host(f.url.c_str());
        return f;
    }

    // The address goes into the certificates' alternative names, which is what lets a peer reached
    // by number be verified.
    client_test::TestPki pki_{kHost};
    std::string ca_;
};

TEST_F(TlsE2e, VerifiedPeerAnswersAndBadCertificatesAreRefusedWithTheirReason) {
    struct Case {
        const char* cert;
        const char* error;
    } cases[] = {
        {"good", ""},
        {"expired", "TLS handshake failed: certificate verify failed: certificate has expired"},
        {"othername", "TLS handshake failed: certificate verify failed: hostname mismatch"},
        {"rogue", "TLS handshake failed: certificate verify failed: unable to get local issuer certificate"},
    };
    for(const auto& k : cases) {
        SCOPED_TRACE(k.cert);
        auto peer = server(k.cert);
        ASSERT_NE(peer->port(), 0);
        Fetch f = https(peer->port());
        fetch_all({&f});
        EXPECT_EQ(f.error, k.error);
        // The handshake event must come exactly when the certificate is accepted.
        EXPECT_EQ(f.handshake, k.error[0] == '\0');
        if(k.error[0] == '\0') {
            EXPECT_EQ(f.status, 200);
            // The peer answers with the TLS version, the agreed ALPN protocol and the client
            // certificate's name; None and - stand for an absent one.
            EXPECT_EQ(f.body, "TLSv1.3 None -");
        } else {
            EXPECT_EQ(f.status, 0); // nothing was read from an unverified peer
        }
    }
}

TEST_F(TlsE2e, AddressNamesAreVerifiedAndOnlyAnExplicitAskSkipsVerification) {
    auto rogue = server("rogue");
    auto good = server("good");
    Fetch by_address = https(good->port(), kHost);
    fetch_all({&by_address});
    EXPECT_EQ(by_address.status, 200);

    Fetch no_ca = https(rogue->port());
    // Clears the CA that https() filled in. Without a CA the connection must fail, not carry on
    // unverified.
    no_ca.tls_opts.ca = mg_str_n(nullptr, 0);
    fetch_all({&no_ca});
    EXPECT_EQ(no_ca.error, "TLS: no CA to verify the peer");

    Fetch skipped = https(rogue->port());
    skipped.tls_opts.ca = mg_str_n(nullptr, 0);
    // The same peer and the same empty CA as before; this flag alone turns the error into a 200.
    skipped.tls_opts.skip_verification = 1;
    fetch_all({&skipped});
    EXPECT_EQ(skipped.error, "");
    EXPECT_EQ(skipped.status, 200);
}

TEST_F(TlsE2e, CaFileThroughTheFileSystemAlpnAndMinimumVersion) {
    auto good = server("good");
    struct mg_fs fs = host_fs();
    std::string ca_path = pki_.file("ca.pem");
    Fetch f = https(good->port());
    // Emptied so that the file is the only source of the CA.
    f.tls_opts.ca = mg_str_n(nullptr, 0);
    // The option holds a bare pointer, so ca_path has to outlive the fetch.
    f.tls_opts.ca_file = ca_path.c_str();
    f.tls_opts.fs = &fs;
    f.tls_opts.alpn = "mqtt";
    f.tls_opts.min_version = MG_TLS_VERSION_1_3;
    fetch_all({&f});
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.body, "TLSv1.3 mqtt -");

    // A server that stops at TLS 1.2: taken by default, refused by a connection that asks for 1.3.
    auto old = std::make_unique<HostPeer>(peer_command({"https12", pki_.file("good.pem"), pki_.file("good.key")}));
    Fetch by_default = https(old->port());
    fetch_all({&by_default});
    EXPECT_EQ(by_default.body, "TLSv1.2 None -");
    Fetch at_least_13 = https(old->port());
    at_least_13.tls_opts.min_version = MG_TLS_VERSION_1_3;
    fetch_all({&at_least_13});
    // The refusal comes from the server as an alert, because the client offers nothing below 1.3.
    EXPECT_EQ(at_least_13.error, "TLS handshake failed: protocol error: tlsv1 alert protocol version");
    EXPECT_FALSE(at_least_13.handshake);

    Fetch missing = https(good->port());
    missing.tls_opts.ca = mg_str_n(nullptr, 0);
    missing.tls_opts.ca_file = "/nonexistent/ca.pem";
    missing.tls_opts.fs = &fs;
    fetch_all({&missing});
    // An unreadable file gives its own error, distinct from having no CA at all.
    EXPECT_EQ(missing.error, "TLS: cannot read CA file /nonexistent/ca.pem");
}

/* The client key stays with the signer (as with the co-processor's key store). */
struct KeyHolder {
    // Not owned: the test that loads the key frees it once the fetch is done.
    EVP_PKEY* key = nullptr;
    // Counts successful signatures only, since `ok` adds 1 or 0.
    int signatures = 0;
    // Signs a digest that is already hashed. It is static because the signer takes a plain
    // function pointer, and the context pointer leads back to the object.
    static bool sign(void* context, const uint8_t* digest, size_t digest_len, uint8_t* sig, size_t* sig_len) {
        auto* self = static_cast<KeyHolder*>(context);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(self->key, nullptr);
        // A null context stops the chain before it is used. EVP_PKEY_sign reads the buffer's size
        // from sig_len and writes the signature's length back.
        bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, sig, sig_len, digest, digest_len) == 1;
        EVP_PKEY_CTX_free(ctx);
        self->signatures += ok;
        return ok;
    }
    std::string content; // the last unhashed content signed
    // Takes the content itself and hashes it with SHA-256 while signing. A copy is kept for the
    // test to inspect.
    static bool sign_content(void* context, const uint8_t* data, size_t len, uint8_t* sig, size_t* sig_len) {
        auto* self = static_cast<KeyHolder*>(context);
        self->content.assign(reinterpret_cast<const char*>(data), len);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, self->key) == 1 &&
                  EVP_DigestSign(ctx, sig, sig_len, data, len) == 1;
        EVP_MD_CTX_free(ctx);
        self->signatures += ok;
        return ok;
    }
};

TEST_F(TlsE2e, ClientCertificateSignedByAKeyHeldElsewhere) {
    auto good = server("good", "ca.pem");
    KeyHolder holder;
    FILE* key_file = fopen(pki_.file("client.key").c_str(), "r");
    ASSERT_NE(key_file, nullptr);
    holder.key = PEM_read_PrivateKey(key_file, nullptr, nullptr, nullptr);
    fclose(key_file);
    ASSERT_NE(holder.key, nullptr);
    // Only the digest callback is given here; the later test leaves that one null and sets the
    // content callback instead.
    struct mg_tls_signer signer = {KeyHolder::sign, &holder};
    std::string cert = pki_.read("client.pem");
    Fetch f = https(good->port());
    // The options carry the certificate but no private key, so the handshake can only succeed
    // through the signer.
    f.tls_opts.cert = mg_str_n(cert.data(), cert.size());
    f.tls_opts.signer = &signer;
    fetch_all({&f});
    // Freed only after the run, since the signature is made during the handshake.
    EVP_PKEY_free(holder.key);
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.body, "TLSv1.3 None plumo-device");
    EXPECT_EQ(holder.signatures, 1);
}

// Returns null if the file is missing or holds no readable key. The caller owns the result and
// frees it with EVP_PKEY_free.
EVP_PKEY* read_key(const std::string& path) {
    FILE* file = fopen(path.c_str(), "r");
    EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if(file) fclose(file);
    return key;
}

TEST_F(TlsE2e, ASignerOfTheUnhashedContentGetsTls13sCertificateVerifyContent) {
    auto good = server("good", "ca.pem");
    std::string cert = pki_.read("client.pem");
    // The certificate's own key signs: the server takes it. Another key: refused.
    for(const char* key_name : {"client.key", "good.key"}) {
        SCOPED_TRACE(key_name);
        // A new holder for each key, so the signature count starts from 0 each time.
        KeyHolder holder;
        holder.key = read_key(pki_.file(key_name));
        ASSERT_NE(holder.key, nullptr);
        struct mg_tls_signer signer = {nullptr, &holder, KeyHolder::sign_content};
        Fetch f = https(good->port());
        f.tls_opts.cert = mg_str_n(cert.data(), cert.size());
        f.tls_opts.signer = &signer;
        // The layout checked below belongs to TLS 1.3, so an older version must not be negotiated.
        f.tls_opts.min_version = MG_TLS_VERSION_1_3;
        fetch_all({&f});
        EVP_PKEY_free(holder.key);
        // The wrong key is asked to sign as well; the mismatch with the certificate is for the
        // server to find.
        EXPECT_EQ(holder.signatures, 1);
        // 64 spaces, the context string, a zero byte, the transcript hash (of the suite's hash: 32 or 48 bytes).
        const std::string head = std::string(64, ' ') + "TLS 1.3, client CertificateVerify" + std::string(1, '\0');
        // The head is 64 + 33 + 1 = 98 bytes, so the whole content is 130 or 146 bytes long. The
        // assert also keeps substr within the string.
        ASSERT_TRUE(holder.content.size() == head.size() + 32 || holder.content.size() == head.size() + 48);
        EXPECT_EQ(holder.content.substr(0, head.size()), head);
        if(std::string(key_name) == "client.key") {
            EXPECT_EQ(f.error, "");
            EXPECT_EQ(f.body, "TLSv1.3 None plumo-device");
        } else {
            // In TLS 1.3 the client can finish its side before the server has checked the
            // signature, so the test looks at the missing answer and not at the handshake flag.
            EXPECT_NE(f.body, "TLSv1.3 None plumo-device");
        }
    }
}

/* ---- SNTP ---- */

struct TimeQuery {
    std::string url;
    // -1 means that no time was accepted, which the test of refused replies relies on.
    int64_t time_ms = -1;
    std::string error;
    bool closed = false;
};

void time_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* q = static_cast<TimeQuery*>(c->fn_data);
    if(ev == MG_EV_SNTP_TIME) {
        q->time_ms = *static_cast<int64_t*>(ev_data);
        // Nothing is left to send, so the connection closes at once, without draining.
        c->is_closing = 1;
    } else if(ev == MG_EV_ERROR) {
        q->error = static_cast<const char*>(ev_data);
    } else if(ev == MG_EV_CLOSE) {
        q->closed = true;
    }
}

// Polls until the connection closes, whether after a time or an error, and repeats the request
// every 500 ms meanwhile.
void ask_time(TimeQuery* q) {
    struct mg_connection* c = nullptr;
    uint64_t last = 0;
    run_manager(
        [&](struct mg_mgr* mgr) {
            c = mg_sntp_connect(mgr, q->url.c_str(), time_handler, q);
            last = mg_millis();
        },
        [&] {
            // A server that has just started may miss the first request.
            if(!q->closed && c != nullptr && mg_millis() - last > 500) {
                // Reached only while the close event has not come; after it the manager may have
                // freed the connection.
                mg_sntp_request(c);
                last = mg_millis();
            }
            return q->closed;
        });
}

// Milliseconds since 1970 from the host's clock, the same scale as time_ms.
int64_t host_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(ClientsE2e, SntpFromARealNtpServer) {
    client_test::TempDir dir;
    // chronyd prints no port for HostPeer to read, so one is chosen first and written into its
    // configuration.
    uint16_t port = client_test::free_udp_port();
    ASSERT_NE(port, 0);
    // "local" lets chronyd answer without an upstream source, and "cmdport 0" keeps it off the
    // command port that a system chronyd may hold.
    std::ofstream(dir.path() + "/chrony.conf") << "port " << port << "\nbindaddress 127.0.0.1\nallow 127.0.0.1\n"
                                                << "local stratum 8\ncmdport 0\npidfile " << dir.path() << "/chronyd.pid\n";
    // -d keeps chronyd in the foreground, so the recorded process id is the one to stop; -x leaves
    // the host's clock alone. Declared after `dir`, it is stopped before the folder is removed.
    HostPeer chronyd({"/usr/sbin/chronyd", "-f", dir.path() + "/chrony.conf", "-d", "-x", "-u", "root"}, false);
    ASSERT_TRUE(chronyd.running());
    // running() only says that the process was spawned; this waits until it really answers.
    ASSERT_TRUE(client_test::wait_for_ntp(port));
    TimeQuery q;
    q.url = "udp://" + std::string(kHost) + ":" + std::to_string(port);
    ask_time(&q);
    EXPECT_EQ(q.error, "");
    // Both clocks are the host's own, so 2000 ms is ample; an unset -1 would miss by decades.
    EXPECT_LT(std::llabs(q.time_ms - host_now_ms()), 2000);
}

TEST_F(ClientsE2e, SntpRefusesFaultyReplies) {
    struct Case {
        const char* kind;
        const char* error;
    } cases[] = {
        {"client-mode", "SNTP reply refused: not a server reply"},
        {"zero-transmit", "SNTP reply refused: zero transmit time"},
        {"other-origin", "SNTP reply refused: not a reply to our request"},
        {"short", "SNTP reply refused: short packet"},
    };
    for(const auto& k : cases) {
        SCOPED_TRACE(k.kind);
        HostPeer peer(peer_command({"sntp-bad", k.kind}));
        TimeQuery q;
        q.url = "udp://host.test:" + std::to_string(peer.port());
        ask_time(&q);
        EXPECT_EQ(q.error, k.error);
        // A refused reply must leave no time behind, not merely report an error.
        EXPECT_EQ(q.time_ms, -1);
    }
}

} // namespace
