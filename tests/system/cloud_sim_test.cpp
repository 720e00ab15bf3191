/* The cloud path of a fresh simulator against a real broker: mosquitto with
 * a TLS 1.3 listener that requires client certificates of a test PKI made by
 * openssl, reached over the simulated Wi-Fi; the co-processor's key store
 * holds the device certificate and signs the handshake. The cloud side is
 * tests/system/cloud_peer.py (paho, MQTT 5). */
#include "client_peers.h"
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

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

uint16_t free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    uint16_t port = 0;
    if(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
       getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

bool accepts(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    close(fd);
    return ok;
}

/* Waits until `done` holds (polling), at most `timeout_ms`. */
template <typename F>
bool wait_until(F done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while(!done()) {
        if(std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

/* Runs a command and returns what it printed. */
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if(p == nullptr) return out;
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

/* mosquitto on a free loopback port: TLS 1.3 only, client certificates of the test CA required. */
class Broker {
public:
    Broker(const std::string& dir, const client_test::TestPki& pki)
        : dir_(dir) {
        port_ = free_tcp_port();
        // As root, mosquitto would drop to its own user, which cannot read the test's folders.
        std::ofstream(dir + "/mosquitto.conf") << "per_listener_settings false\n"
                                               << "user root\n"
                                               << "allow_anonymous true\n"
                                               << "log_dest file " << dir << "/mosquitto.log\n"
                                               << "log_type all\n"
                                               << "listener " << port_ << " 127.0.0.1\n"
                                               << "cafile " << pki.file("ca.pem") << "\n"
                                               << "certfile " << pki.file("good.pem") << "\n"
                                               << "keyfile " << pki.file("good.key") << "\n"
                                               << "require_certificate true\n"
                                               << "tls_version tlsv1.3\n";
        std::ofstream(dir + "/broker.json") << "{\"port\": " << port_ << ", \"ca\": \"" << pki.file("ca.pem")
                                            << "\", \"cert\": \"" << pki.file("client.pem") << "\", \"key\": \""
                                            << pki.file("client.key") << "\"}\n";
        restart();
    }
    /* Stops the broker (every session ends) and starts it again on the same port. */
    void restart() {
        peer_.reset();
        peer_ = std::make_unique<client_test::HostPeer>(
            std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_ + "/mosquitto.conf"}, false);
        for(int i = 0; i < 200 && !accepts(port_); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    uint16_t port() const {
        return port_;
    }
    std::string log() const {
        return read_file(dir_ + "/mosquitto.log");
    }
    /* The cloud program with its scenario. */
    std::string cloud(const std::string& args) const {
        return run("/usr/bin/python3 " + std::string(PLUMO_SOURCE_DIR) + "/tests/system/cloud_peer.py " + dir_ +
                   "/broker.json " + args + " 2>&1");
    }

private:
    std::string dir_;
    uint16_t port_ = 0;
    std::unique_ptr<client_test::HostPeer> peer_;
};

class CloudSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki_.ok());
        dir_ = make_temp_dir();
        broker_ = std::make_unique<Broker>(dir_, pki_);
        ASSERT_TRUE(accepts(broker_->port()));
        write_file(dir_ + "/sd/ext/apps_assets/ca/cacert.pem", pki_.read("ca.pem"));
    }
    /* A fresh simulator; `device_key` (non-empty): the key store gets the test PKI's device certificate with it. */
    void start(const std::string& device_key) {
        ctl_ = dir_ + "/ctl.sock";
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
            "--sdcard", dir_ + "/sd", "--no-keys", "--ctl-socket", ctl_, "--cloud-url",
            "mqtts://host.test:" + std::to_string(broker_->port())});
        ASSERT_TRUE(sim_->wait_for("Connection success", 30000)) << sim_->output();
        if(device_key.empty()) return;
        ASSERT_EQ(run_ctl(ctl_, "keystore provision 0 " + pki_.file("ca.pem")).status, 0);
        ASSERT_EQ(run_ctl(ctl_, "keystore provision 1 " + pki_.file("client.pem") + " " + pki_.file(device_key)).status,
                  0);
    }
    std::string serial() const {
        std::smatch m;
        std::string log = broker_->log();
        return std::regex_search(log, m, std::regex("u'Plumo device ([0-9a-f]{24})'")) ? m[1].str() : "";
    }
    void TearDown() override {
        if(sim_) sim_->stop();
    }
    /* The device's shell over the USB path. */
    std::unique_ptr<ShellSession> shell() {
        std::smatch match;
        std::string out = sim_->output();
        if(!std::regex_search(out, match, std::regex("\\[USB\\] device port 23 is reachable at 127\\.0\\.0\\.1:([0-9]+)")))
            return nullptr;
        auto session = std::make_unique<ShellSession>(static_cast<uint16_t>(std::stoi(match[1])));
        if(!session->connected() || !session->wait_for(">: ")) return nullptr;
        return session;
    }
    /* One request to the device's web server over the USB path: the body, a space and the status. */
    std::string http(const std::string& method, const std::string& path) {
        std::smatch match;
        std::string out = sim_->output();
        if(!std::regex_search(out, match, std::regex("\\[USB\\] device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)")))
            return "no port";
        return run("curl -s -m 20 -X " + method + " -w ' %{http_code}' http://127.0.0.1:" + match[1].str() + path);
    }
    /* Asks until the answer is `want` (the state follows the broker's answers), at most 30 s. */
    std::string http_until(const std::string& path, const std::string& want) {
        std::string got;
        wait_until([&] { return (got = http("GET", path)) == want; }, 30000);
        return got;
    }
    /* One command: everything it printed up to its result line (or `until`). */
    static std::string command(ShellSession& shell, const std::string& line, const std::string& until = "RET: ") {
        shell.output.clear();
        shell.write(line + "\r");
        shell.wait_for(until, 600);
        shell.wait_for(">: ", 50);
        return shell.output;
    }

    client_test::TestPki pki_{"10.0.2.2"};
    std::string dir_;
    std::string ctl_;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(CloudSim, MutualTlsWithTheCoprocessorsKeyLinkAndRequestsOverTheSession) {
    start("client.key");
    // The first attempts may come before the key store is provisioned: the back-off tries again.
    ASSERT_TRUE(sim_->wait_for("MQTT Connected", 60000)) << sim_->output();
    std::string device = serial();
    ASSERT_EQ(device.size(), 24u) << broker_->log();

    // The link as the user's client drives it: the device asks the cloud for a PIN, the cloud's PIN
    // answers the held HTTP request (its first four characters), the user enters it in the cloud's
    // application, and the cloud hands over a session; the device reconnects with the token and the
    // session tree.
    EXPECT_EQ(http_until("/api/account/status", "{\"status\":\"connected\"}\n 200"), "{\"status\":\"connected\"}\n 200");
    EXPECT_EQ(http("GET", "/api/account/info"), "{\"linked\":false}\n 200");
    auto cloud_otp = std::async(std::launch::async, [&] { return broker_->cloud("otp " + device + " 482913 1767500000"); });
    ASSERT_TRUE(wait_until([&] { return broker_->log().find(device + "/up/v1/link/request (QoS") != std::string::npos; },
                           20000)) << broker_->log();
    EXPECT_EQ(http("POST", "/api/account/link"), "{\"code\":\"4829\",\"expires_at\":1767500000}\n 200");
    std::string otp = cloud_otp.get();
    EXPECT_NE(otp.find("request qos=2 {}"), std::string::npos) << otp;
    EXPECT_NE(otp.find("sent"), std::string::npos) << otp;
    EXPECT_EQ(sim_->output().find("482913"), std::string::npos); // the PIN is not logged
    EXPECT_NE(broker_->cloud("token " + device + " s-1 t0ken-secret").find("sent"), std::string::npos);
    ASSERT_TRUE(sim_->wait_for("Link done!", 20000)) << sim_->output();
    ASSERT_TRUE(sim_->wait_for_count("MQTT Connected", 2, 30000)) << sim_->output();
    EXPECT_EQ(http("GET", "/api/account/info"),
              "{\"linked\":true,\"id\":\"s-1\",\"email\":\"owner@plumo.test\",\"user_id\":\"u1\"}\n 200");
    EXPECT_EQ(http_until("/api/account/status", "{\"status\":\"connected\"}\n 200"), "{\"status\":\"connected\"}\n 200");
    EXPECT_EQ(http("POST", "/api/account/link"), "{\"error\":\"Already linked\"}\n 400");
    std::string session = read_file(dir_ + "/sd/ext/apps_data/mqtt_client/session.json");
    EXPECT_TRUE(std::regex_search(session, std::regex("\"session_id\":\\s*\"s-1\""))) << session;
    EXPECT_EQ(session.find("t0ken-secret"), std::string::npos) << session; // sealed at rest
    EXPECT_EQ(sim_->output().find("t0ken-secret"), std::string::npos);      // and never logged

    // An API request replayed to the device's own web server, answered on the response topic.
    write_file(dir_ + "/version.http", "GET /api/version HTTP/1.1\r\nHost: plumo\r\n\r\n");
    std::string out = broker_->cloud("request sessions/s-1/down/v1/http-request cloud/resp/1 corr-42 " + dir_ +
                                     "/version.http");
    EXPECT_NE(out.find("response cd=corr-42"), std::string::npos) << out << sim_->output();
    EXPECT_NE(out.find("HTTP/1.1 200"), std::string::npos) << out;
    EXPECT_NE(out.find("\"api_semver\""), std::string::npos) << out;

    // Refused requests get the 422: a POST to the update route (with or without a slash), /api alone,
    // a WebSocket upgrade or any request with a WebSocket key.
    const char* refused[] = {
        "POST /api/update HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
        "POST /api/update/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
        "GET /api HTTP/1.1\r\n\r\n",
        "GET /api/ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
        "GET /api/ws HTTP/1.1\r\nConnection: keep-alive\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
        "not http at all",
    };
    int n = 0;
    for(const char* request : refused) {
        SCOPED_TRACE(request);
        write_file(dir_ + "/refused.http", request);
        std::string cd = "r" + std::to_string(n++);
        out = broker_->cloud("request sessions/s-1/down/v1/http-request cloud/resp/2 " + cd + " " + dir_ +
                             "/refused.http");
        EXPECT_NE(out.find("response cd=" + cd + " len=37"), std::string::npos) << out;
        EXPECT_NE(out.find("HTTP/1.1 422 Unprocessable Entity"), std::string::npos) << out;
    }

    // A request the web server waits on (its body never comes): given up after the replay's time limit, unanswered.
    write_file(dir_ + "/stalled.http", "POST /api/access HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
    out = broker_->cloud("request sessions/s-1/down/v1/http-request cloud/resp/3 stalled " + dir_ + "/stalled.http 8");
    EXPECT_NE(out.find("no response"), std::string::npos) << out;
    EXPECT_TRUE(sim_->wait_for("HTTP timeout", 20000)) << sim_->output();

    // A stream of front frames, 3456 bytes each, about two a second, until an empty request stops it.
    out = broker_->cloud("stream sessions/s-1/down/v1/stream-request cloud/frames 4");
    std::regex frame("frame t=([0-9.]+) len=3456 ");
    std::vector<double> times;
    for(std::sregex_iterator it(out.begin(), out.end(), frame), end; it != end; ++it) times.push_back(std::stod((*it)[1]));
    ASSERT_EQ(times.size(), 4u) << out;
    for(size_t i = 1; i < times.size(); i++) EXPECT_GE(times[i] - times[i - 1], 0.4) << out;
    ASSERT_TRUE(sim_->wait_for("End", 20000)) << sim_->output();

    // A request without a response topic changes nothing; another topic moves the running stream
    // there without starting it again.
    out = broker_->cloud("retarget sessions/s-1/down/v1/stream-request cloud/a cloud/b");
    std::regex any_frame("frame (cloud/[ab]) t=[0-9.]+ len=3456");
    std::vector<std::string> topics;
    for(std::sregex_iterator it(out.begin(), out.end(), any_frame), end; it != end; ++it) topics.push_back((*it)[1]);
    ASSERT_GE(topics.size(), 6u) << out;
    EXPECT_EQ(std::vector<std::string>(topics.begin(), topics.begin() + 4), std::vector<std::string>(4, "cloud/a")) << out;
    EXPECT_EQ(topics.back(), "cloud/b") << out;
    ASSERT_TRUE(sim_->wait_for_count("End", 2, 20000)) << sim_->output();
    std::string log = sim_->output();
    size_t starts = 0;
    for(size_t at = log.find("[MqttScreenStreaming] \033[0mStart"); at != std::string::npos;
        at = log.find("[MqttScreenStreaming] \033[0mStart", at + 1))
        starts++;
    EXPECT_EQ(starts, 2u) << log; // one per stream, none for the move

    // Unlinked through the account area: the session is forgotten (a new client id), the device
    // reconnects at once on its own tree, and a link can be asked for again.
    std::string before = read_file(dir_ + "/sd/ext/apps_data/mqtt_client/session.json");
    EXPECT_EQ(http("DELETE", "/api/account"), "{\"result\":\"OK\"}\n 200");
    EXPECT_EQ(http("GET", "/api/account/info"), "{\"linked\":false}\n 200");
    ASSERT_TRUE(sim_->wait_for_count("MQTT Connected", 3, 30000)) << sim_->output();
    EXPECT_EQ(http_until("/api/account/status", "{\"status\":\"connected\"}\n 200"), "{\"status\":\"connected\"}\n 200");
    std::string after = read_file(dir_ + "/sd/ext/apps_data/mqtt_client/session.json");
    EXPECT_EQ(after.find("session_id"), std::string::npos) << after;
    EXPECT_EQ(after.find("token"), std::string::npos) << after;
    std::regex client_id("\"client_id\":\\s*\"(plumo-[0-9a-f]{16})\"");
    std::smatch old_id, new_id;
    ASSERT_TRUE(std::regex_search(before, old_id, client_id)) << before;
    ASSERT_TRUE(std::regex_search(after, new_id, client_id)) << after;
    EXPECT_NE(old_id[1].str(), new_id[1].str());
    std::string broker_log = broker_->log();
    size_t device_tree = 0;
    for(size_t at = broker_log.find("devices/" + device + "/down/v1/# (QoS 2)"); at != std::string::npos;
        at = broker_log.find("devices/" + device + "/down/v1/# (QoS 2)", at + 1))
        device_tree++;
    EXPECT_EQ(device_tree, 2u) << broker_log; // before the link and after the unlink
}

TEST_F(CloudSim, AKeyThatDoesNotMatchTheCertificateIsRefusedByTheBroker) {
    start("good.key"); // slot 1 holds the device certificate with another key
    ASSERT_TRUE(sim_->wait_for_count("MQTT Connection close", 2, 60000)) << sim_->output();
    EXPECT_EQ(sim_->output().find("MQTT Connected"), std::string::npos);
}

/* Lines of the fake broker's events file that begin with `kind`. */
std::vector<std::string> events_of(const std::string& path, const std::string& kind) {
    std::vector<std::string> out;
    std::istringstream in(read_file(path));
    for(std::string line; std::getline(in, line);)
        if(line.rfind(kind + " ", 0) == 0) out.push_back(line);
    return out;
}

TEST_F(CloudSim, ACustomPlainBrokerGetsNoTokenARefusedSubscriptionClosesAndTheBackOffDoubles) {
    const std::string events = dir_ + "/events.txt";
    client_test::HostPeer fake({"/usr/bin/python3", std::string(PLUMO_SOURCE_DIR) + "/tests/system/fake_broker.py",
                                events, "80"});
    ASSERT_NE(fake.port(), 0);
    // Linked by an older firmware (its token in clear text), and set to a custom broker without TLS.
    write_file(dir_ + "/sd/ext/apps_data/mqtt_client/config.json",
               "{\"profile\": 3, \"custom_url\": \"mqtt://host.test:" + std::to_string(fake.port()) + "\"}");
    write_file(dir_ + "/sd/ext/apps_data/mqtt_client/session.json",
               "{\"client_id\": \"plumo-0011223344556677\", \"session_id\": \"s-9\", \"token\": \"clear-token\"}");
    start("");
    ASSERT_TRUE(wait_until([&] { return events_of(events, "connect").size() >= 4; }, 60000)) << read_file(events);
    std::vector<std::string> connects = events_of(events, "connect");
    std::vector<double> times;
    for(const std::string& line : connects) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(std::regex_search(line, std::regex(" user=Plumo device [0-9a-f]{24} password= client=plumo-0011223344556677$")));
        times.push_back(std::stod(line.substr(8)));
    }
    for(const std::string& line : events_of(events, "subscribe")) EXPECT_NE(line.find(" sessions/s-9/down/v1/#"), std::string::npos);
    EXPECT_TRUE(sim_->wait_for("Subscribe error 0x80", 20000));
    // Each refusal closes; the next attempt waits 2, 4, then 8 seconds.
    const double delays[] = {2.0, 4.0, 8.0};
    for(size_t i = 0; i + 1 < times.size() && i < 3; i++) EXPECT_GE(times[i + 1] - times[i], delays[i] - 0.05) << i;
    EXPECT_EQ(sim_->output().find("clear-token"), std::string::npos);
}

TEST_F(CloudSim, ASessionWithoutATokenStartsUnlinkedAndIsReset) {
    const std::string events = dir_ + "/events.txt";
    client_test::HostPeer fake({"/usr/bin/python3", std::string(PLUMO_SOURCE_DIR) + "/tests/system/fake_broker.py",
                                events, "02"});
    ASSERT_NE(fake.port(), 0);
    write_file(dir_ + "/sd/ext/apps_data/mqtt_client/config.json",
               "{\"profile\": 3, \"custom_url\": \"mqtt://host.test:" + std::to_string(fake.port()) + "\"}");
    const std::string session = dir_ + "/sd/ext/apps_data/mqtt_client/session.json";
    write_file(session, "{\"client_id\": \"plumo-0011223344556677\", \"session_id\": \"s-9\"}");
    start("");
    ASSERT_TRUE(wait_until([&] { return !events_of(events, "subscribe").empty(); }, 60000)) << read_file(events);
    EXPECT_TRUE(std::regex_search(events_of(events, "subscribe")[0], std::regex(" devices/[0-9a-f]{24}/down/v1/#$")));
    EXPECT_TRUE(sim_->wait_for("Session data reset", 20000));
    std::string kept = read_file(session);
    EXPECT_NE(kept.find("plumo-0011223344556677"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("session_id"), std::string::npos) << kept;
}

TEST_F(CloudSim, AQos2PublishTheBrokerDroppedBeforeItsPubrecIsPublishedAgainAfterTheReconnect) {
    const std::string events = dir_ + "/events.txt";
    client_test::HostPeer fake({"/usr/bin/python3", std::string(PLUMO_SOURCE_DIR) + "/tests/system/fake_broker.py",
                                events, "02", "drop-first"});
    ASSERT_NE(fake.port(), 0);
    write_file(dir_ + "/sd/ext/apps_data/mqtt_client/config.json",
               "{\"profile\": 3, \"custom_url\": \"mqtt://host.test:" + std::to_string(fake.port()) + "\"}");
    start("");
    ASSERT_EQ(http_until("/api/account/status", "{\"status\":\"connected\"}\n 200"), "{\"status\":\"connected\"}\n 200")
        << read_file(events);
    // The link request (QoS 2) reaches the broker, which drops the connection instead of its PUBREC.
    // This broker hands out no PIN: the held request ends after its 3 s either way.
    EXPECT_EQ(http("POST", "/api/account/link"), "{\"error\":\"PIN request timeout\"}\n 500");
    ASSERT_TRUE(wait_until([&] { return events_of(events, "publish").size() >= 2; }, 30000)) << read_file(events);
    std::vector<std::string> publishes = events_of(events, "publish");
    std::regex request(" devices/[0-9a-f]{24}/up/v1/link/request qos=2 dup=0 \\{\\}$");
    for(const std::string& line : publishes) EXPECT_TRUE(std::regex_search(line, request)) << line;
    EXPECT_EQ(events_of(events, "connect").size(), 2u) << read_file(events);
    // Sent again on the new connection once its subscription is granted (a new message: no DUP).
    std::string all = read_file(events);
    EXPECT_LT(all.find("dropped"), all.rfind("subscribe")) << all;
    EXPECT_LT(all.rfind("subscribe"), all.find(publishes[1])) << all;
}

TEST_F(CloudSim, AnEmptyCustomUrlIsTriedAgainWithTheBackOffNotLeftInError) {
    write_file(dir_ + "/sd/ext/apps_data/mqtt_client/config.json", "{\"profile\": 3, \"custom_url\": \"\"}");
    start("");
    EXPECT_TRUE(sim_->wait_for_count("No server address", 3, 30000)) << sim_->output();
}

TEST_F(CloudSim, TheKeyStoreBackedUpSealedOnTheCardRestoresTheTlsLogin) {
    start("client.key");
    ASSERT_TRUE(sim_->wait_for("MQTT Connected", 60000)) << sim_->output();
    auto sh = shell();
    ASSERT_NE(sh, nullptr) << sim_->output();
    EXPECT_NE(command(*sh, "sysctl debug 1", "Debug enabled.").find("Debug enabled."), std::string::npos);
    EXPECT_NE(command(*sh, "sysctl storage_bkp_unlock 1", "unlocked.").find("Backup storage unlocked."), std::string::npos);

    std::string out = command(*sh, "crypto_backup");
    EXPECT_NE(out.find("\tcreate\t\t - create user_data NWP\r\n\tremove\t\t - remove user_data NWP\r\n"), std::string::npos)
        << out;
    out = command(*sh, "crypto_backup remove yes");
    EXPECT_NE(out.find("\033[31mDeleting this file in the future may result in the device not functioning properly.\033[0m"),
              std::string::npos) << out;
    EXPECT_NE(out.find("RET: 1"), std::string::npos) << out;

    out = command(*sh, "crypto_backup create");
    ASSERT_NE(out.find("Data successfully created to /bkp/crypto_backup.bin"), std::string::npos) << out;
    EXPECT_NE(out.find("RET: 0"), std::string::npos) << out;
    // On the card the area is sealed: none of the device key's bytes can be found in it.
    const std::string file = dir_ + "/sd/bkp/crypto_backup.bin";
    std::string sealed = read_file(file);
    EXPECT_EQ(sealed.size(), 20480u + 28u);
    EXPECT_EQ(sealed.find("PKS1"), std::string::npos);
    out = command(*sh, "crypto_backup create");
    EXPECT_NE(out.find("Error: Failed to create to /bkp/crypto_backup.bin"), std::string::npos) << out;
    EXPECT_EQ(read_file(file), sealed);
    EXPECT_NE(command(*sh, "crypto_backup verify").find("Data verification successful to /bkp/crypto_backup.bin"),
              std::string::npos);

    // The co-processor loses its area: no login until it is restored.
    ASSERT_EQ(run_ctl(ctl_, "keystore wipe").status, 0);
    out = command(*sh, "crypto_backup verify");
    EXPECT_NE(out.find("Error: Data verification failed to /bkp/crypto_backup.bin"), std::string::npos) << out;
    broker_->restart();
    ASSERT_TRUE(sim_->wait_for("Cert get error (slot 1)", 60000)) << sim_->output();

    // A refused chunk stops the write; deinitialisation still runs.
    ASSERT_EQ(run_ctl(ctl_, "keystore nack-write 3").status, 0);
    out = command(*sh, "crypto_backup restore");
    EXPECT_NE(out.find("Error: User data write failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Progress: 100%, write"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Failed to restore data to /bkp/crypto_backup.bin"), std::string::npos) << out;
    // Only part of the area arrives: the progress counts down to 0 s, and the read fails with the count.
    ASSERT_EQ(run_ctl(ctl_, "keystore read-chunks 10").status, 0);
    out = command(*sh, "crypto_backup verify");
    EXPECT_NE(out.find("timeout: 0 s "), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Failed to receive all data, received only 5120 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Failed to read user data"), std::string::npos) << out;
    ASSERT_EQ(run_ctl(ctl_, "keystore read-chunks 40").status, 0);
    // A file changed on the card fails authentication and is refused.
    std::string changed = sealed;
    changed[100] = static_cast<char>(changed[100] ^ 1);
    write_file(file, changed);
    out = command(*sh, "crypto_backup restore");
    EXPECT_NE(out.find("Error: Failed to read data from /bkp/crypto_backup.bin"), std::string::npos) << out;
    EXPECT_NE(out.find("RET: 1"), std::string::npos) << out;
    write_file(file, sealed);

    out = command(*sh, "crypto_backup restore");
    EXPECT_NE(out.find("Progress: 100%, write: 20480 bytes\r\n"), std::string::npos) << out;
    ASSERT_NE(out.find("Data successfully restored to /bkp/crypto_backup.bin"), std::string::npos) << out;
    ASSERT_TRUE(sim_->wait_for_count("MQTT Connected", 2, 90000)) << sim_->output();
    out = command(*sh, "crypto_backup remove Yes");
    EXPECT_NE(out.find("File /bkp/crypto_backup.bin removed successfully"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(file));
}

} // namespace
