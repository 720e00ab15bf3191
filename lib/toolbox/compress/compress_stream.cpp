/*
 * Decompresses on demand: a read pulls compressed bytes through the caller's callback until the
 * requested number of decoded bytes is out or the stream fails. The allocator picks a table of
 * functions by format, and the public calls check their pointers and go through that table. Both
 * formats share the input buffer, the end-of-input flag and the position, which counts decoded
 * bytes. Seeking decodes and throws away, so it can only go forward; going back takes a reset.
 */
#include "compress.h"

#include <heatshrink.h>
#include <kivo.h>

#include <string.h>
#include <zlib.h>

#define TAG "Compress"

namespace {

constexpr size_t gzip_input_buffer_size = 8192;
// This buffer lies on the caller's stack during a gzip seek, so raising the value costs stack in
// each thread that seeks.
constexpr size_t gzip_seek_piece = 1024;
// Adding 16 to the window exponent makes zlib expect a gzip header and trailer: 15 + 16 = 31. Data
// in a plain zlib wrapper is then rejected.
constexpr int gzip_window_bits = 31; // 15 bits of window, gzip wrapper

struct CompressStreamOps {
    // Releases only what the format set up; the decoder struct is freed by the public free
    // function.
    void (*free)(CompressStreamDecoder* decoder);
    bool (*read)(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
    bool (*seek)(CompressStreamDecoder* decoder, size_t position);
    size_t (*tell)(CompressStreamDecoder* decoder);
    bool (*reset)(CompressStreamDecoder* decoder);
};

} // namespace

struct CompressStreamDecoder {
    const CompressStreamOps* ops;
    CompressIoCallback read_cb;
    void* read_context;
    size_t position;
    // heatshrink
    HeatshrinkDecoder* heatshrink;
    uint8_t* input;
    size_t input_capacity;
    // Bytes from input_offset up to input_length are still to be fed to heatshrink. The gzip side
    // leaves both alone and uses next_in and avail_in of the z_stream.
    size_t input_length;
    size_t input_offset;
    bool input_ended;
    // gzip
    z_stream zstream;
    bool zstream_ended;
};

namespace {

/* ---- heatshrink ---- */

bool heatshrink_fill(CompressStreamDecoder* d) {
    // Refills only when the buffer is used up, as a refill overwrites it. At the end of input this
    // also returns true, and the caller recognises the end by the buffer staying empty.
    if(d->input_offset < d->input_length || d->input_ended) return true;
    int32_t got = d->read_cb(d->read_context, d->input, d->input_capacity);
    if(got < 0) return false;
    if(got == 0) d->input_ended = true;
    d->input_length = static_cast<size_t>(got);
    d->input_offset = 0;
    return true;
}

bool heatshrink_read(CompressStreamDecoder* d, uint8_t* out, size_t size) {
    size_t produced = 0;
    while(produced < size) {
        size_t polled = 0;
        // Polling comes before feeding, because the decoder may still hold output from input it
        // took during an earlier read.
        HeatshrinkPollResult poll = heatshrink_decoder_poll(d->heatshrink, out + produced, size - produced, &polled);
        produced += polled;
        if(poll == HeatshrinkPollErrorMisuse) return false;
        // Leaves before asking for input, so a satisfied read makes no needless callback.
        if(produced == size) break;
        if(poll == HeatshrinkPollMore) continue;
        // The decoder wants input.
        if(!heatshrink_fill(d)) return false;
        if(d->input_offset < d->input_length) {
            size_t sunk = 0;
            heatshrink_decoder_sink(
                d->heatshrink, d->input + d->input_offset, d->input_length - d->input_offset, &sunk);
            // The decoder may take less than offered; the rest stays in the buffer for the next
            // round.
            d->input_offset += sunk;
        } else if(heatshrink_decoder_finish(d->heatshrink) == HeatshrinkFinishDone) {
            return false; // the stream ended early
        }
    }
    d->position += size;
    return true;
}

bool heatshrink_seek(CompressStreamDecoder* d, size_t position) {
    kivo_check(position >= d->position);
    // On the heap because the size is known only from the configuration. It is freed on failure
    // too.
    uint8_t* scratch = static_cast<uint8_t*>(kivo_malloc(d->input_capacity));
    bool ok = true;
    while(ok && d->position < position) {
        size_t piece = position - d->position;
        if(piece > d->input_capacity) piece = d->input_capacity;
        ok = heatshrink_read(d, scratch, piece);
    }
    kivo_free(scratch);
    return ok;
}

size_t stream_tell(CompressStreamDecoder* d) {
    return d->position;
}

bool heatshrink_reset(CompressStreamDecoder* d) {
    heatshrink_decoder_reset(d->heatshrink);
    d->position = 0;
    d->input_length = 0;
    d->input_offset = 0;
    d->input_ended = false;
    return true;
}

void heatshrink_free(CompressStreamDecoder* d) {
    // The decoder lives in the single block handed to heatshrink_decoder_init, so one free
    // releases it.
    kivo_free(d->heatshrink);
    kivo_free(d->input);
}

const CompressStreamOps heatshrink_ops = {
    heatshrink_free, heatshrink_read, heatshrink_seek, stream_tell, heatshrink_reset};

/* ---- gzip ---- */

voidpf gzip_alloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    return kivo_malloc(static_cast<size_t>(items) * size);
}

void gzip_free_memory(voidpf opaque, voidpf address) {
    (void)opaque;
    kivo_free(address);
}

bool gzip_read(CompressStreamDecoder* d, uint8_t* out, size_t size) {
    z_stream* z = &d->zstream;
    z->next_out = out;
    z->avail_out = static_cast<uInt>(size);
    while(z->avail_out > 0 && !d->zstream_ended) {
        // The callback runs only when zlib has used all its input, since new bytes go to the start
        // of the same buffer. After the end of input, inflate is still called, as it may hold
        // output that did not fit before.
        if(z->avail_in == 0 && !d->input_ended) {
            int32_t got = d->read_cb(d->read_context, d->input, d->input_capacity);
            if(got < 0) break;
            if(got == 0) d->input_ended = true;
            z->next_in = d->input;
            z->avail_in = static_cast<uInt>(got);
        }
        int result = inflate(z, Z_NO_FLUSH);
        if(result == Z_STREAM_END) {
            // The last bytes may arrive together with this result, so the read can still succeed.
            // Later reads of one byte or more then fail without calling inflate.
            d->zstream_ended = true;
        } else if(result == Z_BUF_ERROR && d->input_ended && z->avail_in == 0) {
            break; // the input ended inside the stream
        } else if(result != Z_OK && result != Z_BUF_ERROR) {
            KIVO_LOG_E(TAG, "gz_read: inflate returned %d (%s)", result, z->msg ? z->msg : "");
            break;
        }
    }
    // Of 1000 bytes asked with 400 left in avail_out, 600 were produced: the position moves by 600
    // and the read fails.
    size_t produced = size - z->avail_out;
    d->position += produced;
    // A short read is a failure: callers take the bytes they asked for as read.
    return produced == size;
}

bool gzip_seek(CompressStreamDecoder* d, size_t position) {
    kivo_check(position >= d->position);
    uint8_t scratch[gzip_seek_piece];
    // From position 100 to 2600 the pieces are 1024, 1024 and 452 bytes.
    while(d->position < position) {
        size_t piece = position - d->position;
        if(piece > sizeof(scratch)) piece = sizeof(scratch);
        if(!gzip_read(d, scratch, piece)) {
            KIVO_LOG_E(TAG, "gz_read error");
            return false;
        }
    }
    return true;
}

bool gzip_reset(CompressStreamDecoder* d) {
    d->position = 0;
    d->input_ended = false;
    d->zstream_ended = false;
    d->zstream.next_in = d->input;
    // Drops input buffered from the old place, so the next read starts with the callback.
    d->zstream.avail_in = 0;
    return inflateReset(&d->zstream) == Z_OK;
}

void gzip_free(CompressStreamDecoder* d) {
    inflateEnd(&d->zstream);
    kivo_free(d->input);
}

const CompressStreamOps gzip_ops = {gzip_free, gzip_read, gzip_seek, stream_tell, gzip_reset};

} // namespace

