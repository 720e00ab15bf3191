/* The encoder against the wire format's anchor points, and round trips
 * through the LED matrix model, which decodes the stream as the driver
 * chips do and was written without the encoder. */
#include <led_driver.h>
#include <sim_led_matrix.h>

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the four bytes that clock out one 16-bit word. Each byte holds four clocks, with data on
// the even bits and LE on the odd ones. So 0x1234 with LedDriverCmdVsync ends in 0x3A: the data
// nibble 4 (0x10) plus LE on the last three clocks (0x2A). Other tests build their expected bytes
// with this helper, so its own test compares it with literal bytes.
Bytes word(LedDriverCmd cmd, uint16_t data) {
    Bytes out(4);
    led_driver_encode_cmd_16(out.data(), cmd, data);
    return out;
}

/* A powered model with its registers written and output enabled, as after start-up. */
void start_model(sim::LedMatrix& matrix) {
    matrix.set_powered(true);
    // Each register write goes in as a complete stream with its own preactive word, because the
    // model rejects a write that comes without one.
    for(size_t i = 0; i < led_driver_startup_writes_count; i++) {
        uint8_t tx[LED_DRIVER_REG_WRITE_SIZE];
        led_driver_encode_reg(tx, led_driver_startup_writes[i].cmd, led_driver_startup_writes[i].data);
        matrix.feed(tx, sizeof(tx));
    }
    // Static storage keeps the table alive after this function returns, so it makes no difference
    // whether the model copies it or keeps the pointer.
    static const uint8_t rows_on[24] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
                                        0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};
    matrix.set_row_table(rows_on);
    matrix.set_scanning(true);
}

// The encoder receives bare pointers without lengths, so the frame must hold LED_DRIVER_FRAME_SIZE
// bytes; a shorter vector would be read past its end.
Bytes encode(const LedDriverTables& tables, const Bytes& frame) {
    Bytes spi(LED_DRIVER_SPI_BUF_SIZE);
    led_driver_encode_buffer(&tables, frame.data(), spi.data());
    return spi;
}

TEST(LedDriverWord, TwoBitsPerClockWithLeOnTheLastClocks) {
    // The nibble table of the even bit positions.
    const uint8_t nibbles[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};
    // Shifted by 12, the nibble is the first on the wire and fills byte 0; unshifted, it is the
    // last and fills byte 3. Together the two checks fix the order as most significant bit first.
    for(uint16_t n = 0; n < 16; n++) {
        EXPECT_EQ(word(LedDriverCmdNone, static_cast<uint16_t>(n << 12))[0], nibbles[n]) << n;
        EXPECT_EQ(word(LedDriverCmdNone, n)[3], nibbles[n]) << n;
    }
    struct Case {
        LedDriverCmd cmd;
        uint16_t data;
        Bytes expected;
    };
    // The command is told by how many final clocks have LE high: one for the data latch (0x02),
    // three for VSYNC (0x2A) and fourteen for the preactive word, two in 0x0A and four in each
    // 0xAA.
    const Case cases[] = {
        {LedDriverCmdNone, 0xFFFF, {0x55, 0x55, 0x55, 0x55}},
        {LedDriverCmdDataLatch, 0x0000, {0x00, 0x00, 0x00, 0x02}},
        {LedDriverCmdVsync, 0x1234, {0x01, 0x04, 0x05, 0x3A}},
        {LedDriverCmdPreactive, 0x0000, {0x0A, 0xAA, 0xAA, 0xAA}},
    };
    for(const auto& c : cases) EXPECT_EQ(word(c.cmd, c.data), c.expected) << c.cmd << " " << c.data;
}

TEST(LedDriverIndex, TransferOrderAnchors) {
    // The table has three entries per transfer, each a pixel number y * 72 + x. The anchors fit 16
    // row slots per column: transfer 383 is 23 * 16 + 15, so column 23 of its stage in slot 15,
    // and the far stage adds 48 to give x = 71.
    uint16_t index[LED_DRIVER_INDEX_LUT_SIZE];
    led_driver_build_index_lut(index);
    EXPECT_EQ(index[2], 15 * 72 + 0);    // (0,15): third pixel of transfer 0
    EXPECT_EQ(index[0], 15 * 72 + 48);   // its first pixel is in the far stage
    EXPECT_EQ(index[3 * 383], 7 * 72 + 71); // (71,7): first pixel of transfer 383
    EXPECT_EQ(index[3 * 8 + 2], 0 * 72 + 0); // slot 8 is row 0
    // With every entry below 72 * 16 and none repeated, no pixel can be sent twice in a frame.
    std::vector<bool> seen(72 * 16);
    for(uint16_t i : index) {
        ASSERT_LT(i, 72 * 16);
        EXPECT_FALSE(seen[i]) << i;
        seen[i] = true;
    }
}

