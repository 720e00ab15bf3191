/* The computer on the USB cable behind a TAP device. */
#include "usb_cable.h"

#include <sim_usb.h>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace sim::usb {

namespace {

class TapCable : public Cable {
public:
    // Takes over all three descriptors and closes them in the destructor. The thread starts last
    // because run() uses the descriptors at once.
    TapCable(int fd, int wake_read, int wake_write)
        : fd_(fd)
        , wake_read_(wake_read)
        , wake_write_(wake_write) {
        set_computer([this](const uint8_t* frame, size_t size) {
            // A full queue on the TAP side loses the frame, as a busy link would.
            ssize_t written = write(fd_, frame, size);
            (void)written;
        });
        thread_ = std::thread([this] { run(); });
    }

    // The order matters: the callback that writes to fd_ is detached, the byte wakes run() from
    // its endless poll, and only after the join are the descriptors closed, since the thread polls
    // them until then.
    ~TapCable() override {
        set_computer(nullptr);
        char byte = 1;
        ssize_t written = write(wake_write_, &byte, 1);
        (void)written;
        thread_.join();
        close(fd_);
        close(wake_read_);
        close(wake_write_);
    }

private:
    void run() {
        uint8_t frame[65536];
        for(;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
            if(poll(fds, 2, -1) < 0) {
                // A signal only interrupts the wait, so poll again; another error ends the thread.
                if(errno == EINTR) continue;
                return;
            }
            // The wake pipe is looked at before the TAP, so a steady flow of frames cannot delay
            // the shutdown.
            if(fds[1].revents) return;
            // These conditions would make each later poll return at once, so staying in the loop
            // would spin.
            if(fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            if(fds[0].revents & POLLIN) {
                // A TAP read yields one whole frame, so each read is one delivery.
                ssize_t size = read(fd_, frame, sizeof(frame));
                if(size > 0) deliver(frame, static_cast<size_t>(size));
            }
        }
    }

    int fd_;
    int wake_read_;
    int wake_write_;
    std::thread thread_;
};

} // namespace

std::unique_ptr<Cable> start_tap_cable(const std::string& name, std::string* error) {
    // IFNAMSIZ counts the terminating zero, so a name has at most IFNAMSIZ - 1 characters. The
    // copy below leaves out the terminator and relies on the zeroed request for it.
    if(name.empty() || name.size() >= IFNAMSIZ) {
        if(error) *error = "bad interface name";
        return nullptr;
    }
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if(fd < 0) {
        if(error) *error = std::string("/dev/net/tun: ") + strerror(errno);
        return nullptr;
    }
    ifreq request = {};
    // IFF_NO_PI leaves out the packet information header, so reads and writes carry bare Ethernet
    // frames.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    memcpy(request.ifr_name, name.c_str(), name.size());
    if(ioctl(fd, TUNSETIFF, &request) != 0) {
        // The message is built before close(), which may change errno.
        if(error) *error = "TUNSETIFF " + name + ": " + strerror(errno);
        close(fd);
        return nullptr;
    }
    int pipe_fds[2];
    if(pipe2(pipe_fds, O_CLOEXEC) != 0) {
        if(error) *error = std::string("pipe: ") + strerror(errno);
        close(fd);
        return nullptr;
    }
    // From here the cable owns the TAP descriptor and both ends of the pipe.
    return std::make_unique<TapCable>(fd, pipe_fds[0], pipe_fds[1]);
}

} // namespace sim::usb
