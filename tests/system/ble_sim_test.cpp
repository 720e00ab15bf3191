// The HTTP API over BLE: a client on the simulated phone's port speaks HTTP
// through the co-processor's UART service and the firmware's repeater. An
// unpaired phone is held to the access setting like the LAN; a paired one is
// the owner's. Host ports are free ones the simulator prints.
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

namespace {

std::string port_after(const std::string& output, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(output, match, std::regex(pattern)) ? match[1].str() : "";
}

/* One keep-alive HTTP/1.1 client over the phone's port. */
class Phone {
public:
    explicit Phone(const std::string& port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Phone() {
        if(fd_ >= 0) close(fd_);
    }
    bool connected() const {
        return connected_;
    }

    /* Status code and body of one request; 0 when no whole answer came. */
    std::pair<int, std::string> request(const std::string& method, const std::string& path,
                                        const std::string& headers = "") {
        std::string text = method + " " + path + " HTTP/1.1\r\nHost: plumo\r\n" + headers + "\r\n";
        if(send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return {0, ""};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for(;;) {
            size_t head_end = buffer_.find("\r\n\r\n");
            if(head_end != std::string::npos) {
                std::string head = buffer_.substr(0, head_end);
                std::smatch match;
                size_t length = 0;
                if(std::regex_search(head, match, std::regex("Content-Length: ([0-9]+)", std::regex::icase))) {
                    length = std::stoul(match[1].str());
                }
                if(buffer_.size() >= head_end + 4 + length) {
                    int status = std::stoi(head.substr(9, 3));
                    std::string body = buffer_.substr(head_end + 4, length);
                    buffer_.erase(0, head_end + 4 + length);
                    return {status, body};
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if(left.count() <= 0) return {0, buffer_};
            pollfd pfd = {fd_, POLLIN, 0};
            if(poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
            if(got <= 0) return {0, buffer_};
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

std::string curl_usb(const std::string& port, const std::string& path, const std::string& options) {
    std::string command = "curl -s -m 20 -w ' %{http_code}' " + options + " 'http://127.0.0.1:" + port + path + "'";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return "";
    char buffer[1024];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::vector<std::string> sim_args(const std::string& dir, bool enable) {
    std::vector<std::string> args = {"--sdcard", dir, "--no-keys", "--ctl-socket", dir + "/ctl.sock",
        "--wifi-http-port", "0", "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0",
        "--usb-shell-port", "0", "--wifi-join", "none", "--ble-phone-port", "0"};
    if(enable) args.push_back("--ble-enable");
    return args;
}

TEST(BleSim, ThePhoneReachesTheApiUnderTheAccessRulesAndBleComesBackAfterARestart) {
    std::string dir = make_temp_dir();
    std::string ctl = dir + "/ctl.sock";
    {
        SimProcess sim(sim_args(dir, true));
        ASSERT_TRUE(sim.wait_for("BLE enable: advertising", 30000)) << sim.output();
        ASSERT_TRUE(sim.wait_for("[USB] device port 80 is reachable", 30000));
        std::string phone_port = port_after(sim.output(), "simulated phone is at 127\\.0\\.0\\.1:([0-9]+)");
        std::string usb = port_after(sim.output(), "\\[USB\\] device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
        ASSERT_FALSE(phone_port.empty());

        Phone phone(phone_port);
        ASSERT_TRUE(phone.connected());
        // The version is open to everyone; the rest is closed to an unpaired
        // phone while the access mode is "disabled".
        EXPECT_EQ(phone.request("GET", "/api/version"), std::make_pair(200, std::string("{\"api_semver\":\"4.1.0\"}\n")));
        EXPECT_EQ(phone.request("GET", "/api/nothing").first, 403);
        EXPECT_EQ(phone.request("GET", "/api/access").second, "{\"mode\":\"disabled\",\"key_valid\":false}\n");
        EXPECT_NE(run_ctl(ctl, "ble status").out.find("state connected pairing not paired"), std::string::npos);

        // Mode "key" from the owner's USB: the key opens it over BLE too.
        EXPECT_EQ(curl_usb(usb, "/api/access?mode=key&key=desk42", "-X POST"), "{\"result\":\"OK\"}\n 200");
        EXPECT_EQ(phone.request("GET", "/api/nothing").first, 403);
        EXPECT_EQ(phone.request("GET", "/api/nothing", "X-API-Token: desk42\r\n").first, 404);

        // Paired (an encrypted link): the owner's phone needs no key.
        ASSERT_EQ(run_ctl(ctl, "ble pair").status, 0);
        ASSERT_NE(run_ctl(ctl, "ble status").out.find("pairing paired"), std::string::npos);
        EXPECT_EQ(phone.request("GET", "/api/nothing").first, 404);
        ASSERT_EQ(run_ctl(ctl, "ble unpair").status, 0);
        EXPECT_EQ(phone.request("GET", "/api/nothing").first, 403);
        if(HasFailure()) fprintf(stderr, "%s\n", sim.output().c_str());
        sim.stop();
    }
    {
        // "enabled" was saved: advertising again without anyone asking.
        SimProcess sim(sim_args(dir, false));
        ASSERT_TRUE(sim.wait_for("[BleHttp] ", 30000)) << sim.output();
        // Asked until it holds, within the bound of the waits above.
        bool advertising = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while(!advertising && std::chrono::steady_clock::now() < until) {
            advertising = run_ctl(ctl, "ble status").out.find("state advertising") != std::string::npos;
            if(!advertising) usleep(100 * 1000); // polling interval
        }
        EXPECT_TRUE(advertising) << run_ctl(ctl, "ble status").out;
        sim.stop();
    }
}

} // namespace
