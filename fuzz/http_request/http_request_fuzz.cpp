// Raw bytes from the network through the request parser and the router of
// the web server, on a card with the web interface and a key set. The first
// byte picks the interface the connection arrived on and where the bytes are
// split between two reads. Every answer must be an HTTP reply, nothing that
// arrives over Wi-Fi may change the access setting, and the setting stays
// sound. It is kept from one input to the next, so that what one trusted
// request stores is what later Wi-Fi requests meet.
#include <connection_context.h>
#include <fuzz_boot.h>
#include <http_api/http_api.h>
#include <http_api/http_api_device.h>
#include <kivo.h>
#include <network_trust.h>
#include <storage/storage.h>
#include <usb_network_record.h>
#include <web_server_i.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

WebServer* g_server = nullptr;
ApiRootCtx* g_api = nullptr;

struct Input {
    const uint8_t* data;
    size_t size;
};

int32_t run_input(void* context) {
    const Input* input = static_cast<const Input*>(context);
    static const char* const kIfaces[] = {"WL", "EX", "lo", ""};
    uint8_t control = input->size > 0 ? input->data[0] : 0;
    const char* iface = kIfaces[control & 3];
    const uint8_t* bytes = input->size > 0 ? input->data + 1 : input->data;
    size_t size = input->size > 0 ? input->size - 1 : 0;
    size_t split = size == 0 ? 0 : (size_t)(control >> 2) * size / 63;
    if(split > size) split = size;

    bool usb = strcmp(iface, "EX") == 0;
    uint8_t mode_before = g_api->access_mode;
    std::string key_before = kivo_string_get_cstr(g_api->access_key);
    // Every peer is its own, so that one input's wrong keys do not slow the next.
    static uint32_t peer = 0;
    peer++;
    struct mg_connection* c = mg_mock_accept(
        &g_server->mgr, web_server_event_handler, g_server, true, iface, usb ? web_test::kUsbClient : peer);
    if(usb) c->loc.ip.ip4 = web_test::kUsbDevice;
    mg_mock_recv(c, bytes, split);
    mg_mock_recv(c, bytes + split, size - split);
    if(c->send.len > 0) fuzz_check(c->send.len >= 9 && memcmp(c->send.buf, "HTTP/1.1 ", 9) == 0);
    mg_mock_close(c);
    mg_mgr_poll(&g_server->mgr, 0);
    fuzz_check(g_server->mgr.conns == nullptr);

    if(!usb && strcmp(iface, "lo") != 0) {
        fuzz_check(g_api->access_mode == mode_before);
        fuzz_check(kivo_string_equal_str(g_api->access_key, key_before.c_str()));
    }
    // Key mode always holds a key that a request can present.
    fuzz_check(g_api->access_mode <= HttpApiAccessModeKey);
    if(g_api->access_mode == HttpApiAccessModeKey) {
        const char* key = kivo_string_get_cstr(g_api->access_key);
        size_t length = kivo_string_size(g_api->access_key);
        fuzz_check(length >= HTTP_API_ACCESS_KEY_MIN && length <= HTTP_API_ACCESS_KEY_MAX);
        for(size_t i = 0; i < length; i++) fuzz_check((uint8_t)key[i] >= 0x20 && (uint8_t)key[i] != 0x7F);
    }
    return 0;
}

int32_t set_up(void*) {
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    const char page[] = "<!doctype html><p>fuzz</p>";
    fuzz_check(storage_simply_mkdir(storage, "/ext/apps_assets"));
    fuzz_check(storage_simply_mkdir(storage, "/ext/apps_assets/web_server"));
    fuzz_check(storage_simply_mkdir(storage, "/assets/www"));
    fuzz_check(storage_simply_write_entire_file(storage, "/assets/www/index.html", page, sizeof(page) - 1));
    const char access[] = "{\"access_mode\":2,\"access_key\":\"fuzzkey\"}";
    fuzz_check(storage_simply_write_entire_file(storage, "/data/access.json", access, sizeof(access) - 1));
    kivo_record_close(RECORD_STORAGE);
    web_test::usb_network_record_ensure();
    g_server = web_server_alloc();
    g_server->mgr.net = nullptr; // in-memory connections only
    g_api = static_cast<ApiRootCtx*>(http_handlers_list_get(g_server->handlers, 0)->context);
    fuzz_check(g_api->access_mode == HttpApiAccessModeKey);
    return 0;
}

/* One long-lived thread of the web server's application runs every input:
 * a thread made per input cost more than the input itself. */
KivoSemaphore* g_go = nullptr;
KivoSemaphore* g_done = nullptr;
const Input* g_input = nullptr;

int32_t input_runner(void*) {
    set_up(nullptr);
    kivo_semaphore_release(g_done);
    for(;;) {
        kivo_check(kivo_semaphore_acquire(g_go, KivoWaitForever) == KivoStatusOk);
        run_input(const_cast<Input*>(g_input));
        kivo_semaphore_release(g_done);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    fuzz_boot_runtime_with_init();
    fuzz_boot_storage("http_request_fuzz");
    // None of the device areas' services runs here: their areas answer 503 at once.
    http_api_set_record_wait_ms(0);
    g_go = kivo_semaphore_alloc(1, 0);
    g_done = kivo_semaphore_alloc(1, 0);
    KivoThread* thread = kivo_thread_alloc_ex("WebSrv", 8192, input_runner, nullptr);
    kivo_thread_set_appid(thread, "web_server");
    kivo_thread_start(thread);
    kivo_check(kivo_semaphore_acquire(g_done, KivoWaitForever) == KivoStatusOk);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input = {data, size};
    g_input = &input;
    kivo_semaphore_release(g_go);
    kivo_check(kivo_semaphore_acquire(g_done, KivoWaitForever) == KivoStatusOk);
    return 0;
}
