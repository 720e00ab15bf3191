/*
 * Runs the host side of the client tests, with plain POSIX calls and external programs. A peer is
 * spawned with its standard input and output on pipes; its port is read from its first output
 * line, and the input pipe and the process id are kept until destruction. For a server that cannot
 * report a port, one is picked beforehand and then probed until replies come. Certificates are
 * built by openssl commands inside a temporary folder, which goes away together with the object
 * that owns it.
 */
#include "client_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace client_test {

HostPeer::HostPeer(const std::vector<std::string>& argv, bool port_line) {
    int in[2], out[2];
    // The close-on-exec flag keeps the parent's pipe ends out of the child; the copies made on 0
    // and 1 lose the flag. A child that inherited in[1] would never see its own input end.
    if(pipe2(in, O_CLOEXEC) != 0) return;
    if(pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for(const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if(posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With the parent's copy closed, the read below returns 0 once the child has gone, instead of
    // waiting for the timeout.
    close(out[1]);
    stdin_fd_ = in[1];
    if(pid_ > 0 && port_line) {
        std::string line;
        pollfd p = {out[0], POLLIN, 0};
        // The 20 seconds apply to each wait, not to the whole line, which may come in several
        // pieces.
        while(line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
            char buf[64];
            ssize_t n = read(out[0], buf, sizeof(buf));
            if(n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        // "40123\n" gives 40123; an empty line gives 0, which callers take as no port.
        port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
    }
    close(out[0]);
}

HostPeer::~HostPeer() {
    // Closing the pipe comes first as the gentler cue to end; waitpid then blocks until the child
    // is gone, so its port is free again afterwards.
    if(stdin_fd_ >= 0) close(stdin_fd_);
    if(pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::vector<std::string> peer_command(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(PLUMO_SOURCE_DIR) + "/tests/mg_compat/client_peers.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Binding to port 0 lets the kernel choose. The socket is closed before returning so that the
// server can bind the port itself; 0 means failure.
uint16_t free_udp_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    uint16_t port = 0;
    if(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
       getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        port = ntohs(sa.sin_port);
    }
    close(fd);
    return port;
}

bool wait_for_ntp(uint16_t port, int timeout_ms) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    bool answered = false;
    // Each try waits up to 100 ms for its answer.
    for(int waited = 0; waited < timeout_ms && !answered; waited += 100) {
        // 0x23 is binary 00 100 011: in NTP's first byte, version 4 and mode 3, a client request.
        unsigned char request[48] = {0x23};
        request[40] = 0x80;
        sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        pollfd p = {fd, POLLIN, 0};
        unsigned char reply[128];
        // An NTP header is 48 bytes, so a shorter datagram or a failed recv counts as no answer.
        answered = poll(&p, 1, 100) > 0 && recv(fd, reply, sizeof(reply), 0) >= 48;
    }
    close(fd);
    return answered;
}

TempDir::TempDir() {
    char pattern[] = "/tmp/plumo_clients_XXXXXX";
    // mkdtemp fills in the X's in place, hence a writable array. On failure path_ stays empty.
    if(mkdtemp(pattern)) path_ = pattern;
}

TempDir::~TempDir() {
    // Only the folder this object made, and nothing outside it.
    if(path_.rfind("/tmp/plumo_clients_", 0) != 0) return;
    // Depth first, so a folder is empty when remove reaches it; links are removed themselves, not
    // followed.
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

TestPki::TestPki(const std::string& address) {
    if(dir_.path().empty()) return;
    const std::string d = dir_.path();
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    auto ca = [&](const std::string& name) {
        return shell("cd " + d + " && openssl req -x509 " + key + " -keyout " + name + ".key -out " + name +
                     ".pem -subj /CN=" + name + " -days 2 >/dev/null 2>&1");
    };
    auto leaf = [&](const std::string& name, const std::string& issuer, const std::string& cn,
                    const std::string& san, const std::string& days) {
        // The temporary stream closes at the end of this statement, so openssl finds the file
        // complete.
        std::ofstream(d + "/" + name + ".ext") << "subjectAltName=" << san << "\n";
        return shell("cd " + d + " && openssl req " + key + " -keyout " + name + ".key -out " + name + ".csr -subj /CN=" +
                     cn + " >/dev/null 2>&1 && openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " +
                     issuer + ".key -CAcreateserial -days " + days + " -extfile " + name + ".ext -out " + name +
                     ".pem >/dev/null 2>&1");
    };
    const std::string good_san = "DNS:host.test,IP:" + address;
    // The CAs come first, because a leaf is signed with its issuer's files. The chain stops at the
    // first failure, and -1 days puts the expiry in the past.
    ok_ = ca("ca") && ca("otherca") && leaf("good", "ca", "host.test", good_san, "2") &&
          leaf("expired", "ca", "host.test", good_san, "-1") &&
          leaf("othername", "ca", "other.test", "DNS:other.test", "2") &&
          leaf("rogue", "otherca", "host.test", good_san, "2") && leaf("client", "ca", "plumo-device", "DNS:plumo", "2");
}

std::string TestPki::read(const std::string& name) const {
    std::ifstream in(file(name));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace client_test
