/*
 * Packs equal neighbouring blocks into repeat packets and the stretches between them into literal
 * packets. At each position the encoder measures the run of equal blocks, and asks for a literal
 * length when that run is too short to repeat.
 */
#include "compress.h"

#include <kivo.h>

#include <string.h>

namespace {

constexpr size_t rle_max_count = 127;
constexpr size_t rle_min_repeat = 3;
constexpr size_t rle_max_equal_pairs = 3;

bool rle_blocks_equal(const uint8_t* src, size_t a, size_t b, size_t blk_size) {
    return memcmp(src + a * blk_size, src + b * blk_size, blk_size) == 0;
}

/* Blocks in a literal packet starting at block `first`. */
size_t rle_literal_length(const uint8_t* src, size_t first, size_t blocks, size_t blk_size) {
    size_t n = 0;
    size_t pending = 0;
    for(size_t i = first; i < blocks; i++) {
        // The last block counts as different, so pending is 0 when the loop runs out.
        bool differs = i + 1 >= blocks || !rle_blocks_equal(src, i, i + 1, blk_size);
        if(differs) {
            n += pending + 1;
            pending = 0;
            if(n >= rle_max_count) return rle_max_count;
        } else if(++pending > rle_max_equal_pairs) {
            return n;
        }
    }
    return n + pending;
}

} // namespace

extern "C" bool rle_compress(
    const uint8_t* src,
    size_t src_len,
    uint8_t* dest,
    size_t dest_len,
    size_t blk_size,
    size_t* result_len) {
    kivo_check(src && dest && result_len);
    kivo_check(dest_len > src_len);
    kivo_check(blk_size > 0);
    size_t blocks = src_len / blk_size;
    size_t block = 0;
    size_t out = 0;
    while(block < blocks) {
        size_t repeat = 1;
        while(repeat < rle_max_count && block + repeat < blocks &&
              rle_blocks_equal(src, block, block + repeat, blk_size)) {
            repeat++;
        }
        bool is_repeat = repeat >= rle_min_repeat;
        size_t count = is_repeat ? repeat : rle_literal_length(src, block, blocks, blk_size);
        size_t packet = 1 + (is_repeat ? 1 : count) * blk_size;
        // Output must stay shorter than dest_len, so an exact fit is refused too.
        if(out + packet >= dest_len) {
            *result_len = 0;
            return false;
        }
        dest[out++] = static_cast<uint8_t>(is_repeat ? count : (0x80 | count));
        memcpy(dest + out, src + block * blk_size, packet - 1);
        out += packet - 1;
        block += count;
    }
    *result_len = out;
    return true;
}
