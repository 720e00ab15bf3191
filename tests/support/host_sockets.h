#pragma once
/* Host TCP peers for tests whose own file includes the device's socket API
 * (the two socket headers cannot meet in one file). Loopback only, free ports. */
#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo_test {

/* A listener on 127.0.0.1 at a free port. */
class HostListener {
public:
    HostListener();
    ~HostListener();
    uint16_t port() const { return port_; }
    /* Accepts one client; -1 after timeout_ms. */
    int accept_one(int timeout_ms = 10000);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

/* Connects to 127.0.0.1:port; -1 on failure. */
int host_connect(uint16_t port);
bool host_send_all(int fd, const void* data, size_t size);
/* Reads exactly `size` bytes unless the peer closes or timeout_ms passes. */
size_t host_recv_all(int fd, void* data, size_t size, int timeout_ms = 10000);
/* Reads until the peer closes (or timeout_ms passes). */
std::string host_recv_until_close(int fd, int timeout_ms = 10000);
void host_shutdown_write(int fd);
void host_close(int fd);

} // namespace kivo_test
