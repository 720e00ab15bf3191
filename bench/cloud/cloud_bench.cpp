/* The cloud path through the whole Wi-Fi path (the device's stack behind
 * intercom channel 2 and the simulated LAN) to mosquitto on the host, with
 * TLS 1.3 and the client key in the co-processor's key store (signing over
 * channel 7). In the same run: MQTT 5 QoS 1 round trips per second (publish
 * to a topic the client subscribed to, until the broker's copy is back)
 * beside a plain TCP echo over the same path; the TLS handshake's time and
 * the share of it spent waiting for the co-processor; and the firmware heap
 * an idle, subscribed session holds. */
#include "client_peers.h"

#include <copro_world.h>
#include <fatfs_host.h>
#include <intercom_i.h>
#include <kivo.h>
#include <mongoose.h>
#include <network.h>
#include <sim_board.h>
#include <storage/storage.h>
#include <tls_crypto_client.h>
#include <wifi.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using client_test::HostPeer;

// The echo and the MQTT run share this count and a payload of 32 bytes, so that their rates can be
// compared.
constexpr int kRoundTrips = 200;

// The port in the address is left at 0, which makes the kernel choose one; getsockname then reads
// it back. The socket is closed so that the broker can bind the number itself. Returns 0 when bind
// or getsockname fails.
uint16_t free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    uint16_t port = 0;
    if(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
       getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

// Tries a real connection and drops it at once, which shows that the broker is listening and not
// merely that its process has started.
bool accepts(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    close(fd);
    return ok;
}

// The script binds port 0 and prints the port it got as its first line, flushed because Python
// buffers output that goes to a pipe. Each connection has its own thread and gets back what it
// sent until it closes.
const char kEcho[] = "import socket,threading\n"
                     "s=socket.socket();s.bind(('127.0.0.1',0));s.listen(4)\n"
                     "print(s.getsockname()[1],flush=True)\n"
                     "def serve(c):\n"
                     "  while True:\n"
                     "    d=c.recv(65536)\n"
                     "    if not d: break\n"
                     "    c.sendall(d)\n"
                     "while True:\n"
                     "  c,_=s.accept();threading.Thread(target=serve,args=(c,),daemon=True).start()\n";

// The whole test setup: the firmware's services, the simulated co-processor with its keys, and the
// two peers on the host. It is built once, on first use, and shared by both benchmarks. It is
// never deleted, because the service threads run until the process exits.
struct World {
    std::unique_ptr<copro::Copro> copro;
    // The firmware reaches the host's loopback listeners under this address, as the URLs in the
    // session and echo threads show.
    client_test::TestPki pki{"10.0.2.2"};
    client_test::TempDir dir;
    std::unique_ptr<HostPeer> broker, echo;
    uint16_t broker_port = 0;
    // The PEM texts live here because session_handler hands out pointers into them instead of
    // copies.
    std::string ca, cert;
    TlsCryptoClient* crypto = nullptr;

    // The thread handle is dropped after the start: a service is never joined or freed.
    static void start(const char* name, const char* appid, KivoThreadCallback entry, uint32_t stack) {
        KivoThread* thread = kivo_thread_alloc_ex(name, stack, entry, nullptr);
        kivo_thread_set_appid(thread, appid);
        kivo_thread_start(thread);
    }

    // The service is allocated on the same thread that then runs its event loop.
    static int32_t intercom_service(void*) {
        Intercom* intercom = intercom_alloc();
        kivo_event_loop_run(intercom->event_loop);
        return 0;
    }

    // The order follows the dependencies: card and storage first, then the co-processor, the
    // intercom that talks to it, the network and Wi-Fi. The keys and the two host peers come last.
    // A failed check aborts, since without the full path there is nothing to measure.
    World() {
        sim::board_config().state_dir = dir.path();
        std::string card = dir.path() + "/sdcard";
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
        // The Wi-Fi service needs some time to learn its state. Connecting waits until the state
        // is no longer unknown, asking every 10 ms.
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
        if(wifi_connect(wifi, &credentials, &ip) != WifiStatusOk || !pki.ok()) abort();
        copro::KeyStore* store = copro::keystore_of(*copro);
        // The client's private key goes into the key store together with its certificate. The
        // session later presents the certificate itself but has no key, so its signatures must
        // come from the store.
        if(!store->provision(0, pki.read("ca.pem"), "") ||
           !store->provision(1, pki.read("client.pem"), pki.read("client.key")))
            abort();
        tls_crypto_client_init();
        crypto = static_cast<TlsCryptoClient*>(kivo_record_open(RECORD_TLS_CRYPTO_CLIENT));
        ca = pki.read("ca.pem");
        cert = pki.read("client.pem");
        broker_port = free_tcp_port();
        std::string conf = dir.path() + "/mosquitto.conf";
        // The broker accepts TLS 1.3 alone and demands a client certificate, so a session cannot
        // open without a signature. The temporary stream closes at the end of the statement,
        // before mosquitto reads the file.
        std::ofstream(conf) << "per_listener_settings false\nuser root\nallow_anonymous true\nlog_dest none\n"
                            << "listener " << broker_port << " 127.0.0.1\n"
                            << "cafile " << pki.file("ca.pem") << "\ncertfile " << pki.file("good.pem")
                            << "\nkeyfile " << pki.file("good.key") << "\nrequire_certificate true\n"
                            << "tls_version tlsv1.3\n";
        broker = std::make_unique<HostPeer>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", conf}, false);
        // Polls for at most 200 times 50 ms, about 10 seconds; the check after the echo peer's
        // start decides whether the broker really came up.
        for(int i = 0; i < 200 && !accepts(broker_port); i++) std::this_thread::sleep_for(50ms);
        echo = std::make_unique<HostPeer>(std::vector<std::string>{"/usr/bin/python3", "-c", kEcho});
        if(!accepts(broker_port) || echo->port() == 0) abort();
    }

    // Returns a reference to the pointer, so that get can fill it in and stop_peers can test it
    // without building a world.
    static World*& instance() {
        static World* world = nullptr;
        return world;
    }
    static World& get() {
        if(instance() == nullptr) instance() = new World;
        return *instance();
    }
    /* The host peers end with the run (the firmware side has no shutdown). */
    static void stop_peers() {
        // With a filter that selects no benchmark the world was never built, and there is nothing
        // to stop.
        if(instance() == nullptr) return;
        instance()->broker.reset();
        instance()->echo.reset();
    }
};

// Counts the whole heap, not one thread's share, so a difference of two readings includes what
// other threads allocated or freed in between.
size_t heap_used() {
    return memmgr_get_total_heap() - memmgr_get_free_heap();
}

/* ---- One MQTT session on a firmware thread ---- */

struct Session {
    // Set by the benchmark before the thread starts; the handler and the signer reach the
    // certificates and the crypto client through it.
    World* world;
    double sign_wait_ms = 0;
    // The handshake time runs from the TCP connection being up to the end of TLS, so connecting
    // itself is not part of it.
    Clock::time_point connected, handshake;
    bool subscribed = false, failed = false, closed = false;
    int received = 0;
    size_t heap_before = 0, heap_idle = 0;
    double round_trips_per_s = 0;
    struct mg_tls_signer signer = {};
};

// The TLS code calls this when it needs the client's signature. On entry sig_len holds the room in
// sig, on return the length written. The time is added up rather than stored, so several
// signatures in one session would all count.
bool timed_sign(void* context, const uint8_t* content, size_t len, uint8_t* sig, size_t* sig_len) {
    auto* s = static_cast<Session*>(context);
    auto start = Clock::now();
    size_t out = 0;
    bool ok = tls_crypto_client_sign(s->world->crypto, TLS_CRYPTO_SLOT_DEVICE, content, len, sig, *sig_len, &out);
    s->sign_wait_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    *sig_len = out;
    return ok;
}

// Carries the session forward: the TCP connection starts TLS, the open MQTT session sends the
// subscription, and its acknowledgement lets session_thread go on. The handler runs inside
// mg_mgr_poll on that same thread, so the Session fields need no lock.
void session_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* s = static_cast<Session*>(c->fn_data);
    if(ev == MG_EV_CONNECT) {
        s->connected = Clock::now();
        struct mg_tls_opts opts = {};
        opts.ca = mg_str_n(s->world->ca.data(), s->world->ca.size());
        // The name the broker's certificate is checked against, needed because the URL holds just
        // an address.
        opts.name = mg_str("host.test");
        opts.alpn = "mqtt";
        opts.min_version = MG_TLS_VERSION_1_3;
        opts.cert = mg_str_n(s->world->cert.data(), s->world->cert.size());
        // Takes the place of a private key in the options: the certificate is sent from here,
        // while the signing goes through timed_sign.
        opts.signer = &s->signer;
        mg_tls_init(c, &opts);
    } else if(ev == MG_EV_TLS_HS) {
        s->handshake = Clock::now();
    } else if(ev == MG_EV_MQTT_OPEN) {
        struct mg_mqtt_opts opts = {};
        opts.topic = mg_str("bench/echo");
        // This is the highest QoS the subscriber accepts. A message is delivered at the lower of
        // this and its own, so the QoS 1 publishes come back at QoS 1.
        opts.qos = 2;
        mg_mqtt_sub(c, &opts);
    } else if(ev == MG_EV_MQTT_CMD && static_cast<struct mg_mqtt_message*>(ev_data)->cmd == MQTT_CMD_SUBACK) {
        s->subscribed = true;
    } else if(ev == MG_EV_MQTT_MSG) {
        s->received++;
    } else if(ev == MG_EV_ERROR) {
        s->failed = true;
    } else if(ev == MG_EV_CLOSE) {
        s->closed = true;
    }
}

