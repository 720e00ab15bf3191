#pragma once
/* The computer at the other end of the simulated USB cable, as a backend of
 * the board's USB port (sim_usb.h):
 * - a libslirp instance (no privileges): host ports reach the device's USB
 *   interface, forwarded connections come from the first address of the
 *   device's DHCP pool, so the device sees its trusted USB computer;
 * - a TAP device (root): real clients in a network namespace act as the
 *   computer. */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim::usb {

struct Forward {
    uint16_t host_port;   // 0: a free port
    uint16_t device_port;
};

struct SlirpCableAddress {
    uint32_t device;   // host order
    uint32_t netmask;  // host order
    uint32_t computer; // the computer's address (a DHCP pool address)
    uint32_t resolver; // an unused address for libslirp's resolver
};

/* The addresses from the device's USB settings (10.0.4.20/24 unless set). */
SlirpCableAddress slirp_cable_address(const uint8_t device[4], const uint8_t netmask[4]);

class Cable {
public:
    virtual ~Cable() = default;
};

/* The computer as libslirp, with forwards from 127.0.0.1. The bound host
 * ports are returned in `bound` (0 where a forward failed). */
std::unique_ptr<Cable> start_slirp_cable(
    const SlirpCableAddress& address, const std::vector<Forward>& forwards, std::vector<uint16_t>* bound);

/* The computer behind a TAP device of that name (made if missing; needs
 * CAP_NET_ADMIN). Null with `error` set when it cannot be opened. */
std::unique_ptr<Cable> start_tap_cable(const std::string& name, std::string* error);

/* "usb plug|unplug|suspend|resume|status" on the control interface. */
void add_ctl_commands();

} // namespace sim::usb
