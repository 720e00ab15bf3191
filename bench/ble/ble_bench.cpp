/* HTTP over BLE beside HTTP over USB, one simulator, the same requests. */
#include "sim_process.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

// Used for the file written in main, for the length check and for the byte rate, so the three
// cannot drift apart.
constexpr size_t kBulkSize = 32 * 1024;
// Filled by main once the simulator has printed its ports, before the benchmarks run.
std::string g_ble_port, g_usb_port;

// One TCP connection that serves many requests in turn. Bytes that arrive beyond the current
// answer stay in the buffer for the next call. The object owns its socket and closes it on
// destruction.
class Client {
public:
    explicit Client(const std::string& port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        // Small requests leave at once instead of waiting for earlier data to be acknowledged, a
        // delay that would otherwise count as round-trip time.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd_);
            // The value -1 makes ok() false and keeps the destructor from closing the descriptor a
            // second time.
            fd_ = -1;
        }
    }
    ~Client() {
        if(fd_ >= 0) close(fd_);
    }
    bool ok() const {
        return fd_ >= 0;
    }
    /* The body's length of one whole answer; -1 on failure. */
    long get(const std::string& path) {
        // HTTP/1.1 keeps the connection open by default, so no Connection header is needed for the
        // next request to reuse it.
        std::string text = "GET " + path + " HTTP/1.1\r\nHost: plumo\r\n\r\n";
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A partial send counts as a failure too.
        if(send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return -1;
        for(;;) {
            size_t head_end = buffer_.find("\r\n\r\n");
            if(head_end != std::string::npos) {
                std::smatch match;
                std::string head = buffer_.substr(0, head_end);
                size_t length = 0;
                // Header names are case-insensitive, hence icase. Without the header the length
                // stays 0, so get returns 0, which round_trip treats as no answer.
                if(std::regex_search(head, match, std::regex("Content-Length: ([0-9]+)", std::regex::icase))) {
                    length = std::stoul(match[1].str());
                }
                // The 4 is the blank line's "\r\n\r\n". With a head of 80 bytes and a body of 20,
                // the answer is complete at 104 bytes, and just those are removed.
                if(buffer_.size() >= head_end + 4 + length) {
                    buffer_.erase(0, head_end + 4 + length);
                    return static_cast<long>(length);
                }
            }
            pollfd pfd = {fd_, POLLIN, 0};
            // The 30 seconds limit one silence, not the whole answer: each chunk that arrives
            // starts the wait anew.
            if(poll(&pfd, 1, 30000) <= 0) return -1;
            char chunk[8192];
            ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
            if(got <= 0) return -1;
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

void round_trip(benchmark::State& state, const std::string& port) {
    Client client(port);
    if(!client.ok()) {
        state.SkipWithError("no connection");
        return;
    }
    // This request runs before the loop, so first-use costs on the path stay out of the figures.
    client.get("/api/version"); // the path is warm
    for(auto _ : state) {
        if(client.get("/api/version") <= 0) {
            state.SkipWithError("no answer");
            return;
        }
    }
}

void bulk(benchmark::State& state, const std::string& port) {
    Client client(port);
    if(!client.ok()) {
        state.SkipWithError("no connection");
        return;
    }
    for(auto _ : state) {
        // get returns the announced length once that many body bytes have arrived, so this catches
        // an error page as well as a broken connection.
        if(client.get("/bulk.bin") != static_cast<long>(kBulkSize)) {
            state.SkipWithError("short answer");
            return;
        }
    }
    // Five iterations give 163,840 bytes, from which the library derives the rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkSize));
}

void BM_ApiVersionRoundTripBle(benchmark::State& state) {
    round_trip(state, g_ble_port);
}
void BM_ApiVersionRoundTripUsb(benchmark::State& state) {
    round_trip(state, g_usb_port);
}
void BM_BulkReplyBle(benchmark::State& state) {
    bulk(state, g_ble_port);
}
void BM_BulkReplyUsb(benchmark::State& state) {
    bulk(state, g_usb_port);
}
// Real time is reported because the client mostly waits in poll, and its CPU time would leave that
// waiting out.
BENCHMARK(BM_ApiVersionRoundTripBle)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_ApiVersionRoundTripUsb)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_BulkReplyBle)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BulkReplyUsb)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Returns the first capture group of the first match, or an empty string when the pattern does not
// occur.
std::string port_after(const std::string& output, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(output, match, std::regex(pattern)) ? match[1].str() : "";
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string dir = make_temp_dir();
    // A card with one large static file for the bulk replies.
    std::filesystem::path www = std::filesystem::path(dir) / "ext" / "apps_assets" / "web_server" / "www";
    std::filesystem::create_directories(www);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the simulator starts.
    std::ofstream(www / "bulk.bin", std::ios::binary) << std::string(kBulkSize, 'b');
    // The exit status tells whether the simulator came up, not how the individual benchmarks went.
    int status = 1;
    {
        // The inner block ends the simulator's lifetime before remove_all deletes the directory
        // that holds its card and log.
        SimProcess sim({"--sdcard", dir, "--no-keys", "--wifi-join", "none", "--ble-enable", "--log-file",
                        dir + "/log.txt"});
        // Both transports must be up before the output is searched, since the port numbers are
        // taken from what the simulator has printed by then.
        if(!sim.wait_for("BLE enable: advertising", 60000) || !sim.wait_for("[USB] device port 23 is reachable", 60000)) {
            fprintf(stderr, "ble_bench: the simulator did not come up:\n%s\n", sim.output().c_str());
        } else {
            g_ble_port = port_after(sim.output(), "simulated phone is at 127\\.0\\.0\\.1:([0-9]+)");
            g_usb_port = port_after(sim.output(), "\\[USB\\] device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
            benchmark::RunSpecifiedBenchmarks();
            status = 0;
        }
        sim.stop();
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return status;
}
