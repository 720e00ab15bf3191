// The web server of a running simulator against clients that misbehave over
// its forwards: Wi-Fi clients that open connections and send nothing, a
// client that pipelines requests and never reads the answers, and one that
// reads them a byte at a time. The owner's USB path keeps answering and the
// firmware stays up.
#include "sim_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return "<popen failed>";
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string curl(const std::string& port, const std::string& path) {
    return run("curl -s -m 20 -w ' %{http_code}' 'http://127.0.0.1:" + port + path + "'");
}

const char kVersion[] = "{\"api_semver\":\"4.1.0\"}\n 200";
const char kFull[] = "{\"error\":\"Service Unavailable\"}\n 503";

std::string port_of(const std::string& output, const std::string& prefix) {
    std::smatch match;
    std::regex pattern(prefix + " device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
    return std::regex_search(output, match, pattern) ? match[1].str() : "";
}

/* A raw TCP client of a forward; `rcvbuf` > 0 keeps the host from buffering
 * much of what the device sends. */
int connect_to(const std::string& port, int rcvbuf = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if(rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Polls `check` (each try a real request) until it holds, within a bound
 * far beyond the device's own time-outs. */
template <typename F> bool eventually(F check, int timeout_ms = 60000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while(!check()) {
        if(std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling interval
    }
    return true;
}

class WebLimitsSim : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--sdcard", dir_, "--no-keys", "--wifi-join", "PlumoNet:plumo-sim"});
        ASSERT_TRUE(sim_->wait_for("[USB] device port 23 is reachable", 30000));
        ASSERT_TRUE(sim_->wait_for("Connection success", 30000));
        wifi_ = port_of(sim_->output(), "\\[917\\]");
        usb_ = port_of(sim_->output(), "\\[USB\\]");
        ASSERT_FALSE(wifi_.empty());
        ASSERT_FALSE(usb_.empty());
        ASSERT_EQ(curl(usb_, "/api/version"), kVersion);
    }
    void TearDown() override {
        if(sim_) sim_->stop();
    }
    std::string dir_, wifi_, usb_;
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(WebLimitsSim, IdleWifiConnectionsCannotLockTheUsbPathOut) {
    // More idle Wi-Fi connections than the server takes from Wi-Fi. They
    // are held only for the device's head time (5 s from their acceptance):
    // where a loaded machine lets that pass before a client sees them all
    // held, the attempt says nothing and is made again with fresh ones.
    std::vector<int> idle;
    bool refused = false;
    for(int attempt = 0; attempt < 6 && !refused; attempt++) {
        for(int fd : idle) close(fd);
        idle.clear();
        auto opened = std::chrono::steady_clock::now();
        for(int i = 0; i < 10; i++) idle.push_back(connect_to(wifi_));
        for(int fd : idle) ASSERT_GE(fd, 0);
        // Once they are all held, the next Wi-Fi client is refused in the API's form...
        while(!refused && std::chrono::steady_clock::now() - opened < std::chrono::seconds(10)) {
            refused = curl(wifi_, "/api/version") == kFull;
        }
    }
    EXPECT_TRUE(refused);
    // ...and the owner's path still answers, again and again.
    for(int i = 0; i < 5; i++) EXPECT_EQ(curl(usb_, "/api/version"), kVersion);
    // Connections that never send a request are closed after the head time:
    // Wi-Fi is served again while the idle clients still hold their sockets.
    EXPECT_TRUE(eventually([&] { return curl(wifi_, "/api/version") == kVersion; }));
    for(int fd : idle) close(fd);
}

TEST_F(WebLimitsSim, PeersThatDoNotReadCannotExhaustTheHeap) {
    // Pipelined requests whose answers are several times their size, from a
    // client that reads nothing: unbounded answers would exhaust the heap.
    int deaf = connect_to(wifi_, 4096);
    ASSERT_GE(deaf, 0);
    fcntl(deaf, F_SETFL, fcntl(deaf, F_GETFL) | O_NONBLOCK);
    std::string batch;
    for(int i = 0; i < 200; i++) batch += "GET /api/version HTTP/1.1\r\nHost: plumo\r\n\r\n";
    size_t written = 0;
    int stalls = 0;
    // 4 MB of requests (answers of some 25 MB), or less if the way to the
    // device backs up first; the host's own socket buffers take some of it.
    while(written < 4u * 1024 * 1024 && stalls < 5) {
        ssize_t n = send(deaf, batch.data(), batch.size(), MSG_NOSIGNAL);
        if(n > 0) {
            written += static_cast<size_t>(n);
            stalls = 0;
            continue;
        }
        pollfd pfd = {deaf, POLLOUT, 0};
        if(poll(&pfd, 1, 500) == 0) stalls++;
    }
    EXPECT_GT(written, 0u);
    // Others are served meanwhile, on both paths.
    EXPECT_EQ(curl(usb_, "/api/version"), kVersion);
    EXPECT_EQ(curl(wifi_, "/api/version"), kVersion);

    // A client that reads a byte at a time, with requests of others between its reads.
    int slow = connect_to(wifi_, 4096);
    ASSERT_GE(slow, 0);
    std::string many;
    for(int i = 0; i < 2000; i++) many += "GET /api/version HTTP/1.1\r\n\r\n";
    fcntl(slow, F_SETFL, fcntl(slow, F_GETFL) | O_NONBLOCK);
    send(slow, many.data(), many.size(), MSG_NOSIGNAL);
    std::string got;
    for(int round = 0; round < 20; round++) {
        for(int i = 0; i < 10; i++) {
            pollfd pfd = {slow, POLLIN, 0};
            char byte;
            if(poll(&pfd, 1, 10000) == 1 && recv(slow, &byte, 1, 0) == 1) got.push_back(byte);
        }
        EXPECT_EQ(curl(usb_, "/api/version"), kVersion) << "round " << round;
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    close(slow);
    close(deaf);
    EXPECT_EQ(curl(wifi_, "/api/version"), kVersion);
}

} // namespace
