// Raw bytes as frames of an upgraded WebSocket whose handler echoes every
// message. The first byte picks where the bytes are split between reads.
// Whatever arrives, the server sends only whole, unmasked frames.
#include <fuzz_boot.h>
#include <kivo.h>
#include <mongoose.h>

#include <cstring>

namespace {

// Feeds fuzz input to a WebSocket connection held in memory and checks what the server sends back.
// The entry point delivers a fixed upgrade request, then the input in small reads, and each
// message event echoes into the send buffer. After the last read that buffer is walked from the
// 101 reply through its frames.
void handler(struct mg_connection* c, int ev, void* ev_data) {
    if(ev == MG_EV_HTTP_MSG) {
        mg_ws_upgrade(c, static_cast<struct mg_http_message*>(ev_data), nullptr);
    } else if(ev == MG_EV_WS_MSG) {
        auto* wm = static_cast<struct mg_ws_message*>(ev_data);
        // The low four bits are the opcode, so text is echoed as text and binary as binary.
        mg_ws_send(c, wm->data.buf, wm->data.len, wm->flags & 0x0f);
    }
}

/* The frames after the 101 reply: each whole and unmasked. */
void check_frames(const unsigned char* p, size_t len) {
    const unsigned char* head_end = nullptr;
    for(size_t i = 0; i + 3 < len; i++) {
        if(memcmp(p + i, "\r\n\r\n", 4) == 0) {
            head_end = p + i + 4;
            break;
        }
    }
    fuzz_check(head_end != nullptr && memcmp(p, "HTTP/1.1 101 ", 13) == 0);
    size_t pos = (size_t)(head_end - p);
    while(pos < len) {
        fuzz_check(pos + 2 <= len);
        uint8_t b1 = p[pos + 1];
        fuzz_check((b1 & 0x80) == 0); // a server never masks
        uint64_t n = b1 & 0x7f;
        pos += 2;
        if(n == 126) {
            fuzz_check(pos + 2 <= len);
            // The length is big-endian: bytes 01 00 give 256.
            n = (uint64_t)p[pos] << 8 | p[pos + 1];
            pos += 2;
        } else if(n == 127) {
            fuzz_check(pos + 8 <= len);
            n = 0;
            for(int i = 0; i < 8; i++) n = n << 8 | p[pos + i];
            pos += 8;
        }
        // Comparing with what is left, instead of adding n to pos, keeps a 64-bit length from
        // wrapping.
        fuzz_check(n <= len - pos);
        pos += (size_t)n;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    fuzz_boot_runtime_with_init();
    mg_log_set(MG_LL_NONE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char kUpgrade[] = "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    mgr.net = nullptr;
    mgr.max_ws_msg_size = 4096;
    struct mg_connection* c = mg_mock_accept(&mgr, handler, nullptr, true, "EX", 0);
    // The terminating zero is left out, or it would be read as the start of a frame.
    mg_mock_recv(c, kUpgrade, sizeof(kUpgrade) - 1);
    fuzz_check(c->is_websocket);
    // A first byte of 130 gives 130 % 64 + 1 = 3 bytes a read; the step is at least 1, so the loop
    // ends.
    size_t step = size > 0 ? (size_t)data[0] % 64 + 1 : 1;
    for(size_t pos = size > 0 ? 1 : 0; pos < size; pos += step) {
        mg_mock_recv(c, data + pos, size - pos < step ? size - pos : step);
    }
    check_frames(c->send.buf, c->send.len);
    mg_mgr_free(&mgr);
    return 0;
}
