/* The computer on the USB cable played by libslirp. */
#include "usb_cable.h"

#include <sim_slirp.h>
#include <sim_usb.h>

namespace sim::usb {

namespace {

class SlirpCable : public Cable {
public:
    // The constructor cannot return a failure, so a failed allocation leaves slirp_ null and
    // start_slirp_cable tests it afterwards.
    SlirpCable(const SlirpCableAddress& address) {
        SimSlirpConfig config;
        sim_slirp_config_default(&config);
        config.network = address.device & address.netmask;
        config.netmask = address.netmask;
        config.host = address.computer;
        config.resolver = address.resolver;
        config.dhcp_start = address.device; // forwards go to the device's address
        config.mtu = 1500;
        config.name = "USB";
        slirp_ = sim_slirp_alloc(&config, to_device, nullptr);
        // Set only once the instance exists, since the callback uses slirp_. It captures this, so
        // the cable must stay at one address; the unique_ptr sees to that.
        if(slirp_) set_computer([this](const uint8_t* frame, size_t size) { sim_slirp_input(slirp_, frame, size); });
    }

    ~SlirpCable() override {
        // The callback is detached before the instance it feeds is freed.
        set_computer(nullptr);
        if(slirp_) sim_slirp_free(slirp_);
    }

    SimSlirp* slirp() const {
        return slirp_;
    }

private:
    static void to_device(const uint8_t* frame, size_t size, void*) {
        deliver(frame, size);
    }

    SimSlirp* slirp_ = nullptr;
};

// 0 when no address of the device's network above the device remains.
uint32_t next_host(uint32_t device, uint32_t netmask, uint32_t after) {
    for(uint32_t step = 1; step < 256; step++) {
        uint32_t last = ((after & 0xFF) + step) & 0xFF;
        uint32_t candidate = (device & ~0xFFU) | last;
        uint32_t host = candidate & ~netmask;
        if(last == 0 || candidate == device || (candidate & netmask) != (device & netmask) || host == 0 ||
           host == ~netmask) {
            continue;
        }
        return candidate;
    }
    return 0;
}

} // namespace

SlirpCableAddress slirp_cable_address(const uint8_t device[4], const uint8_t netmask[4]) {
    auto word = [](const uint8_t* b) {
        // The first byte is the most significant: {10, 0, 4, 20} becomes 0x0A000414.
        return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    };
    SlirpCableAddress address;
    address.device = word(device);
    address.netmask = word(netmask);
    // The first address the device's DHCP server hands out, as a computer that asked would hold.
    address.computer = next_host(address.device, address.netmask, address.device);
    address.resolver = next_host(address.device, address.netmask, address.computer);
    return address;
}

std::unique_ptr<Cable> start_slirp_cable(
    const SlirpCableAddress& address, const std::vector<Forward>& forwards, std::vector<uint16_t>* bound) {
    auto cable = std::make_unique<SlirpCable>(address);
    // Nothing has been added to `bound` when this returns null.
    if(!cable->slirp()) return nullptr;
    for(const Forward& forward : forwards) {
        uint16_t port = sim_slirp_add_forward(cable->slirp(), false, "127.0.0.1", forward.host_port, forward.device_port);
        // Appended in the order of `forwards`, a failed one as 0, so positions match if the caller
        // passes an empty vector.
        if(bound) bound->push_back(port);
    }
    return cable;
}

} // namespace sim::usb
