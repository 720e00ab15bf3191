/* Channel-5 frames and characteristic packs, byte by byte: what the
 * co-processor may send is checked before anything uses it. */
#include <ble.h>
#include <ble_frame.h>
#include <ble_i.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the three byte formats shared with the co-processor: intercom frames, characteristic
// packs and the battery status. Expected bytes are built by hand, here and in the pack test, so a
// change of layout in the code cannot hide in both sides of a comparison. Frames and packs are
// each tried at their limits and just beyond, then read back or walked. In the header the service
// index and the data size go low byte first, and the fourth and eighth bytes are 0.
std::vector<uint8_t> header(uint8_t source, uint8_t type, uint8_t command, uint16_t service, uint8_t result,
                            uint32_t data_size) {
    return {source, type, command, 0, static_cast<uint8_t>(service), static_cast<uint8_t>(service >> 8), result, 0,
            static_cast<uint8_t>(data_size), static_cast<uint8_t>(data_size >> 8),
            static_cast<uint8_t>(data_size >> 16), static_cast<uint8_t>(data_size >> 24)};
}

// The struct itself is the wire format, so the order and packing of its fields matter. Here 0x0203
// becomes 03 02 and a size of 260 becomes 04 01 00 00; header and data together are 272 bytes.
TEST(BleFrame, TheHeaderIsTwelveBytesLittleEndian) {
    BleIntercomFrameGeneric frame = {};
    ble_frame_set(&frame, BleIntercomFrameSourceService, BleIntercomFrameTypeResponse, BleServiceCommandUpdate, 0x0203,
                  true);
    frame.data_size = 260;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    std::vector<uint8_t> expected = header(2, 2, 3, 0x0203, 1, 260);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12), expected);
    EXPECT_EQ(ble_frame_size(&frame), 272u);
    // One byte of state, one of pairing and 18 of address: 17 characters and a terminator.
    EXPECT_EQ(sizeof(BleStatus), 20u);
    EXPECT_EQ(offsetof(BleStatus, remote_device_address), 2u);

    // And back: a GetStatus answer with its 20 bytes.
    std::vector<uint8_t> wire = header(1, 2, BleCommandGetStatus, 0, 1, 20);
    std::vector<uint8_t> status = {BleServiceStateConnected, BlePairingStatePaired};
    const char* address = "C0:FF:EE:00:00:01";
    status.insert(status.end(), address, address + 17);
    status.push_back(0);
    wire.insert(wire.end(), status.begin(), status.end());
    BleIntercomFrameGeneric parsed;
    ASSERT_EQ(ble_frame_parse(wire.data(), wire.size(), &parsed), BleFrameCheckOk);
    EXPECT_EQ(parsed.command, BleCommandGetStatus);
    EXPECT_EQ(parsed.frame_type, BleIntercomFrameTypeResponse);
    EXPECT_EQ(parsed.data_size, 20u);
    EXPECT_EQ(0, memcmp(parsed.data, status.data(), 20));
}

// Each payload but the valid ones has one thing wrong, and the expected code names the check that
// must catch it. A 0 in source or type has its own code, apart from values that are too high.
TEST(BleFrame, PayloadsThatAreNoFrameAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        BleFrameCheck expected;
    };
    // The largest frame: 12 bytes of header and 487 of data are 499. The next one is a single byte
    // longer and is refused although its claimed size is right.
    std::vector<uint8_t> full = header(2, 1, 3, 4, 1, 487);
    full.resize(499, 0xAB);
    std::vector<uint8_t> too_long = header(2, 1, 3, 4, 1, 488);
    too_long.resize(500, 0xAB);
    // Claims 9 data bytes, but 20 - 12 leaves only 8.
    std::vector<uint8_t> longer_claim = header(1, 2, 1, 0, 1, 9);
    longer_claim.resize(20, 0);
    // Claims almost 4 GiB while nothing follows the header.
    std::vector<uint8_t> huge_claim = header(1, 2, 1, 0, 1, 0xFFFFFFF0u);
    // System commands run from 1 to 7 and service indexes from 0 to 4, with both sides of each
    // upper limit tried. Index 0x0100 has a low byte of 0, so it is refused only if both bytes are
    // looked at.
    const Case cases[] = {
        {"largest frame", full, BleFrameCheckOk},
        {"header only", header(1, 1, 4, 0, 1, 0), BleFrameCheckOk},
        {"short of a header", std::vector<uint8_t>(11, 1), BleFrameCheckSize},
        {"500 bytes", too_long, BleFrameCheckSize},
        {"source 0", header(0, 1, 1, 0, 1, 0), BleFrameCheckZero},
        {"frame type 0", header(1, 0, 1, 0, 1, 0), BleFrameCheckZero},
        {"data size beyond the frame", longer_claim, BleFrameCheckDataSize},
        {"data size wrapping", huge_claim, BleFrameCheckDataSize},
        {"source 3", header(3, 1, 1, 0, 1, 0), BleFrameCheckSource},
        {"frame type 3", header(1, 3, 1, 0, 1, 0), BleFrameCheckSource},
        {"system command 0", header(1, 2, 0, 0, 1, 0), BleFrameCheckCommand},
        {"system command 8", header(1, 2, 8, 0, 1, 0), BleFrameCheckCommand},
        {"system command 255", header(1, 1, 255, 0, 1, 0), BleFrameCheckCommand},
        {"system command 7", header(1, 2, 7, 0, 1, 0), BleFrameCheckOk},
        {"service index 4", header(2, 1, 3, 4, 1, 0), BleFrameCheckOk},
        {"service index 5", header(2, 1, 3, 5, 1, 0), BleFrameCheckServiceIndex},
        {"service index 0x0100", header(2, 1, 3, 0x100, 1, 0), BleFrameCheckServiceIndex},
    };
    for(const Case& c : cases) {
        BleIntercomFrameGeneric frame;
        EXPECT_EQ(ble_frame_parse(c.payload.data(), c.payload.size(), &frame), c.expected) << c.name;
    }
}

