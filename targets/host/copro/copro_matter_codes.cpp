/*
 * Turns the onboarding values into the two texts a controller accepts. The manual code packs its
 * fields into fixed-width decimal groups and ends with a Verhoeff digit; the QR payload goes
 * through BitWriter and then base-38. The functions keep no state between calls, and neither
 * encoder checks the passcode itself.
 */
#include "copro_matter_codes.h"

#include <cstdio>

namespace copro {

namespace {

// Indexed by the running check first and the permuted digit second; the order matters, as [1][5]
// is 6 but [5][1] is 9.
constexpr uint8_t verhoeff_d[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
};
constexpr uint8_t verhoeff_p[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 7, 6, 8, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8},
};
constexpr uint8_t verhoeff_inv[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

constexpr char base38_alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";

/* Bits packed from the least significant end, as the payload defines. */
class BitWriter {
public:
    // Nothing here stops at the end of bytes_, so all puts together must stay within 88 bits.
    void put(uint64_t value, unsigned bits) {
        for(unsigned i = 0; i < bits; i++) {
            if(value & (uint64_t{1} << i)) bytes_[offset_ / 8] |= static_cast<uint8_t>(1U << (offset_ % 8));
            offset_++;
        }
    }
    const uint8_t* bytes() const {
        return bytes_;
    }

private:
    uint8_t bytes_[11] = {};
    unsigned offset_ = 0;
};

} // namespace

bool matter_passcode_is_valid(uint32_t passcode) {
    if(passcode == 0 || passcode > 99999998) return false;
    static const uint32_t trivial[] = {11111111, 22222222, 33333333, 44444444, 55555555,
                                       66666666, 77777777, 88888888, 12345678, 87654321};
    for(uint32_t value : trivial)
        if(passcode == value) return false;
    return true;
}

// Reads from the right, starting at position 1 because position 0 belongs to the check digit
// itself. For "236" the check runs 3, 1, 2 and gives '3'. Each character indexes a table, so only
// 0 to 9 may occur; an empty string gives '0'.
char matter_verhoeff_digit(const std::string& digits) {
    unsigned check = 0;
    size_t n = digits.size();
    for(size_t i = 0; i < n; i++) {
        unsigned digit = static_cast<unsigned>(digits[n - 1 - i] - '0');
        check = verhoeff_d[check][verhoeff_p[(i + 1) % 8][digit]];
    }
    return static_cast<char>('0' + verhoeff_inv[check]);
}

std::string matter_manual_code(const MatterOnboarding& onboarding) {
    unsigned short_discriminator = (onboarding.discriminator >> 8) & 0xF;
    unsigned chunk1 = short_discriminator >> 2; // no vendor and product in the code
    // With the defaults, discriminator 3840 shortens to 15, so chunk1 is 3, chunk2 is 49152 + 549
    // = 49701 and chunk3 is 1233: 3497011233, then check digit 2.
    unsigned chunk2 = ((short_discriminator & 0x3) << 14) | (onboarding.passcode & 0x3FFF);
    unsigned chunk3 = (onboarding.passcode >> 14) & 0x1FFF;
    char digits[16];
    snprintf(digits, sizeof(digits), "%01u%05u%04u", chunk1, chunk2, chunk3);
    std::string code = digits;
    code.push_back(matter_verhoeff_digit(code));
    return code;
}

std::string matter_qr_payload(const MatterOnboarding& onboarding) {
    BitWriter bits;
    bits.put(0, 3); // version
    bits.put(onboarding.vendor_id, 16);
    bits.put(onboarding.product_id, 16);
    bits.put(onboarding.flow, 2);
    bits.put(onboarding.capabilities, 8);
    bits.put(onboarding.discriminator & 0xFFF, 12);
    bits.put(onboarding.passcode & 0x7FFFFFF, 27);
    // Brings the sum to 88 bits, exactly the 11 bytes of the writer.
    bits.put(0, 4); // padding
    std::string text = "MT:";
    const uint8_t* bytes = bits.bytes();
    for(size_t i = 0; i < 11; i += 3) {
        size_t chunk = i + 3 <= 11 ? 3 : 11 - i;
        uint32_t value = 0;
        for(size_t j = 0; j < chunk; j++) value |= static_cast<uint32_t>(bytes[i + j]) << (8 * j);
        // Enough characters for the largest chunk, as 38^5 exceeds 2^24 and 38^4 exceeds 2^16; 11
        // bytes give 5 + 5 + 5 + 4 = 19.
        size_t characters = chunk == 3 ? 5 : chunk == 2 ? 4 : 2;
        for(size_t c = 0; c < characters; c++) {
            text.push_back(base38_alphabet[value % 38]);
            value /= 38;
        }
    }
    return text;
}

} // namespace copro
