// Run-length encoding of screen frames and stream decompression.
#include <gtest/gtest.h>

#include "codec_helpers.h"

#include <heatshrink.h>
#include <kivo_test.h>
#include <toolbox/compress/compress.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using codec_test::Bytes;
using codec_test::gzip;
using codec_test::heatshrink;

// Lays out each colour low byte first and ignores the top byte: 0x112233 becomes 33 22 11.
Bytes pixels(std::initializer_list<uint32_t> rgb) {
    Bytes out;
    for(uint32_t p : rgb) {
        out.push_back(static_cast<uint8_t>(p));
        out.push_back(static_cast<uint8_t>(p >> 8));
        out.push_back(static_cast<uint8_t>(p >> 16));
    }
    return out;
}

Bytes rle(const Bytes& src, size_t dest_len, size_t blk, bool* ok = nullptr) {
    Bytes dest(dest_len);
    // A value the encoder has to overwrite: a refusal must set the length to 0, and a stale 99
    // would show that it did not.
    size_t len = 99;
    bool result = rle_compress(src.data(), src.size(), dest.data(), dest.size(), blk, &len);
    if(ok) *ok = result;
    if(!result) {
        EXPECT_EQ(len, 0u);
    }
    dest.resize(result ? len : 0);
    return dest;
}

/* Reference decoder of the packet format. */
Bytes unrle(const Bytes& packed, size_t blk) {
    Bytes out;
    size_t i = 0;
    while(i < packed.size()) {
        uint8_t head = packed[i++];
        size_t n = head & 0x7F;
        // The low seven bits count blocks and the top bit tells how they are stored. Head 0x82
        // with 3-byte blocks is followed by 6 bytes to copy; head 4 is followed by one block to
        // write four times.
        if(head & 0x80) {
            out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + n * blk));
            i += n * blk;
        } else {
            for(size_t k = 0; k < n; k++) out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + blk));
            i += blk;
        }
    }
    return out;
}

TEST(Rle, PacketsAsTheFormatSays) {
    struct Case {
        const char* name;
        Bytes src;
        size_t dest_len;
        bool ok;
        Bytes expected;
    };
    Bytes four_then_two = pixels({0x112233, 0x112233, 0x112233, 0x112233, 0x445566, 0x778899});
    Bytes four_different = pixels({1, 2, 3, 4});
    // Four equal pixels give head 4 and the pixel once; the two different ones after them share
    // one literal with head 0x82.
    Bytes expected_repeat = {4, 0x33, 0x22, 0x11, 0x82, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77};
    Bytes expected_literal = {0x84};
    expected_literal.insert(expected_literal.end(), four_different.begin(), four_different.end());
    // Two equal pairs inside a literal stay in it; four end it before the run.
    Bytes literal_then_run = pixels({1, 2, 2, 2 + 0x100, 5, 5, 5, 5, 5});
    // The literal of four pixels is 1 + 12 = 13 bytes, yet a 13-byte buffer is refused and 14
    // accepted, so the encoder wants a byte to spare. In the last case seven bytes make three
    // 2-byte blocks and the odd byte is lost.
    const Case cases[] = {
        {"repeat then literal", four_then_two, 19, true, expected_repeat},
        {"literal too big", four_different, 13, false, {}},
        {"literal fits", four_different, 14, true, expected_literal},
        {"partial block dropped", {7, 7, 7, 7, 7, 7, 7}, 8, true, {3, 7, 7}},
    };
    for(const Case& c : cases) {
        bool ok = false;
        // The block size hangs on the first letter of the case name: 'p' means 2 bytes, anything
        // else 3. Renaming a case can change what it tests.
        Bytes out = rle(c.src, c.dest_len, c.name[0] == 'p' ? 2 : 3, &ok);
        EXPECT_EQ(ok, c.ok) << c.name;
        if(c.ok) {
            EXPECT_EQ(out, c.expected) << c.name;
        }
    }
    Bytes out = rle(literal_then_run, 64, 3);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], 0x84);          // 1 2 2 (2+0x100): the pair of 2s is kept in the literal
    // Index 13 is the next head: one head byte and four 3-byte blocks come before it.
    EXPECT_EQ(out[1 + 12], 5);        // then five 5s as a repeat
    EXPECT_EQ(unrle(out, 3), literal_then_run);
}

