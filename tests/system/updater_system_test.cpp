/* Firmware updates in a fresh simulator against a local update server (the
 * test's own http.server on the host, reached over the simulated Wi-Fi) with
 * bundles made by our builder and the build's test key: the check finds a
 * newer version, the install stages it, the boot path starts the stage, the
 * stage writes the new firmware record and the resources, and after the
 * restart the device reports the new version; a tampered bundle is refused
 * with nothing applied; a factory reset installs the card's recovery bundle;
 * "917_ta" writes a radio image through the co-processor's boot loader. */
#include "client_peers.h"
#include "sim_helpers.h"
#include "sim_process.h"
#include "settings_keys.h"
#include "update_bundles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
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

/* The shell of the simulator's latest start, once the battery has been read
 * (updates wait for a known charge). */
std::unique_ptr<ShellSession> open_shell(SimProcess& sim, size_t start) {
    EXPECT_TRUE(sim.wait_for_count("[USB] device port 23 is reachable", start, 60000)) << sim.output();
    std::string out = sim.output();
    std::regex pattern("\\[USB\\] device port 23 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
    std::string port;
    for(auto it = std::sregex_iterator(out.begin(), out.end(), pattern); it != std::sregex_iterator(); ++it) {
        port = (*it)[1];
    }
    auto shell = std::make_unique<ShellSession>(static_cast<uint16_t>(std::stoi(port)));
    EXPECT_TRUE(shell->connected());
    EXPECT_TRUE(shell->wait_for(">: "));
    // Updates need a known charge: the power service's first readings.
    std::regex charge("charge +: ([0-9]+) %");
    bool known = false;
    for(int attempt = 0; attempt < 2000 && !known; attempt++) {
        shell->output.clear();
        shell->write("power info\r");
        if(!shell->wait_for("usb_connected", 100) || !shell->wait_for(">: ", 100)) break;
        std::smatch match;
        known = std::regex_search(shell->output, match, charge) && std::stoi(match[1]) >= 40;
    }
    EXPECT_TRUE(known) << shell->output;
    shell->output.clear();
    return shell;
}

TEST(UpdaterSystem, CheckInstallRestartAndTamperedBundleRefused) {
    std::string dir = make_temp_dir();
    std::string served = dir + "/served";
    update_bundle_build(dir, "9.8.7", served + "/bundle-9.8.7.tgz");
    std::string sha = update_file_sha256(served + "/bundle-9.8.7.tgz");
    client_test::HostPeer server(client_test::peer_command({"files", served}));
    ASSERT_NE(server.port(), 0);
    std::string base = "http://10.0.2.2:" + std::to_string(server.port());
    write_file(served + "/directory.json", update_directory_json("9.8.7", "new", base + "/bundle-9.8.7.tgz", sha));
    // The updater asks the test's server.
    write_file(dir + "/sd/ext/apps_data/updater/settings.json",
               "{\"version\":1,\"values\":{\"check_url\":\"" + base + "/directory.json\"}}");

    // A radio image for the co-processor: "RPS", its version fields, a body of every byte value.
    std::string rps(20000, '\0');
    rps.replace(0, 3, "RPS");
    rps[12] = 9, rps[13] = 1, rps[14] = 13, rps[15] = 2;
    rps[44] = 4, rps[45] = 0, rps[46] = 0x11, rps[47] = 0x17;
    for(size_t i = 48; i < rps.size(); i++) rps[i] = static_cast<char>(i * 7);
    write_file(dir + "/sd/bkp/nwp.rps", rps);

    SimProcess sim({"--sdcard", dir + "/sd", "--no-keys", "--wifi-join", "PlumoNet:plumo-sim"});
    auto shell = open_shell(sim, 1);
    ASSERT_TRUE(sim.wait_for("Connection success", 30000)) << sim.output();


    // A tampered bundle (a payload changed after signing) is refused, nothing applied.
    std::string bundle = read_file(served + "/bundle-9.8.7.tgz");
    ASSERT_TRUE(client_test::shell("mkdir -p '" + dir + "/t' && tar -xzf '" + served + "/bundle-9.8.7.tgz' -C '" + dir +
                                   "/t' && printf x >> '" + dir + "/t/firmware.bin' && tar --format=ustar -czf '" +
                                   served + "/tampered.tgz' -C '" + dir + "/t' ."));
    shell->write("update install_web " + base + "/tampered.tgz\r");
    ASSERT_TRUE(shell->wait_for("Update preparation failed: Update bundle signature verification failed", 600))
        << shell->output;
    EXPECT_FALSE(fs::exists(dir + "/sd/ext/.sys_update.txt"));

    shell->write("update check\r");
    ASSERT_TRUE(shell->wait_for("Update available: 9.8.7", 600)) << shell->output;
    shell->write("update install\r");
    ASSERT_TRUE(shell->wait_for("Update preparation successful, rebooting...", 600)) << shell->output;
    ASSERT_TRUE(sim.wait_for("Update installed, restarting", 60000)) << sim.output();

    shell = open_shell(sim, 2);
    shell->write("device_info\r");
    ASSERT_TRUE(shell->wait_for("sl_intercom_status", 300)) << shell->output;
    EXPECT_TRUE(std::regex_search(shell->output, std::regex("firmware_version +: 9\\.8\\.7"))) << shell->output;
    EXPECT_EQ(read_file(dir + "/sd/ext/greetings/hello.txt"), "resource of 9.8.7\n");
    EXPECT_FALSE(fs::exists(dir + "/sd/ext/.sys_update.txt"));
    EXPECT_FALSE(fs::exists(dir + "/sd/ext/.update_session.json"));

    // A factory reset brings back the build's own firmware from the recovery bundle.
    shell->write("sysctl debug 1\r");
    ASSERT_TRUE(shell->wait_for(">: ", 100));
    shell->write("factory_reset\r");
    ASSERT_TRUE(shell->wait_for("Are you sure? y/n", 300)) << shell->output;
    shell->write("y");
    ASSERT_TRUE(shell->wait_for("Preparation for the installation is complete, device will reboot...", 600))
        << shell->output;
    ASSERT_TRUE(sim.wait_for_count("Update installed, restarting", 2, 60000)) << sim.output();
    shell = open_shell(sim, 3);
    shell->write("device_info\r");
    ASSERT_TRUE(shell->wait_for("sl_intercom_status", 300)) << shell->output;
    EXPECT_TRUE(std::regex_search(shell->output, std::regex("firmware_version +: r1"))) << shell->output;
    EXPECT_FALSE(fs::exists(dir + "/sd/ext/greetings/hello.txt")); // the card was formatted

    // The co-processor's radio image through its boot loader (the link restarts with it).
    shell->write("update 917_ta /bkp/nwp.rps\r");
    ASSERT_TRUE(shell->wait_for("Update succeeded", 600)) << shell->output;
    EXPECT_NE(shell->output.find("Upload complete. Awaiting installation..."), std::string::npos) << shell->output;
    EXPECT_TRUE(read_file(dir + "/sd/copro_images/nwp_image.rps") == rps);
    sim.stop();
}


/* The firmware update screen, driven by the keys: it checks, finds the new
 * version, and Ok downloads, verifies and installs it; after the restart the
 * device reports the new version. */
TEST(UpdaterSystem, FirmwareUpdateScreenInstallsFromTheLocalServer) {
    std::string dir = make_temp_dir();
    std::string socket = dir + "/ctl.sock";
    std::string served = dir + "/served";
    update_bundle_build(dir, "9.8.8", served + "/bundle-9.8.8.tgz");
    std::string sha = update_file_sha256(served + "/bundle-9.8.8.tgz");
    client_test::HostPeer server(client_test::peer_command({"files", served}));
    ASSERT_NE(server.port(), 0);
    std::string base = "http://10.0.2.2:" + std::to_string(server.port());
    write_file(served + "/directory.json", update_directory_json("9.8.8", "new", base + "/bundle-9.8.8.tgz", sha));
    write_file(dir + "/sd/ext/apps_data/updater/settings.json",
               "{\"version\":1,\"values\":{\"check_url\":\"" + base + "/directory.json\"}}");
    sim_card_mark_set_up(dir + "/sd");

    SimProcess sim({"--sdcard", dir + "/sd", "--ctl-socket", socket, "--no-keys", "--wifi-join", "PlumoNet:plumo-sim"});
    auto shell = open_shell(sim, 1);
    ASSERT_TRUE(sim.wait_for("Connection success", 30000)) << sim.output();
    size_t checks = 0;
    for(size_t at = sim.output().find("Finished checking for update"); at != std::string::npos;
        at = sim.output().find("Finished checking for update", at + 1)) {
        checks++;
    }
    ASSERT_TRUE(settings_keys_open_row(sim, socket, 5)) << sim.output();
    // The screen's own check, then Ok starts the download (a key before the result changes nothing).
    ASSERT_TRUE(sim.wait_for_count("Finished checking for update", checks + 1, 60000)) << sim.output();
    ASSERT_TRUE(settings_keys_tap_until(sim, socket, "ok", "Downloading update bundle from " + base)) << sim.output();
    ASSERT_TRUE(sim.wait_for("SHA256 checksum verified successfully", 60000)) << sim.output();
    ASSERT_TRUE(sim.wait_for("Update bundle prepared for installation successfully", 60000)) << sim.output();
    ASSERT_TRUE(sim.wait_for("Update installed, restarting", 60000)) << sim.output();

    shell = open_shell(sim, 2);
    shell->write("device_info\r");
    ASSERT_TRUE(shell->wait_for("sl_intercom_status", 300)) << shell->output;
    EXPECT_TRUE(std::regex_search(shell->output, std::regex("firmware_version +: 9\\.8\\.8"))) << shell->output;
    sim.stop();
}

} // namespace
