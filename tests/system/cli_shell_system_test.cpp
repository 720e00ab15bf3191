/* The device's shell from outside a freshly started simulator: the Wi-Fi
 * forward of port 23 follows the HTTP API's access mode, which is
 * "disabled" until the owner opens it. */
#include "sim_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace {

/* Everything the peer sends until it closes (or the time is up). */
std::string read_until_closed(uint16_t port, const std::string& send_first) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return "<no connection>";
    }
    timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    send(fd, send_first.data(), send_first.size(), MSG_NOSIGNAL);
    std::string out;
    char buffer[512];
    ssize_t got;
    while((got = recv(fd, buffer, sizeof(buffer), 0)) > 0) out.append(buffer, static_cast<size_t>(got));
    close(fd);
    return out;
}

TEST(CliShellSystem, WifiPathIsClosedWhileAccessIsDisabled) {
    std::string dir = make_temp_dir();
    SimProcess sim({"--sdcard", dir + "/sd", "--ctl-socket", dir + "/ctl.sock", "--no-keys", "--wifi-http-port", "0",
                    "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--wifi-join", "PlumoNet:plumo-sim"});
    ASSERT_TRUE(sim.wait_for("to device port 23")) << sim.output();
    std::smatch match;
    std::string out = sim.output();
    ASSERT_TRUE(std::regex_search(out, match, std::regex("127\\.0\\.0\\.1:(\\d+) to device port 23")));
    auto port = static_cast<uint16_t>(std::stoi(match[1]));
    ASSERT_TRUE(sim.wait_for("[CliSocketServer] \033[0mStarted")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Connection success")) << sim.output();
    EXPECT_EQ(read_until_closed(port, "help\r"), "Shell access over Wi-Fi is disabled\r\n");
    EXPECT_TRUE(sim.wait_for("shell access over Wi-Fi is disabled")) << sim.output();
}

} // namespace