TEST(Rle, RoundTripsAndLongRuns) {
    // A fixed seed, so a failing round comes back the same on the next run.
    std::mt19937 rng(3);
    for(int round = 0; round < 50; round++) {
        Bytes src;
        size_t blocks = 1 + rng() % 400;
        for(size_t b = 0; b < blocks; b++) {
            // Three times out of four the value is 0, 1 or 2, which makes neighbouring blocks
            // often equal; the rest are arbitrary bytes. Repeats and literals thus mix within one
            // input.
            uint8_t v = rng() % 4 ? static_cast<uint8_t>(rng() % 3) : static_cast<uint8_t>(rng());
            src.push_back(v);
            // The second byte follows from the first, so two blocks are equal exactly when their
            // first bytes are.
            src.push_back(static_cast<uint8_t>(v ^ 0x5A));
        }
        bool ok = false;
        // Twice the input is enough even if each block gets its own packet: n blocks then take 3n
        // bytes, and 4n are there.
        Bytes out = rle(src, src.size() * 2, 2, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(unrle(out, 2), src);
    }
    Bytes flat(300 * 2, 9);  // 300 equal blocks: repeats of 127, 127 and 46
    Bytes out = rle(flat, flat.size() + 1, 2);
    EXPECT_EQ(out, (Bytes{127, 9, 9, 127, 9, 9, 46, 9, 9}));
    // Incompressible input of the size of the buffer does not fit: refused, not written past.
    Bytes noise(300);
    for(auto& b : noise) b = static_cast<uint8_t>(rng());
    bool ok = true;
    // Without runs the 100 blocks fit one literal of 301 bytes, exactly the buffer's size, and an
    // exact fit is refused as in the 13-byte case. ok starts as true, so the refusal has to be
    // reported to pass.
    rle(noise, noise.size() + 1, 3, &ok);
    EXPECT_FALSE(ok);
}

/* ---- stream decompression ---- */

struct Source {
    Bytes data;
    size_t offset = 0;
    // The most one read hands over, whatever was asked for. Small values force the decoder to go
    // on after short reads.
    size_t chunk = 1;
    bool fail = false;
    // The decoder's input callback: it returns the number of bytes copied, 0 once the data is used
    // up, and -1 when a failure is simulated.
    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* s = static_cast<Source*>(context);
        if(s->fail) return -1;
        // With chunk 5, a request for 64 bytes gets 5, or fewer near the end. The offset must not
        // pass the data's size, or the unsigned subtraction would wrap.
        size_t n = std::min({size, s->chunk, s->data.size() - s->offset});
        memcpy(buffer, s->data.data() + s->offset, n);
        s->offset += n;
        return static_cast<int32_t>(n);
    }
};

// Repetitive text that compresses well, cut to exactly the size asked for. The running number
// starts over after 96.
Bytes text(size_t size) {
    std::string s;
    for(int i = 0; s.size() < size; i++) s += "frame " + std::to_string(i % 97) + " of the focus timer; ";
    return Bytes(s.begin(), s.begin() + static_cast<long>(size));
}

TEST(CompressStream, HeatshrinkReadsExactlyWhatIsAskedAtEveryChunkSize) {
    Bytes plain = text(5000);
    // The first two values must equal the exponents given to the encoder below, because the bare
    // stream does not carry them.
    CompressConfigHeatshrink config = {8, 4, 64};
    Source source;
    source.data = heatshrink(plain, 8, 4);
    for(size_t chunk : {size_t{1}, size_t{5}, size_t{64}, size_t{4096}}) {
        source.offset = 0;
        source.chunk = chunk;
        CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, Source::read, &source);
        ASSERT_NE(d, nullptr);
        Bytes out(plain.size());
        size_t done = 0;
        // The pieces add up to 4134 bytes, so reads start and end at places unrelated to the
        // source's chunks.
        for(size_t piece : {size_t{1}, size_t{100}, size_t{33}, size_t{4000}}) {
            ASSERT_TRUE(compress_stream_decoder_read(d, out.data() + done, piece)) << chunk;
            done += piece;
        }
        // Skips from 4134 to 4634, which leaves 366 bytes for the last read. The skipped 500 bytes
        // of the output stay unwritten and are left out of both comparisons.
        EXPECT_TRUE(compress_stream_decoder_seek(d, done + 500));
        EXPECT_EQ(compress_stream_decoder_tell(d), done + 500);
        ASSERT_TRUE(compress_stream_decoder_read(d, out.data() + done + 500, plain.size() - done - 500));
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(done), plain.begin()));
        EXPECT_TRUE(std::equal(out.begin() + static_cast<long>(done + 500), out.end(), plain.begin() + static_cast<long>(done + 500)));
        uint8_t extra;
        EXPECT_FALSE(compress_stream_decoder_read(d, &extra, 1));  // past the end
        // Reset decodes from the start again.
        source.offset = 0;
        // Reset is given the decoder alone, so the source has to be wound back first; otherwise
        // decoding would start from wherever the last read left it.
        ASSERT_TRUE(compress_stream_decoder_reset(d));
        Bytes again(10);
        ASSERT_TRUE(compress_stream_decoder_read(d, again.data(), again.size()));
        EXPECT_TRUE(std::equal(again.begin(), again.end(), plain.begin()));
        compress_stream_decoder_free(d);
    }
}

