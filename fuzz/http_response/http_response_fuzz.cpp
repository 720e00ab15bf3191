// A server's response as the HTTP client takes it, buffered or streamed.
// The first byte picks the mode (bit 0) and where the bytes are split
// between two reads. Whatever comes out lies within what came in: a
// buffered body inside the receive buffer, streamed pieces no more than the
// input, one end at most; and the connection goes away when it closes.
#include <fuzz_boot.h>
#include <kivo.h>
#include <mongoose.h>

#include <cstring>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

struct Seen {
    bool stream;
    size_t streamed;
    int ends;
    int messages;
};

void handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* seen = static_cast<Seen*>(c->fn_data);
    if(ev == MG_EV_HTTP_HDRS && seen->stream) {
        mg_http_stream(c);
    } else if(ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        const char* start = reinterpret_cast<const char*>(c->recv.buf);
        fuzz_check(hm->body.len == 0 || (hm->body.buf >= start && hm->body.buf + hm->body.len <= start + c->recv.len));
        seen->messages++;
    } else if(ev == MG_EV_HTTP_CHUNK) {
        auto* piece = static_cast<struct mg_str*>(ev_data);
        if(piece->len == 0) {
            seen->ends++;
        } else {
            seen->streamed += piece->len;
        }
    }
}

int32_t run_input(void* context) {
    const Input* input = static_cast<const Input*>(context);
    uint8_t control = input->size > 0 ? input->data[0] : 0;
    const uint8_t* bytes = input->size > 0 ? input->data + 1 : input->data;
    size_t size = input->size > 0 ? input->size - 1 : 0;
    size_t split = size == 0 ? 0 : (size_t)(control >> 2) * size / 63;
    if(split > size) split = size;

    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    mgr.net = nullptr;
    Seen seen = {(control & 1) != 0, 0, 0, 0};
    struct mg_connection* c = mg_mock_accept(&mgr, handler, &seen, true, "", 0);
    c->is_accepted = 0;
    c->is_client = 1; // the other side: responses come in
    mg_mock_recv(c, bytes, split);
    mg_mgr_poll(&mgr, 0);
    if(mgr.conns != nullptr) mg_mock_recv(c, bytes + split, size - split);
    mg_mgr_poll(&mgr, 0);
    if(mgr.conns != nullptr) mg_mock_close(c);
    mg_mgr_poll(&mgr, 0);
    fuzz_check(mgr.conns == nullptr);
    fuzz_check(seen.streamed <= size && seen.ends <= 1);
    mg_mgr_free(&mgr);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    fuzz_boot_runtime_with_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input = {data, size};
    return run_input(&input);
}
