#pragma once
/* Host peers of the client tests, started by the tests themselves: a
 * process that prints its port first (tests/mg_compat/client_peers.py, or
 * chronyd), and a test PKI made by openssl in a folder of its own. Kept
 * apart from the device's socket API (the two socket headers cannot meet). */
#include <cstdint>
#include <string>
#include <vector>

namespace client_test {

/* A child process with a pipe to its standard input; it ends when the pipe
 * closes (or is stopped at destruction). */
class HostPeer {
public:
    /* Starts `argv`; with `port_line`, reads the port it prints first. */
    explicit HostPeer(const std::vector<std::string>& argv, bool port_line = true);
    ~HostPeer();
    HostPeer(const HostPeer&) = delete;
    HostPeer& operator=(const HostPeer&) = delete;
    uint16_t port() const { return port_; }
    bool running() const { return pid_ > 0; }

private:
    int pid_ = -1;
    int stdin_fd_ = -1;
    uint16_t port_ = 0;
};

/* client_peers.py with its arguments. */
std::vector<std::string> peer_command(const std::vector<std::string>& args);

/* Waits until an NTP server on 127.0.0.1:port answers a request. */
bool wait_for_ntp(uint16_t port, int timeout_ms = 20000);

/* A free UDP port on 127.0.0.1 (for a server that cannot report its own). */
uint16_t free_udp_port();

/* A folder of the test's own, removed with everything in it at the end. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

/* Certificates made at test time: a CA and, signed by it, "good" (for
 * host.test and the given address), "expired", "othername" (for
 * other.test); "rogue" is good's twin from another CA; "client" is a
 * client certificate with a P-256 key. Each X has X.pem and X.key. */
class TestPki {
public:
    explicit TestPki(const std::string& address);
    bool ok() const { return ok_; }
    std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
    std::string read(const std::string& name) const;

private:
    TempDir dir_;
    bool ok_ = false;
};

/* Runs a shell command; true on exit status 0. */
bool shell(const std::string& command);

} // namespace client_test
