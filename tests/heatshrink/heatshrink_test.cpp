// The heatshrink codec: fixed bit streams, round trips through our encoder at
// several window and lookahead sizes, cut into chunks of every size.
#include <gtest/gtest.h>

#include <heatshrink.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Params {
    uint8_t window;
    uint8_t lookahead;
};

// Runs a whole stream through a fresh decoder, feeding at most in_chunk bytes per sink and
// fetching at most out_chunk per poll. The size in bytes is turned into 64-bit words, with one
// added so that the division cannot round the buffer down; words also keep the memory aligned for
// the decoder placed in it.
Bytes decode(const Bytes& in, Params p, size_t in_chunk, size_t out_chunk, uint16_t input_buffer = 64) {
    std::vector<uint64_t> memory(heatshrink_decoder_size(input_buffer, p.window, p.lookahead) / 8 + 1);
    HeatshrinkDecoder* d = heatshrink_decoder_init(memory.data(), input_buffer, p.window, p.lookahead);
    EXPECT_NE(d, nullptr);
    Bytes out;
    Bytes piece(out_chunk);
    size_t offset = 0;
    // Polls until the decoder reports Empty. More means that the output piece filled up first, so
    // the same input still has bytes to give.
    auto drain = [&] {
        HeatshrinkPollResult r;
        do {
            size_t got = 0;
            r = heatshrink_decoder_poll(d, piece.data(), piece.size(), &got);
            out.insert(out.end(), piece.begin(), piece.begin() + static_cast<long>(got));
        } while(r == HeatshrinkPollMore);
        EXPECT_EQ(r, HeatshrinkPollEmpty);
    };
    while(offset < in.size()) {
        size_t take = std::min(in_chunk, in.size() - offset);
        size_t sunk = 0;
        EXPECT_NE(heatshrink_decoder_sink(d, in.data() + offset, take, &sunk), HeatshrinkSinkErrorMisuse);
        // The sink may accept less than it was offered, for instance when a chunk is larger than
        // input_buffer. Advancing by sunk rather than take offers the rest again after the drain
        // has made room.
        offset += sunk;
        drain();
    }
    while(heatshrink_decoder_finish(d) == HeatshrinkFinishMore) drain();
    return out;
}

// Mirrors decode: sink, drain, then finish and drain until finish stops returning More. Without
// that last loop, input still held by the encoder would be lost from the tail of the stream.
Bytes encode(const Bytes& in, Params p, size_t in_chunk = 1000, size_t out_chunk = 1000) {
    std::vector<uint64_t> memory(heatshrink_encoder_size(p.window, p.lookahead) / 8 + 1);
    HeatshrinkEncoder* e = heatshrink_encoder_init(memory.data(), p.window, p.lookahead);
    EXPECT_NE(e, nullptr);
    Bytes out;
    Bytes piece(out_chunk);
    auto drain = [&] {
        HeatshrinkPollResult r;
        do {
            size_t got = 0;
            r = heatshrink_encoder_poll(e, piece.data(), piece.size(), &got);
            out.insert(out.end(), piece.begin(), piece.begin() + static_cast<long>(got));
        } while(r == HeatshrinkPollMore);
    };
    size_t offset = 0;
    while(offset < in.size()) {
        size_t sunk = 0;
        heatshrink_encoder_sink(e, in.data() + offset, std::min(in_chunk, in.size() - offset), &sunk);
        offset += sunk;
        drain();
    }
    while(heatshrink_encoder_finish(e) == HeatshrinkFinishMore) drain();
    return out;
}

// The same size and seed give the same bytes, because each random draw is made in a fixed order.
Bytes sample(size_t size, unsigned seed) {
    // Text-like data: words from a small vocabulary, so there is something to match.
    static const char* const words[] = {"focus ", "timer ", "plumo ", "status ", "busy ", "free ", "\n", "72x16 "};
    std::mt19937 rng(seed);
    Bytes out;
    while(out.size() < size) {
        const char* w = words[rng() % 8];
        // About one word in seven gets a random byte in front, which breaks up the matches and
        // mixes literals with back-references.
        if(rng() % 7 == 0) out.push_back(static_cast<uint8_t>(rng()));
        out.insert(out.end(), w, w + strlen(w));
    }
    // The loop stops only after reaching size, so the last word may overshoot and is cut here.
    out.resize(size);
    return out;
}