extern "C" {

CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type,
    const void* config,
    CompressIoCallback read_cb,
    void* read_context) {
    kivo_check(read_cb);
    // The position, the input counters and the end flags are not assigned below, so the code
    // depends on this memory arriving zeroed.
    auto* d = static_cast<CompressStreamDecoder*>(kivo_malloc(sizeof(CompressStreamDecoder)));
    d->read_cb = read_cb;
    d->read_context = read_context;
    if(type == CompressTypeHeatshrink) {
        kivo_check(config);
        auto* hs = static_cast<const CompressConfigHeatshrink*>(config);
        // The casts cut the exponents to 8 bits: 267 would become 11 and look valid. The check
        // below therefore also tests the uncut values.
        size_t size = heatshrink_decoder_size(
            hs->input_buffer_sz, static_cast<uint8_t>(hs->window_sz2), static_cast<uint8_t>(hs->lookahead_sz2));
        // The exponents may come from a file header: refuse what the format does not allow.
        if(size == 0 || hs->window_sz2 > 0xFF || hs->lookahead_sz2 > 0xFF) {
            KIVO_LOG_E(TAG, "Bad heatshrink parameters %u/%u", hs->window_sz2, hs->lookahead_sz2);
            kivo_free(d);
            return nullptr;
        }
        d->heatshrink = heatshrink_decoder_init(
            kivo_malloc(size),
            hs->input_buffer_sz,
            static_cast<uint8_t>(hs->window_sz2),
            static_cast<uint8_t>(hs->lookahead_sz2));
        d->input_capacity = hs->input_buffer_sz;
        d->input = static_cast<uint8_t*>(kivo_malloc(d->input_capacity));
        d->ops = &heatshrink_ops;
        return d;
    }
    kivo_check(type == CompressTypeGzip);
    d->input_capacity = gzip_input_buffer_size;
    d->input = static_cast<uint8_t*>(kivo_malloc(d->input_capacity));
    d->zstream.zalloc = gzip_alloc;
    d->zstream.zfree = gzip_free_memory;
    d->zstream.next_in = d->input;
    // zlib reads the allocator fields and next_in here, so they are set first. The window memory
    // comes from gzip_alloc and goes back through inflateEnd.
    int result = inflateInit2(&d->zstream, gzip_window_bits);
    if(result != Z_OK) {
        KIVO_LOG_E(TAG, "inflateInit2 returned %d", result);
        kivo_free(d->input);
        kivo_free(d);
        return nullptr;
    }
    d->ops = &gzip_ops;
    return d;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    kivo_check(decoder);
    // Goes first, because it needs the pointers stored in the struct.
    decoder->ops->free(decoder);
    kivo_free(decoder);
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    kivo_check(decoder && out);
    return decoder->ops->read(decoder, out, size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    kivo_check(decoder);
    return decoder->ops->seek(decoder, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    kivo_check(decoder);
    return decoder->ops->tell(decoder);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* decoder) {
    kivo_check(decoder);
    return decoder->ops->reset(decoder);
}

} // extern "C"
