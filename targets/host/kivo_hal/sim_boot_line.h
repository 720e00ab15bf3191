#pragma once
/* Host side of the serial line between the board's second UART and the
 * network co-processor's boot loader, as a stream socket of its own beside
 * the co-processor's wire. A UART line carries no rate, yet two ends at
 * different rates hear only garbage: so each piece of bytes travels with
 * the rate its sender sends at, and a receiver at another rate drops it.
 * Host-side only.
 *
 * Framing: a piece is a 6-byte header (rate, 4 bytes little-endian; count,
 * 2 bytes little-endian, 1 to 65535) followed by that many bytes. */
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

/* One piece as it goes on the socket. */
std::string boot_line_piece(uint32_t rate, const uint8_t* data, size_t size);

/* Writes `size` bytes at `rate` as pieces, the whole of it; false when the
 * peer went away. */
bool boot_line_write(int fd, uint32_t rate, const uint8_t* data, size_t size);

/* Reassembles pieces from the bytes of the socket. */
class BootLineReader {
public:
    void feed(const char* bytes, size_t size);
    /* The next whole piece, if one has arrived. */
    bool next(uint32_t* rate, std::string* bytes);

private:
    std::string pending_;
};

/* The board's end of the line (the simulator wires it before the firmware
 * starts; -1 while none is wired). Ownership passes to the registry. */
void boot_line_attach(int fd);
int boot_line_fd();

} // namespace sim
