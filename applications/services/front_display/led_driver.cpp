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

/* A field of `bits` bits at `shift` (the callers check the value fits). */
constexpr uint16_t field(uint8_t value, unsigned shift, unsigned bits) {
    return static_cast<uint16_t>((value & ((1U << bits) - 1U)) << shift);
}

constexpr uint16_t cfg1_word(const LedDriverCfg1& c) {
    return field(c.test_0_2, 0, 3) | field(c.pwm_c, 3, 1) | field(c.data_mapping_en, 4, 2) | field(c.opt_lvl, 6, 2) |
           field(c.scan_line, 8, 5) | field(c.test_13, 13, 1) | field(c.open_det_en, 14, 1);
}

constexpr uint16_t cfg2_word(const LedDriverCfg2& c) {
    return field(c.text_ghost_opt_dis, 0, 1) | field(c.igain, 1, 8) | field(c.i_div4n, 9, 1) | field(c.blanking, 10, 5);
}

constexpr uint16_t cfg3_word(const LedDriverCfg3& c) {
    return field(c.test_cfg, 0, 2) | field(c.up_sel, 2, 1) | field(c.test_3, 3, 1) | field(c.pwm_add, 4, 4) |
           field(c.reg_en, 8, 1) | field(c.reg_map_sel, 9, 1) | field(c.test_10_11, 10, 2) | field(c.test_12_14, 12, 3);
}

constexpr uint16_t cfg4_word(const LedDriverCfg4& c) {
    return field(c.mapping_en, 0, 1) | field(c.trim_adj, 1, 2) | field(c.trim_add_en, 3, 1) | field(c.dn_sel, 4, 2) |
           field(c.dn_en, 6, 1) | field(c.open_scan, 7, 1) | field(c.test_8_9, 8, 2) | field(c.test_10_11, 10, 2) |
           field(c.test_12, 12, 1) | field(c.test_13, 13, 1) | field(c.pwm_add_en, 14, 1);
}

/* The panel's settings: 24 scan lines with data mapping; full gain with the
 * quarter divider in every colour, blanking per colour (red 31, green 28,
 * blue 23); the PWM additions and the regulator on; mapping on. */
constexpr LedDriverCfg1 startup_cfg1 = {0, 0, 3, 0, 23, 0, 0};
constexpr LedDriverCfg2 startup_cfg2_red = {1, 255, 1, 31};
constexpr LedDriverCfg2 startup_cfg2_green = {1, 255, 1, 28};
constexpr LedDriverCfg2 startup_cfg2_blue = {1, 255, 1, 23};
constexpr LedDriverCfg3 startup_cfg3 = {3, 1, 0, 15, 1, 0, 0, 4};
constexpr LedDriverCfg4 startup_cfg4 = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

} // namespace

extern "C" {

uint16_t led_driver_cfg1_word(const LedDriverCfg1* cfg) {
    kivo_check(cfg && cfg->test_0_2 < 8 && cfg->pwm_c < 2 && cfg->data_mapping_en < 4 && cfg->opt_lvl < 4 &&
               cfg->scan_line < 32 && cfg->test_13 < 2 && cfg->open_det_en < 2);
    return cfg1_word(*cfg);
}

uint16_t led_driver_cfg2_word(const LedDriverCfg2* cfg) {
    kivo_check(cfg && cfg->text_ghost_opt_dis < 2 && cfg->i_div4n < 2 && cfg->blanking < 32);
    return cfg2_word(*cfg);
}

uint16_t led_driver_cfg3_word(const LedDriverCfg3* cfg) {
    kivo_check(cfg && cfg->test_cfg < 4 && cfg->up_sel < 2 && cfg->test_3 < 2 && cfg->pwm_add < 16 && cfg->reg_en < 2 &&
               cfg->reg_map_sel < 2 && cfg->test_10_11 < 4 && cfg->test_12_14 < 8);
    return cfg3_word(*cfg);
}

uint16_t led_driver_cfg4_word(const LedDriverCfg4* cfg) {
    kivo_check(cfg && cfg->mapping_en < 2 && cfg->trim_adj < 4 && cfg->trim_add_en < 2 && cfg->dn_sel < 4 &&
               cfg->dn_en < 2 && cfg->open_scan < 2 && cfg->test_8_9 < 4 && cfg->test_10_11 < 4 && cfg->test_12 < 2 &&
               cfg->test_13 < 2 && cfg->pwm_add_en < 2);
    return cfg4_word(*cfg);
}

const LedDriverRegWrite led_driver_startup_writes[] = {
    {LedDriverCmdWriteCfg1, {cfg1_word(startup_cfg1), cfg1_word(startup_cfg1), cfg1_word(startup_cfg1)}},
    {LedDriverCmdWriteCfg2, {cfg2_word(startup_cfg2_red), cfg2_word(startup_cfg2_green), cfg2_word(startup_cfg2_blue)}},
    {LedDriverCmdWriteCfg3, {cfg3_word(startup_cfg3), cfg3_word(startup_cfg3), cfg3_word(startup_cfg3)}},
    {LedDriverCmdWriteCfg4, {cfg4_word(startup_cfg4), cfg4_word(startup_cfg4), cfg4_word(startup_cfg4)}},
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
