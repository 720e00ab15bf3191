// Drawing and files over both network paths of a running simulator, with
// curl: a text on the front panel that expires, and files that go up, are
// listed, come down and are removed. Over Wi-Fi the access mode decides.
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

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
    return run("curl -s -m 30 -w ' %{http_code}' " + options + " 'http://127.0.0.1:" + port + path + "'");
}

std::string port_of(const std::string& output, const std::string& prefix) {
    std::smatch match;
    std::regex pattern(prefix + " device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
    return std::regex_search(output, match, pattern) ? match[1].str() : "";
}

/* Polls (bounded) until the condition holds. */
bool eventually(const std::function<bool()>& condition, int tenths = 300) {
    for(int i = 0; i < tenths; i++) {
        if(condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

const char kOk[] = "{\"result\":\"OK\"}\n 200";

size_t count_of(const std::string& text, const std::string& what) {
    size_t count = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
    return count;
}

class DrawFilesSim : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        socket = dir + "/ctl.sock";
        sim_card_mark_set_up(dir + "/sdcard"); // straight to the switch's application, no first-run screen
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--sdcard", dir + "/sdcard", "--no-keys",
            "--no-test-screen", "--switch", "3", "--ctl-socket", socket, "--wifi-http-port", "0", "--wifi-shell-port", "0",
            "--wifi-echo-port", "0", "--usb-http-port", "0", "--usb-shell-port", "0", "--wifi-join",
            "PlumoNet:plumo-sim"});
        ASSERT_TRUE(sim->wait_for("[USB] device port 23 is reachable", 30000));
        ASSERT_TRUE(sim->wait_for("Connection success", 30000));
        wifi = port_of(sim->output(), "\\[917\\]");
        usb = port_of(sim->output(), "\\[USB\\]");
        ASSERT_FALSE(wifi.empty());
        ASSERT_FALSE(usb.empty());
        ASSERT_TRUE(desktop_settled(1));
        boot_returns = returns();
    }
    void TearDown() override {
        if(sim) sim->stop();
    }
    /* Times the desktop started (or tried to start) the switch's application. */
    size_t returns() {
        const std::string& out = sim->output();
        return count_of(out, "Starting AppsMenu") + count_of(out, "\"apps_menu\" not found");
    }
    /* After the canvas ended the desktop goes back to the switch's
     * application; a request before that is done would be replaced by it. */
    bool desktop_settled(size_t ends) {
        for(int i = 0; i < 300; i++) {
            if(returns() >= boot_returns + ends) return true;
            sim->wait_for("\x01 output only", 100); // reads what arrives meanwhile
        }
        return false;
    }
    long long front_lit() {
        std::string png = dir + "/front.png";
        if(run_ctl(socket, "screenshot front " + png).status != 0) return -1;
        return lit_pixels(png);
    }

    std::string dir, socket, wifi, usb;
    size_t boot_returns = 0;
    std::unique_ptr<SimProcess> sim;
};

