#pragma once
/* Host side of the wire between the board and the network co-processor:
 * USART1 as a byte-stream socket, and a side channel for the lines the two
 * chips share (sync request, reset, boot strap). Host-side only.
 *
 * Side channel format: one ASCII line per change, "<line> <level>\n", with
 * <line> one of "irq", "rst", "swo" and <level> "0" (driven low) or "1"
 * (released or driven high). Each side sends the levels it drives: the
 * board sends "irq", "rst" and "swo", the co-processor only "irq". The irq
 * line is open-drain: it is low while either side drives it low. */
#include <string>

namespace sim {

/* Connects USART1 and the lines to a peer, replacing any earlier peer; takes
 * ownership of both descriptors. */
void copro_wire_attach(int data_fd, int lines_fd);

/* Gives a stream socket of the wire the small buffers that stand for the
 * UARTs' flow control: a sender blocks once about four frames wait unread. */
void copro_wire_tune_socket(int fd);

/* The levels of the lines as "<line> <level>" text, for both ends. */
std::string copro_wire_line_message(const char* line, bool level);

} // namespace sim

namespace sim {

/* For an external co-processor: listens on `path` (the serial stream), on
 * `path` + ".lines" (the side channel) and on `path` + ".boot" (the boot
 * loader's line, sim_boot_line.h), and attaches the first peer that connects
 * to all three, in that order. Blocks until it did; false when a socket
 * cannot be made. */
bool copro_wire_listen(const std::string& path);

} // namespace sim
