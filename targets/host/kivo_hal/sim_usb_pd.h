#pragma once
/* The USB-C power source on the cable: CC advertisement, source
 * capabilities (fixed and PPS), GoodCRC, Accept and PS_RDY, VBUS moving on
 * the charger's input, and a fault mode that keeps answering with hard
 * resets. Host-side only; it runs on a thread of its own. */
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct UsbSourcePdo {
    bool fixed;           // else PPS
    uint32_t min_mv;      // fixed: equal to max_mv
    uint32_t max_mv;
    uint32_t max_ma;
};

struct UsbSourceProfile {
    std::string name;
    uint8_t cc_level;     // 1 default USB, 2 1.5 A, 3 3.0 A
    bool pd;              // sends capabilities
    bool hard_resets;     // answers every request with a hard reset
    std::vector<UsbSourcePdo> pdos;
};

/* Known profiles: "5v", "9v", "pps", "legacy", "hrst". */
bool usb_source_profile(const std::string& name, UsbSourceProfile* profile);
std::string usb_source_profile_names();

struct UsbSourceState {
    bool plugged;
    std::string profile;
    uint32_t vbus_mv;
    uint32_t current_ma;     // what the source allows now
    int contract_pdo;        // 1-based, 0: none
    uint32_t hard_resets;
    uint32_t requests;
};

void usb_source_plug(const UsbSourceProfile& profile);
void usb_source_unplug();
UsbSourceState usb_source_state();

} // namespace sim