TEST_F(DrawFilesSim, ATextOnTheFrontPanelExpires) {
    // The switch's application has a picture of its own on the front: the
    // canvas's text differs from it, and it comes back when the canvas ends.
    long long baseline = -1;
    long long shown = -1;
    ASSERT_TRUE(eventually([&] {
        long long first = front_lit();
        baseline = front_lit();
        return first >= 0 && first == baseline;
    }));
    std::string body = "{\"app_id\":\"e2e\",\"elements\":[{\"id\":\"t\",\"type\":\"text\",\"text\":\"HELLO\","
                       "\"font\":\"big\",\"x\":36,\"y\":8,\"align\":\"center\",\"timeout\":3}]}";
    // Closed over Wi-Fi by default; open over the owner's cable.
    EXPECT_EQ(curl(wifi, "/api/display/draw", "-X POST -d '" + body + "'"), "{\"error\":\"Forbidden\"}\n 403");
    EXPECT_EQ(curl(usb, "/api/display/draw", "-X POST -d '" + body + "'"), kOk);
    EXPECT_TRUE(eventually([&] { return (shown = front_lit()) != baseline; }));
    EXPECT_TRUE(sim->wait_for("Starting Canvas"));
    // The time-out ends the application and the panel goes dark again.
    EXPECT_TRUE(sim->wait_for("Application stopped", 20000));
    EXPECT_TRUE(eventually([&] { return front_lit() != shown; })); // the text is gone
    ASSERT_TRUE(desktop_settled(1));

    // With a key, over Wi-Fi too; a delete ends it at once.
    EXPECT_EQ(curl(usb, "/api/access?mode=key&key=desk42", "-X POST"), kOk);
    std::string lasting = "{\"app_id\":\"e2e\",\"elements\":[{\"id\":\"t\",\"type\":\"text\",\"text\":\"ON AIR\","
                          "\"font\":\"big\",\"x\":36,\"y\":8,\"align\":\"center\"}]}";
    EXPECT_EQ(curl(wifi, "/api/display/draw", "-H 'X-API-Token: desk42' -X POST -d '" + lasting + "'"), kOk);
    EXPECT_TRUE(eventually([&] { return (shown = front_lit()) != baseline; }));
    EXPECT_EQ(curl(wifi, "/api/display/draw?app_id=e2e", "-H 'X-API-Token: desk42' -X DELETE"), kOk);
    EXPECT_TRUE(sim->wait_for_count("Application stopped", 2, 20000));
    EXPECT_TRUE(eventually([&] { return front_lit() != shown; })); // the text is gone
    ASSERT_TRUE(desktop_settled(2));
    // The owner's Back key ends it too.
    EXPECT_EQ(curl(usb, "/api/display/draw", "-X POST -d '" + lasting + "'"), kOk);
    EXPECT_TRUE(eventually([&] { return (shown = front_lit()) != baseline; }));
    EXPECT_EQ(run_ctl(socket, "key tap back").status, 0);
    EXPECT_TRUE(sim->wait_for_count("Application stopped", 3, 20000));
    EXPECT_TRUE(eventually([&] { return front_lit() != shown; })); // the text is gone

    EXPECT_EQ(curl(usb, "/api/display/brightness?front=40&back=auto", "-X POST"), kOk);
    EXPECT_TRUE(eventually([&] { return curl(usb, "/api/display/brightness") == "{\"front\":\"40\",\"back\":\"auto\"}\n 200"; }));
    EXPECT_EQ(curl(usb, "/api/display/brightness?front=101", "-X POST"), "{\"error\":\"Bad Request\"}\n 400");
}

TEST_F(DrawFilesSim, FilesGoUpComeDownAndAreRemoved) {
    std::string local = dir + "/upload.bin";
    {
        std::ofstream out(local, std::ios::binary);
        for(uint32_t i = 0; i < 3 * 1024 * 1024; i++) out.put(static_cast<char>((i * 7919u) >> 5));
    }
    EXPECT_EQ(curl(usb, "/api/access?mode=enabled", "-X POST"), kOk);
    for(const std::string& port : {usb, wifi}) {
        std::string name = port == usb ? "usb.bin" : "wifi.bin";
        EXPECT_EQ(curl(port, "/api/assets/upload?app_id=e2e&file=" + name, "--data-binary @" + local), kOk);
        EXPECT_EQ(curl(port, "/api/storage/read?path=/ext/assets/e2e/" + name, "-o " + dir + "/" + name), " 200");
        EXPECT_EQ(run("cmp " + local + " " + dir + "/" + name + " && echo same"), "same\n");
    }
    EXPECT_EQ(curl(usb, "/api/storage/list?path=/ext/assets/e2e/"),
        "{\"list\":[{\"type\":\"file\",\"name\":\"usb.bin\",\"size\":3145728},"
        "{\"type\":\"file\",\"name\":\"wifi.bin\",\"size\":3145728}]}\n 200");
    EXPECT_EQ(curl(usb, "/api/storage/write?path=/ext/notes/today.txt", "--data-binary 'call back'"), kOk);
    EXPECT_EQ(curl(usb, "/api/storage/read?path=/ext/notes/today.txt"), "call back 200");
    // A chunked body has no length up front: refused, nothing written.
    EXPECT_EQ(curl(usb, "/api/storage/write?path=/ext/notes/chunked.txt",
                  "-H 'Transfer-Encoding: chunked' --data-binary 'abc'"),
        "{\"error\":\"Length Required\"}\n 411");
    EXPECT_EQ(curl(usb, "/api/storage/read?path=/ext/notes/chunked.txt"), "{\"error\":\"Bad Request\"}\n 400");
    EXPECT_EQ(curl(usb, "/api/assets/upload?app_id=..", "-X DELETE"), "{\"error\":\"Bad Request\"}\n 400");
    EXPECT_EQ(curl(usb, "/api/assets/upload?app_id=e2e", "-X DELETE"), kOk);
    EXPECT_EQ(curl(usb, "/api/storage/list?path=/ext/assets"), "{\"list\":[]}\n 200");
    EXPECT_EQ(curl(usb, "/api/storage/remove?path=/ext/notes", "-X DELETE"), kOk);
    EXPECT_EQ(curl(usb, "/api/storage/list?path=/bkp"), "{\"error\":\"Bad Request\"}\n 400");
    EXPECT_NE(curl(usb, "/api/storage/status").find("\"total_bytes\":"), std::string::npos);
}

} // namespace
