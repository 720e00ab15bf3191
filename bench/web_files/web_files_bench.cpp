/*
 * Measures the web server's asset upload and the time from a draw request to a new panel frame.
 * For uploads, the web server and a bare socket sink run as firmware threads in this process, and
 * curl on the host reaches both through forwarded ports; timing the storage service alone gives a
 * second yardstick. The draw benchmark instead forks a separate simulator and drives it over HTTP
 * and its control socket. Runtime, card, storage and network must be up before the two servers
 * start, and the forwarded ports must be stored in their globals before a benchmark runs. A shared
 * stop flag ends both servers afterwards.
 */
#include "bridged_netif.h"
#include "usb_network_record.h"

#include <fatfs_host.h>
#include <kivo.h>
#include <network.h>
#include <storage/storage.h>
#include <http_api/http_api_stream.h>
#include <web_server_i.h>

#include "lwip/sockets.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

kivo_test::BridgedNetif* g_netif = nullptr;
// Host port that leads to the device's port 80. It is 0 until main sets it, and upload takes a
// port argument of 0 to mean this one.
uint16_t g_web_port = 0;
// Read by both server loops between waits of at most 50 ms, so an idle server notices it within
// about that time.
std::atomic<bool> g_stop{false};
// Temporary directory for the card, the upload files and the simulator's socket and log; main
// removes it at the end.
std::string g_base;

// Runs the server's event loop on the thread that prepared the network for itself; the server is
// freed before that preparation is undone. The wakeup set up before listening lets other threads
// interrupt the manager's poll.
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

constexpr uint16_t kBarePort = 81;
uint16_t g_bare_port = 0;

/* The same upload taken by a plain socket loop that drops the body: the
 * ceiling of the simulated path itself. */
int32_t bare_sink(void*) {
    network_init_current_thread();
    int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the address stays the wildcard and the sink listens on every interface.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = PP_HTONS(kBarePort);
    lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    lwip_listen(listener, 2);
    while(!g_stop) {
        pollfd pfd = {listener, POLLIN, 0};
        // The timeout brings the loop back to g_stop even when no client connects.
        if(lwip_poll(&pfd, 1, 50) <= 0) continue;
        int fd = lwip_accept(listener, nullptr, nullptr);
        if(fd < 0) continue;
        std::string head;
        char buffer[2048];
        size_t body = 0, length = 0;
        bool have_head = false;
        for(;;) {
            ssize_t n = lwip_recv(fd, buffer, sizeof(buffer), 0);
            if(n <= 0) break;
            if(!have_head) {
                // The blank line that ends the headers may be split between two reads, so the
                // search covers everything received so far.
                head.append(buffer, size_t(n));
                size_t end = head.find("\r\n\r\n");
                if(end == std::string::npos) continue;
                have_head = true;
                std::smatch match;
                // Without a Content-Length the length stays 0, and the request is answered as soon
                // as its headers are complete.
                if(std::regex_search(head, match, std::regex("Content-Length: ([0-9]+)"))) length = std::stoul(match[1]);
                // What follows the blank line in the same read is already body. With 2048 bytes
                // received and the blank line at 196, 2048 - 196 - 4 = 1848 bytes count.
                body = head.size() - end - 4;
                // As the web server does: curl waits for this before a large body.
                if(head.find("Expect: 100-continue") != std::string::npos && body < length) {
                    const char go_on[] = "HTTP/1.1 100 Continue\r\n\r\n";
                    lwip_send(fd, go_on, sizeof(go_on) - 1, 0);
                }
            } else {
                body += size_t(n);
            }
            // Checked after the headers too: a small body may have come with them, and another
            // receive would then wait for data that curl never sends.
            if(body >= length) {
                const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                lwip_send(fd, reply, sizeof(reply) - 1, 0);
                break;
            }
        }
        lwip_close(fd);
    }
    lwip_close(listener);
    network_deinit_current_thread();
    return 0;
}

// Writes bytes computed from their index, so a given size always gives the same content: byte 0 is
// 0 and byte 1 is 187. The stream closes on return, so curl finds the complete file.
std::string make_file(size_t size) {
    std::string path = g_base + "/upload_" + std::to_string(size) + ".bin";
    std::ofstream out(path, std::ios::binary);
    for(size_t i = 0; i < size; i++) out.put(static_cast<char>((i * 2654435761u) >> 13));
    return path;
}

