/* Round trip of one typed character through the device's shell over the
 * Wi-Fi path of a running simulator, next to the firmware's echo server on
 * device port 7 over the very same path; and the cost of one `top` screen. */
#include "sim_process.h"

#include <cli_commands.h>
#include <kivo.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

namespace {

// A port of 0 means that no forward is known; the echo benchmarks test for it and report an error
// instead of connecting.
struct Sim {
    std::unique_ptr<SimProcess> process;
    uint16_t shell_port = 0;
    uint16_t echo_port = 0;
};

Sim* g_sim = nullptr;

uint16_t forward_of(const std::string& out, int device_port) {
    std::smatch match;
    std::regex pattern("127\\.0\\.0\\.1:(\\d+) to device port " + std::to_string(device_port) + "\\b");
    return std::regex_search(out, match, pattern) ? static_cast<uint16_t>(std::stoi(match[1])) : 0;
}

Sim* start_sim() {
    std::string dir = make_temp_dir();
    // Shell access over Wi-Fi opened as the owner would, with a key.
    std::filesystem::create_directories(dir + "/sd/ext/apps_data/web_server");
    // The temporary stream is closed at the end of this statement, so the settings are on the card
    // before the simulator starts.
    std::ofstream(dir + "/sd/ext/apps_data/web_server/access.json") << "{\"access_mode\":1,\"access_key\":\"bench1\"}";
    auto* sim = new Sim;
    sim->process = std::make_unique<SimProcess>(std::vector<std::string>{
        "--sdcard", dir + "/sd", "--ctl-socket", dir + "/ctl.sock", "--no-keys", "--log-file", dir + "/log.txt",
        "--wifi-http-port", "0", "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--wifi-join",
        "PlumoNet:plumo-sim"});
    // On failure both ports stay 0. The line for device port 23 must have been printed by the time
    // the one for port 7 shows up, as the output is searched just once.
    if(!sim->process->wait_for("device port 7")) return sim;
    sim->shell_port = forward_of(sim->process->output(), 23);
    sim->echo_port = forward_of(sim->process->output(), 7);
    return sim;
}

// Returns a connected socket that the caller must close, or -1.
int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    // Without this, Nagle's algorithm could hold back a single byte while an earlier one is
    // unacknowledged, and the benchmark would measure that delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // A lost echo then ends recv() with an error after 10 s instead of hanging the benchmark.
    timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

/* Reads until `text` arrived; false on a timeout or close. */
bool read_until(int fd, const std::string& text) {
    // Collects everything received, since the text may be split over two reads. Bytes that arrive
    // behind it in the same read are dropped.
    std::string seen;
    char buffer[1024];
    while(seen.find(text) == std::string::npos) {
        ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if(got <= 0) return false;
        seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

/* Sends one byte and waits for its echo. */
bool round_trip(int fd) {
    char byte = 'a';
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end the
    // process.
    if(send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return false;
    char back = 0;
    return recv(fd, &back, 1, 0) == 1 && back == 'a';
}

void BM_ShellEchoOverWifi(benchmark::State& state) {
    if(!g_sim->shell_port) {
        state.SkipWithError("simulator not reachable");
        return;
    }
    int fd = connect_to(g_sim->shell_port);
    // The greeting and the prompt must be consumed first, or round_trip() would take one of their
    // bytes for the echo.
    if(fd < 0 || !read_until(fd, ">: ")) {
        state.SkipWithError("no shell");
        return;
    }
    int typed = 0;
    for(auto _ : state) {
        if(!round_trip(fd)) {
            state.SkipWithError("echo lost");
            break;
        }
        // Keeps the line short: Ctrl+C starts a fresh one, off the clock.
        if(++typed == 64) {
            state.PauseTiming();
            send(fd, "\x03", 1, MSG_NOSIGNAL);
            // Also swallows whatever the shell prints for Ctrl+C, so that the next byte read is an
            // echo again.
            read_until(fd, ">: ");
            typed = 0;
            state.ResumeTiming();
        }
    }
    close(fd);
}
BENCHMARK(BM_ShellEchoOverWifi)->UseRealTime()->MinTime(2.0);

void BM_BareEchoOverWifi(benchmark::State& state) {
    int fd = g_sim->echo_port ? connect_to(g_sim->echo_port) : -1;
    if(fd < 0) {
        state.SkipWithError("echo server not reachable");
        return;
    }
    for(auto _ : state) {
        if(!round_trip(fd)) {
            state.SkipWithError("echo lost");
            break;
        }
    }
    close(fd);
}
BENCHMARK(BM_BareEchoOverWifi)->UseRealTime()->MinTime(2.0);

/* One screen of `top 0` into a pipe, as a command thread prints it. */
int32_t top_thread(void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    pipe_install_as_stdio(pipe);
    KivoString* args = kivo_string_alloc_set_str("0");
    cli_command_top(pipe, args, nullptr);
    // Output still buffered has to reach the pipe before the thread ends, because the benchmark
    // drains the pipe right after the join.
    kivo_fflush_stdout();
    kivo_string_free(args);
    return 0;
}

void BM_TopOneScreen(benchmark::State& state) {
    // Nothing is read until the thread has been joined, so a whole screen must fit in the pipe.
    PipeSideBundle bundle = pipe_alloc(65536, 1);
    size_t bytes = 0;
    for(auto _ : state) {
        KivoThread* thread = kivo_thread_alloc_ex("top", 4096, top_thread, bundle.alices_side);
        kivo_thread_start(thread);
        kivo_thread_join(thread);
        kivo_thread_free(thread);
        char buffer[4096];
        size_t available;
        // Asks for no more than is there, so the read need not wait: 5000 bytes come as 4096 and
        // 904. The pipe is empty again for the next screen.
        while((available = pipe_bytes_available(bundle.bobs_side)) > 0) {
            bytes += pipe_receive(bundle.bobs_side, buffer, KIVO_MIN(available, sizeof(buffer)));
        }
    }
    state.counters["bytes_per_screen"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
    pipe_free(bundle.alices_side);
    pipe_free(bundle.bobs_side);
}
BENCHMARK(BM_TopOneScreen);

int32_t init_thread(void*) {
    kivo_background();
}

} // namespace

int main(int argc, char** argv) {
    kivo_init();
    kivo_run_detached();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);

    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::string filter = benchmark::GetBenchmarkFilter();
    // Starts the simulator just for filters that run everything or name "Echo". With a filter such
    // as "Shell" the ports stay 0 and the benchmark reports the simulator as not reachable.
    if(filter.empty() || filter == "." || filter == "all" || filter.find("Echo") != std::string::npos) {
        g_sim = start_sim();
    } else {
        // An empty Sim keeps g_sim non-null for the benchmarks and for the reset at the end.
        g_sim = new Sim;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_sim->process.reset();
    return 0;
}
