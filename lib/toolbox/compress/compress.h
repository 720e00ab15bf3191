#pragma once
/* Small codecs: the run-length encoder of streamed screen frames, and stream
 * decompression (heatshrink, gzip) for reading compressed archives. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Run-length encodes whole blocks of blk_size bytes (a trailing partial block is
 * dropped): a repeat packet is a count n (3..127) and one block, a literal packet
 * is 0x80 | n (1..127) and n blocks. dest_len must exceed src_len. False, with
 * result_len 0, when the output does not fit into dest_len. */
bool rle_compress(
    const uint8_t* src,
    size_t src_len,
    uint8_t* dest,
    size_t dest_len,
    size_t blk_size,
    size_t* result_len);

typedef enum {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

/* Reads up to size bytes of compressed input: the count read, 0 at its end, negative on error. */
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/* Null when the decoder cannot be set up (bad configuration, inflate start failed). */
CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type,
    const void* config,
    CompressIoCallback read_cb,
    void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);
/* True when exactly size bytes were produced (false at the end of the stream or on damaged input). */
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
/* Forward only: a position behind the current one is fatal. */
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);
/* Decodes from the start again; the caller rewinds its input first. */
bool compress_stream_decoder_reset(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
