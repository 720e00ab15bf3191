#pragma once
/* heatshrink: LZSS compression for small memories. The stream is a sequence
 * of bits, most significant first: a 1 bit and 8 bits of a literal byte, or a
 * 0 bit, (window_sz2 bits of distance - 1) and (lookahead_sz2 bits of
 * length - 1) of a back-reference into the last 2^window_sz2 output bytes.
 * The last byte is padded with zero bits.
 *
 * Both codecs work in caller-provided memory (no allocation), and
 * incrementally: sink input, poll output, finish at the end of the input. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

typedef enum {
    HeatshrinkSinkOk,
    HeatshrinkSinkFull,     /* the input buffer is full: poll first */
    HeatshrinkSinkErrorMisuse,
} HeatshrinkSinkResult;

typedef enum {
    HeatshrinkPollEmpty,    /* all input consumed; sink more (or finish) */
    HeatshrinkPollMore,     /* the output buffer is full: poll again */
    HeatshrinkPollErrorMisuse,
} HeatshrinkPollResult;

typedef enum {
    HeatshrinkFinishDone,
    HeatshrinkFinishMore,   /* output remains: poll, then finish again */
    HeatshrinkFinishErrorMisuse,
} HeatshrinkFinishResult;

/* Whether the parameters are usable: window 4..15 bits, lookahead 3..window-1 bits. */
bool heatshrink_params_valid(uint8_t window_sz2, uint8_t lookahead_sz2);

/* ---- decoder ---- */
typedef struct HeatshrinkDecoder HeatshrinkDecoder;

/* Bytes of memory a decoder needs (0 for invalid parameters or an empty input buffer). */
size_t heatshrink_decoder_size(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);
/* Sets up a decoder in `memory` (heatshrink_decoder_size bytes, pointer-aligned); null for bad parameters. */
HeatshrinkDecoder* heatshrink_decoder_init(
    void* memory,
    uint16_t input_buffer_size,
    uint8_t window_sz2,
    uint8_t lookahead_sz2);
void heatshrink_decoder_reset(HeatshrinkDecoder* decoder);
HeatshrinkSinkResult heatshrink_decoder_sink(
    HeatshrinkDecoder* decoder,
    const uint8_t* in,
    size_t size,
    size_t* input_size);
HeatshrinkPollResult heatshrink_decoder_poll(
    HeatshrinkDecoder* decoder,
    uint8_t* out,
    size_t out_size,
    size_t* output_size);
HeatshrinkFinishResult heatshrink_decoder_finish(HeatshrinkDecoder* decoder);

/* ---- encoder ---- */
typedef struct HeatshrinkEncoder HeatshrinkEncoder;

size_t heatshrink_encoder_size(uint8_t window_sz2, uint8_t lookahead_sz2);
HeatshrinkEncoder* heatshrink_encoder_init(void* memory, uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_encoder_reset(HeatshrinkEncoder* encoder);
HeatshrinkSinkResult heatshrink_encoder_sink(
    HeatshrinkEncoder* encoder,
    const uint8_t* in,
    size_t size,
    size_t* input_size);
HeatshrinkPollResult heatshrink_encoder_poll(
    HeatshrinkEncoder* encoder,
    uint8_t* out,
    size_t out_size,
    size_t* output_size);
HeatshrinkFinishResult heatshrink_encoder_finish(HeatshrinkEncoder* encoder);

#ifdef __cplusplus
}
#endif
