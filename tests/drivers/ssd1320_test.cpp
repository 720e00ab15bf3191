/* The OLED controller driver against the controller model: packing, the
 * start-up list as the controller parses it, frames in the window. */
#include <sim_displays.h>
#include <ssd1320.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each output byte holds two pixels: the high nibble of the left one goes low and that of the
// right one stays high. Here 0x12 gives 0x01 and 0xF7 gives 0xF0, together 0xF1; the low nibbles 2
// and 7 are dropped.
TEST(Ssd1320Pack, NibblesLeftLowRightHigh) {
    const uint8_t pair[2] = {0x12, 0xF7};
    uint8_t packed = 0;
    ssd1320_pack_l8(pair, &packed, 2);
    EXPECT_EQ(packed, 0xF1);

    // Whole frames and odd lengths of pairs agree with the per-pixel rule.
    std::mt19937 random(3);
    // Counts are in pixels. 14 pixels make 7 bytes, no multiple of two or four, so code that packs
    // several pairs at once must also get its tail right.
    for(size_t count : {size_t(8), size_t(14), size_t(12800)}) {
        Bytes l8(count);
        for(auto& b : l8) b = static_cast<uint8_t>(random());
        Bytes packed_out(count / 2);
        ssd1320_pack_l8(l8.data(), packed_out.data(), count);
        for(size_t i = 0; i < count / 2; i++) {
            ASSERT_EQ(packed_out[i], (l8[2 * i] >> 4) | (l8[2 * i + 1] & 0xF0)) << count << " byte " << i;
        }
    }
}

TEST(Ssd1320Init, ListClearAndDisplayOn) {
    sim::Oled& oled = sim::back_oled();
    oled.clear_command_log();
    // The data counter is a running total on a model the other tests use too, so only the
    // difference is checked.
    uint32_t data_before = oled.data_bytes();
    ssd1320_init();
    const Bytes expected = {
        0xAE, 0xD5, 0x22, 0xA8, 0x4F, 0xD3, 0x78, 0xA2, 0x00, 0xA1, 0xC0, 0xDA, 0x32, 0x81, 0x27,
        0xBC, 0x10, 0xD9, 0x42, 0xDB, 0x30, 0xAD, 0x10, 0xD8, 0xD5, 0xF0, 0x21,
        0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F,
        0x20, 0x00, 0xA4, 0xA6,
        0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F, // window for the clear
        0xAF,
    };
    EXPECT_EQ(oled.command_log(), expected);
    EXPECT_EQ(oled.unknown_commands(), 0u);
    EXPECT_EQ(oled.data_bytes() - data_before, SSD1320_FRAME_SIZE);
    EXPECT_TRUE(oled.lit());
    EXPECT_EQ(oled.contrast(), 0x27);
    for(uint8_t level : oled.shown()) ASSERT_EQ(level, 0);
}

TEST(Ssd1320Frame, WindowedFrameContrastAndSleep) {
    sim::Oled& oled = sim::back_oled();
    ssd1320_init();
    Bytes l8(SSD1320_WIDTH * SSD1320_HEIGHT);
    for(size_t i = 0; i < l8.size(); i++) l8[i] = static_cast<uint8_t>((i % 160) + (i / 160));
    Bytes packed(SSD1320_FRAME_SIZE);
    ssd1320_pack_l8(l8.data(), packed.data(), l8.size());
    ssd1320_write_frame(packed.data());
    auto shown = oled.shown();
    for(size_t i = 0; i < l8.size(); i++) ASSERT_EQ(shown[i], l8[i] >> 4) << i;
    // A second frame lands at the same place: the window restarts the address.
    ssd1320_write_frame(packed.data());
    EXPECT_EQ(oled.shown(), shown);

    ssd1320_set_contrast(118);
    EXPECT_EQ(oled.contrast(), 118);
    ssd1320_sleep(true);
    EXPECT_FALSE(oled.lit());
    ssd1320_sleep(false);
    EXPECT_TRUE(oled.lit());
}

TEST(Ssd1320Init, DelayRecordsAndEnd) {
    sim::Oled& oled = sim::back_oled();
    oled.clear_command_log();
    // A record is an argument count, a command and its arguments: 1, 0x81, 0x10 sends two bytes
    // and 0, 0xAF sends one. The delay marker takes one value, 2, and neither reaches the log.
    // Nothing after the end marker is sent, so 0xAE stays out.
    const uint8_t list[] = {1, 0x81, 0x10, SSD1320_INIT_DELAY, 2, 0, 0xAF, SSD1320_INIT_END, 0, 0xAE};
    ssd1320_run_list(list);
    EXPECT_EQ(oled.command_log(), (Bytes{0x81, 0x10, 0xAF}));
}

} // namespace
