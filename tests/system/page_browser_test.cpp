/* The device's own web page in headless Chromium against a running
 * simulator (tests/system/page_browser.py drives the browser): over the USB
 * cable both displays stream and the page's buttons work them, a text drawn
 * from the page lights the front panel, a file goes up, is listed and comes
 * down byte-exact; over Wi-Fi in key mode the page shows the refusals until
 * it is given the key. The device panels show what the API answers and
 * change the device: status, focus timer, brightness (seen on the panels),
 * volume, name, time and zone; Wi-Fi against the simulated access points;
 * Matter's pairing codes with a QR code that zbarimg reads; a firmware update
 * found on a local update server, installed from the page, and running after
 * the restart. */
#include "client_peers.h"
#include "sim_helpers.h"
#include "sim_process.h"
#include "update_bundles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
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
    int status = pclose(pipe);
    if(status != 0) out += "<exit " + std::to_string(status) + ">";
    return out;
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

class PageBrowser : public ::testing::Test {
protected:
    /* What a test puts on the card before the simulator first starts. */
    virtual void prepare_card() {}
    void SetUp() override {
        dir = make_temp_dir();
        socket = dir + "/ctl.sock";
        sim_card_mark_set_up(dir + "/sdcard"); // straight to the apps menu, no first-run screen
        prepare_card();
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--sdcard", dir + "/sdcard", "--no-keys",
            "--no-test-screen", "--switch", "3", "--ctl-socket", socket, "--wifi-http-port", "0", "--wifi-shell-port", "0",
            "--wifi-echo-port", "0", "--usb-http-port", "0", "--usb-shell-port", "0", "--wifi-join",
            "PlumoNet:plumo-sim"});
        ASSERT_TRUE(sim->wait_for("[USB] device port 23 is reachable", 30000));
        ASSERT_TRUE(sim->wait_for("Connection success", 30000));
        ASSERT_TRUE(sim->wait_for("Starting AppsMenu", 30000));
        wifi = port_of(sim->output(), "\\[917\\]");
        usb = port_of(sim->output(), "\\[USB\\]");
        ASSERT_FALSE(wifi.empty());
        ASSERT_FALSE(usb.empty());
    }
    void TearDown() override {
        if(sim) sim->stop();
    }
    std::string browser(const std::string& command, const std::string& port, const std::string& argument) {
        return run("/usr/bin/python3 " PLUMO_SOURCE_DIR "/tests/system/page_browser.py " + command +
                   " http://127.0.0.1:" + port + "/ '" + argument + "' 2>&1");
    }
    long long lit(const std::string& panel) {
        std::string png = dir + "/" + panel + ".png";
        if(run_ctl(socket, "screenshot " + panel + " " + png).status != 0) return -1;
        return lit_pixels(png);
    }
    long long front_lit() {
        return lit("front");
    }
    std::string curl(const std::string& method, const std::string& path) {
        return run("curl -s -m 20 -X " + method + " 'http://127.0.0.1:" + usb + path + "'");
    }

    std::string dir, socket, wifi, usb;
    std::unique_ptr<SimProcess> sim;
};

TEST_F(PageBrowser, BothDisplaysStreamAndThePagesButtonsWorkThem) {
    // The screenshots stay in the build folder for a person to look at.
    std::filesystem::create_directories(PAGE_ARTEFACT_DIR);
    std::string png = std::string(PAGE_ARTEFACT_DIR) + "/page.png";
    std::filesystem::remove(png);
    EXPECT_EQ(browser("view", usb, png), "ok\n") << sim->output();
    EXPECT_TRUE(sim->wait_for("Starting Clock")); // the page's OK, then Enter
    EXPECT_GT(std::filesystem::file_size(png), 10000u);
}