// Returns the command's standard output once it has ended. The exit status is dropped, so callers
// judge success by the text; a pipe that cannot be opened gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return "";
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

/* Seconds of one upload by curl (its own transfer time). */
double upload(const std::string& file, const char* name, uint16_t port = 0) {
    if(port == 0) port = g_web_port;
    // The reply's body is discarded, so the output is just the status and the time, such as "200
    // 0.412".
    std::string out = run("curl -s -o /dev/null -w '%{http_code} %{time_total}' --data-binary @" + file +
                          " 'http://127.0.0.1:" + std::to_string(port) + "/api/assets/upload?app_id=bench&file=" +
                          name + "'");
    int code = 0;
    double seconds = 0;
    // An unreachable server, a cut-off answer or a status other than 200 gives -1 instead of a
    // time.
    if(sscanf(out.c_str(), "%d %lf", &code, &seconds) != 2 || code != 200) return -1;
    return seconds;
}

/* Seconds the storage service takes to write `size` bytes in pieces of
 * `piece` bytes, on a firmware thread: a TCP segment each (1460), or the
 * pieces the upload writes (HTTP_API_STREAM_READ_SIZE). */
struct StorageWrite {
    size_t size;
    size_t piece;
    // Filled in by storage_write and read once its thread has been joined.
    double seconds;
};

