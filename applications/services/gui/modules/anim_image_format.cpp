/*
 * Turns the header bytes of a frame animation into numbers and accepts them only if they describe
 * the file to the byte. Decoding comes first and fills the whole header, then the checks run from
 * the magic to the total length. After a true result the player can count on nonzero sides, at
 * least one frame and a bounded frame size.
 */
#include "anim_image_format.h"

#include "anim_image.h"

#include <kivo.h>

#define TAG "AnimImage"

namespace {

// Put together byte by byte, so neither alignment nor the processor's byte order matters: 2C 01 00
// 00 gives 0x12C = 300.
uint32_t read_u32_le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

/* Checks the header against the file size, logging the first rule that fails. */
bool anim_image_header_valid(const AnimImageHeader& h, uint64_t file_size) {
    if(h.magic != ANIM_IMAGE_MAGIC) {
        KIVO_LOG_E(TAG, "Invalid magic num: %ld", static_cast<long>(h.magic));
        return false;
    }
    if(h.format_version != 0) {
        KIVO_LOG_E(TAG, "Invalid  format version: %ld", static_cast<long>(h.format_version));
        return false;
    }
    if(h.fps > ANIM_IMAGE_MAX_FPS) {
        KIVO_LOG_E(TAG, "Unsupported fps: %ld. Must be less than %d", static_cast<long>(h.fps), ANIM_IMAGE_MAX_FPS);
        return false;
    }
    if(h.bytes_per_pixel != 3 && h.bytes_per_pixel != 1) {
        KIVO_LOG_E(
            TAG,
            "Unsupported bytes per pixel: %lu. Must be 3 (RGB888) or 1 (L8)",
            static_cast<unsigned long>(h.bytes_per_pixel));
        return false;
    }
    // 64-bit arithmetic and bounded sides: a crafted header cannot wrap the size check.
    uint64_t frame = static_cast<uint64_t>(h.width) * h.height * h.bytes_per_pixel;
    // Ten frames of 72 x 16 at 3 bytes give 28 + 10 * 3456 = 34588. The file must have exactly
    // this length, so a cut file fails as well as one with extra bytes.
    uint64_t expected = ANIM_IMAGE_HEADER_SIZE + frame * h.frame_count;
    // The length is meaningful only if these bounds hold: sides up to 1024 keep a frame within
    // 3145728 bytes, and that times any 32-bit count fits in 64 bits.
    bool bounded = h.width > 0 && h.height > 0 && h.frame_count > 0 && h.width <= ANIM_IMAGE_MAX_SIDE &&
                   h.height <= ANIM_IMAGE_MAX_SIDE && frame <= ANIM_IMAGE_MAX_FRAME_SIZE;
    if(!bounded || expected != file_size) {
        KIVO_LOG_E(
            TAG,
            "Frames: %ld, BPP: %ld, Width: %ld, Height: %ld",
            static_cast<long>(h.frame_count),
            static_cast<long>(h.bytes_per_pixel),
            static_cast<long>(h.width),
            static_cast<long>(h.height));
        if(!bounded) {
            KIVO_LOG_E(TAG, "Unsupported frame size or count");
        } else {
            KIVO_LOG_E(
                TAG,
                "Incorrect file size: %zu. Expected size: %zu",
                static_cast<size_t>(file_size),
                static_cast<size_t>(expected));
        }
        return false;
    }
    return true;
}

} // namespace

extern "C" bool anim_image_header_read(const uint8_t* raw, uint64_t file_size, AnimImageHeader* header) {
    // Listed in file order, as the position in the table gives the offset: width is entry 4 and
    // comes from byte 16. The caller must supply all 28 bytes.
    uint32_t* fields[] = {
        &header->magic,
        &header->format_version,
        &header->fps,
        &header->bytes_per_pixel,
        &header->width,
        &header->height,
        &header->frame_count};
    for(size_t i = 0; i < KIVO_COUNT_OF(fields); i++) *fields[i] = read_u32_le(raw + 4 * i);
    return anim_image_header_valid(*header, file_size);
}
