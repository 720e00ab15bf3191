/*
 * Measures the device's HTTP interface over the simulated USB path from outside, with the
 * simulator as a separate process and wrk and curl as clients. One benchmark compares the request
 * rates of two API paths; the other shows how far the firmware's free heap falls while uploads of
 * different sizes stream in. The main function starts the simulator, reads the HTTP and shell
 * ports from its output into globals and then runs the benchmarks, which depend on those globals.
 */
#include "sim_process.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

namespace {

SimProcess* g_sim = nullptr;
std::string g_usb_port;
std::string g_shell_port;
std::string g_dir;

/* The firmware heap's low-water mark from the shell's "free" over the USB path. */
long minimum_free_heap() {
    // Returns -1 when the connection fails or the answer lacks the expected line.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(g_shell_port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text;
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        // Limits each single recv to 10 seconds, so a shell that falls silent ends the loop
        // instead of hanging the run.
        timeval limit = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        const char command[] = "free\r\n";
        send(fd, command, sizeof(command) - 1, MSG_NOSIGNAL);
        char buffer[1024];
        ssize_t n;
        // The text is tested before recv is called, so once the closing line has arrived there is
        // no further read that would wait for nothing.
        while(text.find("Maximum heap block") == std::string::npos && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    std::smatch match;
    std::regex pattern("Minimum heap size: ([0-9]+)");
    return std::regex_search(text, match, pattern) ? std::stol(match[1].str()) : -1;
}

/* Uploads `mib` MiB of bytes that are no bundle (refused after the last byte). */
void upload(int mib) {
    std::string file = g_dir + "/upload.bin";
    {
        // The block closes the stream, so the file is fully written before curl opens it.
        std::ofstream out(file, std::ios::binary);
        // One block of 1 MiB is written mib times, so the bench itself never holds the 50 MiB file
        // in memory.
        std::string block(1 << 20, 'u');
        for(int i = 0; i < mib; i++) out << block;
    }
    // Without its fail option curl exits with 0 even when the server answers with an error status,
    // so the expected refusal is not reported as a failed upload. The limit for the transfer is
    // ten minutes.
    std::string command = "curl -s -o /dev/null -m 600 --data-binary @'" + file + "' http://127.0.0.1:" + g_usb_port +
                          "/api/update";
    if(system(command.c_str()) != 0) fprintf(stderr, "upload of %d MiB failed\n", mib);
    std::remove(file.c_str());
}

/* wrk's requests per second (keep-alive, 4 connections, one thread). */
double wrk(const std::string& path, const char* seconds) {
    std::string command = std::string("wrk -t1 -c4 -d") + seconds + "s http://127.0.0.1:" + g_usb_port + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return 0;
    char line[512];
    // A line that does not match leaves the value as it is, so the result is 0 when wrk is missing
    // or prints no rate.
    double rate = 0;
    while(fgets(line, sizeof(line), pipe)) sscanf(line, "Requests/sec: %lf", &rate);
    pclose(pipe);
    return rate;
}

// The results are the counters, not the iteration time, which is mainly the two fixed runs of 3
// seconds. The ratio sets the status path against the version path on the same connection
// settings, and is 0 when the version path gave no rate.
void BM_ApiStatusKeepAliveUsb(benchmark::State& state) {
    double status = 0, version = 0;
    for(auto _ : state) {
        status += wrk("/api/status", "3");
        version += wrk("/api/version", "3");
    }
    state.counters["status_req/s"] = status / double(state.iterations());
    state.counters["version_req/s"] = version / double(state.iterations());
    state.counters["ratio"] = version > 0 ? status / version : 0;
}
BENCHMARK(BM_ApiStatusKeepAliveUsb)->Iterations(2)->Unit(benchmark::kSecond);

/* The firmware heap's low water while bundles of 1 and 50 MiB stream to the
 * card (goal: the same for both). */
void BM_HeapWhileABundleUploads(benchmark::State& state) {
    // A low-water mark can only fall, so the small upload has to come first. With readings of
    // 90000, 70000 and 70000 the counters show 20000 for 1 MiB and 0 more for 50 MiB.
    long before = 0, small = 0, large = 0;
    for(auto _ : state) {
        before = minimum_free_heap();
        upload(1);
        small = minimum_free_heap();
        upload(50);
        large = minimum_free_heap();
    }
    state.counters["heap_peak_1MiB"] = static_cast<double>(before - small);
    state.counters["heap_peak_50MiB_more"] = static_cast<double>(small - large);
}
// A single iteration, because the mark does not rise again and a second pass would start from the
// already lowered value.
BENCHMARK(BM_HeapWhileABundleUploads)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    std::string dir = make_temp_dir();
    g_dir = dir;
    // Port 0 leaves the choice of a free port to the system, so the real numbers have to be read
    // from the simulator's output below.
    g_sim = new SimProcess({"--sdcard", dir, "--no-keys", "--ctl-socket", dir + "/ctl.sock", "--wifi-http-port", "0",
        "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0", "--usb-shell-port", "0",
        "--wifi-join", "none", "--ble-phone-port", "0"});
    std::smatch match;
    std::regex pattern("\\[USB\\] device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
    if(!g_sim->wait_for("[USB] device port 23 is reachable", 60000) ||
       !std::regex_search(g_sim->output(), match, pattern)) {
        fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    // Copied out here because the next search overwrites match.
    g_usb_port = match[1].str();
    std::regex shell("\\[USB\\] device port 23 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
    if(!std::regex_search(g_sim->output(), match, shell)) return 1;
    g_shell_port = match[1].str();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_sim->stop();
    delete g_sim;
    return 0;
}
