/*
 * Carries bytes over a stream socket together with the rate they were sent at. The writing side
 * cuts a buffer into pieces and sends them one after another; the reading side collects what the
 * socket delivered and gives back one piece per call, so a caller repeats next after a feed until
 * it returns false. The board's own descriptor sits in one atomic.
 */
#include "sim_boot_line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>

namespace sim {

namespace {

constexpr size_t header_size = 6;
constexpr size_t piece_max = 0xFFFF;
std::atomic<int> g_board_fd{-1};

} // namespace

std::string boot_line_piece(uint32_t rate, const uint8_t* data, size_t size) {
    std::string piece(header_size, '\0');
    // Lowest byte first: a rate of 115200 is 0x0001C200 and goes out as 00 C2 01 00.
    for(int i = 0; i < 4; i++) piece[i] = static_cast<char>(rate >> (8 * i));
    piece[4] = static_cast<char>(size & 0xFF);
    piece[5] = static_cast<char>(size >> 8);
    piece.append(reinterpret_cast<const char*>(data), size);
    return piece;
}

bool boot_line_write(int fd, uint32_t rate, const uint8_t* data, size_t size) {
    while(size > 0) {
        size_t take = size < piece_max ? size : piece_max;
        std::string piece = boot_line_piece(rate, data, take);
        size_t done = 0;
        while(done < piece.size()) {
            // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
            // would end the process.
            ssize_t n = ::send(fd, piece.data() + done, piece.size() - done, MSG_NOSIGNAL);
            if(n < 0 && errno == EINTR) continue;
            if(n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        data += take;
        size -= take;
    }
    return true;
}

void BootLineReader::feed(const char* bytes, size_t size) {
    pending_.append(bytes, size);
}

bool BootLineReader::next(uint32_t* rate, std::string* bytes) {
    if(pending_.size() < header_size) return false;
    auto byte = [this](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(pending_[i])); };
    size_t count = byte(4) | byte(5) << 8;
    // An incomplete piece stays pending, with the outputs untouched, until later bytes complete
    // it.
    if(pending_.size() < header_size + count) return false;
    *rate = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    *bytes = pending_.substr(header_size, count);
    pending_.erase(0, header_size + count);
    return true;
}

void boot_line_attach(int fd) {
    if(fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    int old = g_board_fd.exchange(fd);
    if(old >= 0) close(old);
}

int boot_line_fd() {
    return g_board_fd.load();
}

} // namespace sim