TEST(LedDriverEncode, AnchorPixelsAndLatchBits) {
    LedDriverTables tables;
    led_driver_tables_init(&tables, 100);
    Bytes frame(LED_DRIVER_FRAME_SIZE, 0);
    // Black keeps the latch bit on the last clock of every transfer and nothing else.
    Bytes spi = encode(tables, frame);
    for(size_t i = 0; i < spi.size(); i++) ASSERT_EQ(spi[i], i % 36 == 35 ? 0x02 : 0x00) << i;

    // (0,15) white: only the third pixel of transfer 0 carries data.
    auto set = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r) {
        // Frame bytes are stored blue, green, red, row by row, so (0,15) starts at byte (15 * 72 +
        // 0) * 3 = 3240.
        uint8_t* p = &frame[(y * 72 + x) * 3];
        p[0] = b, p[1] = g, p[2] = r;
    };
    set(0, 15, 255, 128, 1);
    spi = encode(tables, frame);
    // A transfer is 36 bytes: three pixels of three 4-byte words. The third pixel therefore takes
    // bytes 24 to 35, in the order blue, green, red, and its red word is the last of the transfer,
    // which is why that one carries the latch.
    Bytes third(spi.begin() + 24, spi.begin() + 36);
    Bytes expected = word(LedDriverCmdNone, tables.gamma_lut[255]);
    Bytes green = word(LedDriverCmdNone, tables.gamma_lut[128]);
    Bytes red = word(LedDriverCmdDataLatch, tables.gamma_lut[1]);
    expected.insert(expected.end(), green.begin(), green.end());
    expected.insert(expected.end(), red.begin(), red.end());
    EXPECT_EQ(third, expected);
    for(size_t i = 0; i < 24; i++) EXPECT_EQ(spi[i], 0) << i;
    for(size_t i = 36; i < spi.size(); i++) ASSERT_EQ(spi[i], i % 36 == 35 ? 0x02 : 0x00) << i;

    // (71,7): the first pixel of the last transfer.
    set(0, 15, 0, 0, 0);
    set(71, 7, 0, 0, 255);
    spi = encode(tables, frame);
    // Transfer 383 starts at byte 13788. Its first pixel has red at offset 8, after blue and
    // green, and that word has no latch because two more pixels follow before the transfer ends.
    size_t last = 383 * 36;
    EXPECT_EQ(Bytes(spi.begin() + last + 8, spi.begin() + last + 12), word(LedDriverCmdNone, 65535));
    for(size_t i = 0; i < last + 8; i++) ASSERT_EQ(spi[i], i % 36 == 35 ? 0x02 : 0x00) << i;
}

TEST(LedDriverGamma, EndPointsAndBrightness) {
    uint16_t lut[256];
    led_driver_build_gamma_lut(lut, 100);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[255], 65535);
    EXPECT_EQ(lut[128], 9146); // 65535 * (128/255)^(1/0.35)
    for(int i = 1; i < 256; i++) EXPECT_LE(lut[i - 1], lut[i]);
    led_driver_build_gamma_lut(lut, 50);
    // Brightness scales the full value: 65535 * 50 / 100 is 32767.5, and the fraction is dropped.
    EXPECT_EQ(lut[255], 32767);
    led_driver_build_gamma_lut(lut, 180); // clamped to 100
    EXPECT_EQ(lut[255], 65535);
    led_driver_build_gamma_lut(lut, 0);
    for(uint16_t v : lut) ASSERT_EQ(v, 0);
}

