/*
 * Measures how many keep-alive requests a second the web server answers over two bridged network
 * interfaces, beside a bare socket loop sending a fixed reply, and how much firmware heap a
 * connection costs. The main function brings up storage and the network, starts both servers on
 * threads of their own and forwards host ports to them, which wrk then loads from outside the
 * process. The heap figures come from a separate server instance fed with mock connections, so
 * they need no traffic. Both server loops run until g_stop is set, after which they are joined.
 */
#include "bridged_netif.h"

#include <fatfs_host.h>
#include <kivo.h>
#include <network.h>
#include <storage/storage.h>
#include <web_server_i.h>

#include "lwip/sockets.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kBarePort = 81;
// Content-Length must match the body: the JSON is 22 characters and the newline makes 23. With a
// wrong length a keep-alive client would lose track of where the next reply starts.
const char kReply[] = "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, "
                      "DELETE\r\nAccess-Control-Allow-Headers: *\r\nContent-Type: application/json\r\nContent-Length: "
                      "23\r\n\r\n{\"api_semver\":\"4.1.0\"}\n";

kivo_test::BridgedNetif* g_netif = nullptr;      // the USB path
kivo_test::BridgedNetif* g_wifi_netif = nullptr; // the Wi-Fi path
uint16_t g_web_port = 0, g_bare_port = 0, g_wifi_web_port = 0;
std::atomic<bool> g_stop{false};

