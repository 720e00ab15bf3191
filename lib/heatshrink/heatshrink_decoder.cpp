/*
 * Turns a heatshrink bit stream back into bytes as a resumable state machine in caller-provided
 * memory. Sink copies compressed bytes into the input buffer, poll takes them out bit by bit and
 * moves from a tag bit to either a literal or a back-reference, and finish tells whether output
 * may still be waiting. Each byte produced goes both to the caller and into a ring of the last
 * 2^window_sz2 bytes, from which back-references copy. Poll can stop for lack of input or output
 * space and carry on later, because the state, the partly read byte and the fields gathered so far
 * stay in the decoder.
 */
#include "heatshrink.h"

#include <string.h>

namespace {

// The step poll takes next. Distances and lengths wider than 8 bits are read as a high part and
// then a low byte, since get_bits delivers at most 8 bits per call.
enum HeatshrinkDecoderState : uint8_t {
    DecoderStateTagBit,
    DecoderStateYieldLiteral,
    DecoderStateIndexMsb,
    DecoderStateIndexLsb,
    DecoderStateCountMsb,
    DecoderStateCountLsb,
    DecoderStateYieldBackref,
};

constexpr int heatshrink_no_bits = -1;

} // namespace

struct HeatshrinkDecoder {
    uint16_t input_capacity;
    uint16_t input_size;
    uint16_t input_index;
    // Holds the high bits of the length while it is being read, then the number of bytes still to
    // copy.
    uint16_t output_count;
    // Holds the high bits of the distance while it is being read, then the distance itself, 1 to
    // 2^window_sz2.
    uint16_t output_index;
    // Counts produced bytes modulo 65536; the window size divides 65536, so the masked slot stays
    // right across the wrap.
    uint16_t head_index;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint8_t state;
    uint8_t current_byte;
    uint8_t bit_index; // mask of the next bit of current_byte; 0 when it is used up
    uint8_t* input;
    uint8_t* window;
};

namespace {

size_t heatshrink_align(size_t size) {
    return (size + alignof(HeatshrinkDecoder) - 1) & ~(alignof(HeatshrinkDecoder) - 1);
}

// Counts the unread bits of current_byte plus 8 per buffered byte: a mask of 0x10 leaves 5 bits,
// so with two bytes waiting the result is 21.
int bits_available(const HeatshrinkDecoder* d) {
    int in_byte = 0;
    for(uint8_t mask = d->bit_index; mask; mask >>= 1) in_byte++;
    return in_byte + 8 * (d->input_size - d->input_index);
}

/* Reads `count` (at most 8) bits, or none at all when fewer are buffered. */
int get_bits(HeatshrinkDecoder* d, uint8_t count) {
    // Taking nothing on a shortage lets poll return in the same state and retry the whole field
    // after the next sink.
    if(bits_available(d) < count) return heatshrink_no_bits;
    int value = 0;
    for(uint8_t i = 0; i < count; i++) {
        if(d->bit_index == 0) {
            d->current_byte = d->input[d->input_index++];
            // The last buffered byte now lives in current_byte, so the buffer counts as empty and
            // sink can refill it while bits of that byte are still unread.
            if(d->input_index == d->input_size) {
                d->input_index = 0;
                d->input_size = 0;
            }
            d->bit_index = 0x80;
        }
        value <<= 1;
        if(d->current_byte & d->bit_index) value |= 1;
        d->bit_index >>= 1;
    }
    return value;
}

// The caller must have checked that `out` has room for one more byte.
void push_byte(HeatshrinkDecoder* d, uint8_t byte, uint8_t* out, size_t* output_size) {
    out[(*output_size)++] = byte;
    uint16_t mask = static_cast<uint16_t>((1U << d->window_sz2) - 1);
    d->window[d->head_index & mask] = byte;
    d->head_index++;
}

} // namespace

