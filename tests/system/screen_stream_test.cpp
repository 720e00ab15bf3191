/* The screens and the buttons from outside a fresh simulator, over the USB
 * cable: single frames, the WebSocket stream (decoded by the test's own
 * client from the format alone), its limits, and the remote buttons seen by
 * the shell's "input dump". */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) return "<popen failed>";
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    int status = pclose(pipe);
    if(status != 0) out += "<exit " + std::to_string(status) + ">";
    return out;
}

std::string clients(const std::string& args) {
    return run("/usr/bin/python3 " PLUMO_SOURCE_DIR "/tests/system/screen_clients.py " + args + " 2>&1");
}

class ScreenStream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.wait_for("[USB] device port 23 is reachable", 30000)) << sim_.output();
        std::smatch match;
        std::string out = sim_.output();
        ASSERT_TRUE(std::regex_search(out, match, std::regex("\\[USB\\] device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)")));
        http_ = "127.0.0.1:" + match[1].str();
        ASSERT_TRUE(std::regex_search(out, match, std::regex("\\[USB\\] device port 23 is reachable at 127\\.0\\.0\\.1:([0-9]+)")));
        shell_port_ = static_cast<uint16_t>(std::stoi(match[1]));
        // The forwards exist before the web server listens, and the web server
        // before the GUI (frames answer 503 until then): wait for a frame.
        bool up = false;
        for(int i = 0; i < 300 && !up; i++) {
            std::string reply = curl("/api/screen?display=0");
            up = reply.size() > 4 && reply.compare(reply.size() - 4, 4, " 200") == 0;
            if(!up) sim_.wait_for("\x01 output only", 100);
        }
        ASSERT_TRUE(up) << sim_.output();
    }

    std::string curl(const std::string& path, const std::string& options = "") {
        return run("curl -s -m 20 -w ' %{http_code}' " + options + " 'http://" + http_ + path + "'");
    }

    std::string dir_ = make_temp_dir();
    SimProcess sim_{{"--sdcard", dir_ + "/sd", "--no-keys"}};
    std::string http_;
    uint16_t shell_port_ = 0;
};

TEST_F(ScreenStream, SingleFramesAndTheirErrors) {
    std::string back = run("curl -s -m 20 'http://" + http_ + "/api/screen?display=1' | base64 -d | wc -c");
    EXPECT_EQ(back, "6400\n");
    std::string front = run("curl -s -m 20 'http://" + http_ + "/api/screen?display=0' | base64 -d | wc -c");
    EXPECT_EQ(front, "3456\n");
    EXPECT_NE(curl("/api/screen?display=1", "-D -").find("Content-Type: image/bmp"), std::string::npos);
    EXPECT_EQ(curl("/api/screen?display=2"), "{\"error\":\"Wrong display\"}\n 400");
    EXPECT_EQ(curl("/api/screen?display=01"), "{\"error\":\"Wrong display\"}\n 400");
    EXPECT_EQ(curl("/api/screen"), "{\"error\":\"Wrong display\"}\n 400");
}

TEST_F(ScreenStream, StreamedFramesDecodeToTheDisplaysPixels) {
    EXPECT_EQ(clients("frames " + http_ + " 0"), "match\n");
    EXPECT_EQ(clients("frames " + http_ + " 1"), "match\n");
}

TEST_F(ScreenStream, FourClientsAtMostAndTheRepliesOfChoosing) {
    EXPECT_EQ(clients("limits " + http_), "ok\n");
    // Both displays at once: the frame thread alternates, each client gets its own.
    EXPECT_EQ(clients("dual " + http_), "front 10 back 10\n");
    // After the last client the frame thread is gone.
    ShellSession shell(shell_port_);
    ASSERT_TRUE(shell.wait_for(">: ")) << shell.output;
    for(int tries = 0; tries < 50; tries++) {
        shell.output.clear();
        shell.write("top\r");
        ASSERT_TRUE(shell.wait_for("Uptime")) << shell.output;
        shell.write("\x03"); // top refreshes until Ctrl-C
        ASSERT_TRUE(shell.wait_for(">: ")) << shell.output;
        if(shell.output.find("FrameUpd") == std::string::npos) break;
    }
    EXPECT_EQ(shell.output.find("FrameUpd"), std::string::npos) << shell.output;
}

TEST_F(ScreenStream, RemoteButtonsPressReleaseAndToggle) {
    ShellSession shell(shell_port_);
    ASSERT_TRUE(shell.wait_for(">: "));
    shell.write("input dump\r");
    ASSERT_TRUE(shell.wait_for("Press CTRL+C to stop"));
    // Held once however often it is asked; released by 0; released by the close.
    EXPECT_EQ(clients("input " + http_ + " '{\"ok\":1}' '{\"ok\":1}' '{\"ok\":0}' '{\"back\":1}'"), "sent\n");
    ASSERT_TRUE(shell.wait_for("key: InputKeyBack type: InputTypeRelease")) << shell.output << sim_.output();
    EXPECT_EQ(curl("/api/input?key=s", "-X POST"), "{\"result\":\"OK\"}\n 200");
    ASSERT_TRUE(shell.wait_for("key: InputKeyStart type: InputTypeRelease")) << shell.output;
    std::string events = shell.output;
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for(size_t at = events.find(text); at != std::string::npos; at = events.find(text, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("key: InputKeyOk type: InputTypePress"), 1u);
    EXPECT_EQ(count("key: InputKeyOk type: InputTypeRelease"), 1u);
    EXPECT_EQ(count("key: InputKeyBack type: InputTypePress"), 1u);
    EXPECT_EQ(count("key: InputKeyStart type: InputTypePress"), 1u);
    EXPECT_TRUE(sim_.wait_for("WS close")) << sim_.output();
    // Not JSON: the socket is closed; unknown names and other methods are refused.
    EXPECT_EQ(clients("input-closes " + http_ + " 'not json'"), "closed\n");
    EXPECT_EQ(clients("input-closes " + http_ + " '[1]'"), "closed\n"); // JSON, but not an object
    EXPECT_EQ(curl("/api/input?key=zz", "-X POST"), "{\"error\":\"Bad Request\"}\n 400");
    EXPECT_EQ(curl("/api/input", "-X PUT"), "{\"error\":\"Method Not Allowed\"}\n 405");
}

} // namespace
