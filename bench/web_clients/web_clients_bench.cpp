/* The web library's HTTP client through the whole Wi-Fi path: a 1 MiB GET
 * from a local server (Python's http.server, plain and with TLS 1.3 and a
 * test PKI made by openssl), the device's stack behind intercom channel 2
 * and the simulated LAN, the body streamed. In the same run: plain HTTP's
 * rate, HTTPS's rate and their ratio, the handshake's time, the firmware
 * heap a TLS connection takes at its peak and what is left after it closes,
 * and the TLS library's own (host) memory at its peak. */
#include "client_peers.h"

#include <copro_world.h>
#include <fatfs_host.h>
#include <intercom_i.h>
#include <kivo.h>
#include <mongoose.h>
#include <network.h>
#include <sim_board.h>
#include <storage/storage.h>
#include <wifi.h>

#include <openssl/crypto.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using client_test::HostPeer;

// Asked for in the request's path as /bytes/1048576; run_get accepts a download only if exactly
// this many body bytes arrived.
constexpr size_t kBody = 1024 * 1024;
const char* const kHost = "10.0.2.2"; // the host's loopback as the simulated LAN shows it

/* ---- The TLS library's host memory, counted ---- */

std::atomic<int64_t> g_ssl_live{0}, g_ssl_peak{0};

// Allocates 16 bytes more than asked and keeps the requested size at the front, so count_free can
// later subtract exactly what was added here. A request of 100 bytes takes 116 from malloc and
// counts as 100. The caller gets the address after the prefix.
void* count_malloc(size_t n, const char*, int) {
    auto* p = static_cast<size_t*>(malloc(n + 16));
    if(!p) return nullptr;
    *p = n;
    int64_t live = g_ssl_live += static_cast<int64_t>(n);
    // A failed exchange reloads peak with the current value, so a higher peak stored by another
    // thread meanwhile ends the loop and is not overwritten.
    int64_t peak = g_ssl_peak.load();
    while(live > peak && !g_ssl_peak.compare_exchange_weak(peak, live)) {
    }
    return reinterpret_cast<char*>(p) + 16;
}

// Steps back over the 16-byte prefix to reach the real block, so it may only be given pointers
// from count_malloc or count_realloc. Null is ignored, as free does.
void count_free(void* q, const char*, int) {
    if(!q) return;
    auto* p = reinterpret_cast<size_t*>(static_cast<char*>(q) - 16);
    g_ssl_live -= static_cast<int64_t>(*p);
    free(p);
}

// Moves a block to a new one, copying the smaller of the two sizes. Growing 100 bytes to 300
// copies 100, and until the old block is freed both count, so the peak can include 400 for it.
void* count_realloc(void* q, size_t n, const char* f, int l) {
    if(!q) return count_malloc(n, f, l);
    auto* p = reinterpret_cast<size_t*>(static_cast<char*>(q) - 16);
    void* fresh = count_malloc(n, f, l);
    if(fresh) memcpy(fresh, q, std::min(n, *p));
    count_free(q, f, l);
    return fresh;
}

/* ---- The world: storage, the co-processor, the stack, Wi-Fi joined ---- */

struct World {
    std::unique_ptr<copro::Copro> copro;
    // A member, so it is built before the constructor's body needs its files. The address equals
    // kHost, which get_handler gives to TLS as the server's name.
    client_test::TestPki pki{"10.0.2.2"};
    std::unique_ptr<HostPeer> http, https;
    std::string ca;

    // The app id is set before the thread starts, so the service runs under it from its first
    // instruction. The handle is dropped: these services run until the process exits.
    static void start(const char* name, const char* appid, KivoThreadCallback entry, uint32_t stack) {
        KivoThread* thread = kivo_thread_alloc_ex(name, stack, entry, nullptr);
        kivo_thread_set_appid(thread, appid);
        kivo_thread_start(thread);
    }

    static int32_t intercom_service(void*) {
        Intercom* intercom = intercom_alloc();
        kivo_event_loop_run(intercom->event_loop);
        return 0;
    }

