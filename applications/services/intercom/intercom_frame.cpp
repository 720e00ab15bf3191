/*
 * Turns payloads into checked frames and tells whether received bytes form one. A sender goes
 * through the builder, which computes the check over what it has just written; a receiver
 * validates the frame first and only then reads its payload, with a separate parser for meta
 * payloads. The functions keep no state, so callers own each buffer.
 */
#include "intercom_frame.h"

#include <core/check.h>

#include <string.h>

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "a frame is exactly 1024 bytes on the wire");
static_assert(sizeof(IntercomMetaFrame) == INTERCOM_META_FRAME_SIZE, "a meta payload is 2 bytes");

namespace {

// Indexed by channel id, so the order must follow the enum.
constexpr const char* channel_names[IntercomChannelIdMax] = {
    "Input",
    "Wifi",
    "WifiData",
    "StatusLights",
    "Cli",
    "Ble",
    "CryptoBackup",
    "TlsCrypto",
    "Matter",
    "Debug",
    "Meta",
};

} // namespace

extern "C" {

const char* intercom_channel_id_name(uint32_t channel_id) {
    return channel_id < IntercomChannelIdMax ? channel_names[channel_id] : "Unknown";
}

uint16_t intercom_crc16(uint16_t crc, const uint8_t* data, size_t size) {
    for(size_t i = 0; i < size; i++) {
        // The polynomial's terms are all below x^8, so a byte's product needs no reduction.
        uint16_t t = static_cast<uint8_t>(data[i] ^ (crc >> 8));
        // From a running value of 0, the byte 0x01 gives t = 1 and a result of 1 ^ 2 ^ 4 = 0x0007.
        crc = static_cast<uint16_t>((crc << 8) ^ t ^ (t << 1) ^ (t << 2));
    }
    return crc;
}

uint16_t intercom_frame_compute_check(const IntercomFrame* frame) {
    kivo_check(frame && frame->data_size <= INTERCOM_FRAME_DATA_SIZE_MAX);
    return intercom_crc16(
        0, reinterpret_cast<const uint8_t*>(frame), INTERCOM_FRAME_HEADER_SIZE + frame->data_size);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    kivo_check(frame);
    // Must precede the computation, which halts on an oversized length instead of returning.
    if(frame->data_size > INTERCOM_FRAME_DATA_SIZE_MAX) return false;
    return intercom_frame_compute_check(frame) == frame->check;
}

void intercom_frame_build(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t size) {
    kivo_check(frame && data && size >= 1 && size <= INTERCOM_FRAME_DATA_SIZE_MAX);
    frame->channel_id = channel_id;
    frame->data_size = static_cast<uint16_t>(size);
    memcpy(frame->data, data, size);
    // Comes last because it reads the size and payload set above.
    frame->check = intercom_frame_compute_check(frame);
}

IntercomMetaParseResult intercom_meta_parse(const uint8_t* data, size_t size, uint8_t* channel_id) {
    kivo_check(data && channel_id);
    if(size != INTERCOM_META_FRAME_SIZE) return IntercomMetaParseBadSize;
    IntercomMetaFrame meta;
    memcpy(&meta, data, sizeof(meta));
    if(meta.type != IntercomMetaTypeChannelReady) return IntercomMetaParseIgnored;
    // Callers index their channel table with the result, so it is written only after this bound
    // holds.
    if(meta.channel_id >= IntercomChannelIdMeta) return IntercomMetaParseBadChannel;
    *channel_id = meta.channel_id;
    return IntercomMetaParseReady;
}

} // extern "C"