TEST(BlePack, EntriesMustFitTheBytesAndTheirCharacteristic) {
    const uint16_t hm10[] = {BLE_HM10_SIZE, BLE_HM10_SIZE};
    // Writes the count, then index, size and data for each entry: {0, 3} and {1, 0} give 02 00 03
    // 40 40 40 01 00. The fill byte is 0x40 plus the index, so data can be traced to its entry.
    // `count_delta` makes the count wrong on purpose.
    auto pack = [](std::vector<std::pair<uint8_t, size_t>> entries, int count_delta = 0) {
        std::vector<uint8_t> out = {static_cast<uint8_t>(entries.size() + count_delta)};
        for(auto [index, size] : entries) {
            out.push_back(index);
            out.push_back(static_cast<uint8_t>(size));
            out.insert(out.end(), size, static_cast<uint8_t>(0x40 + index));
        }
        return out;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    std::vector<uint8_t> cut = pack({{0, 10}});
    cut.pop_back();
    // The count must match the bytes exactly: one too many runs past the end, one too few leaves
    // bytes over. A lone 0 is a valid pack without entries, while no bytes at all lack even the
    // count.
    const Case cases[] = {
        {"one entry of 100 bytes", pack({{0, 100}}), true},
        {"two entries", pack({{0, 3}, {1, 0}}), true},
        {"101 bytes into 100", pack({{1, 101}}), false},
        {"index 2 of two", pack({{2, 1}}), false},
        {"entry cut short", cut, false},
        {"count claims one more", pack({{0, 1}}, 1), false},
        {"count claims one fewer", pack({{0, 1}, {1, 1}}, -1), false},
        {"count only", {0}, true},
        {"nothing", {}, false},
        {"header of an entry cut", {1, 0}, false},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(ble_pack_check(c.bytes.data(), c.bytes.size(), 2, hm10), c.ok) << c.name;
    }

    // A checked pack is walked entry by entry.
    std::vector<uint8_t> two = pack({{1, 2}, {0, 5}});
    BlePackReader reader;
    BlePackEntry entry;
    // The walk follows the order of the bytes, not of the indexes, so entry 1 comes before entry
    // 0. After the counted entries it returns false.
    ble_pack_reader_init(&reader, two.data(), two.size());
    ASSERT_TRUE(ble_pack_next(&reader, &entry));
    EXPECT_EQ(entry.index, 1);
    EXPECT_EQ(entry.data_size, 2);
    EXPECT_EQ(entry.data[0], 0x41);
    ASSERT_TRUE(ble_pack_next(&reader, &entry));
    EXPECT_EQ(entry.index, 0);
    EXPECT_EQ(entry.data_size, 5);
    EXPECT_FALSE(ble_pack_next(&reader, &entry));
}

TEST(BlePack, TheWriterCountsEntriesAndRefusesWhatDoesNotFit) {
    // Twelve bytes take the count and the first two entries: 1 + (2 + 1) + (2 + 3) = 9. The third
    // would need 2 + 2 more and end at 13.
    uint8_t buffer[12];
    BlePackWriter writer;
    ble_pack_writer_init(&writer, buffer, sizeof(buffer));
    const uint8_t level[] = {87};
    const uint8_t status[] = {0, 0xA3, 0x04};
    ASSERT_TRUE(ble_pack_add(&writer, 0, level, 1));
    ASSERT_TRUE(ble_pack_add(&writer, 1, status, 3));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + writer.size),
              (std::vector<uint8_t>{2, 0, 1, 87, 1, 3, 0, 0xA3, 0x04}));
    EXPECT_FALSE(ble_pack_add(&writer, 2, status, 2)); // 9 + 4 > 12
    EXPECT_TRUE(writer.overflow);
    // The refused entry is not counted, so the two entries before it still form a valid pack.
    EXPECT_EQ(buffer[0], 2);
}

// The first byte holds flags and stays 0; the other two are a 16-bit value, low byte first.
// Charging gives 0x04A3, sent as A3 04, the bytes used in the writer test.
TEST(BleBattery, TheStatusHasTheBatteryLevelStatusLayout) {
    uint8_t out[3];
    ble_battery_status_pack(true, out);
    // present, wired source, charging (1 << 5), level good (1 << 7), type 2 (2 << 9)
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1] | out[2] << 8, 0x0001 | 0x0002 | 0x0020 | 0x0080 | 0x0400);
    ble_battery_status_pack(false, out);
    // Without charging the wired bit is clear and the charge field holds 2 instead of 1 (2 << 5 =
    // 0x40), which makes 0x04C1.
    EXPECT_EQ(out[1] | out[2] << 8, 0x0001 | 0x0040 | 0x0080 | 0x0400);
}

} // namespace
