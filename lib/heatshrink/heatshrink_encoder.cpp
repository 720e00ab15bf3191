#include "heatshrink.h"

#include <string.h>

/* The buffer holds 2^W bytes of history followed by up to 2^W bytes of new
 * input. Matches are searched by brute force: the encoder serves tools and
 * tests, the device only decodes. */
struct HeatshrinkEncoder {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    bool finishing;
    uint8_t pending_bit_count;
    uint64_t pending_bits;  // bits not yet written, right-aligned (7 left over plus one operation)
    uint16_t input_size;    // new input bytes after the history
    uint16_t scan_index;    // next input byte to encode
    uint16_t history_size;  // valid history bytes before the input (at most 2^W)
    uint8_t* buffer;
};

namespace {

size_t heatshrink_encoder_align(size_t size) {
    return (size + alignof(HeatshrinkEncoder) - 1) & ~(alignof(HeatshrinkEncoder) - 1);
}

uint16_t window_size(const HeatshrinkEncoder* e) {
    return static_cast<uint16_t>(1U << e->window_sz2);
}

void queue_bits(HeatshrinkEncoder* e, uint32_t value, uint8_t count) {
    e->pending_bits = (e->pending_bits << count) | (value & ((1ULL << count) - 1));
    e->pending_bit_count = static_cast<uint8_t>(e->pending_bit_count + count);
}

/* Writes whole pending bytes; false when the output is full. */
bool flush_bytes(HeatshrinkEncoder* e, uint8_t* out, size_t out_size, size_t* output_size) {
    while(e->pending_bit_count >= 8) {
        if(*output_size == out_size) return false;
        e->pending_bit_count = static_cast<uint8_t>(e->pending_bit_count - 8);
        out[(*output_size)++] = static_cast<uint8_t>(e->pending_bits >> e->pending_bit_count);
        e->pending_bits &= (1ULL << e->pending_bit_count) - 1;
    }
    return true;
}

void encode_one(HeatshrinkEncoder* e) {
    const uint8_t* input = e->buffer + window_size(e);
    uint16_t position = e->scan_index;
    uint16_t max_length = static_cast<uint16_t>(1U << e->lookahead_sz2);
    uint16_t left = static_cast<uint16_t>(e->input_size - position);
    if(max_length > left) max_length = left;
    // Distances reach back over the history and the input already encoded.
    uint32_t reach = e->history_size + position;
    if(reach > window_size(e)) reach = window_size(e);
    uint16_t best_length = 0;
    uint16_t best_distance = 0;
    for(uint32_t distance = 1; distance <= reach; distance++) {
        const uint8_t* candidate = input + position - distance;
        uint16_t length = 0;
        while(length < max_length && candidate[length] == input[position + length]) length++;
        if(length > best_length) {
            best_length = length;
            best_distance = static_cast<uint16_t>(distance);
            if(length == max_length) break;
        }
    }
    // A back-reference pays only when it is shorter than the literals it replaces.
    if(best_length * 9U > 1U + e->window_sz2 + e->lookahead_sz2) {
        queue_bits(e, 0, 1);
        queue_bits(e, best_distance - 1U, e->window_sz2);
        queue_bits(e, best_length - 1U, e->lookahead_sz2);
        e->scan_index = static_cast<uint16_t>(position + best_length);
    } else {
        queue_bits(e, 1, 1);
        queue_bits(e, input[position], 8);
        e->scan_index = static_cast<uint16_t>(position + 1);
    }
}

/* Moves what has been encoded into the history, making room for new input. */
void shift_window(HeatshrinkEncoder* e) {
    uint16_t shift = e->scan_index;
    uint16_t ws = window_size(e);
    memmove(e->buffer, e->buffer + shift, static_cast<size_t>(2U * ws - shift));
    e->input_size = static_cast<uint16_t>(e->input_size - shift);
    e->scan_index = 0;
    uint32_t history = static_cast<uint32_t>(e->history_size) + shift;
    e->history_size = static_cast<uint16_t>(history > ws ? ws : history);
}

} // namespace

extern "C" {

size_t heatshrink_encoder_size(uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(!heatshrink_params_valid(window_sz2, lookahead_sz2)) return 0;
    return heatshrink_encoder_align(sizeof(HeatshrinkEncoder)) + (size_t{2} << window_sz2);
}

HeatshrinkEncoder* heatshrink_encoder_init(void* memory, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(!memory || heatshrink_encoder_size(window_sz2, lookahead_sz2) == 0) return nullptr;
    auto* e = static_cast<HeatshrinkEncoder*>(memory);
    e->window_sz2 = window_sz2;
    e->lookahead_sz2 = lookahead_sz2;
    e->buffer = static_cast<uint8_t*>(memory) + heatshrink_encoder_align(sizeof(HeatshrinkEncoder));
    heatshrink_encoder_reset(e);
    return e;
}

void heatshrink_encoder_reset(HeatshrinkEncoder* e) {
    e->finishing = false;
    e->pending_bit_count = 0;
    e->pending_bits = 0;
    e->input_size = 0;
    e->scan_index = 0;
    e->history_size = 0;
}

HeatshrinkSinkResult heatshrink_encoder_sink(
    HeatshrinkEncoder* e,
    const uint8_t* in,
    size_t size,
    size_t* input_size) {
    if(!e || !in || !input_size || e->finishing) return HeatshrinkSinkErrorMisuse;
    *input_size = 0;
    size_t room = window_size(e) - e->input_size;
    if(room == 0) return HeatshrinkSinkFull;
    size_t take = size < room ? size : room;
    memcpy(e->buffer + window_size(e) + e->input_size, in, take);
    e->input_size = static_cast<uint16_t>(e->input_size + take);
    *input_size = take;
    return HeatshrinkSinkOk;
}

HeatshrinkPollResult heatshrink_encoder_poll(
    HeatshrinkEncoder* e,
    uint8_t* out,
    size_t out_size,
    size_t* output_size) {
    if(!e || !out || !output_size) return HeatshrinkPollErrorMisuse;
    *output_size = 0;
    uint16_t lookahead = static_cast<uint16_t>(1U << e->lookahead_sz2);
    while(true) {
        if(!flush_bytes(e, out, out_size, output_size)) return HeatshrinkPollMore;
        // Without the end of the input in sight, keep a full lookahead for matching.
        bool can_encode = e->finishing ? e->scan_index < e->input_size
                                       : e->scan_index + lookahead <= e->input_size;
        if(!can_encode) {
            if(e->input_size == window_size(e)) {
                shift_window(e);
                continue;
            }
            if(e->finishing && e->pending_bit_count > 0) {
                // Pad the last byte with zero bits.
                queue_bits(e, 0, static_cast<uint8_t>(8 - e->pending_bit_count));
                continue;
            }
            return HeatshrinkPollEmpty;
        }
        encode_one(e);
    }
}

HeatshrinkFinishResult heatshrink_encoder_finish(HeatshrinkEncoder* e) {
    if(!e) return HeatshrinkFinishErrorMisuse;
    e->finishing = true;
    bool done = e->scan_index >= e->input_size && e->pending_bit_count == 0;
    return done ? HeatshrinkFinishDone : HeatshrinkFinishMore;
}

} // extern "C"
