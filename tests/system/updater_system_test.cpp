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
#include <vector>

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

/* A co-processor image: "RPS", version fields (build, security, minor,
 * major at 12; patch, customer, rom, chip at 44) and a body of every byte
 * value. */
std::string rps_image(size_t size, uint8_t major, uint8_t minor, uint8_t patch) {
    std::string rps(size, '\0');
    rps.replace(0, 3, "RPS");
    rps[12] = 9, rps[13] = 1, rps[14] = static_cast<char>(minor), rps[15] = static_cast<char>(major);
    rps[44] = static_cast<char>(patch), rps[45] = 0, rps[46] = 0x11, rps[47] = 0x17;
    for(size_t i = 48; i < size; i++) rps[i] = static_cast<char>(i * 7 + major);
    return rps;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t count = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
    return count;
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

/* A bundle that carries co-processor images: the stage writes them through
 * the co-processor's boot loader before the firmware, and afterwards
 * device_info reports the new firmware and both new co-processor versions;
 * a network image that is already installed is skipped; an image the boot
 * loader refuses fails all three tries, nothing of that bundle is installed
 * and the device comes up as it was. */
TEST(UpdaterSystem, StageWritesTheCoprocessorImagesThroughItsBootLoader) {
    std::string dir = make_temp_dir();
    std::string served = dir + "/served";
    std::string application = rps_image(30000, 2, 4, 1);
    std::string network = rps_image(20000, 2, 13, 5);
    update_bundle_build(dir, "9.8.7", served + "/a.tgz",
                 {{"updater_sil_fw", "m4.rps", application}, {"updater_sil_radio_fw", "nwp.rps", network}});
    update_bundle_build(dir, "9.8.8", served + "/b.tgz", {{"updater_sil_radio_fw", "nwp.rps", network}});
    update_bundle_build(dir, "9.8.9", served + "/c.tgz", {{"updater_sil_fw", "m4.rps", "not an image" + application}});
    client_test::HostPeer server(client_test::peer_command({"files", served}));
    ASSERT_NE(server.port(), 0);
    std::string base = "http://10.0.2.2:" + std::to_string(server.port());

    // Debug logging: the link's channel announcements show when the co-processor answers.
    SimProcess sim({"--sdcard", dir + "/sd", "--no-keys", "--debug", "--wifi-join", "PlumoNet:plumo-sim"});
    auto shell = open_shell(sim, 1);
    ASSERT_TRUE(sim.wait_for("Connection success", 30000)) << sim.output();
    auto install = [&](const char* bundle, size_t start) {
        shell->write("update install_web " + base + "/" + bundle + "\r");
        EXPECT_TRUE(shell->wait_for("Update preparation successful, rebooting...", 600)) << shell->output;
        EXPECT_TRUE(sim.wait_for_count(", restarting", start, 120000)) << sim.output();
        shell = open_shell(sim, start + 1);
        EXPECT_TRUE(sim.wait_for_count("OTHER side ready: Cli", start + 1, 30000)) << sim.output();
        shell->write("device_info\r");
        EXPECT_TRUE(shell->wait_for("sl_intercom_status", 300)) << shell->output;
    };
    const std::string application_version = "1711.2.4.1.1.0.9";
    const std::string network_version = "1711.2.13.1.5.0.9";

    install("a.tgz", 1);
    EXPECT_NE(sim.output().find("Co-processor application firmware: update succeeded"), std::string::npos);
    EXPECT_NE(sim.output().find("Co-processor network firmware: update succeeded"), std::string::npos);
    EXPECT_NE(sim.output().find("Update installed, restarting"), std::string::npos) << sim.output();
    EXPECT_TRUE(std::regex_search(shell->output, std::regex("firmware_version +: 9\\.8\\.7"))) << shell->output;
    EXPECT_NE(shell->output.find("firmware_version : " + application_version + "\r\n"), std::string::npos) << shell->output;
    EXPECT_NE(shell->output.find("sl_nwp_firmware  : " + network_version + "\r\n"), std::string::npos) << shell->output;
    EXPECT_TRUE(read_file(dir + "/sd/copro_images/m4_image.rps") == application);
    EXPECT_TRUE(read_file(dir + "/sd/copro_images/nwp_image.rps") == network);

    // The same network image again: the running version matches, so it is skipped.
    install("b.tgz", 2);
    EXPECT_NE(sim.output().find("Co-processor network firmware: already installed, skipped"), std::string::npos);
    EXPECT_EQ(count_of(sim.output(), "Co-processor network firmware: writing"), 1u) << sim.output();
    EXPECT_TRUE(std::regex_search(shell->output, std::regex("firmware_version +: 9\\.8\\.8"))) << shell->output;
    EXPECT_NE(shell->output.find("sl_nwp_firmware  : " + network_version + "\r\n"), std::string::npos) << shell->output;

    // An image the boot loader refuses: three tries at slower rates, then nothing of the bundle is installed.
    install("c.tgz", 3);
    EXPECT_NE(sim.output().find("Co-processor application firmware: update failed, retrying (2/2)"), std::string::npos)
        << sim.output();
    EXPECT_TRUE(std::regex_search(sim.output(), std::regex("Co-processor application firmware: update failed[\r\n]")));
    EXPECT_NE(sim.output().find("Update failed, restarting"), std::string::npos);
    EXPECT_TRUE(std::regex_search(shell->output, std::regex("firmware_version +: 9\\.8\\.8"))) << shell->output;
    EXPECT_NE(shell->output.find("firmware_version : " + application_version + "\r\n"), std::string::npos) << shell->output;
    EXPECT_TRUE(std::regex_search(shell->output, std::regex("sl_intercom_status +: ok"))) << shell->output;
    EXPECT_TRUE(read_file(dir + "/sd/copro_images/m4_image.rps") == application);
    EXPECT_FALSE(fs::exists(dir + "/sd/ext/.sys_update.txt"));
    sim.stop();
}

/* With the co-processor simulator as a program of its own, "917" writes an
 * application image through its boot loader over the boot line, and the
 * co-processor reports the new version. */
TEST(UpdaterSystem, ImageThroughTheBootLoaderOfAnExternalCoprocessor) {
    std::string dir = make_temp_dir();
    std::string application = rps_image(30000, 3, 1, 2);
    write_file(dir + "/sd/bkp/m4.rps", application);
    std::string wire = dir + "/wire";
    // Debug logging: the link's channel announcements show when it is back.
    SimProcess sim({"--sdcard", dir + "/sd", "--no-keys", "--debug", "--copro-socket", wire});
    client_test::HostPeer copro({PLUMO_COPRO_PATH, "--quiet", "--image-dir", dir + "/images", wire}, false);
    ASSERT_TRUE(copro.running());
    auto shell = open_shell(sim, 1);
    shell->write("update 917 /bkp/m4.rps\r");
    ASSERT_TRUE(shell->wait_for("Update succeeded", 600)) << shell->output << sim.output();
    EXPECT_TRUE(read_file(dir + "/images/m4_image.rps") == application);
    // Our end measured the boot loader's new rate from its answer.
    EXPECT_TRUE(sim.wait_for("Baud rate auto set 921600", 10000)) << sim.output();
    ASSERT_TRUE(shell->wait_for(">: ", 100));
    // The co-processor restarted normally: once its console is announced again it answers.
    ASSERT_TRUE(sim.wait_for_count("OTHER side ready: Cli", 2, 30000)) << sim.output();
    shell->output.clear();
    shell->write("device_info\r");
    ASSERT_TRUE(shell->wait_for("sl_intercom_status", 300)) << shell->output;
    EXPECT_NE(shell->output.find("firmware_version : 1711.3.1.1.2.0.9\r\n"), std::string::npos) << shell->output;
    EXPECT_TRUE(std::regex_search(shell->output, std::regex("sl_intercom_status +: ok"))) << shell->output;
    sim.stop();
}

} // namespace
