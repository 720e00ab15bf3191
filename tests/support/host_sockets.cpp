/*
 * Opens TCP connections on the loopback address and moves bytes through them with blocking calls,
 * bounded on the reading side by poll. A listener takes whichever port the kernel picks, so a test
 * reads port() first and gives it to the side that connects. Descriptors from accept_one and
 * host_connect belong to the caller, who ends them with host_close; the listener closes only its
 * own.
 */
#include "host_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo_test {

namespace {
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A close by the peer or a socket error also makes poll return above 0, and the recv that follows
// then reports it. A timeout gives false.
bool wait_readable(int fd, int timeout_ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}
} // namespace

HostListener::HostListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 asks the kernel for a free one; getsockname below then tells which.
    sockaddr_in a = loopback(0);
    if(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd_, 4) != 0) return;
    socklen_t length = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
}

HostListener::~HostListener() {
    if(fd_ >= 0) close(fd_);
}

int HostListener::accept_one(int timeout_ms) {
    if(!wait_readable(fd_, timeout_ms)) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int host_connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    if(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool host_send_all(int fd, const void* data, size_t size) {
    auto* p = static_cast<const uint8_t*>(data);
    while(size > 0) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if(n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The timeout applies to each wait, not to the whole read. The result is below `size` after a
// timeout, a close or an error.
size_t host_recv_all(int fd, void* data, size_t size, int timeout_ms) {
    auto* p = static_cast<uint8_t*>(data);
    size_t got = 0;
    while(got < size) {
        if(!wait_readable(fd, timeout_ms)) break;
        ssize_t n = recv(fd, p + got, size - got, 0);
        if(n <= 0) break;
        got += size_t(n);
    }
    return got;
}

std::string host_recv_until_close(int fd, int timeout_ms) {
    std::string out;
    char buffer[4096];
    for(;;) {
        if(!wait_readable(fd, timeout_ms)) break;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if(n <= 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

void host_shutdown_write(int fd) {
    shutdown(fd, SHUT_WR);
}

void host_close(int fd) {
    if(fd >= 0) close(fd);
}

} // namespace kivo_test
