/* Channel-1 messages from the co-processor: responses and reports, as the
 * Wi-Fi service's receiver and its handling on the service thread take
 * them. The first input byte picks the state and the pending request; the
 * rest is the message. Handling runs in a runtime thread, as on the device. */
#include <wifi_i.h>

#include <cstdlib>
#include <cstring>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

KivoMessageQueue* g_inputs = nullptr;
KivoSemaphore* g_done = nullptr;

/* States where a report stays within the service (no interface exists). */
constexpr WifiState kStates[] = {WifiStateUnknown, WifiStateDisconnected, WifiStateConnected};
constexpr uint8_t kPending[] = {WifiRequestTypeScan, WifiRequestTypeInit, WifiRequestTypeDisconnect};

void run_one(Wifi* wifi, const uint8_t* data, size_t size) {
    uint8_t selector = size > 0 ? data[0] : 0;
    bool awaiting = (selector & 0x04) != 0;
    uint8_t pending = kPending[(selector >> 6) % 3];
    // A pending request implies the state it was sent in.
    WifiInfo info = {};
    info.state = static_cast<uint8_t>(kStates[selector % 3]);
    if(awaiting) {
        info.state = pending == WifiRequestTypeScan   ? WifiStateDisconnected
                     : pending == WifiRequestTypeInit ? WifiStateUnknown
                                                      : WifiStateDisconnecting;
    }
    kivo_state_set(wifi->state, &info);

    WifiScanResult results[WIFI_SCAN_RESULTS_MAX + 4];
    memset(results, 0xEE, sizeof(results));
    uint8_t count = 0xFF;
    uint8_t max_count = static_cast<uint8_t>(1 + (selector >> 3) % 40);
    KivoEventFlag* flag = kivo_event_flag_alloc();
    WifiStatus status = WifiStatusOk;
    if(awaiting) {
        kivo_check(kivo_semaphore_acquire(wifi->api, 0) == KivoStatusOk);
        memset(&wifi->message, 0, sizeof(wifi->message));
        wifi->message.type = pending;
        wifi->message.status = &status;
        wifi->message.flag = flag;
        wifi->message.scan.results = results;
        wifi->message.scan.count = &count;
        wifi->message.scan.max_count = max_count;
        wifi->awaiting_answer = true;
    }

    // The receiver takes only whole messages.
    wifi_control_receive(data + (size > 0), size - (size > 0), wifi);
    WifiResponse response;
    while(kivo_message_queue_get(wifi->responses, &response, 0) == KivoStatusOk) {
        // Init and Disconnect answered Ok act on the interface and the card.
        bool needs_board = response.status == WifiStatusOk && wifi->awaiting_answer &&
                           response.type == wifi->message.type && pending != WifiRequestTypeScan;
        if(!needs_board) wifi_handle_message(wifi, &response);
    }
    if(awaiting && count != 0xFF && (count > max_count || count > WIFI_SCAN_RESULTS_MAX)) abort();
    for(size_t i = max_count; i < KIVO_COUNT_OF(results); i++) {
        if(results[i].ssid[0] != static_cast<char>(0xEE)) abort(); // written past the caller's array
    }
    if(wifi->awaiting_answer) {
        wifi->awaiting_answer = false;
        kivo_semaphore_release(wifi->api);
    } else if(awaiting && kivo_semaphore_get_count(wifi->api) != 1) {
        abort(); // an answer must free the API
    }
    kivo_event_flag_free(flag);
}

int32_t fuzz_thread(void*) {
    Wifi* wifi = wifi_alloc();
    for(;;) {
        Input input;
        kivo_message_queue_get(g_inputs, &input, KivoWaitForever);
        run_one(wifi, input.data, input.size);
        kivo_semaphore_release(g_done);
    }
}

void quiet_log(const uint8_t*, size_t, void*) {
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kivo_init();
    kivo_log_set_level(KivoLogLevelNone);
    kivo_log_add_handler({quiet_log, nullptr});
    kivo_run_detached();
    g_inputs = kivo_message_queue_alloc(1, sizeof(Input));
    g_done = kivo_semaphore_alloc(1, 0);
    KivoThread* thread = kivo_thread_alloc_ex("WifiSrv", 4096, fuzz_thread, nullptr);
    kivo_thread_start(thread);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input = {data, size};
    kivo_message_queue_put(g_inputs, &input, KivoWaitForever);
    kivo_semaphore_acquire(g_done, KivoWaitForever);
    return 0;
}
