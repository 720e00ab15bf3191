/*
 * Computes CRC-32 over memory or an open file using a small table built at compile time. The file
 * version feeds 512-byte pieces through the buffer version, carrying the CRC along.
 */
#include "crc32_calc.h"

#include <kivo.h>

#include <array>

#define CRC_DATA_BUFFER_SIZE 512

namespace {

/* A nibble at a time: 16 entries instead of 256. */
constexpr std::array<uint32_t, 16> make_table() {
    std::array<uint32_t, 16> table = {};
    for(uint32_t i = 0; i < 16; i++) {
        uint32_t crc = i;
        // Four shifts per entry: 1 becomes 0xEDB88320, 0x76DC4190, 0x3B6E20C8, then 0x1DB71064.
        for(int bit = 0; bit < 4; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 16> kCrcTable = make_table();

} // namespace

extern "C" {

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    kivo_check(buffer || size == 0);
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    // Undoes the inversion of the previous call's result, so pieces chain to the same CRC as one
    // pass.
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        // Low nibble first, as the reflected form requires.
        crc = kCrcTable[(crc ^ data[i]) & 0x0F] ^ (crc >> 4);
        crc = kCrcTable[(crc ^ (data[i] >> 4)) & 0x0F] ^ (crc >> 4);
    }
    return ~crc;
}

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    kivo_check(file);
    uint8_t* data = static_cast<uint8_t*>(kivo_malloc(CRC_DATA_BUFFER_SIZE));
    uint32_t crc = 0;
    uint64_t size = storage_file_size(file);
    storage_file_seek(file, 0, true);
    uint64_t position = 0;
    for(;;) {
        size_t read = storage_file_read(file, data, CRC_DATA_BUFFER_SIZE);
        if(read == 0) break;
        crc = crc32_calc_buffer(crc, data, read);
        position += read;
        // Reports after full pieces: 1300 bytes give 39 and 78, with no call for the last 276.
        if(progress_cb && position % CRC_DATA_BUFFER_SIZE == 0 && size > 0) {
            progress_cb(static_cast<uint8_t>(position * 100 / size), context);
        }
        if(read < CRC_DATA_BUFFER_SIZE) break;
    }
    kivo_free(data);
    return crc;
}

} // extern "C"