// Runs one session from connecting to closing: subscribe, measure the idle heap, then do the timed
// round trips. The network has to be initialised for this thread before the manager is created,
// and is released after the manager is freed.
int32_t session_thread(void* context) {
    auto* s = static_cast<Session*>(context);
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    // Read after the manager is set up and before the connection exists, so the difference covers
    // the session and not the manager.
    s->heap_before = heap_used();
    s->signer = {nullptr, s, timed_sign};
    struct mg_mqtt_opts login = {};
    login.version = 5;
    login.clean = true;
    login.client_id = mg_str("bench");
    login.user = mg_str("Plumo device bench");
    std::string url = "mqtts://10.0.2.2:" + std::to_string(s->world->broker_port);
    struct mg_connection* c = mg_mqtt_connect(&mgr, url.c_str(), &login, session_handler, s);
    while(!s->subscribed && !s->closed) mg_mgr_poll(&mgr, 20);
    // Idle and subscribed: what the session holds.
    for(int i = 0; i < 5; i++) mg_mgr_poll(&mgr, 20);
    // The five polls before this let work left over from the subscription finish, so what remains
    // is what a quiet session keeps.
    s->heap_idle = heap_used() - s->heap_before;
    auto start = Clock::now();
    // One message is in flight at a time. In round i the inner loop polls until received is above
    // i, so the first publish waits for the count to reach 1.
    for(int i = 0; i < kRoundTrips && !s->closed; i++) {
        struct mg_mqtt_opts pub = {};
        pub.topic = mg_str("bench/echo");
        pub.message = mg_str("0123456789abcdef0123456789abcdef");
        pub.qos = 1;
        mg_mqtt_pub(c, &pub);
        while(s->received <= i && !s->closed) mg_mgr_poll(&mgr, 5);
    }
    // Divides the full count even if the connection closed early; the benchmark aborts when fewer
    // copies came back, so such a rate is not reported.
    s->round_trips_per_s = kRoundTrips / std::chrono::duration<double>(Clock::now() - start).count();
    if(!s->closed) mg_mqtt_disconnect(c, nullptr);
    c->is_draining = 1;
    while(!s->closed) mg_mgr_poll(&mgr, 20);
    mg_mgr_free(&mgr);
    network_deinit_current_thread();
    return 0;
}

