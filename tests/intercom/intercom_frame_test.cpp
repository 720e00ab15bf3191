/*
 * Pins down the frame format shared with the other side of the link: the checksum values, the byte
 * layout, the validity rule and the parsing of meta payloads. A frame is 1024 bytes: a channel
 * byte, a 16-bit size, up to 1019 data bytes and a 16-bit check at the very end. The tests call
 * the frame functions directly, without threads or a wire.
 */
#include <intercom_frame.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(IntercomFrame, CrcCheckValues) {
    const char* text = "123456789";
    EXPECT_EQ(intercom_crc16(0, reinterpret_cast<const uint8_t*>(text), 9), 0xEF6F);
    // The header and payload of a ready announcement: channel 0x0A, size 2 with its low byte
    // first, then the payload 00 01.
    const uint8_t ready_wifi[] = {0x0A, 0x02, 0x00, 0x00, 0x01};
    EXPECT_EQ(intercom_crc16(0, ready_wifi, sizeof(ready_wifi)), 0x2989);
    // Running value: the same result in pieces.
    EXPECT_EQ(intercom_crc16(intercom_crc16(0, ready_wifi, 2), ready_wifi + 2, 3), 0x2989);
}

TEST(IntercomFrame, BuiltFrameMatchesTheWire) {
    IntercomFrame frame;
    // A filler other than zero tells bytes that the build wrote from bytes that it left alone.
    memset(&frame, 0xEE, sizeof(frame));
    const uint8_t meta[] = {IntercomMetaTypeChannelReady, IntercomChannelIdWifiControl};
    intercom_frame_build(&frame, IntercomChannelIdMeta, meta, sizeof(meta));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    const uint8_t header[] = {0x0A, 0x02, 0x00, 0x00, 0x01};
    EXPECT_EQ(memcmp(bytes, header, sizeof(header)), 0);
    // Check little-endian in the last two bytes; the payload's tail is left alone.
    EXPECT_EQ(bytes[1022], 0x89);
    EXPECT_EQ(bytes[1023], 0x29);
    EXPECT_EQ(bytes[5], 0xEE);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

TEST(IntercomFrame, Validity) {
    IntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    uint8_t payload[INTERCOM_FRAME_DATA_SIZE_MAX];
    // The values wrap modulo 256, so the full-size payload is not uniform.
    for(size_t i = 0; i < sizeof(payload); i++) payload[i] = static_cast<uint8_t>(i * 7);

    intercom_frame_build(&frame, 4, payload, sizeof(payload));
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
    frame.data[500] ^= 1;
    EXPECT_FALSE(intercom_frame_is_valid(&frame)) << "payload damage";

    // With one data byte the check covers 3 + 1 bytes, so data[1] is the first byte outside it.
    intercom_frame_build(&frame, 4, payload, 1);
    frame.data[1] ^= 1; // past data_size: not covered
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
    frame.channel_id = 5;
    EXPECT_FALSE(intercom_frame_is_valid(&frame)) << "header damage";

    // 1020 is invalid even with a matching check over what it would cover.
    frame.channel_id = 4;
    frame.data_size = 1020;
    // Computed after the size was set, so the header part matches and only the size itself can
    // make the frame invalid.
    frame.check = intercom_crc16(0, reinterpret_cast<const uint8_t*>(&frame), 3 + 1019);
    EXPECT_FALSE(intercom_frame_is_valid(&frame));
    // The largest value the field can hold; a check over it would span 3 + 65535 bytes, far more
    // than the frame has.
    frame.data_size = 0xFFFF;
    EXPECT_FALSE(intercom_frame_is_valid(&frame));
}

TEST(IntercomFrame, MetaPayloads) {
    struct Case {
        std::vector<uint8_t> payload;
        IntercomMetaParseResult result;
        uint8_t channel;
    };
    // Only channels 0 to 9 can be announced; 10 is the meta channel itself. The row with channel 9
    // proves that the output is written, since 0 is also the starting value.
    const Case cases[] = {
        {{0, 0}, IntercomMetaParseReady, 0},
        {{0, 9}, IntercomMetaParseReady, 9},
        {{0, 10}, IntercomMetaParseBadChannel, 0},
        {{0, 200}, IntercomMetaParseBadChannel, 0},
        {{1, 3}, IntercomMetaParseIgnored, 0},
        {{0}, IntercomMetaParseBadSize, 0},
        {{0, 3, 0}, IntercomMetaParseBadSize, 0},
    };
    for(const auto& c : cases) {
        uint8_t channel = 0;
        EXPECT_EQ(intercom_meta_parse(c.payload.data(), c.payload.size(), &channel), c.result);
        // The output channel is compared only for Ready; the other results promise nothing about
        // it here.
        if(c.result == IntercomMetaParseReady) {
            EXPECT_EQ(channel, c.channel);
        }
    }
}

TEST(IntercomFrame, ChannelNames) {
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdInput), "Input");
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdWifiData), "WifiData");
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdMeta), "Meta");
    // The first number after Meta. An unknown channel gets a text instead of ending the process,
    // so it can be named in a log.
    EXPECT_STREQ(intercom_channel_id_name(11), "Unknown");
}

} // namespace
