/*
 * Turns byte vectors into gzip or heatshrink data held in memory, for tests that feed decoders.
 * The heatshrink file form puts a seven-byte header before the bare stream, so a reader can learn
 * the exponents from the data.
 */
#pragma once
/* Compressors of test data, as tools and other archivers make it. */
#include <gtest/gtest.h>
#include <heatshrink.h>

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace codec_test {

using Bytes = std::vector<uint8_t>;

inline Bytes gzip(const Bytes& in) {
    z_stream z{};
    // Window bits 31 are 15 plus 16, which makes zlib write a gzip wrapper.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The 64 spare bytes leave room for the gzip wrapper, so one Z_FINISH call can end the stream.
    Bytes out(compressBound(static_cast<uLong>(in.size())) + 64);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

/* The bare heatshrink stream. */
inline Bytes heatshrink(const Bytes& in, uint8_t w, uint8_t l) {
    std::vector<uint64_t> memory(heatshrink_encoder_size(w, l) / 8 + 1);
    HeatshrinkEncoder* e = heatshrink_encoder_init(memory.data(), w, l);
    Bytes out(in.size() * 2 + 16);
    size_t total = 0, offset = 0, n = 0;
    while(offset < in.size()) {
        // The encoder may take just part of the input, so n moves the offset on.
        heatshrink_encoder_sink(e, in.data() + offset, in.size() - offset, &n);
        offset += n;
        while(heatshrink_encoder_poll(e, out.data() + total, out.size() - total, &n) == HeatshrinkPollMore) total += n;
        // The last poll's bytes, which the loop body did not count.
        total += n;
    }
    while(heatshrink_encoder_finish(e) == HeatshrinkFinishMore) {
        heatshrink_encoder_poll(e, out.data() + total, out.size() - total, &n);
        total += n;
    }
    out.resize(total);
    return out;
}

/* A heatshrink file: "HSDS", a version byte, the two exponents, then the stream. */
inline Bytes heatshrink_file(const Bytes& in, uint8_t w, uint8_t l) {
    Bytes out = {'H', 'S', 'D', 'S', 1, w, l};
    Bytes body = heatshrink(in, w, l);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace codec_test