/* The same reply from a plain socket loop: the baseline of the path. */
int32_t bare_server(void*) {
    network_init_current_thread();
    int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = PP_HTONS(kBarePort);
    lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    lwip_listen(listener, 4);
    struct Client {
        int fd;
        std::string in;
    };
    std::vector<Client> clients;
    while(!g_stop) {
        // The poll set is rebuilt each round with the listener in slot 0, so slot i belongs to
        // clients[i - 1].
        std::vector<pollfd> fds = {{listener, POLLIN, 0}};
        for(auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
        // The 50 ms timeout bounds how long an idle loop takes to notice g_stop.
        if(lwip_poll(fds.data(), fds.size(), 50) <= 0) continue;
        if(fds[0].revents & POLLIN) {
            int fd = lwip_accept(listener, nullptr, nullptr);
            int on = 1;
            if(fd >= 0) lwip_setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            // A new client has no slot in fds yet, so it is first read in the next round.
            // Appending here, before the loop below takes references into the vector, also keeps
            // those references valid.
            if(fd >= 0) clients.push_back({fd, {}});
        }
        for(size_t i = 1; i < fds.size(); i++) {
            if(!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Client& c = clients[i - 1];
            char buffer[2048];
            ssize_t n = lwip_recv(c.fd, buffer, sizeof(buffer), 0);
            if(n <= 0) {
                lwip_close(c.fd);
                // The entry is only marked here and erased after the loop; erasing it at once
                // would shift later clients away from their poll slots.
                c.fd = -1;
                continue;
            }
            c.in.append(buffer, size_t(n));
            // A blank line ends a request, since no body is expected. Several requests in one read
            // get one reply each, and a partial one waits for more data: two full requests
            // followed by "GE" give two replies and leave "GE" in the buffer.
            for(size_t end; (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
                c.in.erase(0, end + 4);
                lwip_send(c.fd, kReply, sizeof(kReply) - 1, 0);
            }
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    }
    for(auto& c : clients) lwip_close(c.fd);
    lwip_close(listener);
    network_deinit_current_thread();
    return 0;
}

int32_t web_server(void*) {
    network_init_current_thread();
    WebServer* server = web_server_alloc();
    mg_wakeup_init(&server->mgr);
    mg_http_listen(&server->mgr, WEB_SERVER_LISTEN_URL, web_server_event_handler, server);
    while(!g_stop) mg_mgr_poll(&server->mgr, 50);
    web_server_free(server);
    network_deinit_current_thread();
    return 0;
}

/* wrk's requests per second on the path (keep-alive, 4 connections). */
double wrk(uint16_t port, const char* seconds) {
    std::string command = std::string("wrk -t1 -c4 -d") + seconds + "s http://127.0.0.1:" + std::to_string(port) +
                          "/api/version 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return 0;
    char line[512];
    // Lines that don't match leave the rate alone, so it stays 0 if wrk can't run or prints no
    // result.
    double rate = 0;
    while(fgets(line, sizeof(line), pipe)) sscanf(line, "Requests/sec: %lf", &rate);
    pclose(pipe);
    return rate;
}

void BM_ApiVersionKeepAlive(benchmark::State& state) {
    double web = 0, bare = 0, wifi = 0;
    // The three runs follow one another, so they don't compete for the processor. Two iterations
    // of three 3-second runs take about 18 seconds.
    for(auto _ : state) {
        bare += wrk(g_bare_port, "3");
        web += wrk(g_web_port, "3");
        wifi += wrk(g_wifi_web_port, "3");
    }
    state.counters["web_req/s"] = web / double(state.iterations());
    state.counters["wifi_req/s"] = wifi / double(state.iterations());
    state.counters["bare_req/s"] = bare / double(state.iterations());
    // Sums over the same number of runs can be divided directly: 18000 over 24000 gives 0.75. The
    // guard covers a baseline that produced no rate.
    state.counters["ratio"] = bare > 0 ? web / bare : 0;
}
BENCHMARK(BM_ApiVersionKeepAlive)->Iterations(2)->Unit(benchmark::kSecond);

/* Firmware heap of in-memory connections (no socket): idle, holding a
 * request whose headers are still arriving, and with unsent output at the
 * send cap (a peer that reads nothing). */
struct HeapFigures {
    double idle;
    double request;
    // Stays 0 when MG_MAX_SEND_SIZE is not defined.
    double full_send;
};

int32_t measure_heap(void* context) {
    auto* figures = static_cast<HeapFigures*>(context);
    WebServer* server = web_server_alloc();
    server->mgr.net = nullptr;
    constexpr int kCount = 8;
    std::vector<mg_connection*> conns;
    // Taken after the server is allocated, so the server's own memory is not charged to the
    // connections.
    size_t before = memmgr_get_free_heap();
    for(int i = 0; i < kCount; i++) {
        conns.push_back(mg_mock_accept(&server->mgr, web_server_event_handler, server, true, "EX", 0));
    }
    size_t idle = memmgr_get_free_heap();
    // The headers end in a single line break without the closing blank line, so the request stays
    // incomplete and its bytes stay buffered.
    std::string head = "GET /api/version HTTP/1.1\r\nHost: plumo\r\nUser-Agent: bench\r\nAccept: */*\r\n";
    for(auto* c : conns) mg_mock_recv(c, head.data(), head.size());
    size_t active = memmgr_get_free_heap();
    // Free heap shrinks as memory is used, so each figure is the earlier reading minus the later
    // one. Each counts only what its step added: a drop of 8000 bytes over 8 connections is 1000
    // idle bytes each, and the request figure comes on top of that.
    figures->idle = double(before - idle) / kCount;
    figures->request = double(idle - active) / kCount;
#ifdef MG_MAX_SEND_SIZE
    // Frames of a stream to a peer that takes none: queued up to the cap.
    std::string frame(1000, 'f');
    // The inner loop ends only when mg_send refuses a frame, which is why this part is compiled
    // only where a send cap exists.
    for(auto* c : conns) {
        while(mg_send(c, frame.data(), frame.size())) {
        }
    }
    figures->full_send = double(active - memmgr_get_free_heap()) / kCount;
#endif
    web_server_free(server);
    return 0;
}

void BM_HeapPerConnection(benchmark::State& state) {
    HeapFigures figures = {};
    for(auto _ : state) {
        KivoThread* thread = kivo_thread_alloc_ex("WebSrv", 8192, measure_heap, &figures);
        kivo_thread_set_appid(thread, "web_server");
        kivo_thread_start(thread);
        // Joining before the figures are read means the two threads never touch them at the same
        // time.
        kivo_thread_join(thread);
        kivo_thread_free(thread);
    }
    state.counters["idle_bytes"] = figures.idle;
    state.counters["request_bytes"] = figures.request;
    state.counters["full_send_bytes"] = figures.full_send;
}
BENCHMARK(BM_HeapPerConnection)->Iterations(1);

int32_t init_thread(void*) {
    kivo_background();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kivo_init();
    kivo_run_detached();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);
    kivo_log_set_level(KivoLogLevelWarn);
    mg_log_set(MG_LL_ERROR);

    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char base[] = "/tmp/web_bench_XXXXXX";
    if(!mkdtemp(base)) return 1;
    std::string card = std::string(base) + "/sdcard";
    FatfsHostConfig config = {};
    config.root = card.c_str();
    config.create = true;
    // The card's root is configured before the storage thread starts.
    if(fatfs_host_configure(&config) != FR_OK) return 1;
    KivoThread* storage = kivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    kivo_thread_set_appid(storage, "storage");
    kivo_thread_start(storage);
    network_on_system_start();

    g_netif = new kivo_test::BridgedNetif("EX", 2, 0x0A000414);
    KivoThread* web = kivo_thread_alloc_ex("WebSrv", 8192, web_server, nullptr);
    kivo_thread_set_appid(web, "web_server");
    kivo_thread_start(web);
    KivoThread* bare = kivo_thread_alloc_ex("BareSrv", 8192, bare_server, nullptr);
    kivo_thread_start(bare);
    g_wifi_netif = new kivo_test::BridgedNetif("WL", 1, 0x0A00020F);
    // Each forward returns the host port that wrk connects to. Port 80 is forwarded on both
    // interfaces while a single web server thread runs, so the two web figures differ by path and
    // not by server.
    g_web_port = g_netif->forward(80);
    g_wifi_web_port = g_wifi_netif->forward(80);
    g_bare_port = g_netif->forward(kBarePort);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Set only after the benchmarks end, since wrk needs both servers. The joins let each thread
    // close its connections before the temporary directory is removed.
    g_stop = true;
    kivo_thread_join(web);
    kivo_thread_join(bare);
    std::filesystem::remove_all(base);
    return 0;
}