TEST(CompressStream, GzipFillsEachReadOrFails) {
    Bytes plain = text(20000);
    Source source;
    source.data = gzip(plain);
    for(size_t chunk : {size_t{1}, size_t{7}, size_t{8192}}) {
        source.offset = 0;
        source.chunk = chunk;
        CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &source);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(compress_stream_decoder_seek(d, 3000));
        Bytes out;
        Bytes piece(777);
        while(compress_stream_decoder_read(d, piece.data(), piece.size())) {
            out.insert(out.end(), piece.begin(), piece.end());
        }
        // 17000 bytes are left after the seek: 21 whole pieces, then a short read that fails.
        EXPECT_EQ(out.size(), 21u * 777u) << chunk;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + 3000));
        // The failed read still used up the last 683 bytes: 3000 + 21 * 777 = 19317, and the
        // position ends at 20000.
        EXPECT_EQ(compress_stream_decoder_tell(d), plain.size()) << chunk;
        compress_stream_decoder_free(d);
    }
}

TEST(CompressStream, BrokenInputFailsWithoutCrashing) {
    kivo_test::LogCapture log;
    Source source;
    source.data = gzip(text(2000));
    // Byte 20 lies behind the ten-byte gzip header, so the damage hits the compressed data and the
    // header still passes.
    source.data[20] ^= 0xFF;
    source.chunk = 4096;
    CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &source);
    ASSERT_NE(d, nullptr);
    uint8_t out[4096];
    while(compress_stream_decoder_read(d, out, sizeof(out))) {
    }
    // A 4096-byte read of a 2000-byte text would fail even undamaged, so the log line is what
    // shows that inflate noticed the damage.
    EXPECT_NE(log.text().find("gz_read: inflate returned"), std::string::npos);
    compress_stream_decoder_free(d);

    source.fail = true;
    d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &source);
    // Seeking forward has to read from the source, so it reports the callback's -1 too.
    EXPECT_FALSE(compress_stream_decoder_seek(d, 10));
    EXPECT_NE(log.text().find("gz_read error"), std::string::npos);
    compress_stream_decoder_free(d);

    CompressConfigHeatshrink bad = {20, 4, 64};  // exponents as a crafted archive header could give
    // Exponents out of range are refused when the decoder is allocated, before any input is read,
    // and there is nothing to free.
    EXPECT_EQ(compress_stream_decoder_alloc(CompressTypeHeatshrink, &bad, Source::read, &source), nullptr);
    CompressConfigHeatshrink good = {8, 4, 64};
    source.fail = false;
    // The offset still stands where the gzip reads left it. Against the two new bytes, the
    // remaining size in the callback would wrap to a huge number.
    source.offset = 0;
    source.data = {0xB0, 0x80};  // cut inside a back-reference
    d = compress_stream_decoder_alloc(CompressTypeHeatshrink, &good, Source::read, &source);
    // A back-reference takes 13 bits at these exponents: a tag bit, 8 for the index and 4 for the
    // count. The input ends before that, so the read must fail and not wait for more.
    EXPECT_FALSE(compress_stream_decoder_read(d, out, 5));
    compress_stream_decoder_free(d);
}

TEST(CompressStream, SeekingBackwardIsAProgrammingError) {
    Source source;
    source.data = gzip(text(100));
    CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &source);
    ASSERT_TRUE(compress_stream_decoder_seek(d, 50));
    // The death test runs the call in a child process. The decoder here stays at 50 and still has
    // to be freed.
    EXPECT_DEATH(compress_stream_decoder_seek(d, 10), "");
    compress_stream_decoder_free(d);
}

} // namespace