extern "C" {

bool heatshrink_params_valid(uint8_t window_sz2, uint8_t lookahead_sz2) {
    return window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS && window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
           lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS && lookahead_sz2 < window_sz2;
}

size_t heatshrink_decoder_size(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(!heatshrink_params_valid(window_sz2, lookahead_sz2) || input_buffer_size == 0) return 0;
    return heatshrink_align(sizeof(HeatshrinkDecoder)) + input_buffer_size + (size_t{1} << window_sz2);
}

HeatshrinkDecoder* heatshrink_decoder_init(
    void* memory,
    uint16_t input_buffer_size,
    uint8_t window_sz2,
    uint8_t lookahead_sz2) {
    if(!memory || heatshrink_decoder_size(input_buffer_size, window_sz2, lookahead_sz2) == 0) return nullptr;
    auto* d = static_cast<HeatshrinkDecoder*>(memory);
    d->input_capacity = input_buffer_size;
    d->window_sz2 = window_sz2;
    d->lookahead_sz2 = lookahead_sz2;
    // The block holds the struct, then the input buffer, then the window, matching the sum in
    // heatshrink_decoder_size.
    d->input = static_cast<uint8_t*>(memory) + heatshrink_align(sizeof(HeatshrinkDecoder));
    d->window = d->input + input_buffer_size;
    // Reset writes through the window pointer and uses window_sz2, so both must be set before it.
    heatshrink_decoder_reset(d);
    return d;
}

void heatshrink_decoder_reset(HeatshrinkDecoder* d) {
    // A back-reference reaching before the start of the output then reads zeros instead of
    // leftovers in the memory.
    memset(d->window, 0, size_t{1} << d->window_sz2);
    d->input_size = 0;
    d->input_index = 0;
    d->output_count = 0;
    d->output_index = 0;
    d->head_index = 0;
    d->state = DecoderStateTagBit;
    d->current_byte = 0;
    d->bit_index = 0;
}

HeatshrinkSinkResult heatshrink_decoder_sink(
    HeatshrinkDecoder* d,
    const uint8_t* in,
    size_t size,
    size_t* input_size) {
    if(!d || !in || !input_size) return HeatshrinkSinkErrorMisuse;
    *input_size = 0;
    // New input goes in only once the buffered input is used up.
    size_t room = d->input_capacity - d->input_size;
    // A poll that returned HeatshrinkPollEmpty leaves no whole byte unread, as no field needs more
    // than 8 bits, so the next sink finds an empty buffer.
    if(room == 0 || d->input_index != 0) return HeatshrinkSinkFull;
    size_t take = size < room ? size : room;
    memcpy(d->input + d->input_size, in, take);
    d->input_size = static_cast<uint16_t>(d->input_size + take);
    *input_size = take;
    return HeatshrinkSinkOk;
}

HeatshrinkPollResult heatshrink_decoder_poll(
    HeatshrinkDecoder* d,
    uint8_t* out,
    size_t out_size,
    size_t* output_size) {
    if(!d || !out || !output_size) return HeatshrinkPollErrorMisuse;
    *output_size = 0;
    uint16_t mask = static_cast<uint16_t>((1U << d->window_sz2) - 1);
    while(true) {
        switch(d->state) {
        case DecoderStateTagBit: {
            int bit = get_bits(d, 1);
            if(bit == heatshrink_no_bits) return HeatshrinkPollEmpty;
            if(bit) {
                d->state = DecoderStateYieldLiteral;
            } else {
                d->output_index = 0;
                d->state = d->window_sz2 > 8 ? DecoderStateIndexMsb : DecoderStateIndexLsb;
            }
            break;
        }
        case DecoderStateYieldLiteral: {
            // Room is checked before the bits are taken; otherwise a full output would lose the
            // literal.
            if(*output_size == out_size) return HeatshrinkPollMore;
            int byte = get_bits(d, 8);
            if(byte == heatshrink_no_bits) return HeatshrinkPollEmpty;
            push_byte(d, static_cast<uint8_t>(byte), out, output_size);
            d->state = DecoderStateTagBit;
            break;
        }
        case DecoderStateIndexMsb: {
            int bits = get_bits(d, static_cast<uint8_t>(d->window_sz2 - 8));
            if(bits == heatshrink_no_bits) return HeatshrinkPollEmpty;
            d->output_index = static_cast<uint16_t>(bits << 8);
            d->state = DecoderStateIndexLsb;
            break;
        }
        case DecoderStateIndexLsb: {
            int bits = get_bits(d, d->window_sz2 < 8 ? d->window_sz2 : 8);
            if(bits == heatshrink_no_bits) return HeatshrinkPollEmpty;
            // The stream stores distance minus 1. With an 11-bit window, high bits 2 and low byte
            // 5 give 0x200 | 5 = 517, so the distance is 518.
            d->output_index = static_cast<uint16_t>((d->output_index | bits) + 1);
            // Short lengths skip the high part, so the remains of an earlier copy must be cleared
            // before the low bits are merged in.
            d->output_count = 0;
            d->state = d->lookahead_sz2 > 8 ? DecoderStateCountMsb : DecoderStateCountLsb;
            break;
        }
        case DecoderStateCountMsb: {
            int bits = get_bits(d, static_cast<uint8_t>(d->lookahead_sz2 - 8));
            if(bits == heatshrink_no_bits) return HeatshrinkPollEmpty;
            d->output_count = static_cast<uint16_t>(bits << 8);
            d->state = DecoderStateCountLsb;
            break;
        }
        case DecoderStateCountLsb: {
            int bits = get_bits(d, d->lookahead_sz2 < 8 ? d->lookahead_sz2 : 8);
            if(bits == heatshrink_no_bits) return HeatshrinkPollEmpty;
            d->output_count = static_cast<uint16_t>((d->output_count | bits) + 1);
            d->state = DecoderStateYieldBackref;
            break;
        }
        case DecoderStateYieldBackref:
            while(d->output_count > 0) {
                if(*output_size == out_size) return HeatshrinkPollMore;
                // Reading and pushing one byte at a time lets a copy overlap its own output:
                // distance 1 and length 4 after an A yield AAAA.
                uint8_t byte = d->window[static_cast<uint16_t>(d->head_index - d->output_index) & mask];
                push_byte(d, byte, out, output_size);
                d->output_count--;
            }
            d->state = DecoderStateTagBit;
            break;
        default:
            return HeatshrinkPollErrorMisuse;
        }
    }
}

HeatshrinkFinishResult heatshrink_decoder_finish(HeatshrinkDecoder* d) {
    if(!d) return HeatshrinkFinishErrorMisuse;
    // What is left of the last byte once the input is used up is padding.
    if(d->state == DecoderStateYieldBackref) return HeatshrinkFinishMore;
    // Padding is at most 7 zero bits, while the smallest back-reference takes 1 + 4 + 3 = 8, so it
    // cannot produce output. A literal held back by a full output still has a byte in the input
    // buffer and so reports more.
    return d->input_size == 0 ? HeatshrinkFinishDone : HeatshrinkFinishMore;
}

} // extern "C"