    // Brings the parts up in order of dependence: the card before the storage service, the
    // co-processor before the intercom service, Wi-Fi before the peers. A failed join, PKI or peer
    // aborts, since no download could be measured.
    World() {
        auto dir = std::filesystem::temp_directory_path() / ("plumo_clients_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        sim::board_config().state_dir = dir.string();
        std::string card = (dir / "sdcard").string();
        FatfsHostConfig config = {};
        config.root = card.c_str();
        config.create = true;
        fatfs_host_configure(&config);
        start("StorageSrv", "storage", storage_srv, 8192);
        copro = copro::make_builtin();
        copro->start();
        start("IntercomSrv", "intercom", intercom_service, 4096);
        network_on_system_start();
        start("WifiSrv", "wifi", wifi_srv, 4096);
        auto* wifi = static_cast<Wifi*>(kivo_record_open(RECORD_WIFI));
        WifiInfo info;
        // The service has no known state right after its thread starts; connecting waits until it
        // reports one.
        do {
            std::this_thread::sleep_for(10ms);
            wifi_get_info(wifi, &info);
        } while(info.state == WifiStateUnknown);
        WifiCredentials credentials = {};
        strcpy(credentials.ssid, "PlumoNet");
        strcpy(credentials.passphrase, "plumo-sim");
        credentials.security_mode = WifiSecurityModeWpa2;
        WifiIpConfig ip = {};
        ip.mgmt = WifiIpManagementDynamic;
        if(wifi_connect(wifi, &credentials, &ip) != WifiStatusOk) abort();
        if(!pki.ok()) abort();
        // Kept in memory for the whole run, because each HTTPS Get points at this text and does
        // not copy it.
        ca = pki.read("ca.pem");
        http = std::make_unique<HostPeer>(client_test::peer_command({"http"}));
        https = std::make_unique<HostPeer>(
            client_test::peer_command({"https", pki.file("good.pem"), pki.file("good.key")}));
        if(http->port() == 0 || https->port() == 0) abort();
        // Downloads are counted and not stored, so the card's directory can go now; main leaves
        // through _exit and runs no later cleanup.
        std::filesystem::remove_all(dir);
    }

    // Builds the world on the first call and shares it between both benchmarks. It is never
    // deleted, so no destructor runs under the service threads.
    static World& get() {
        static World* world = new World;
        return *world;
    }
};

/* ---- One GET, streamed, on a firmware thread ---- */

struct Get {
    std::string url;
    bool tls = false;
    const std::string* ca = nullptr;
    size_t received = 0;
    // The empty last chunk sets ended, the connection's end sets closed, which stops the poll
    // loop, and an error sets failed.
    bool ended = false, closed = false, failed = false;
    std::chrono::steady_clock::time_point start, connected, handshake;
    // Firmware heap in use before the connection, at its highest sample, and after the manager is
    // freed.
    size_t heap_before = 0, heap_peak = 0, heap_after = 0;
};

// Covers the whole firmware heap, so allocations by other threads during a download count too.
size_t heap_used() {
    return memmgr_get_total_heap() - memmgr_get_free_heap();
}

// Takes one request from connect to close. Mongoose calls it from mg_mgr_poll on the download's
// own thread, so Get needs no lock until run_get has joined that thread.
void get_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* g = static_cast<Get*>(c->fn_data);
    if(ev == MG_EV_POLL || ev == MG_EV_READ) g->heap_peak = std::max(g->heap_peak, heap_used());
    if(ev == MG_EV_CONNECT) {
        g->connected = std::chrono::steady_clock::now();
        // TLS is set up before the request is written, so that the request queued below leaves
        // encrypted. The host is cut from the URL, without scheme and port, for the certificate
        // check.
        if(g->tls) {
            struct mg_tls_opts opts = {};
            opts.ca = mg_str_n(g->ca->data(), g->ca->size());
            opts.name = mg_url_host(g->url.c_str());
            opts.min_version = MG_TLS_VERSION_1_3;
            mg_tls_init(c, &opts);
        }
        mg_printf(c, "GET /bytes/%zu HTTP/1.1\r\nHost: %s\r\n\r\n", kBody, kHost);
    } else if(ev == MG_EV_TLS_HS) {
        g->handshake = std::chrono::steady_clock::now();
    } else if(ev == MG_EV_HTTP_HDRS) {
        // Without this the body would be gathered into one message; from here it arrives as chunk
        // events and can be dropped piece by piece.
        mg_http_stream(c);
    } else if(ev == MG_EV_HTTP_CHUNK) {
        auto* piece = static_cast<struct mg_str*>(ev_data);
        // An empty piece marks the body's end. Draining lets Mongoose close the connection, which
        // raises the close event that get_thread waits for.
        if(piece->len == 0) {
            g->ended = true;
            c->is_draining = 1;
        }
        g->received += piece->len;
    } else if(ev == MG_EV_ERROR) {
        g->failed = true;
    } else if(ev == MG_EV_CLOSE) {
        g->closed = true;
    }
}

