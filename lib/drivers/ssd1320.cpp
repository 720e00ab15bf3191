/*
 * Drives the OLED over SPI: commands and pixel data share one send path, told apart by a flag.
 * ssd1320_init has to run before frames are written. Each frame then sets the address window again
 * and sends the packed pixels that ssd1320_pack_l8 can prepare. Transfer errors are logged and not
 * returned, so callers can't see them.
 */
#include "ssd1320.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <kivo_hal_oled.h>

#include <string.h>

#include <initializer_list>

#define TAG "Ssd1320"

namespace {

// Has to divide SSD1320_FRAME_SIZE, or clearing would send too much; 6400 / 32 is 200 transfers.
constexpr size_t clear_chunk = 32;

void send(bool data, const uint8_t* bytes, size_t size) {
    if(!kivo_hal_oled_write(data, bytes, size, SSD1320_TRANSFER_TIMEOUT_MS)) {
        KIVO_LOG_E(TAG, "SPI transfer of %zu bytes failed", size);
    }
}

void command(std::initializer_list<uint8_t> bytes) {
    send(false, bytes.begin(), bytes.size());
}

void set_window(void) {
    // Sending the window also returns the write position to its start, so a frame doesn't continue
    // where the last transfer ended.
    command({0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F});
}

} // namespace

extern "C" {

// The length counts the bytes after the command, so a wrong one would shift all later records.
// Display on (0xAF) is left to ssd1320_init.
const uint8_t ssd1320_init_list[] = {
    0, 0xAE,
    1, 0xD5, 0x22,
    1, 0xA8, 0x4F,
    1, 0xD3, 0x78,
    1, 0xA2, 0x00,
    0, 0xA1,
    0, 0xC0,
    1, 0xDA, 0x32,
    1, 0x81, 0x27,
    1, 0xBC, 0x10,
    1, 0xD9, 0x42,
    1, 0xDB, 0x30,
    1, 0xAD, 0x10,
    3, 0xD8, 0xD5, 0xF0, 0x21,
    15, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F,
    1, 0x20, 0x00,
    0, 0xA4,
    0, 0xA6,
    SSD1320_INIT_END,
};

void ssd1320_run_list(const uint8_t* list) {
    kivo_check(list);
    for(;;) {
        uint8_t length = *list++;
        if(length == SSD1320_INIT_END) return;
        if(length == SSD1320_INIT_DELAY) {
            kivo_delay_ms(*list++);
            continue;
        }
        // A length of 1 sends two bytes, the command and its parameter.
        send(false, list, length + 1U);
        list += length + 1U;
    }
}

void ssd1320_init(void) {
    kivo_hal_oled_init_pins();
    kivo_delay_ms(1);
    ssd1320_run_list(ssd1320_init_list);
    set_window();
    static const uint8_t zeros[clear_chunk] = {};
    for(size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += clear_chunk) send(true, zeros, clear_chunk);
    // The panel gets its supply only after the memory is cleared, so old contents never light up.
    kivo_hal_oled_set_supply(true);
    kivo_delay_ms(5);
    command({0xAF});
    kivo_delay_ms(10);
}

void ssd1320_write_frame(const uint8_t* packed) {
    kivo_check(packed);
    set_window();
    send(true, packed, SSD1320_FRAME_SIZE);
}

void ssd1320_set_contrast(uint8_t contrast) {
    command({0x81, contrast});
}

void ssd1320_sleep(bool sleep) {
    command({static_cast<uint8_t>(sleep ? 0xAE : 0xAF)});
}

void ssd1320_pack_l8(const uint8_t* l8, uint8_t* packed, size_t count) {
    // Two pixels share a byte, so an odd count would leave half of one. Pixels 0xAB and 0xCD pack
    // to 0xCA.
    kivo_check(l8 && packed && count % 2 == 0);
    // A plain loop: compilers turn it into vector code.
    for(size_t i = 0; i < count / 2; i++) packed[i] = static_cast<uint8_t>((l8[2 * i] >> 4) | (l8[2 * i + 1] & 0xF0));
}

} // extern "C"