TEST(LedDriverRegisters, ConfigurationLayoutsAndTheStartUpWords) {
    // The start-up words, per command and colour (red, green, blue).
    const struct {
        LedDriverCmd cmd;
        uint16_t words[3];
    } expected[] = {
        {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
        {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
        {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
        {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
        {LedDriverCmdEnOp, {0, 0, 0}},
    };
    // This has to be an ASSERT: the loop below indexes the driver's table by the size of the
    // expected one.
    ASSERT_EQ(led_driver_startup_writes_count, std::size(expected));
    for(size_t i = 0; i < std::size(expected); i++) {
        EXPECT_EQ(led_driver_startup_writes[i].cmd, expected[i].cmd) << i;
        for(int colour = 0; colour < 3; colour++) {
            EXPECT_EQ(led_driver_startup_writes[i].data[colour], expected[i].words[colour]) << i << " " << colour;
        }
    }
    // Each field at its place: the named values of the words above, and one field alone.
    LedDriverCfg1 cfg1 = {};
    // Data mapping sits at bit 4 and the scan line at bit 8, so 3 << 4 is 0x30, 23 << 8 is 0x1700,
    // and together they make 0x1730.
    cfg1.data_mapping_en = 3;
    cfg1.scan_line = 23;
    EXPECT_EQ(led_driver_cfg1_word(&cfg1), 0x1730);
    cfg1 = {};
    cfg1.open_det_en = 1;
    EXPECT_EQ(led_driver_cfg1_word(&cfg1), 0x4000);
    // The other three fields fill the low ten bits (0x03FF) and blanking starts at bit 10: 28 <<
    // 10 is 0x7000, which gives 0x73FF. The three values are those of red, green and blue in the
    // start-up table.
    for(auto [blanking, word] : {std::pair{31, 0x7FFF}, {28, 0x73FF}, {23, 0x5FFF}}) {
        LedDriverCfg2 cfg2 = {1, 255, 1, static_cast<uint8_t>(blanking)};
        EXPECT_EQ(led_driver_cfg2_word(&cfg2), word) << blanking;
    }
    LedDriverCfg2 gain = {};
    gain.igain = 1;
    EXPECT_EQ(led_driver_cfg2_word(&gain), 0x0002);
    LedDriverCfg3 cfg3 = {};
    cfg3.test_12_14 = 4;
    cfg3.reg_map_sel = 1;
    EXPECT_EQ(led_driver_cfg3_word(&cfg3), 0x4200);
    LedDriverCfg4 cfg4 = {};
    cfg4.pwm_add_en = 1;
    cfg4.dn_en = 1;
    EXPECT_EQ(led_driver_cfg4_word(&cfg4), 0x4040);
    LedDriverCfg1 too_wide = {};
    // The scan line field has five bits, so 31 is its largest value. 32 << 8 would set bit 13,
    // outside the field, and the driver stops instead of building that word.
    too_wide.scan_line = 32;
    EXPECT_DEATH(led_driver_cfg1_word(&too_wide), "");
}

TEST(LedDriverRegisters, StartUpWritesReachEveryStage) {
    uint8_t tx[LED_DRIVER_REG_WRITE_SIZE];
    // The caller lists the data as red, green, blue, while the wire carries blue first. The checks
    // below therefore find cfg2[2] right after the preactive word and cfg2[0] in the very last
    // word, at byte 36.
    const uint16_t cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF};
    led_driver_encode_reg(tx, LedDriverCmdWriteCfg2, cfg2);
    // Preactive word first; then blue, green, red for each stage; LE on the last 6 clocks.
    EXPECT_EQ(Bytes(tx, tx + 4), word(LedDriverCmdPreactive, 0));
    EXPECT_EQ(Bytes(tx + 4, tx + 8), word(LedDriverCmdNone, 0x5FFF));
    EXPECT_EQ(Bytes(tx + 8, tx + 12), word(LedDriverCmdNone, 0x73FF));
    EXPECT_EQ(Bytes(tx + 36, tx + 40), word(LedDriverCmdWriteCfg2, 0x7FFF));

    sim::LedMatrix matrix;
    start_model(matrix);
    EXPECT_EQ(matrix.rejected_writes(), 0u);
    for(unsigned stage = 0; stage < 3; stage++) {
        auto regs = matrix.registers(stage);
        EXPECT_TRUE(regs.output_enabled);
        for(unsigned group = 0; group < 3; group++) {
            EXPECT_EQ(regs.cfg[0][group], 0x1730);
            EXPECT_EQ(regs.cfg[1][group], cfg2[group]);
            EXPECT_EQ(regs.cfg[2][group], 0x41F7);
            EXPECT_EQ(regs.cfg[3][group], 0x4001);
        }
        // 0x1730: data_mapping_en 3, scan_line 23; 0x7FFF..: igain 255, i_div4n 1.
        EXPECT_EQ((regs.cfg[0][0] >> 4) & 3, 3);
        EXPECT_EQ((regs.cfg[0][0] >> 8) & 31, 23);
        EXPECT_EQ((regs.cfg[1][1] >> 1) & 255, 255);
        EXPECT_EQ((regs.cfg[1][2] >> 10) & 31, 23);
    }
    // A write without its preactive word is refused by the chips.
    uint8_t bare[36];
    // Nine data words with the command on the last one look like a normal write apart from the
    // absent preactive word. The value 1 differs from the 0x1730 already stored, so an accepted
    // write would show.
    for(int i = 0; i < 9; i++) led_driver_encode_cmd_16(bare + 4 * i, i == 8 ? LedDriverCmdWriteCfg1 : LedDriverCmdNone, 1);
    matrix.feed(bare, sizeof(bare));
    EXPECT_EQ(matrix.rejected_writes(), 1u);
    EXPECT_EQ(matrix.registers(0).cfg[0][0], 0x1730);
}

TEST(LedDriverRoundTrip, RandomFramesDecodeToTheirGammaValues) {
    // The fixed seed makes each run use the same frames, so a failure can be repeated.
    std::mt19937 random(12);
    for(uint32_t brightness : {0u, 25u, 61u, 100u}) {
        LedDriverTables tables;
        led_driver_tables_init(&tables, brightness);
        sim::LedMatrix matrix;
        start_model(matrix);
        const uint8_t vsync = LED_DRIVER_VSYNC_BYTE;
        matrix.feed(&vsync, 1);
        EXPECT_EQ(matrix.vsync_count(), 1u);
        for(int round = 0; round < 3; round++) {
            Bytes frame(LED_DRIVER_FRAME_SIZE);
            // About a quarter of the bytes are forced to zero, which a plain random byte would be
            // only once in 256.
            for(auto& b : frame) b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
            Bytes spi = encode(tables, frame);
            // Without VSYNC the chips count latches across loads: 384 make a frame.
            matrix.feed(spi.data(), spi.size());
            ASSERT_EQ(matrix.frames_completed(), static_cast<uint32_t>(round + 1));
            auto shown = matrix.shown();
            for(size_t i = 0; i < 72 * 16; i++) {
                ASSERT_EQ(shown[i].b, tables.gamma_lut[frame[3 * i]]) << brightness << " pixel " << i;
                ASSERT_EQ(shown[i].g, tables.gamma_lut[frame[3 * i + 1]]) << brightness << " pixel " << i;
                ASSERT_EQ(shown[i].r, tables.gamma_lut[frame[3 * i + 2]]) << brightness << " pixel " << i;
            }
        }
    }
}

TEST(LedDriverRoundTrip, VsyncRealignsAHalfLoadedFrame) {
    LedDriverTables tables;
    led_driver_tables_init(&tables, 100);
    sim::LedMatrix matrix;
    start_model(matrix);
    Bytes frame(LED_DRIVER_FRAME_SIZE, 200);
    Bytes spi = encode(tables, frame);
    // Half of the 13824 bytes is 192 whole transfers, so the cut falls between two latches and not
    // inside a word.
    matrix.feed(spi.data(), spi.size() / 2); // cut short: 192 latches
    EXPECT_EQ(matrix.frames_completed(), 0u);
    const uint8_t vsync = LED_DRIVER_VSYNC_BYTE;
    matrix.feed(&vsync, 1);
    matrix.feed(spi.data(), spi.size());
    EXPECT_EQ(matrix.frames_completed(), 1u);
    EXPECT_EQ(matrix.shown()[5].r, tables.gamma_lut[200]);
    // The model's conversion back from gamma undoes the driver's table for this value: 200 goes in
    // and 200 comes out.
    EXPECT_EQ(sim::LedMatrix::to_display(tables.gamma_lut[200]), 200);
}

} // namespace
