// The HTTP API of a freshly started simulator over both of its paths: the
// Wi-Fi forward (after joining the simulated network) and the USB cable.
// Host ports are free ones the simulator prints.
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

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

std::string curl(const std::string& port, const std::string& path, const std::string& options = "") {
    return run("curl -s -m 20 -w ' %{http_code}' " + options + " 'http://127.0.0.1:" + port + path + "'");
}

std::string port_of(const std::string& output, const std::string& prefix) {
    std::smatch match;
    std::regex pattern(prefix + " device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
    return std::regex_search(output, match, pattern) ? match[1].str() : "";
}

TEST(WebSim, VersionAndAccessOverWifiAndUsb) {
    std::string dir = make_temp_dir();
    SimProcess sim({"--sdcard", dir, "--no-keys", "--ctl-socket", dir + "/ctl.sock", "--wifi-http-port", "0",
        "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0", "--usb-shell-port", "0",
        "--wifi-join", "PlumoNet:plumo-sim"});
    ASSERT_TRUE(sim.wait_for("[USB] device port 23 is reachable", 30000));
    ASSERT_TRUE(sim.wait_for("Connection success", 30000));
    std::string wifi = port_of(sim.output(), "\\[917\\]");
    std::string usb = port_of(sim.output(), "\\[USB\\]");
    ASSERT_FALSE(wifi.empty());
    ASSERT_FALSE(usb.empty());

    EXPECT_EQ(curl(usb, "/api/version"), "{\"api_semver\":\"4.1.0\"}\n 200");
    EXPECT_EQ(curl(wifi, "/api/version"), "{\"api_semver\":\"4.1.0\"}\n 200");
    // The start page of a fresh card.
    EXPECT_NE(curl(wifi, "/").find("<title>Plumo</title>"), std::string::npos);
    // Closed over Wi-Fi until opened from USB; a key then opens it.
    EXPECT_EQ(curl(wifi, "/api/nothing"), "{\"error\":\"Forbidden\"}\n 403");
    EXPECT_EQ(curl(usb, "/api/nothing"), "Not found\n 404");
    EXPECT_EQ(curl(usb, "/api/access?mode=key&key=desk42", "-X POST"), "{\"result\":\"OK\"}\n 200");
    EXPECT_EQ(curl(wifi, "/api/nothing"), "{\"error\":\"Forbidden\"}\n 403");
    EXPECT_EQ(curl(wifi, "/api/nothing", "-H 'X-API-Token: desk42'"), "Not found\n 404");
    EXPECT_EQ(curl(wifi, "/api/access"), "{\"mode\":\"key\",\"key_valid\":true}\n 200");
    sim.stop();
}

} // namespace