TEST_F(PageBrowser, ATextDrawnFromThePageShowsOnTheFrontPanel) {
    EXPECT_EQ(browser("draw", usb, "PAGE"), "ok\n") << sim->output();
    ASSERT_TRUE(sim->wait_for("Starting Canvas"));
    // The canvas covers the front with the text alone: the panel's picture
    // settles, and it is the picture of the same text drawn with curl (another
    // application id, so the canvas replaces the page's element), and not
    // that of another text.
    // Settled: the same picture in five screenshots in a row, longer than
    // a frame of the desktop's transition into the canvas.
    auto settled_lit = [&] {
        long long lit = -1;
        int same = 0;
        EXPECT_TRUE(eventually([&] {
            long long now = front_lit();
            same = now > 0 && now == lit ? same + 1 : 0;
            lit = now;
            return same >= 4;
        }));
        return lit;
    };
    long long from_page = settled_lit();
    auto draw = [&](const std::string& text) {
        std::string body = "{\"app_id\":\"reference\",\"elements\":[{\"id\":\"t\",\"type\":\"text\",\"text\":\"" + text +
                           "\",\"font\":\"big\",\"align\":\"center\",\"color\":\"#ffffffff\"}]}";
        return run("curl -s -m 20 -X POST -d '" + body + "' 'http://127.0.0.1:" + usb + "/api/display/draw'");
    };
    ASSERT_EQ(draw("PAGE"), "{\"result\":\"OK\"}\n");
    long long from_curl = -1;
    EXPECT_TRUE(eventually([&] { return (from_curl = front_lit()) == from_page; })) << from_page << " " << from_curl;
    ASSERT_EQ(draw("PAGES"), "{\"result\":\"OK\"}\n");
    EXPECT_TRUE(eventually([&] { return front_lit() > from_page; }));
    EXPECT_GT(from_page, 0);
}

