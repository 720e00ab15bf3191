/* The LED driver encoder: the link sends 2 bits per clock, the higher bit on
 * LE and the lower on SDI, so a 16-bit word is 4 bytes with its data on the
 * even bit positions and LE on the odd ones. */
#include "led_driver.h"

#include <core/check.h>

#include <math.h>
#include <string.h>

namespace {

constexpr float gamma_exponent = 1.0f / 0.35f;

/* The data bits of a nibble spread to the even bit positions of a byte. */
constexpr uint8_t spread_nibble(uint32_t nibble) {
    return static_cast<uint8_t>(((nibble & 8U) << 3) | ((nibble & 4U) << 2) | ((nibble & 2U) << 1) | (nibble & 1U));
}

/* LE bits for the last `cmd` clocks of a 16-clock word, as the 4 bytes of the word. */
void le_bits(uint8_t le[4], uint32_t cmd) {
    memset(le, 0, 4);
    for(uint32_t clock = 16U - cmd; clock < 16U; clock++) {
        le[clock / 4U] |= static_cast<uint8_t>(0x80U >> ((clock % 4U) * 2U));
    }
}

/* The latch bit: LE on the last clock of a word, in its last byte. */
constexpr uint8_t latch_bit = 0x02;

inline void store_word(uint8_t* out, uint32_t word) {
    memcpy(out, &word, sizeof(word));
}

} // namespace

extern "C" {

const LedDriverRegWrite led_driver_startup_writes[] = {
    {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
    {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
    {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
    {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};
const size_t led_driver_startup_writes_count = sizeof(led_driver_startup_writes) / sizeof(led_driver_startup_writes[0]);

void led_driver_encode_cmd_16(uint8_t* tx, LedDriverCmd cmd, uint16_t data) {
    kivo_check(tx && static_cast<uint32_t>(cmd) <= 16U);
    uint8_t le[4];
    le_bits(le, cmd);
    for(uint32_t j = 0; j < 4; j++) {
        tx[j] = static_cast<uint8_t>(spread_nibble((data >> (12U - 4U * j)) & 0xFU) | le[j]);
    }
}

void led_driver_build_index_lut(uint16_t* index_lut) {
    kivo_check(index_lut);
    for(uint32_t k = 0; k < LED_DRIVER_TRANSFERS; k++) {
        uint32_t column = k / LED_DRIVER_HEIGHT;
        uint32_t slot = k % LED_DRIVER_HEIGHT;
        // Rows 15 down to 8, then 0 up to 7.
        uint32_t y = slot < 8U ? 15U - slot : slot - 8U;
        for(uint32_t r = 0; r < LED_DRIVER_STAGES; r++) {
            index_lut[3U * k + r] =
                static_cast<uint16_t>(y * LED_DRIVER_WIDTH + (2U - r) * LED_DRIVER_STAGE_COLUMNS + column);
        }
    }
}

void led_driver_build_gamma_lut(uint16_t* gamma_lut, uint32_t brightness) {
    kivo_check(gamma_lut);
    if(brightness > 100U) brightness = 100U;
    uint32_t scale = brightness * 65535U / 100U;
    for(uint32_t i = 0; i < LED_DRIVER_GAMMA_LEVELS; i++) {
        float level = powf(static_cast<float>(i) / 255.0f, gamma_exponent);
        gamma_lut[i] = static_cast<uint16_t>(static_cast<float>(scale) * level);
    }
}

void led_driver_tables_set_brightness(LedDriverTables* tables, uint32_t brightness) {
    kivo_check(tables);
    led_driver_build_gamma_lut(tables->gamma_lut, brightness);
    for(uint32_t i = 0; i < LED_DRIVER_GAMMA_LEVELS; i++) {
        uint8_t word[4];
        led_driver_encode_cmd_16(word, LedDriverCmdNone, tables->gamma_lut[i]);
        memcpy(&tables->wire_lut[i], word, sizeof(word));
    }
}

void led_driver_tables_init(LedDriverTables* tables, uint32_t brightness) {
    kivo_check(tables);
    memset(tables, 0, sizeof(*tables));
    led_driver_build_index_lut(tables->index_lut);
    led_driver_tables_set_brightness(tables, brightness);
}

void led_driver_encode_buffer(const LedDriverTables* tables, const uint8_t* frame, uint8_t* spi_buf) {
    kivo_check(tables && frame && spi_buf);
    const uint32_t* wire = tables->wire_lut;
    const uint16_t* index = tables->index_lut;
    uint8_t* out = spi_buf;
    for(uint32_t transfer = 0; transfer < LED_DRIVER_TRANSFERS; transfer++) {
        for(uint32_t r = 0; r < LED_DRIVER_STAGES; r++) {
            const uint8_t* pixel = frame + 3U * index[r];
            if((pixel[0] | pixel[1] | pixel[2]) == 0) {
                // Black: 12 zero bytes, whatever the brightness.
                memset(out, 0, 12);
            } else {
                store_word(out, wire[pixel[0]]);
                store_word(out + 4, wire[pixel[1]]);
                store_word(out + 8, wire[pixel[2]]);
            }
            out += 12;
        }
        index += LED_DRIVER_STAGES;
        // The last word of each transfer latches the three pixels into the stages.
        out[-1] |= latch_bit;
    }
}

void led_driver_encode_reg(uint8_t* tx, LedDriverCmd cmd, const uint16_t data[3]) {
    kivo_check(tx && data && static_cast<uint32_t>(cmd) <= 16U);
    led_driver_encode_cmd_16(tx, LedDriverCmdPreactive, 0);
    uint8_t* out = tx + LED_DRIVER_WORD_BYTES;
    for(uint32_t stage = 0; stage < LED_DRIVER_STAGES; stage++) {
        for(uint32_t group = 0; group < 3; group++) {
            bool last = stage == LED_DRIVER_STAGES - 1U && group == 2U;
            led_driver_encode_cmd_16(out, last ? cmd : LedDriverCmdNone, data[2U - group]);
            out += LED_DRIVER_WORD_BYTES;
        }
    }
}

} // extern "C"