int32_t get_thread(void* context) {
    auto* g = static_cast<Get*>(context);
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    // The peak starts at the baseline, so their difference cannot go below zero.
    g->heap_before = g->heap_peak = heap_used();
    g->start = std::chrono::steady_clock::now();
    mg_http_connect(&mgr, g->url.c_str(), get_handler, g);
    while(!g->closed) mg_mgr_poll(&mgr, 50);
    mg_mgr_free(&mgr);
    g->heap_after = heap_used();
    network_deinit_current_thread();
    return 0;
}

// Blocks until the download's thread has ended, then reads its results. A failed or short download
// aborts, so no rate is computed from a partial body.
void run_get(Get* g) {
    KivoThread* thread = kivo_thread_alloc_ex("Download", 16384, get_thread, g);
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
    if(g->failed || !g->ended || g->received != kBody) abort();
}

// Set by the plain benchmark, which is registered first. It stays 0 if that one is filtered out,
// and the HTTPS benchmark then leaves out of_plain.
double g_plain_rate = 0;

void BM_HttpGet1MiB(benchmark::State& state) {
    World& world = World::get();
    size_t total = 0;
    double seconds = 0;
    for(auto _ : state) {
        Get g;
        g.url = "http://" + std::string(kHost) + ":" + std::to_string(world.http->port()) + "/";
        run_get(&g);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - g.start).count();
        total += g.received;
    }
    g_plain_rate = static_cast<double>(total) / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["MBps"] = g_plain_rate / 1e6;
}
// The work happens on other threads, so real time is the measure; the CPU time of the calling
// thread would miss it.
BENCHMARK(BM_HttpGet1MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HttpsGet1MiB(benchmark::State& state) {
    World& world = World::get();
    size_t total = 0;
    double seconds = 0, handshake_ms = 0;
    size_t heap_peak = 0, heap_left = 0;
    int64_t ssl_peak = 0;
    int runs = 0;
    for(auto _ : state) {
        Get g;
        g.url = "https://" + std::string(kHost) + ":" + std::to_string(world.https->port()) + "/";
        g.tls = true;
        g.ca = &world.ca;
        // The peak is pulled down to the present level before each run, so it belongs to this run
        // alone. With 200 kB live before and a peak of 260 kB, the run counts as 60 kB.
        g_ssl_peak = g_ssl_live.load();
        int64_t ssl_before = g_ssl_live.load();
        run_get(&g);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - g.start).count();
        // Runs from the TCP connection to the end of the handshake, without the connect itself. It
        // is averaged over the runs, while the memory figures keep the worst run.
        handshake_ms += std::chrono::duration<double, std::milli>(g.handshake - g.connected).count();
        heap_peak = std::max(heap_peak, g.heap_peak - g.heap_before);
        heap_left = std::max(heap_left, g.heap_after - g.heap_before);
        ssl_peak = std::max(ssl_peak, g_ssl_peak.load() - ssl_before);
        total += g.received;
        runs++;
    }
    double rate = static_cast<double>(total) / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["MBps"] = rate / 1e6;
    state.counters["handshake_ms"] = handshake_ms / runs;
    state.counters["heap_peak_B"] = static_cast<double>(heap_peak);
    state.counters["heap_left_B"] = static_cast<double>(heap_left);
    state.counters["openssl_peak_B"] = static_cast<double>(ssl_peak);
    if(g_plain_rate > 0) state.counters["of_plain"] = rate / g_plain_rate;
}
BENCHMARK(BM_HttpsGet1MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int32_t init_thread(void*) {
    kivo_background();
}

void quiet(const uint8_t*, size_t, void*) {
}

} // namespace

int main(int argc, char** argv) {
    // OpenSSL accepts its own allocator only before its first allocation, so this comes ahead of
    // everything else.
    CRYPTO_set_mem_functions(count_malloc, count_realloc, count_free);
    kivo_init();
    kivo_log_add_handler({quiet, nullptr});
    kivo_log_set_level(KivoLogLevelError);
    mg_log_set(MG_LL_NONE);
    kivo_run_detached();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    _exit(0); // the link has no shutdown
}
