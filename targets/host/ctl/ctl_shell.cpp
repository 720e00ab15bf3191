/* The device's shell over TCP (by default the USB path, 127.0.0.1:2324),
 * with this terminal in raw mode so that arrows, Tab and Ctrl-C reach the
 * device. Ctrl-] leaves. */
#include "ctl_shell.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ctl {

namespace {

// Ctrl clears the upper bits of the character: ']' is 0x5D, and 0x5D & 0x1F is 0x1D.
constexpr char escape_byte = 0x1D; // Ctrl-]

void shell_usage(FILE* out) {
    fprintf(out,
            "Usage: plumo-ctl shell [--host HOST] [--port PORT]\n"
            "Opens the device's shell in this terminal (raw mode: arrows, Tab and Ctrl-C\n"
            "go to the device). Ctrl-] leaves.\n"
            "\n"
            "  --host HOST   address of the simulator's forward (default 127.0.0.1)\n"
            "  --port PORT   its port (default 2324, the USB path; 2323 is the Wi-Fi path)\n");
}

// Tries the resolved addresses in turn until one accepts, so a name with both an IPv6 and an IPv4
// address works when only one of them is listening. Returns the connected socket, owned by the
// caller, or -1.
int connect_tcp(const std::string& host, const std::string& port) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if(getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for(addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if(fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

/* Raw mode while alive, when standard input is a terminal. */
class RawTerminal {
public:
    RawTerminal() {
        if(!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        cfmakeraw(&raw);
        // active_ is set only if the mode really changed, so the destructor does not touch a
        // terminal that was left alone, such as when input is a pipe.
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() {
        if(active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    // A copy would restore the saved mode a second time, possibly while the original still needs
    // raw mode.
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    termios saved_ = {};
    bool active_ = false;
};

// Loops because a write may take only part of the data. send works only on sockets, hence write
// for standard output; MSG_NOSIGNAL turns a closed connection into a false result instead of a
// SIGPIPE that would end the program with the terminal still raw.
bool write_all(int fd, const char* data, size_t size) {
    while(size) {
        ssize_t n = fd == STDOUT_FILENO ? write(fd, data, size) : send(fd, data, size, MSG_NOSIGNAL);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int shell_main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    std::string port = "2324";
    // Starts at 0 because argv holds only the words after "shell".
    for(int i = 0; i < argc; i++) {
        if(strcmp(argv[i], "--help") == 0) {
            shell_usage(stdout);
            return 0;
        }
        if(strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
            host = argv[++i];
        } else if(strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = argv[++i];
        } else {
            shell_usage(stderr);
            return 2;
        }
    }
    int fd = connect_tcp(host, port);
    if(fd < 0) {
        fprintf(stderr, "plumo-ctl: no shell at %s:%s: %s\n", host.c_str(), port.c_str(), strerror(errno));
        return 1;
    }
    bool input_open = true;
    {
        // Lives in its own block so that the terminal is back in its old mode before the closing
        // message and the return.
        RawTerminal raw;
        char buffer[4096];
        for(;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, static_cast<short>(input_open ? POLLIN : 0), 0}};
            if(poll(fds, 2, -1) < 0) {
                if(errno == EINTR) continue;
                break;
            }
            // Hang-up and error also lead to recv, which first hands out data still queued and
            // then reports the end through n <= 0.
            if(fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
                if(n <= 0 || !write_all(STDOUT_FILENO, buffer, static_cast<size_t>(n))) break;
            }
            if(fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
                if(n <= 0) {
                    // End of piped input: the device may still answer.
                    input_open = false;
                    // Closes only the sending direction, so the answer to piped commands can still
                    // be received until the device closes its side.
                    shutdown(fd, SHUT_WR);
                    continue;
                }
                // Bytes typed before Ctrl-] are still sent, those after it are dropped: a read of
                // "ls", Ctrl-], "x" sends 2 bytes and leaves the loop.
                const char* escape = static_cast<const char*>(memchr(buffer, escape_byte, static_cast<size_t>(n)));
                size_t size = escape ? static_cast<size_t>(escape - buffer) : static_cast<size_t>(n);
                if(!write_all(fd, buffer, size) || escape) break;
            }
        }
    }
    close(fd);
    fprintf(stderr, "\r\nplumo-ctl: shell closed\r\n");
    return 0;
}

} // namespace ctl
