#include "sim_process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

SimProcess* g_sim = nullptr;
std::string g_usb_port;

/* wrk's requests per second (keep-alive, 4 connections, one thread). */
double wrk(const std::string& path, const char* seconds) {
    std::string command = std::string("wrk -t1 -c4 -d") + seconds + "s http://127.0.0.1:" + g_usb_port + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return 0;
    char line[512];
    double rate = 0;
    while(fgets(line, sizeof(line), pipe)) sscanf(line, "Requests/sec: %lf", &rate);
    pclose(pipe);
    return rate;
}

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

} // namespace

int main(int argc, char** argv) {
    std::string dir = make_temp_dir();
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
    g_usb_port = match[1].str();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_sim->stop();
    delete g_sim;
    return 0;
}