// The time covers opening, writing and closing, so work left until the close is counted. Setting
// up the file object and removing the file stay outside it.
int32_t storage_write(void* context) {
    auto* job = static_cast<StorageWrite*>(context);
    auto* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    std::string chunk(job->piece, 'x');
    File* file = storage_file_alloc(storage);
    auto start = std::chrono::steady_clock::now();
    storage_file_open(file, "/ext/storage_rate.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
    for(size_t done = 0; done < job->size; done += chunk.size()) {
        // The last piece is cut to what remains: 4 MiB in pieces of 1460 is 2872 full pieces and
        // one of 1184 bytes.
        size_t n = std::min(chunk.size(), job->size - done);
        storage_file_write(file, chunk.data(), n);
    }
    storage_file_close(file);
    job->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    storage_file_free(file);
    storage_simply_remove(storage, "/ext/storage_rate.bin");
    kivo_record_close(RECORD_STORAGE);
    return 0;
}

// The job lives on this function's stack, so the thread must be joined before returning.
double storage_seconds(size_t size, size_t piece) {
    StorageWrite job = {size, piece, 0};
    KivoThread* thread = kivo_thread_alloc_ex("BenchWrite", 8192, storage_write, &job);
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
    return job.seconds;
}

// Each iteration times the upload, both storage writes and the bare sink in turn, so a change in
// the host's load tends to touch all four. The ratios divide a reference time by the upload's
// time: storage at 0.5 s against an upload of 2 s gives 0.25, and a value near 1 means the upload
// adds little.
void BM_Upload4MiBOverUsb(benchmark::State& state) {
    constexpr size_t kSize = 4 * 1024 * 1024;
    std::string file = make_file(kSize);
    double up = 0, direct = 0, direct_pieces = 0, bare = 0;
    for(auto _ : state) {
        double one = upload(file, "four.bin");
        up += one;
        if(getenv("BENCH_VERBOSE")) fprintf(stderr, "upload %.1f ms\n", one * 1000);
        direct += storage_seconds(kSize, 1460);
        bare += upload(file, "four.bin", g_bare_port);
        direct_pieces += storage_seconds(kSize, HTTP_API_STREAM_READ_SIZE);
    }
    double n = double(state.iterations());
    double mib = double(kSize) / (1024.0 * 1024.0);
    state.counters["upload_MiB/s"] = mib / (up / n);
    state.counters["storage_MiB/s"] = mib / (direct / n);
    state.counters["storage_pieces_MiB/s"] = mib / (direct_pieces / n);
    state.counters["path_MiB/s"] = mib / (bare / n);
    state.counters["ratio"] = (direct / n) / (up / n);
    state.counters["ratio_pieces"] = (direct_pieces / n) / (up / n);
    state.counters["ratio_to_path"] = (bare / n) / (up / n);
}
BENCHMARK(BM_Upload4MiBOverUsb)->Iterations(3)->Unit(benchmark::kSecond);

/* The firmware heap's peak above its level before an upload of `size`. */
size_t upload_heap_peak(size_t size) {
    std::string file = make_file(size);
    // Taken after the file is made, just before the upload, so the result is the fall in free heap
    // from this level.
    size_t before = memmgr_get_free_heap();
    std::atomic<size_t> lowest{before};
    std::atomic<bool> done{false};
    // Samples about every 200 microseconds while curl runs. A shorter dip can slip between two
    // samples, so the figure is the highest use seen and not a strict bound.
    std::thread sampler([&] {
        while(!done) {
            size_t now = memmgr_get_free_heap();
            if(now < lowest) lowest = now;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    upload(file, "peak.bin");
    done = true;
    // The lowest value is read only after the sampler has ended. It starts at the first level and
    // only falls, so the difference cannot be negative.
    sampler.join();
    return before - lowest;
}

// Compares two sizes: a server that streams the body should show similar peaks, while one that
// collects it would grow by about 3 MiB. The larger peak over the iterations is kept.
void BM_UploadHeapPeak(benchmark::State& state) {
    size_t one = 0, four = 0;
    for(auto _ : state) {
        one = std::max(one, upload_heap_peak(1024 * 1024));
        four = std::max(four, upload_heap_peak(4 * 1024 * 1024));
    }
    state.counters["peak_1MiB_bytes"] = double(one);
    state.counters["peak_4MiB_bytes"] = double(four);
}
BENCHMARK(BM_UploadHeapPeak)->Iterations(2)->Unit(benchmark::kSecond);

/* ---- Draw to frame, in a running simulator ---- */

std::string ctl(const std::string& socket, const std::string& args) {
    return run(std::string(PLUMO_CTL_PATH) + " --socket " + socket + " " + args + " 2>&1");
}

// Picks the number out of an answer such as "frame front 17", giving "17", or an empty string if
// there is none.
std::string generation_of(const std::string& frame) {
    std::smatch match;
    std::regex pattern("frame front ([0-9]+)");
    return std::regex_search(frame, match, pattern) ? match[1].str() : "";
}

/* Milliseconds from sending the draw until the panel model shows a new
 * frame (the 1 ms tick: the same figure in ticks). */
bool frame_lit(const std::string& frame) {
    // The first line is skipped because its frame number has digits of its own. After it, any
    // character other than 0, space or newline counts as a lit pixel.
    size_t rows = frame.find('\n');
    return rows != std::string::npos && frame.find_first_not_of("0\n ", rows) != std::string::npos;
}

// Notes the current generation, posts the draw and asks until the front shows a newer one. The
// result includes starting curl and the control tool, as each is a process of its own.
double draw_to_frame(const std::string& socket, uint16_t port, const std::string& body, bool until_lit) {
    std::string generation = generation_of(ctl(socket, "display front"));
    auto start = std::chrono::steady_clock::now();
    // Posted from a second thread, so the display is watched while curl still waits for its reply.
    std::thread post([&] {
        run("curl -s -o /dev/null -X POST -d '" + body + "' http://127.0.0.1:" + std::to_string(port) +
            "/api/display/draw");
    });
    for(int i = 0; i < 20000; i++) {
        std::string answer = ctl(socket, "display front " + generation);
        if(answer.find("unchanged") != std::string::npos || generation_of(answer).empty()) continue;
        // With until_lit, a new but dark frame does not end the wait: its generation becomes the
        // one to wait past. Otherwise the first new frame counts, even a blank one.
        if(!until_lit || frame_lit(answer)) break;
        generation = generation_of(answer);
    }
    // Read before the join, so the time curl still needs to finish is left out.
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    post.join();
    if(getenv("BENCH_VERBOSE")) fprintf(stderr, "draw to frame: %.1f ms\n", ms);
    return ms;
}

void BM_DrawToFrontFrame(benchmark::State& state) {
    std::string card = g_base + "/sim";
    std::string socket = g_base + "/ctl.sock";
    std::string log = g_base + "/sim.log";
    pid_t sim = fork();
    if(sim == 0) {
        // The child's output goes to a log, because the parent learns the chosen port from it. The
        // child leaves by _exit on failure, so it does not run the parent's exit handlers or flush
        // its copied buffers.
        if(freopen(log.c_str(), "w", stdout) == nullptr) _exit(126);
        dup2(fileno(stdout), 2);
        execl(PLUMO_SIM_PATH, PLUMO_SIM_PATH, "--sdcard", card.c_str(), "--no-keys", "--no-test-screen", "--ctl-socket",
            socket.c_str(), "--wifi-http-port", "0", "--wifi-shell-port", "0", "--wifi-echo-port", "0",
            "--usb-http-port", "0", "--usb-shell-port", "0", "--wifi-join", "none", (char*)nullptr);
        _exit(127);
    }
    uint16_t port = 0;
    // Waits up to about 30 seconds for the port line, reading the whole log again each time. The
    // simulator was given port 0, so the number is known only from there.
    for(int i = 0; i < 300 && port == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::smatch match;
        if(std::regex_search(text, match, std::regex("\\[USB\\] device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)"))) {
            port = static_cast<uint16_t>(std::stoi(match[1].str()));
        }
    }
    // Up and answering, and the first start's one-time loading done.
    for(int i = 0; i < 300; i++) {
        if(run("curl -s -m 2 http://127.0.0.1:" + std::to_string(port) + "/api/version").find("api_semver") !=
            std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The warm-up draw waits for a lit frame and is then deleted, so the first measured draw finds
    // its loading done and no canvas running.
    draw_to_frame(socket, port, "{\"app_id\":\"warm\",\"elements\":[{\"id\":\"t\",\"type\":\"text\",\"text\":\"W\",\"font\":\"big\"}]}", true);
    run("curl -s -o /dev/null -X DELETE http://127.0.0.1:" + std::to_string(port) + "/api/display/draw");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double first = 0, redraw = 0;
    int n = 0;
    for(auto _ : state) {
        // The first draw starts the canvas through the desktop; the second
        // changes a running one.
        std::string id = "run" + std::to_string(n++);
        // Waits for a lit frame, so a blank frame shown while the canvas starts is not taken for
        // the drawn text.
        first += draw_to_frame(socket, port,
            "{\"app_id\":\"" + id + "\",\"elements\":[{\"id\":\"t\",\"type\":\"text\",\"text\":\"ONE\",\"font\":\"big\"}]}", true);
        // Same app id, so the running canvas is changed. The old text is already lit and would
        // prove nothing, so the next new frame is what counts.
        redraw += draw_to_frame(socket, port,
            "{\"app_id\":\"" + id + "\",\"elements\":[{\"id\":\"t\",\"type\":\"text\",\"text\":\"TWO\",\"font\":\"big\"}]}", false);
        // Removes the canvas and lets the display settle, so the next iteration's first draw has
        // to start it again.
        run("curl -s -o /dev/null -X DELETE http://127.0.0.1:" + std::to_string(port) + "/api/display/draw");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    kill(sim, SIGTERM);
    // Collects the child before main deletes the directory that holds its card, socket and log.
    waitpid(sim, nullptr, 0);
    state.counters["start_ticks"] = first / double(state.iterations());
    state.counters["redraw_ticks"] = redraw / double(state.iterations());
}
BENCHMARK(BM_DrawToFrontFrame)->Iterations(5)->Unit(benchmark::kMillisecond);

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

    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X
    // characters.
    char base[] = "/tmp/web_files_bench_XXXXXX";
    if(!mkdtemp(base)) return 1;
    g_base = base;
    std::string card = g_base + "/sdcard";
    FatfsHostConfig config = {};
    config.root = card.c_str();
    config.create = true;
    // The card must have its host directory before the storage service starts and uses it.
    if(fatfs_host_configure(&config) != FR_OK) return 1;
    KivoThread* storage = kivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    kivo_thread_set_appid(storage, "storage");
    kivo_thread_start(storage);
    network_on_system_start();

    // The computer on the cable is the USB network's first DHCP client: trusted.
    web_test::usb_network_record_ensure();
    // Frames of the USB interface's size, as the cable carries them.
    g_netif = new kivo_test::BridgedNetif("EX", 2, 0x0A000414, USB_NETWORK_MTU);
    KivoThread* web = kivo_thread_alloc_ex("WebSrv", 8192, web_server, nullptr);
    kivo_thread_set_appid(web, "web_server");
    kivo_thread_start(web);
    KivoThread* bare = kivo_thread_alloc_ex("BareSink", 8192, bare_sink, nullptr);
    kivo_thread_start(bare);
    // Stored before the benchmarks run, because upload builds its URLs from these host ports.
    g_web_port = g_netif->forward(80);
    g_bare_port = g_netif->forward(kBarePort);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stops the servers only after the last benchmark and joins them before the card's directory
    // is deleted under them.
    g_stop = true;
    kivo_thread_join(web);
    kivo_thread_join(bare);
    std::filesystem::remove_all(g_base);
    return 0;
}
