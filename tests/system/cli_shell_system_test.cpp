/* The device's shell from outside a freshly started simulator: the Wi-Fi
 * forward of port 23 follows the HTTP API's access mode, which is
 * "disabled" until the owner opens it. */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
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

/* A simulator on the simulated Wi-Fi network; `port` is the host end of
 * the forward to the device's port 23. */
struct WifiSim {
    explicit WifiSim(const std::string& dir)
        : sim({"--sdcard", dir + "/sd", "--ctl-socket", dir + "/ctl.sock", "--no-keys", "--wifi-http-port", "0",
               "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--wifi-join", "PlumoNet:plumo-sim"}) {
    }

    void wait_ready() {
        ASSERT_TRUE(sim.wait_for("to device port 23")) << sim.output();
        std::smatch match;
        std::string out = sim.output();
        ASSERT_TRUE(std::regex_search(out, match, std::regex("127\\.0\\.0\\.1:(\\d+) to device port 23")));
        port = static_cast<uint16_t>(std::stoi(match[1]));
        ASSERT_TRUE(sim.wait_for("[CliSocketServer] \033[0mStarted")) << sim.output();
        ASSERT_TRUE(sim.wait_for("Connection success")) << sim.output();
    }

    SimProcess sim;
    uint16_t port = 0;
};

TEST(CliShellSystem, WifiPathIsClosedWhileAccessIsDisabled) {
    std::string dir = make_temp_dir();
    WifiSim wifi(dir);
    wifi.wait_ready();
    EXPECT_EQ(read_until_closed(wifi.port, "help\r"), "Shell access over Wi-Fi is disabled\r\n");
    EXPECT_TRUE(wifi.sim.wait_for("shell access over Wi-Fi is disabled")) << wifi.sim.output();
}

TEST(CliShellSystem, WifiPathInKeyModeAsksForTheKeyThenGivesTheShell) {
    std::string dir = make_temp_dir();
    // The HTTP API's access file as the owner left it: mode "key".
    std::filesystem::create_directories(dir + "/sd/ext/apps_data/web_server");
    std::ofstream(dir + "/sd/ext/apps_data/web_server/access.json") << "{\"access_mode\":2,\"access_key\":\"s3cret\"}";
    WifiSim wifi(dir);
    wifi.wait_ready();
    ShellSession session(wifi.port);
    ASSERT_TRUE(session.connected());
    ASSERT_TRUE(session.wait_for("Access key: ")) << session.output;
    session.write("wrong\r");
    ASSERT_TRUE(session.wait_for("\r\nWrong key\r\nAccess key: ")) << session.output;
    session.write("s3cret\r");
    ASSERT_TRUE(session.wait_for("\r\n>: ")) << session.output;
    EXPECT_NE(session.output.find("Firmware version: "), std::string::npos);
    EXPECT_EQ(session.output.find("s3cret"), std::string::npos); // never echoed
    session.write("echo over wifi\r");
    ASSERT_TRUE(session.wait_for("echo over wifi\r\nover wifi\r\n\r\n>: ")) << session.output;
    // The co-processor's own console through the bridge.
    session.write("sl_cli\r");
    ASSERT_TRUE(session.wait_for("\r\n917>: ")) << session.output;
    session.write("device_info\r");
    ASSERT_TRUE(session.wait_for("device_info\r\nfirmware_version : ")) << session.output;
    session.write("exit\r");
    ASSERT_TRUE(session.wait_for("exit\r\n\r\n>: ")) << session.output;
    session.write("exit\r");
    EXPECT_TRUE(session.wait_for("never") || session.closed);
    EXPECT_TRUE(session.closed);
}

TEST(CliShellSystem, PlumoCtlShellCarriesKeysAndOutput) {
    std::string dir = make_temp_dir();
    // Access over Wi-Fi opened by the owner ("enabled").
    std::filesystem::create_directories(dir + "/sd/ext/apps_data/web_server");
    std::ofstream(dir + "/sd/ext/apps_data/web_server/access.json") << "{\"access_mode\":1,\"access_key\":\"s3cret\"}";
    WifiSim wifi(dir);
    wifi.wait_ready();
    // plumo-ctl shell with piped keys, as a script would use it.
    std::string command = "(printf 'echo via plumo-ctl\\r'; sleep 2; printf 'exit\\r'; sleep 1) | " +
                          std::string(PLUMO_CTL_PATH) + " shell --port " + std::to_string(wifi.port) + " 2>&1";
    FILE* ctl = popen(command.c_str(), "r");
    ASSERT_NE(ctl, nullptr);
    std::string out;
    char buffer[256];
    size_t got;
    while((got = fread(buffer, 1, sizeof(buffer), ctl)) > 0) out.append(buffer, got);
    EXPECT_EQ(pclose(ctl), 0);
    EXPECT_NE(out.find("Firmware version: "), std::string::npos) << out;
    EXPECT_NE(out.find("echo via plumo-ctl\r\nvia plumo-ctl\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("exit\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("plumo-ctl: shell closed"), std::string::npos) << out;
}

} // namespace
