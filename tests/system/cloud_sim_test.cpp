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
        peer_ = std::make_unique<client_test::HostPeer>(
            std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir + "/mosquitto.conf"}, false);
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
    void start(const std::string& device_key) {
        ctl_ = dir_ + "/ctl.sock";
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
            "--sdcard", dir_ + "/sd", "--no-keys", "--ctl-socket", ctl_, "--cloud-url",
            "mqtts://host.test:" + std::to_string(broker_->port())});
        ASSERT_TRUE(sim_->wait_for("Connection success", 30000)) << sim_->output();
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

    // The link: the cloud hands over a session; the device reconnects with the token and the session tree.
    EXPECT_NE(broker_->cloud("token " + device + " s-1 t0ken-secret").find("sent"), std::string::npos);
    ASSERT_TRUE(sim_->wait_for("Link done!", 20000)) << sim_->output();
    ASSERT_TRUE(sim_->wait_for_count("MQTT Connected", 2, 30000)) << sim_->output();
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

    // A stream of front frames, 3456 bytes each, about two a second, until an empty request stops it.
    out = broker_->cloud("stream sessions/s-1/down/v1/stream-request cloud/frames 4");
    std::regex frame("frame t=([0-9.]+) len=3456 ");
    std::vector<double> times;
    for(std::sregex_iterator it(out.begin(), out.end(), frame), end; it != end; ++it) times.push_back(std::stod((*it)[1]));
    ASSERT_EQ(times.size(), 4u) << out;
    for(size_t i = 1; i < times.size(); i++) EXPECT_GE(times[i] - times[i - 1], 0.4) << out;
    ASSERT_TRUE(sim_->wait_for("End", 20000)) << sim_->output();
}

TEST_F(CloudSim, AKeyThatDoesNotMatchTheCertificateIsRefusedByTheBroker) {
    start("good.key"); // slot 1 holds the device certificate with another key
    ASSERT_TRUE(sim_->wait_for_count("MQTT Connection close", 2, 60000)) << sim_->output();
    EXPECT_EQ(sim_->output().find("MQTT Connected"), std::string::npos);
}

} // namespace