/* ---- A TCP echo over the same path ---- */

struct Echo {
    // Has no default; the benchmark fills it in from the echo peer before the thread starts.
    uint16_t port;
    int got = 0, wanted = 0;
    bool closed = false, failed = false;
    double round_trips_per_s = 0;
};

void echo_handler(struct mg_connection* c, int ev, void*) {
    auto* e = static_cast<Echo*>(c->fn_data);
    if(ev == MG_EV_READ) {
        // The content is not compared, only counted. Setting the length to 0 marks the bytes as
        // consumed, so the next read event does not count them again.
        e->got += static_cast<int>(c->recv.len);
        c->recv.len = 0;
    } else if(ev == MG_EV_ERROR) {
        e->failed = true;
    } else if(ev == MG_EV_CLOSE) {
        e->closed = true;
    }
}

int32_t echo_thread(void* context) {
    auto* e = static_cast<Echo*>(context);
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    std::string url = "tcp://10.0.2.2:" + std::to_string(e->port);
    struct mg_connection* c = mg_connect(&mgr, url.c_str(), echo_handler, e);
    // Polls until the name is resolved, the connection is up and a socket is attached. A
    // connection that fails ends the loop through the closed flag.
    while(c->is_connecting || c->is_resolving || c->fd == nullptr) {
        mg_mgr_poll(&mgr, 5);
        if(e->closed) break;
    }
    const char payload[] = "0123456789abcdef0123456789abcdef";
    auto start = Clock::now();
    for(int i = 0; i < kRoundTrips && !e->closed; i++) {
        // The array also holds a terminating zero, so the 32 is written out to send the text
        // alone.
        mg_send(c, payload, 32);
        // Both counters are running totals, because TCP may return an echo in pieces. In the third
        // round the loop waits for 96 bytes, however they arrive.
        e->wanted += 32;
        while(e->got < e->wanted && !e->closed) mg_mgr_poll(&mgr, 5);
    }
    e->round_trips_per_s = kRoundTrips / std::chrono::duration<double>(Clock::now() - start).count();
    c->is_closing = 1;
    mg_mgr_poll(&mgr, 0);
    mg_mgr_free(&mgr);
    network_deinit_current_thread();
    return 0;
}

