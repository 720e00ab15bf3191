/* Stream decompression of an archive-like input: heatshrink (the device's
 * archives) beside zlib's inflate of the same data, in MB/s of output. The
 * counter "heap_allocs" is the number of firmware heap blocks per read. */
#include <heatshrink.h>
#include <kivo.h>
#include <toolbox/compress/compress.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes plain_data() {
    // Text and picture-like runs, as an update bundle holds them.
    Bytes out;
    // Each round adds a text line and a run of 64 to 127 equal bytes. For i = 130 the line says
    // frame 33 and the run is 66 bytes of value 130.
    for(int i = 0; out.size() < (1 << 20); i++) {
        std::string line = "{\"frame\":" + std::to_string(i % 97) + ",\"name\":\"transition_oval_72x16\"}\n";
        out.insert(out.end(), line.begin(), line.end());
        out.insert(out.end(), 64 + i % 64, static_cast<uint8_t>(i));
    }
    // Exactly 1 MiB, which decode_all() reads in 256 full pieces of 4096 bytes.
    out.resize(1 << 20);
    return out;
}

// The decoder must be given the same w and l as are used here.
Bytes heatshrink_pack(const Bytes& in, uint8_t w, uint8_t l) {
    // 64-bit elements give the encoder aligned memory; the + 1 makes up for the remainder lost in
    // the division.
    std::vector<uint64_t> memory(heatshrink_encoder_size(w, l) / 8 + 1);
    HeatshrinkEncoder* e = heatshrink_encoder_init(memory.data(), w, l);
    // Twice the input is enough even for data that does not compress, where a literal takes 9 bits
    // for 8.
    Bytes out(in.size() * 2);
    size_t total = 0, offset = 0, n = 0;
    while(offset < in.size()) {
        // The encoder may take less than it is offered; n says how much. It has to be polled empty
        // before it accepts more.
        heatshrink_encoder_sink(e, in.data() + offset, in.size() - offset, &n);
        offset += n;
        while(heatshrink_encoder_poll(e, out.data() + total, out.size() - total, &n) == HeatshrinkPollMore) total += n;
        // The poll that ends the loop may have written bytes too, so its n has to be added as
        // well.
        total += n;
    }
    while(heatshrink_encoder_finish(e) == HeatshrinkFinishMore) {
        heatshrink_encoder_poll(e, out.data() + total, out.size() - total, &n);
        total += n;
    }
    out.resize(total);
    return out;
}

Bytes gzip_pack(const Bytes& in) {
    z_stream z{};
    // 31 is the largest window, 15 bits, plus 16 to ask zlib for a gzip header and trailer.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so that a single deflate() call with Z_FINISH can complete the
    // stream.
    Bytes out(compressBound(static_cast<uLong>(in.size())) + 64);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Source {
    const Bytes* data;
    size_t offset;
    // Input callback of the decoder: hands out the next bytes of the packed data and returns 0
    // once they are used up.
    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* s = static_cast<Source*>(context);
        size_t n = std::min(size, s->data->size() - s->offset);
        memcpy(buffer, s->data->data() + s->offset, n);
        s->offset += n;
        return static_cast<int32_t>(n);
    }
};

void decode_all(benchmark::State& state, CompressType type, const Bytes& packed, const void* config, size_t plain) {
    Bytes out(4096);
    size_t allocations = 0;
    for(auto _ : state) {
        // A fresh Source starts at offset 0, so each iteration decodes the whole stream.
        Source source{&packed, 0};
        CompressStreamDecoder* d = compress_stream_decoder_alloc(type, config, Source::read, &source);
        // Read after the decoder is allocated, so its own setup is in the measured time but not in
        // the count.
        size_t before = memmgr_heap_get_allocation_count();
        size_t done = 0;
        while(done < plain) {
            size_t piece = std::min(out.size(), plain - done);
            if(!compress_stream_decoder_read(d, out.data(), piece)) break;
            done += piece;
        }
        allocations += memmgr_heap_get_allocation_count() - before;
        compress_stream_decoder_free(d);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain));
    // Blocks per 4096-byte read: with 1 MiB of output, the total is divided by 256 reads per
    // iteration.
    state.counters["heap_allocs"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations() * (plain / 4096)));
}

void BM_HeatshrinkDecode(benchmark::State& state) {
    // Static, because the library may call this function several times while it looks for an
    // iteration count; the data is packed once.
    static const Bytes plain = plain_data();
    static const Bytes packed = heatshrink_pack(plain, 10, 5);
    CompressConfigHeatshrink config = {10, 5, 512};
    // Packed size over plain size: 0.25 means a quarter of the original.
    state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(plain.size());
    decode_all(state, CompressTypeHeatshrink, packed, &config, plain.size());
}
BENCHMARK(BM_HeatshrinkDecode)->Unit(benchmark::kMillisecond);

void BM_GzipInflate(benchmark::State& state) {
    static const Bytes plain = plain_data();
    static const Bytes packed = gzip_pack(plain);
    state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(plain.size());
    decode_all(state, CompressTypeGzip, packed, nullptr, plain.size());
}
BENCHMARK(BM_GzipInflate)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    kivo_init();
    kivo_run_detached();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
