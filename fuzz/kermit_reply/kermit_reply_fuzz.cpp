/* The boot loader's replies come over a serial line: the sender takes any
 * bytes, never sends a packet whose length bytes are unprintable or beyond
 * the negotiated maximum, and stays failed after a failure. The first byte
 * splits the input: the rest is fed in pieces of that size. */
#include <fuzz_boot.h>
#include <kivo.h>
#include <sl_updater/kermit.h>

#include <cstring>

namespace {

struct Source {
    size_t left = 20000;
    size_t max_ext = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;
};
Source g_source;
kermit_t g_kermit;

size_t source_read(uint8_t* buffer, size_t size, void*) {
    size_t n = size < g_source.left ? size : g_source.left;
    for(size_t i = 0; i < n; i++) buffer[i] = static_cast<uint8_t>(i * 7);
    g_source.left -= n;
    return n;
}

size_t sink_send(const uint8_t* data, size_t size, void*) {
    fuzz_check(size >= 6 && data[0] == KERMIT_MARK && data[size - 1] == KERMIT_EOL);
    for(size_t i = 1; i < size - 1; i++) {
        if(i < 4 || (data[1] == ' ' && i < 7)) fuzz_check(data[i] >= 32 && data[i] < 127);
    }
    if(data[1] == ' ') {
        size_t field = kermit_unchar(data[4]) * 95u + kermit_unchar(data[5]);
        fuzz_check(field <= g_kermit.max_ext_packet_length);
        fuzz_check(field == size - 8);
    }
    return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool booted = [] {
        fuzz_boot_runtime();
        return true;
    }();
    (void)booted;
    if(size == 0) return 0;
    g_source = Source();
    kermit_io_t io = {source_read, sink_send, nullptr};
    kermit_init(&g_kermit, &io);
    fuzz_check(kermit_start(&g_kermit));
    size_t piece = data[0] ? data[0] : 1;
    bool failed = false;
    for(size_t at = 1; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        kermit_result_t result = kermit_receive(&g_kermit, data + at, n);
        if(failed) fuzz_check(result == KERMIT_RESULT_ERROR);
        if(result == KERMIT_RESULT_ERROR) failed = true;
        if(result == KERMIT_RESULT_DONE) break;
    }
    return 0;
}
