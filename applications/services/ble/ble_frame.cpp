/* Channel-5 frames and characteristic packs: layout and checks of what the
 * co-processor sends, which is outside input. */
#include "ble_frame.h"

#include <string.h>

static_assert(offsetof(BleIntercomFrameGeneric, service_index) == 4, "wire layout");
static_assert(offsetof(BleIntercomFrameGeneric, result) == 6, "wire layout");
static_assert(offsetof(BleIntercomFrameGeneric, data_size) == 8, "wire layout");
static_assert(offsetof(BleIntercomFrameGeneric, data) == BLE_INTERCOM_FRAME_HEADER_SIZE, "wire layout");

namespace {

uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

const char* const kCheckTexts[] = {
    "ok",
    "bad size",
    "no source or type",
    "data size beyond the frame",
    "unknown source or type",
    "unknown system command",
    "unknown service index",
};

} // namespace

extern "C" {

BleFrameCheck ble_frame_parse(const uint8_t* payload, size_t size, BleIntercomFrameGeneric* frame) {
    if(size < BLE_INTERCOM_FRAME_HEADER_SIZE || size >= BLE_INTERCOM_PAYLOAD_INVALID_SIZE) return BleFrameCheckSize;
    if(payload[0] == 0 || payload[1] == 0) return BleFrameCheckZero;
    uint32_t data_size = read_u32(payload + 8);
    if(data_size > size - BLE_INTERCOM_FRAME_HEADER_SIZE) return BleFrameCheckDataSize;
    if(payload[0] > BleIntercomFrameSourceService || payload[1] > BleIntercomFrameTypeResponse) {
        return BleFrameCheckSource;
    }
    uint16_t service_index = static_cast<uint16_t>(payload[4] | payload[5] << 8);
    if(payload[0] == BleIntercomFrameSourceSystem && (payload[2] == 0 || payload[2] >= BleCommandCount)) {
        return BleFrameCheckCommand;
    }
    if(payload[0] == BleIntercomFrameSourceService && service_index >= BLE_SERVICE_COUNT) {
        return BleFrameCheckServiceIndex;
    }
    memset(frame, 0, sizeof(*frame));
    frame->source = payload[0];
    frame->frame_type = payload[1];
    frame->command = payload[2];
    frame->service_index = service_index;
    frame->result = payload[6] != 0;
    frame->data_size = data_size;
    memcpy(frame->data, payload + BLE_INTERCOM_FRAME_HEADER_SIZE, data_size);
    return BleFrameCheckOk;
}

const char* ble_frame_check_text(BleFrameCheck check) {
    return static_cast<size_t>(check) < sizeof(kCheckTexts) / sizeof(kCheckTexts[0]) ? kCheckTexts[check] : "?";
}

size_t ble_frame_size(const BleIntercomFrameGeneric* frame) {
    return BLE_INTERCOM_FRAME_HEADER_SIZE + frame->data_size;
}

void ble_frame_set(
    BleIntercomFrameGeneric* frame,
    uint8_t source,
    uint8_t frame_type,
    uint8_t command,
    uint16_t service_index,
    bool result) {
    frame->source = source;
    frame->frame_type = frame_type;
    frame->command = command;
    frame->padding0 = 0;
    frame->service_index = service_index;
    frame->result = result ? 1 : 0;
    frame->padding1 = 0;
}

bool ble_pack_check(const uint8_t* data, size_t size, uint8_t char_count_max, const uint16_t* max_sizes) {
    if(size < 1) return false;
    uint8_t count = data[0];
    size_t offset = 1;
    for(uint8_t i = 0; i < count; i++) {
        if(size - offset < 2) return false;
        uint8_t index = data[offset];
        uint8_t entry_size = data[offset + 1];
        offset += 2;
        if(index >= char_count_max) return false;
        if(max_sizes != nullptr && entry_size > max_sizes[index]) return false;
        if(size - offset < entry_size) return false;
        offset += entry_size;
    }
    // Nothing may follow the last entry: a count that claims too few is as
    // wrong as one that claims too many.
    return offset == size;
}

void ble_pack_reader_init(BlePackReader* reader, const uint8_t* data, size_t size) {
    reader->data = data;
    reader->size = size;
    reader->offset = size > 0 ? 1 : 0;
    reader->remaining = size > 0 ? data[0] : 0;
}

bool ble_pack_next(BlePackReader* reader, BlePackEntry* entry) {
    if(reader->remaining == 0 || reader->size - reader->offset < 2) return false;
    const uint8_t* p = reader->data + reader->offset;
    if(reader->size - reader->offset - 2 < p[1]) return false;
    entry->index = p[0];
    entry->data_size = p[1];
    entry->data = p + 2;
    reader->offset += 2U + p[1];
    reader->remaining--;
    return true;
}

void ble_pack_writer_init(BlePackWriter* writer, uint8_t* data, size_t capacity) {
    writer->data = data;
    writer->capacity = capacity;
    writer->size = capacity > 0 ? 1 : 0;
    writer->overflow = capacity == 0;
    if(capacity > 0) data[0] = 0;
}

bool ble_pack_add(BlePackWriter* writer, uint8_t index, const uint8_t* data, uint8_t data_size) {
    if(writer->overflow || writer->data[0] == UINT8_MAX || writer->capacity - writer->size < 2U + data_size) {
        writer->overflow = true;
        return false;
    }
    uint8_t* p = writer->data + writer->size;
    p[0] = index;
    p[1] = data_size;
    if(data_size > 0) memcpy(p + 2, data, data_size);
    writer->size += 2U + data_size;
    writer->data[0]++;
    return true;
}

} // extern "C"
