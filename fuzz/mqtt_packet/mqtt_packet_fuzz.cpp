// Raw bytes from a broker as the MQTT 5 client reads them. The first byte
// picks where the bytes are split between reads. Every message handed to the
// handler lies inside what arrived, its properties walk to their end, and
// what the client answers parses as whole packets.
#include <fuzz_boot.h>
#include <kivo.h>
#include <mongoose.h>

extern "C" void mg_mqtt_cb(struct mg_connection* c, int ev, void* ev_data);

namespace {

void check_message(struct mg_mqtt_message* mm) {
    fuzz_check(mm->dgram.len >= 2);
    fuzz_check(mm->props_start + mm->props_size <= mm->dgram.len);
    const char* end = mm->dgram.buf + mm->dgram.len;
    fuzz_check(mm->topic.len == 0 || (mm->topic.buf >= mm->dgram.buf && mm->topic.buf + mm->topic.len <= end));
    fuzz_check(mm->data.len == 0 || (mm->data.buf >= mm->dgram.buf && mm->data.buf + mm->data.len <= end));
    struct mg_mqtt_prop prop;
    size_t ofs = 0, steps = 0;
    while((ofs = mg_mqtt_next_prop(mm, &prop, ofs)) > 0) {
        fuzz_check(ofs <= mm->props_size);
        fuzz_check(++steps <= mm->props_size);
    }
}

void handler(struct mg_connection*, int ev, void* ev_data) {
    if(ev == MG_EV_MQTT_CMD || ev == MG_EV_MQTT_MSG) check_message(static_cast<struct mg_mqtt_message*>(ev_data));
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
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    mgr.net = nullptr;
    struct mg_connection* c = mg_mock_accept(&mgr, handler, nullptr, false, "lo", 0);
    c->pfn = mg_mqtt_cb;
    c->is_mqtt5 = size > 0 && (data[0] & 0x80) ? 0 : 1;
    c->max_body_size = 4096;
    size_t step = size > 0 ? (size_t)data[0] % 64 + 1 : 1;
    for(size_t pos = size > 0 ? 1 : 0; pos < size && !c->is_closing; pos += step) {
        mg_mock_recv(c, data + pos, size - pos < step ? size - pos : step);
        fuzz_check(c->recv.len <= c->max_body_size + MG_IO_SIZE);
    }
    // The client's answers: acknowledgements, each a whole packet.
    size_t pos = 0;
    while(pos < c->send.len) {
        struct mg_mqtt_message mm;
        fuzz_check(mg_mqtt_parse(c->send.buf + pos, c->send.len - pos, 5, &mm) == MQTT_OK);
        pos += mm.dgram.len;
    }
    mg_mgr_free(&mgr);
    return 0;
}
