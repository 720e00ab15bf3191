/* Compressed archives come from downloads and the card: the stream decoders
 * must take any bytes. The first two bytes choose the decoder: 0 gzip, else
 * heatshrink with the window and lookahead exponents of the second byte, as an
 * archive header gives them. */
#include <fuzz_boot.h>
#include <toolbox/compress/compress.h>

#include <kivo.h>

#include <cstring>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

int32_t input_read(void* context, uint8_t* buffer, size_t size) {
    auto* in = static_cast<Input*>(context);
    size_t n = in->size - in->offset;
    if(n > size) n = size;
    if(n > 37) n = 37;  // small pieces reach more of the decoders' states
    memcpy(buffer, in->data + in->offset, n);
    in->offset += n;
    return static_cast<int32_t>(n);
}

} // namespace

/* The decoders log through the runtime: boot it once. */
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    fuzz_boot_runtime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    Input input = {data + 2, size - 2, 0};
    CompressConfigHeatshrink config = {
        static_cast<uint16_t>(data[1] >> 4), static_cast<uint16_t>(data[1] & 0x0F), 32};
    CompressType type = data[0] == 0 ? CompressTypeGzip : CompressTypeHeatshrink;
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(type, &config, input_read, &input);
    if(!decoder) return 0;
    uint8_t out[300];
    size_t total = 0;
    // Expansion is bounded by the format; stop at a sane output size.
    while(total < 1 << 20 && compress_stream_decoder_read(decoder, out, 1 + data[0] % sizeof(out))) {
        total += 1 + data[0] % sizeof(out);
    }
    compress_stream_decoder_free(decoder);
    return 0;
}
