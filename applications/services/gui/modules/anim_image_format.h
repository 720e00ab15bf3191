#pragma once
/* The frame animation file (".anim"): a 28-byte little-endian header (magic,
 * format version, fps, bytes per pixel, width, height, frame count) and the
 * frames, uncompressed. */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bounds of what one widget takes into memory: a frame at most the size of
 * the back display in RGB888, and sane dimensions. */
#define ANIM_IMAGE_MAX_SIDE 1024U
#define ANIM_IMAGE_MAX_FRAME_SIZE (160U * 80U * 3U)

typedef struct {
    uint32_t magic;
    uint32_t format_version;
    uint32_t fps;
    uint32_t bytes_per_pixel;
    uint32_t width;
    uint32_t height;
    uint32_t frame_count;
} AnimImageHeader;

/* Reads the header bytes and checks them against the file size, logging the
 * first rule that fails; true when the file can be played. */
bool anim_image_header_read(const uint8_t* raw, uint64_t file_size, AnimImageHeader* header);

#ifdef __cplusplus
}
#endif
