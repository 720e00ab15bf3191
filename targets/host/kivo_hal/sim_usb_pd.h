#pragma once
/* The USB-C power source on the cable: CC advertisement, source
 * capabilities (fixed and PPS), GoodCRC (message ids checked both ways),
 * Accept and PS_RDY, VBUS moving on the charger's input, either CC line (a
 * flipped plug), Get_Sink_Cap and a message the sink does not support on
 * request, hard resets on request, and a fault mode that keeps answering
 * with hard resets. Host-side only; it runs on a thread of its own. */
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
    uint8_t cc_line = 1;  // 2: the plug is flipped
};

/* Known profiles: "5v", "9v", "pps", "legacy", "hrst", "9v-cc2". */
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
    uint32_t goodcrc_mismatches; // GoodCRCs whose id is not that of the message acknowledged
    uint32_t sink_caps;          // Sink_Capabilities received
    uint32_t not_supported;      // Not_Supported received
};

void usb_source_plug(const UsbSourceProfile& profile);
void usb_source_unplug();
UsbSourceState usb_source_state();
/* The next `count` requests are answered with a hard reset. */
void usb_source_hard_reset_next(uint32_t count);
/* Sends Get_Sink_Cap; sends a control message the sink does not support. */
bool usb_source_get_sink_cap();
bool usb_source_send_unsupported();

} // namespace sim
