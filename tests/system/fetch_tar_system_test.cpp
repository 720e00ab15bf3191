/* Downloads and archives from the shell of a fresh simulator: a file and a
 * gzip-compressed archive made by GNU tar come from a local HTTP server on
 * the host (reached over the simulated Wi-Fi), the archive is unpacked on the
 * card and compared file by file. */
#include "client_peers.h"
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

TEST(FetchTarSystem, FetchAndUnpackFromTheShell) {
    std::string dir = make_temp_dir();
    // What the server offers: a file and an archive of a small tree.
    std::string payload;
    for(int i = 0; i < 200000; i++) payload += static_cast<char>((i * 131) >> 5);
    write_file(dir + "/tree/payload.bin", payload);
    write_file(dir + "/tree/sub/readme.txt", "unpacked on the device\n");
    write_file(dir + "/served/plain.bin", payload);
    ASSERT_TRUE(client_test::shell("tar --format=ustar -czf '" + dir + "/served/bundle.tar.gz' -C '" + dir + "/tree' ."));
    client_test::HostPeer server(client_test::peer_command({"files", dir + "/served"}));
    ASSERT_NE(server.port(), 0);
    std::string base = "http://10.0.2.2:" + std::to_string(server.port());

    SimProcess sim({"--sdcard", dir + "/sd", "--no-keys", "--wifi-join", "PlumoNet:plumo-sim"});
    ASSERT_TRUE(sim.wait_for("[USB] device port 23 is reachable", 30000)) << sim.output();
    ASSERT_TRUE(sim.wait_for("Connection success", 30000)) << sim.output();
    std::smatch match;
    std::string out = sim.output();
    ASSERT_TRUE(std::regex_search(out, match, std::regex("\\[USB\\] device port 23 is reachable at 127\\.0\\.0\\.1:([0-9]+)")));
    ShellSession shell(static_cast<uint16_t>(std::stoi(match[1])));
    ASSERT_TRUE(shell.connected());
    ASSERT_TRUE(shell.wait_for(">: "));

    shell.write("fetch " + base + "/plain.bin /ext/down/plain.bin\r");
    ASSERT_TRUE(shell.wait_for("File successfully saved to /ext/down/plain.bin", 600)) << shell.output;
    EXPECT_TRUE(read_file(dir + "/sd/ext/down/plain.bin") == payload);

    shell.write("fetch " + base + "/bundle.tar.gz /ext/bundle.tar.gz\r");
    ASSERT_TRUE(shell.wait_for("File successfully saved to /ext/bundle.tar.gz", 600)) << shell.output;
    shell.write("tar x /ext/bundle.tar.gz /ext/out\r");
    ASSERT_TRUE(shell.wait_for("Extracting archive /ext/bundle.tar.gz to /ext/out")) << shell.output;
    ASSERT_TRUE(shell.wait_for("RET: ", 600)) << shell.output;
    EXPECT_NE(shell.output.find("RET: 0"), std::string::npos) << shell.output;
    EXPECT_TRUE(read_file(dir + "/sd/ext/out/payload.bin") == payload);
    EXPECT_EQ(read_file(dir + "/sd/ext/out/sub/readme.txt"), "unpacked on the device\n");

    // A missing file on the server leaves nothing behind.
    shell.write("fetch " + base + "/nothing.bin /ext/down/nothing.bin\r");
    ASSERT_TRUE(shell.wait_for("Error: Failed to save file to /ext/down/nothing.bin", 600)) << shell.output;
    EXPECT_FALSE(fs::exists(dir + "/sd/ext/down/nothing.bin"));
    sim.stop();
}

} // namespace