TEST(Heatshrink, FixedStreamsDecode) {
    struct Case {
        Params params;
        Bytes stream;
        std::string expected;
    };
    // Tag bit 1 starts an 8-bit literal; tag bit 0 starts a distance and a length, both stored
    // less one. B0 80 0C reads as 1 01100001, 0 00000000 0011, then two padding bits: 'a', then
    // distance 1 and length 4. In the second stream the fields 00000001 and 0100 give distance 2
    // and length 5.
    const Case cases[] = {
        // A literal 'a', then a back-reference 1 back, 4 long: "aaaaa".
        {{8, 4}, {0xB0, 0x80, 0x0C}, "aaaaa"},
        // Literals "ab", then 2 back, 5 long (overlapping): "abababa".
        {{8, 4}, {0xB0, 0xD8, 0x80, 0x28}, "abababa"},
        // An 11-bit window splits the distance into 3 + 8 bits.
        {{11, 4}, {0xB0, 0x80, 0x01, 0x80}, "aaaaa"},
        // Empty input, and padding bits alone, are nothing.
        {{8, 4}, {}, ""},
        {{8, 4}, {0x00}, ""},
    };
    for(const Case& c : cases) {
        for(size_t chunk = 1; chunk <= 3; chunk++) {
            // A one-byte output piece makes poll stop and resume in the middle of a
            // back-reference, while the input chunk of 1 to 3 bytes splits the fields across
            // sinks.
            Bytes out = decode(c.stream, c.params, chunk, 1);
            EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << "chunk " << chunk;
        }
    }
}

TEST(Heatshrink, RoundTripsAtEveryChunkSize) {
    const Params params[] = {{8, 4}, {4, 3}, {10, 5}, {11, 4}, {13, 9}};
    for(Params p : params) {
        Bytes input = sample(3000, p.window);
        Bytes packed = encode(input, p);
        EXPECT_LT(packed.size(), input.size()) << int(p.window);
        // The last size offers the whole packed stream at once, and the output piece is just as
        // large.
        for(size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, packed.size()}) {
            EXPECT_EQ(decode(packed, p, chunk, chunk), input) << int(p.window) << "/" << int(p.lookahead) << " chunk "
                                                              << chunk;
        }
        // The encoder's own output does not depend on how its input arrives.
        EXPECT_EQ(encode(input, p, 1, 3), packed);
    }
}

TEST(Heatshrink, IncompressibleAndRepetitiveInputs) {
    Params p{8, 4};
    std::mt19937 rng(5);
    Bytes noise(1000);
    for(auto& b : noise) b = static_cast<uint8_t>(rng());
    Bytes packed = encode(noise, p);
    // For 1000 bytes the bound is 1126: 9000 bits fill 1125 bytes, and one byte is to spare.
    EXPECT_LE(packed.size(), noise.size() * 9 / 8 + 1);  // literals only: 9 bits a byte
    EXPECT_EQ(decode(packed, p, 13, 5), noise);

    Bytes zeros(5000, 0);
    Bytes packed_zeros = encode(zeros, p);
    // With a 4-bit length a back-reference covers up to 16 bytes in 1 + 8 + 4 = 13 bits. After one
    // literal, 4999 zeros need at least 313 of them, about 510 bytes in all, so 700 leaves some
    // slack but still demands long matches.
    EXPECT_LT(packed_zeros.size(), 700u);
    EXPECT_EQ(decode(packed_zeros, p, 100, 100), zeros);
    EXPECT_TRUE(encode({}, p).empty());
}

TEST(Heatshrink, ParametersAndMisuseAreRefused) {
    EXPECT_FALSE(heatshrink_params_valid(3, 3));
    EXPECT_FALSE(heatshrink_params_valid(16, 4));
    EXPECT_FALSE(heatshrink_params_valid(8, 8));
    EXPECT_FALSE(heatshrink_params_valid(8, 2));
    EXPECT_TRUE(heatshrink_params_valid(15, 14));
    // A size of 0 is how bad parameters are reported here: first an input buffer of no bytes, then
    // a lookahead wider than the window.
    EXPECT_EQ(heatshrink_decoder_size(0, 8, 4), 0u);
    EXPECT_EQ(heatshrink_decoder_size(32, 8, 9), 0u);
    uint64_t memory[64];
    EXPECT_EQ(heatshrink_decoder_init(memory, 32, 20, 4), nullptr);
    HeatshrinkDecoder* d = heatshrink_decoder_init(memory, 32, 4, 3);
    ASSERT_NE(d, nullptr);
    size_t n = 0;
    // A null buffer with a nonzero size is reported as misuse. The decoder stays usable, and its
    // input buffer is still empty for the checks below.
    EXPECT_EQ(heatshrink_decoder_sink(d, nullptr, 4, &n), HeatshrinkSinkErrorMisuse);
    EXPECT_EQ(heatshrink_decoder_poll(d, nullptr, 4, &n), HeatshrinkPollErrorMisuse);
    // A full input buffer refuses more until it has been polled.
    Bytes junk(40, 0xFF);
    // A partial sink still returns Ok: of 40 bytes offered, 32 fit, and n tells the caller where
    // to continue. Full comes only from the next call, as nothing has been polled in between.
    EXPECT_EQ(heatshrink_decoder_sink(d, junk.data(), junk.size(), &n), HeatshrinkSinkOk);
    EXPECT_EQ(n, 32u);
    EXPECT_EQ(heatshrink_decoder_sink(d, junk.data(), 8, &n), HeatshrinkSinkFull);
}

} // namespace