TEST_F(PageBrowser, AFileUploadedFromThePageIsListedAndComesDownByteExact) {
    std::string content(300 * 1024, '\0');
    std::mt19937 random(31);
    for(char& byte : content) byte = static_cast<char>(random());
    std::ofstream(dir + "/upload.bin", std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_EQ(browser("files", usb, dir), "ok\n") << sim->output();
    // The page removed it again from the card.
    EXPECT_FALSE(std::filesystem::exists(dir + "/sdcard/ext/upload.bin"));
    EXPECT_TRUE(sim->wait_for("Write len = 307200 path = /ext/upload.bin")) << sim->output();
}

TEST_F(PageBrowser, OverWifiInKeyModeThePageWorksOnlyWithTheKey) {
    EXPECT_EQ(run("curl -s -m 20 -X POST 'http://127.0.0.1:" + usb + "/api/access?mode=key&key=desk42'"),
        "{\"result\":\"OK\"}\n");
    EXPECT_EQ(browser("key", wifi, "desk42"), "ok\n") << sim->output();
}

TEST_F(PageBrowser, TheDevicePanelsShowTheDevicesStateAndChangeIt) {
    // A charge the page has not shown before.
    ASSERT_EQ(run_ctl(socket, "battery 64").status, 0);
    // The device's clock a day ahead of this computer's, and a timer started
    // with the device's own Start key: a snapshot of the page must be later
    // by the device's clock, or the timer takes it for a stale one.
    time_t ahead = time(nullptr) + 86400;
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S%%2B00:00", gmtime(&ahead));
    ASSERT_EQ(curl("POST", std::string("/api/time/timestamp?timestamp=") + stamp), "{\"result\":\"OK\"}\n");
    ASSERT_EQ(run_ctl(socket, "switch vorn").status, 0);
    ASSERT_TRUE(sim->wait_for("Starting Vorn")) << sim->output();
    ASSERT_EQ(run_ctl(socket, "key tap start").status, 0);
    ASSERT_TRUE(sim->wait_for("[VornTimer] \033[0mStarted")) << sim->output();

    std::filesystem::create_directories(PAGE_ARTEFACT_DIR);
    std::string png = std::string(PAGE_ARTEFACT_DIR) + "/page_panels.png";
    std::filesystem::remove(png);
    EXPECT_EQ(browser("panels", usb, png), "ok\n") << sim->output();
    EXPECT_TRUE(std::filesystem::exists(png) && std::filesystem::file_size(png) > 50000u);
    // The brightness the page set reached the panels: the front dark at 0,
    // the back lit at 100; the front lights again at 100.
    EXPECT_TRUE(eventually([&] { return lit("front") == 0; }));
    EXPECT_TRUE(eventually([&] { return lit("back") > 0; }));
    ASSERT_EQ(curl("POST", "/api/display/brightness?front=100"), "{\"result\":\"OK\"}\n");
    EXPECT_TRUE(eventually([&] { return lit("front") > 0; }));
}

TEST_F(PageBrowser, TheWifiPanelScansConnectsAndShowsTheRefusals) {
    ASSERT_EQ(run_ctl(socket, "wifi ap set CafeGuest open -67").status, 0);
    EXPECT_EQ(browser("wifi", usb, ""), "ok\n") << sim->output();
    // A passphrase typed into the page is nowhere in the log.
    EXPECT_EQ(sim->output().find("not-the-key"), std::string::npos);
}

TEST_F(PageBrowser, TheMatterPanelsQrCodeReadsAsTheDevicesPayload) {
    EXPECT_EQ(browser("matter", usb, dir), "ok\n") << sim->output();
}

/* A local update server (the test's own, reached over the simulated Wi-Fi)
 * that first offers the running firmware only (see the test). */
class PageBrowserUpdate : public PageBrowser {
protected:
    void prepare_card() override {
        served = dir + "/served";
        update_bundle_build(dir, "9.8.7", served + "/bundle-9.8.7.tgz");
        std::string sha = update_file_sha256(served + "/bundle-9.8.7.tgz");
        base = "";
        server = std::make_unique<client_test::HostPeer>(client_test::peer_command({"files", served}));
        ASSERT_NE(server->port(), 0);
        base = "http://10.0.2.2:" + std::to_string(server->port());
        std::ofstream(served + "/directory-next.json")
            << update_directory_json("9.8.7", "Focus themes: a calmer rest colour.", base + "/bundle-9.8.7.tgz", sha);
        std::filesystem::create_directories(dir + "/sdcard/ext/apps_data/updater");
        std::ofstream(dir + "/sdcard/ext/apps_data/updater/settings.json")
            << "{\"version\":1,\"values\":{\"check_url\":\"" + base + "/directory.json\"}}";
    }
    std::string served, base;
    std::unique_ptr<client_test::HostPeer> server;
};

TEST_F(PageBrowserUpdate, TheUpdatePanelFindsInstallsAndTheDeviceRestartsIntoIt) {
    ASSERT_EQ(run_ctl(socket, "usb plug").status, 0); // installs need the cable's power
    // A development build runs under its commit hash: a directory offering
    // that version offers nothing new.
    std::smatch hash;
    std::string system = curl("GET", "/api/status/system");
    ASSERT_TRUE(std::regex_search(system, hash, std::regex("\"commit_hash\":\"([0-9a-f]+)"))) << system;
    std::ofstream(served + "/directory.json") << update_directory_json(hash[1], "none", base + "/none.tgz", "00");
    EXPECT_EQ(browser("update", usb, served), "ok\n") << sim->output();
    EXPECT_TRUE(sim->wait_for("SHA256 checksum verified successfully", 60000)) << sim->output();
    EXPECT_TRUE(sim->wait_for("Update bundle prepared for installation successfully", 60000)) << sim->output();
    ASSERT_TRUE(sim->wait_for("Update installed, restarting", 60000)) << sim->output();
    ASSERT_TRUE(sim->wait_for_count("[USB] device port 80 is reachable", 2, 60000)) << sim->output();
    std::string out = sim->output();
    std::regex pattern("\\[USB\\] device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
    std::string port;
    for(auto it = std::sregex_iterator(out.begin(), out.end(), pattern); it != std::sregex_iterator(); ++it) port = (*it)[1];
    std::string version;
    EXPECT_TRUE(eventually([&] {
        version = run("curl -s -m 5 'http://127.0.0.1:" + port + "/api/status/system'");
        return version.find("\"version\":\"9.8.7\"") != std::string::npos;
    })) << version;
}

} // namespace
