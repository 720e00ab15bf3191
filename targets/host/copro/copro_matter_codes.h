#pragma once
/* Matter onboarding payloads of the simulated device: the 11-digit manual
 * pairing code (with its Verhoeff check digit) and the "MT:" QR code payload
 * in base-38, as a controller reads them. */
#include <cstdint>
#include <string>

namespace copro {

struct MatterOnboarding {
    uint32_t passcode = 20202021;
    uint16_t discriminator = 3840; // 12 bits
    uint16_t vendor_id = 0xFFF1;
    uint16_t product_id = 0x8000;
    uint8_t flow = 0;               // standard commissioning flow
    uint8_t capabilities = 1U << 2; // discoverable on the IP network
};

/* A passcode a device may carry: 1 to 99999998, none of the trivial ones. */
bool matter_passcode_is_valid(uint32_t passcode);

/* The short form without vendor and product: 11 digits. */
std::string matter_manual_code(const MatterOnboarding& onboarding);
std::string matter_qr_payload(const MatterOnboarding& onboarding);

/* The Verhoeff check digit of a string of decimal digits. */
char matter_verhoeff_digit(const std::string& digits);

} // namespace copro
