/* Bulk TCP through the whole Wi-Fi path: a host client writes to the
 * forward, the simulated LAN passes it to the radio, intercom channel 2
 * carries the frames to the stack, the firmware's echo server sends every
 * byte back the same way. Beside it, in the same run, the intercom's own
 * payload rate: full frames from the board to the co-processor. "of_link"
 * is the ratio of the two (each echoed byte crosses the link twice). */
#include <copro_world.h>
#include <fatfs_host.h>
#include <intercom_i.h>
#include <kivo.h>
#include <network.h>
#include <network_echo.h>
#include <sim_board.h>
#include <storage/storage.h>
#include <wifi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Bytes echoed in one iteration; at 64 KiB per send that is at least 128 sends.
constexpr size_t kTransfer = 8 * 1024 * 1024;
constexpr uint16_t kEchoPort = 7;

// Set by BM_LinkPayload and read by BM_TcpEchoThroughWifi, so the link benchmark has to be
// registered first. If it is filtered out this stays 0 and the link counters are left out.
double g_link_bytes_per_second = 0;

/* Counts the payload of every board frame on the Debug channel. */
class SinkChannel : public copro::Channel {
public:
    SinkChannel()
        : Channel(IntercomChannelIdDebug) {
    }
    const char* name() const override {
        return "Debug";
    }
    void on_receive(const uint8_t*, size_t size) override {
        received += size;
    }
    // Atomic because the benchmark thread polls it while frames are still being delivered on
    // another thread. It only grows, so readers work with differences.
    std::atomic<uint64_t> received{0};
};

// The simulated board with its services and co-processor, connected and ready for traffic once the
// constructor returns. The sink is a borrowed pointer: the co-processor owns the channel.
struct World {
    std::unique_ptr<copro::Copro> copro;
    IntercomChannel* debug = nullptr;
    SinkChannel* sink = nullptr;
    uint16_t port = 0;

    // The thread handle is not kept, so nothing can join these services; they run until the
    // process exits.
    static void start(const char* name, const char* appid, KivoThreadCallback entry, uint32_t stack) {
        KivoThread* thread = kivo_thread_alloc_ex(name, stack, entry, nullptr);
        kivo_thread_set_appid(thread, appid);
        kivo_thread_start(thread);
    }

    // Allocates the intercom on the same thread that then runs its event loop.
    static int32_t intercom_service(void*) {
        Intercom* intercom = intercom_alloc();
        kivo_event_loop_run(intercom->event_loop);
        return 0;
    }