// The network code has to run on a firmware thread, which the benchmark's own thread is not.
// Joining before the return keeps the context valid, as callers pass an object on their stack.
void run_thread(KivoThreadCallback entry, void* context) {
    KivoThread* thread = kivo_thread_alloc_ex("Bench", 16384, entry, context);
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
}

// Written by the echo benchmark and read by the MQTT one, which is why the echo is registered
// first. If a filter leaves the echo out it stays 0 and the comparison is omitted.
double g_echo_rate = 0;

void BM_TcpEchoRoundTrips(benchmark::State& state) {
    World& world = World::get();
    double rate = 0;
    int runs = 0;
    for(auto _ : state) {
        Echo e;
        e.port = world.echo->port();
        run_thread(echo_thread, &e);
        if(e.failed || e.got != e.wanted) abort();
        rate += e.round_trips_per_s;
        runs++;
    }
    g_echo_rate = rate / runs;
    state.counters["round_trips_per_s"] = g_echo_rate;
}
BENCHMARK(BM_TcpEchoRoundTrips)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MqttQos1RoundTripsOverTls(benchmark::State& state) {
    World& world = World::get();
    double rate = 0, handshake = 0, sign = 0, heap = 0;
    int runs = 0;
    for(auto _ : state) {
        Session s;
        s.world = &world;
        run_thread(session_thread, &s);
        // A session that failed or lost a message would distort the means, so the whole run stops.
        if(s.failed || !s.subscribed || s.received < kRoundTrips) abort();
        rate += s.round_trips_per_s;
        double hs = std::chrono::duration<double, std::milli>(s.handshake - s.connected).count();
        handshake += hs;
        sign += s.sign_wait_ms;
        // The largest of the runs is kept rather than the mean, as memory has to suffice for the
        // worst case.
        heap = std::max(heap, static_cast<double>(s.heap_idle));
        runs++;
    }
    state.counters["round_trips_per_s"] = rate / runs;
    if(g_echo_rate > 0) state.counters["of_tcp_echo"] = rate / runs / g_echo_rate;
    state.counters["handshake_ms"] = handshake / runs;
    state.counters["copro_wait_ms"] = sign / runs;
    // The ratio of the sums, not the mean of the ratios: waits of 30 and 30 ms in handshakes of
    // 120 and 80 ms give 60 / 200 = 0.3.
    state.counters["copro_share"] = sign / handshake;
    state.counters["idle_session_heap_B"] = heap;
}
// The work is done on another thread while this one waits in the join, so real time is the figure
// that means something.
BENCHMARK(BM_MqttQos1RoundTripsOverTls)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int32_t init_thread(void*) {
    kivo_background();
}

// Takes the firmware's log output and drops it, so that it does not mix with the benchmark's
// report.
void quiet(const uint8_t*, size_t, void*) {
}

} // namespace

int main(int argc, char** argv) {
    // The kernel comes first, then the log is silenced, and only then do threads run. The kernel
    // runs detached, which leaves this thread free for the benchmark library. The services are not
    // started here but by the first benchmark that asks for the world.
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
    // Has to come before _exit, which runs no destructors: the broker and the echo script are
    // separate processes and would otherwise outlive the run.
    World::stop_peers();
    _exit(0); // the link has no shutdown
}