    // Needs the runtime already running, because it starts threads and waits for them. It blocks
    // until the Wi-Fi connection is made and the Debug channel's peer is ready, so the benchmarks
    // never time the setup.
    World() {
        // The process id keeps runs at the same time out of each other's folders.
        auto dir = std::filesystem::temp_directory_path() / ("plumo_wifi_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        sim::board_config().state_dir = dir.string();
        std::string card = (dir / "sdcard").string();
        FatfsHostConfig config = {};
        config.root = card.c_str();
        config.create = true;
        fatfs_host_configure(&config);
        start("StorageSrv", "storage", storage_srv, 8192);

        copro = copro::make_builtin();
        auto owned = std::make_unique<SinkChannel>();
        // Taken before the move, which leaves owned empty.
        sink = owned.get();
        // Added before the co-processor starts, so the channel is there from its first frame.
        copro->add_channel(std::move(owned));
        copro->start();
        start("IntercomSrv", "intercom", intercom_service, 4096);
        network_on_system_start();
        start("WifiSrv", "wifi", wifi_srv, 4096);
        network_echo_start(kEchoPort);
        port = copro::wifi_of(*copro)->add_forward({false, 0, kEchoPort});

        auto* wifi = static_cast<Wifi*>(kivo_record_open(RECORD_WIFI));
        WifiInfo info;
        // Polls every 10 ms until the service reports a real state, and only then asks for a
        // connection. There is no time limit on this wait.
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

        auto* intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
        // The open alone does not mean that the other side is listening, so the loop below waits
        // for the peer's ready flag before a frame is sent.
        debug = intercom_channel_open(intercom, IntercomChannelIdDebug, nullptr, nullptr);
        while(!(kivo_event_flag_get(debug->peer_ready) & INTERCOM_CHANNEL_PEER_READY)) std::this_thread::sleep_for(1ms);
        // Cleaned up here because the World is never destroyed and the process leaves through
        // _exit().
        std::filesystem::remove_all(dir);
    }

    static World& get() {
        // Built by the first benchmark that asks for it and deliberately never deleted, as the
        // service threads keep using it until the process ends.
        static World* world = new World;
        return *world;
    }
};

/* Full frames from the board: payload bytes per second over the link. */
void BM_LinkPayload(benchmark::State& state) {
    World& world = World::get();
    static const std::vector<uint8_t> payload(INTERCOM_FRAME_DATA_SIZE_MAX, 0x5A);
    // The benchmark library may call this function several times with growing iteration counts,
    // while the sink's counter keeps running. Only bytes above this mark belong to the current
    // call.
    uint64_t start = world.sink->received;
    uint64_t sent = 0;
    auto begin = std::chrono::steady_clock::now();
    for(auto _ : state) {
        for(int i = 0; i < 64; i++) {
            intercom_tx(world.debug, payload.data(), payload.size(), KivoWaitForever);
            sent += payload.size();
        }
    }
    while(world.sink->received - start < sent) std::this_thread::yield();
    // Read only after the sink has every byte, so the rate covers delivered payload and not just
    // frames handed to the sender. The wait above relies on no frame being lost.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Each call overwrites the previous figure, so the last call's result is the one compared with
    // TCP.
    g_link_bytes_per_second = static_cast<double>(sent) / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_LinkPayload)->UseRealTime()->Unit(benchmark::kMillisecond);

// Returns a connected socket that the caller has to close; a refused connection aborts the run.
int connect_forward(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) abort();
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

/* Host -> device -> host: bytes echoed per second. */
void BM_TcpEchoThroughWifi(benchmark::State& state) {
    World& world = World::get();
    std::vector<uint8_t> out(64 * 1024, 0xA7);
    std::vector<uint8_t> in(64 * 1024);
    size_t total = 0;
    auto begin = std::chrono::steady_clock::now();
    for(auto _ : state) {
        int fd = connect_forward(world.port);
        // Sending needs its own thread because the echo comes back meanwhile. If all 8 MiB were
        // sent before the first read, the buffers on the way back could fill and stall both
        // directions. The lambda borrows fd and out, so it is joined before the socket closes.
        std::thread writer([&] {
            size_t sent = 0;
            while(sent < kTransfer) {
                // The minimum trims the last request to what is left, and a partial send simply
                // continues in the next round. MSG_NOSIGNAL turns a closed peer into an error
                // result instead of a SIGPIPE.
                ssize_t n = send(fd, out.data(), std::min(out.size(), kTransfer - sent), MSG_NOSIGNAL);
                if(n <= 0) abort();
                sent += size_t(n);
            }
        });
        size_t got = 0;
        while(got < kTransfer) {
            ssize_t n = recv(fd, in.data(), in.size(), 0);
            // Zero means the connection ended before the whole echo arrived, which counts as a
            // failure too. The bytes are counted, not compared.
            if(n <= 0) abort();
            got += size_t(n);
        }
        writer.join();
        close(fd);
        // Each byte counts once although it travels both ways.
        total += got;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double rate = static_cast<double>(total) / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["tcp_MBps"] = rate / 1e6;
    if(g_link_bytes_per_second > 0) {
        state.counters["link_MBps"] = g_link_bytes_per_second / 1e6;
        // With 4 MB/s echoed over a 10 MB/s link this is 0.4.
        state.counters["of_link"] = rate / g_link_bytes_per_second;
    }
}
// A fixed three iterations, 24 MiB of echoed data in total.
BENCHMARK(BM_TcpEchoThroughWifi)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int32_t init_thread(void*) {
    kivo_background();
}

// Drops whatever the log passes to it.
void quiet(const uint8_t*, size_t, void*) {
}

} // namespace

int main(int argc, char** argv) {
    kivo_init();
    kivo_log_add_handler({quiet, nullptr});
    kivo_log_set_level(KivoLogLevelError);
    kivo_run_detached();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);
    // The runtime is up before this point because the first benchmark builds the World on top of
    // it.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    _exit(0); // the link has no shutdown
}
