/* The Wi-Fi service: API requests, the co-processor's answers and reports. */
#include "wifi_i.h"

#include <string.h>

// Runs one request at a time through a single message slot, on one event loop. A caller takes the
// api semaphore, fills the slot and waits on an event flag; the loop checks the request against
// the current state, sends it to the co-processor and completes it from the answer or from the
// answer timer. Answers and unsolicited reports pass through a queue to the same loop, so state
// changes happen there. A request ends in wifi_api_unlock, which frees the slot for the next
// caller. The saved network is joined after start-up and retried with growing delays.
#define TAG WIFI_TAG

const WifiTimings wifi_timings_default = {
    .response_timeout_ms = 20000,
    .dhcp_timeout_ms = 30000,
    .retry_first_ms = 5000,
    .retry_max_ms = 300000,
};

namespace {

// Copied into the service by wifi_alloc, so a change reaches only a service allocated afterwards.
WifiTimings g_timings = wifi_timings_default;

// Indexed by WifiStatus: the order must follow the enum, so that 6 gives "AccessPointNotFound".
const char* const kStatusNames[] = {
    "Ok",
    "Error",
    "Timeout",
    "AlreadyConnected",
    "AlreadyDisconnected",
    "ScanNotPossible",
    "AccessPointNotFound",
    "AuthenticationFailed",
};

void wifi_print_connected(const WifiInfo* info) {
    const uint8_t* a = info->ip_config.ip4.address.bytes;
    KIVO_LOG_I(TAG,
               "Connection success\r\n\tSSID:\t\t%s\r\n\tIPv4 address:\t%hhu.%hhu.%hhu.%hhu",
               info->ssid,
               a[0],
               a[1],
               a[2],
               a[3]);
}

/* ---- API side ---- */

WifiStatus wifi_api_blocking_request(Wifi* wifi, WifiMessage* message) {
    // The status lives on this stack and the loop writes it through a pointer. That works because
    // this function does not return before the flag is set. Calling it on the loop's own thread
    // would wait for ever, since that thread has to serve the request.
    WifiStatus status = WifiStatusError;
    message->status = &status;
    message->flag = kivo_event_flag_alloc();
    message->remembered = false;
    kivo_check(kivo_semaphore_acquire(wifi->api, KivoWaitForever) == KivoStatusOk);
    // The slot may be written only while the semaphore is held, and must be complete before the
    // event tells the loop to read it. The loop side releases the semaphore, not this caller.
    wifi->message = *message;
    kivo_event_loop_set_custom_event(wifi->loop, WIFI_EVENT_REQUEST);
    kivo_event_flag_wait(message->flag, 1, KivoFlagWaitAny, KivoWaitForever);
    kivo_event_flag_free(message->flag);
    return status;
}

/* Dropped silently while another request is pending. */
bool wifi_api_nonblocking_request(Wifi* wifi, const WifiMessage* message) {
    if(kivo_semaphore_acquire(wifi->api, 0) != KivoStatusOk) return false;
    wifi->message = *message;
    // No one waits for this request, so the outcome shows only in the state and the log.
    wifi->message.status = nullptr;
    wifi->message.flag = nullptr;
    kivo_event_loop_set_custom_event(wifi->loop, WIFI_EVENT_REQUEST);
    return true;
}

/* Tells the caller (if any) without ending the request. */
void wifi_api_answer_caller(Wifi* wifi, WifiStatus status) {
    if(wifi->message.flag) {
        if(wifi->message.status) *wifi->message.status = status;
        KivoEventFlag* flag = wifi->message.flag;
        // The pointer is cleared before the flag is set, because the woken caller frees the flag
        // at once. It also makes a second answer to the same request do nothing, which
        // wifi_connect_without_address relies on. The status is written first for the same reason:
        // after the wake-up its stack slot may be gone.
        wifi->message.flag = nullptr;
        kivo_event_flag_set(flag, 1);
    }
}

// Ends the current request. The semaphore is released last, since from then on another thread may
// overwrite the slot.
void wifi_api_unlock(Wifi* wifi, WifiStatus status) {
    kivo_event_loop_timer_stop(wifi->answer_timer);
    wifi->awaiting_answer = false;
    wifi->internal_request = false;
    wifi_api_answer_caller(wifi, status);
    kivo_check(kivo_semaphore_release(wifi->api) == KivoStatusOk);
}

// The connect fields of the outgoing buffer must be filled before this call; only the type is set
// here. The answer timer bounds the wait, 20000 ms by default, so a silent co-processor cannot
// hold the slot for ever.
void wifi_send_request(Wifi* wifi, uint8_t type) {
    wifi->request.type = type;
    wifi->awaiting_answer = true;
    kivo_event_loop_timer_start(wifi->answer_timer, wifi->timings.response_timeout_ms);
    size_t sent = intercom_tx(wifi->control, &wifi->request, sizeof(wifi->request), KivoWaitForever);
    kivo_check(sent == sizeof(wifi->request));
}

/* ---- the remembered network ---- */

void wifi_retry_cancel(Wifi* wifi) {
    kivo_event_loop_timer_stop(wifi->retry_timer);
    // Zero means that no back-off is running: the next schedule starts again from the first delay.
    wifi->retry_delay_ms = 0;
}

/* A remembered network that could not be joined is tried again later, each
 * time waiting twice as long, up to the ceiling. */
void wifi_retry_schedule(Wifi* wifi) {
    // With the default timings the delays run 5000, 10000, 20000, 40000, 80000, 160000 and then
    // 300000 ms, as 320000 is over the ceiling.
    wifi->retry_delay_ms = wifi->retry_delay_ms == 0 ? wifi->timings.retry_first_ms
                                                     : KIVO_MIN(wifi->retry_delay_ms * 2, wifi->timings.retry_max_ms);
    KIVO_LOG_I(TAG, "Retrying the saved network in %lu ms", static_cast<unsigned long>(wifi->retry_delay_ms));
    kivo_event_loop_timer_start(wifi->retry_timer, wifi->retry_delay_ms);
}

/* Posts a connect to the remembered network; false when there is none. */
bool wifi_join_remembered(Wifi* wifi) {
    WifiSettings settings;
    wifi_settings_load(&settings);
    if(settings.credentials.ssid[0] == '\0') {
        KIVO_LOG_I(TAG, "No SSID specified");
        return false;
    }
    WifiMessage message = {};
    message.type = WifiRequestTypeConnect;
    message.connect.credentials = settings.credentials;
    message.connect.ip_config = settings.ip_config;
    message.remembered = true;
    // The settings and the message each hold the passphrase, so both copies are cleared once they
    // have been passed on.
    memset(&settings, 0, sizeof(settings));
    if(!wifi_api_nonblocking_request(wifi, &message)) {
        // Busy with another request: try again after the next delay.
        wifi_retry_schedule(wifi);
    }
    memset(&message, 0, sizeof(message));
    return true;
}

void wifi_autoconnect(void* context) {
    wifi_join_remembered(static_cast<Wifi*>(context));
}

void wifi_retry_timer_callback(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // The state may have changed since the timer was started, for example because a caller has
    // connected meanwhile. Such a retry is dropped, not postponed.
    if(wifi_state_current(wifi) != WifiStateDisconnected) return;
    wifi_join_remembered(wifi);
}

/* ---- requests ---- */

void wifi_process_request(Wifi* wifi) {
    WifiMessage* message = &wifi->message;
    // The state is checked here, on the loop, and not in the caller's thread, where it could
    // change before the request's turn came.
    WifiStatus refused = wifi_state_check_request(message->type, wifi_state_current(wifi));
    if(refused != WifiStatusOk) {
        KIVO_LOG_E(TAG, "Request type: %d failed with status: %d", message->type, refused);
        wifi_api_unlock(wifi, refused);
        return;
    }
    // Only the timer stops; the delay is kept. A retry's own connect passes through here too, and
    // resetting the delay would hold every wait at the first value instead of doubling it.
    if(message->type == WifiRequestTypeConnect) {
        // An owner's connect replaces any pending retry of the old network.
        kivo_event_loop_timer_stop(wifi->retry_timer);
        const WifiCredentials* credentials = &message->connect.credentials;
        memcpy(wifi->request.ssid, credentials->ssid, sizeof(wifi->request.ssid));
        memcpy(wifi->request.passphrase, credentials->passphrase, sizeof(wifi->request.passphrase));
        wifi->request.security_mode = credentials->security_mode;
        wifi_state_move(wifi, WifiStateConnecting, credentials, nullptr);
        KIVO_LOG_I(TAG, "Connecting to \"%s\"", credentials->ssid);
    } else if(message->type == WifiRequestTypeDisconnect) {
        // A disconnect ends the back-off altogether, so the saved network is not rejoined behind
        // the caller's back.
        wifi_retry_cancel(wifi);
        wifi_state_move(wifi, WifiStateDisconnecting, nullptr, nullptr);
    }
    wifi_send_request(wifi, message->type);
    // The passphrase does not stay in the outgoing buffer.
    memset(wifi->request.passphrase, 0, sizeof(wifi->request.passphrase));
}

void wifi_custom_event(uint32_t events, void* context) {
    if(events & WIFI_EVENT_REQUEST) wifi_process_request(static_cast<Wifi*>(context));
}

/* A connect that did not end in a usable network (no address, no answer in
 * time, or a radio already associated while the service believed it was not)
 * leaves nothing behind: the co-processor is told to leave whatever network
 * it is on, so a late association cannot linger. The API stays held until it
 * has answered, so that its answer meets no other request. */
void wifi_connect_abandon(Wifi* wifi, WifiStatus status, bool retry) {
    wifi_state_move(wifi, WifiStateDisconnected, nullptr, nullptr);
    wifi_api_answer_caller(wifi, status);
    wifi->message.type = WifiRequestTypeDisconnect;
    wifi->internal_request = true;
    memset(&wifi->message.connect, 0, sizeof(wifi->message.connect));
    wifi_send_request(wifi, WifiRequestTypeDisconnect);
    if(retry) wifi_retry_schedule(wifi);
}

void wifi_connect_without_address(Wifi* wifi) {
    wifi_connect_abandon(wifi, WifiStatusTimeout, wifi->message.remembered);
}

// Shared by a first connect and a reconnect. The configuration is read back from the network side,
// so the state shows the address in use and not merely the one asked for.
void wifi_handle_connected(Wifi* wifi) {
    WifiIpConfig config;
    wifi_net_read_config(wifi, &config);
    wifi_state_move(wifi, WifiStateConnected, nullptr, &config);
    WifiInfo info;
    kivo_state_get(wifi->state, &info);
    wifi_print_connected(&info);
}

void wifi_handle_response(Wifi* wifi, const WifiResponse* response) {
    WifiMessage* message = &wifi->message;
    if(!wifi->awaiting_answer || response->type != message->type) {
        // Nothing waits for it (a late answer after a time-out, or a faulty
        // co-processor): it must not disturb the service.
        KIVO_LOG_W(TAG, "Unexpected response type: %d, status: %d", response->type, response->status);
        return;
    }
    kivo_event_loop_timer_stop(wifi->answer_timer);
    wifi->awaiting_answer = false;
    // A status the firmware does not know (a faulty co-processor) is an error.
    WifiStatus status = WifiStatusError;
    if(response->status <= WifiStatusAuthenticationFailed) {
        status = static_cast<WifiStatus>(response->status);
    } else {
        KIVO_LOG_W(TAG, "Unknown status %d in a response", response->status);
    }

    if(wifi->internal_request) {
        // The disconnect after a failed address: the state is already Disconnected.
        wifi_api_unlock(wifi, status);
        return;
    }

    if(status == WifiStatusAlreadyConnected && message->type == WifiRequestTypeConnect) {
        // The radio is on a network the service does not know of (a late
        // association): it leaves that one; the remembered network is kept
        // and joined again afterwards.
        KIVO_LOG_W(TAG, "The radio was associated already: disconnecting it");
        wifi_connect_abandon(wifi, status, true);
        return;
    }
    if(status != WifiStatusOk) {
        KIVO_LOG_E(TAG, "Request type: %d failed with status: %d", message->type, status);
        if(message->type == WifiRequestTypeConnect) {
            wifi_state_move(wifi, WifiStateDisconnected, nullptr, nullptr);
            if(message->remembered) {
                wifi_retry_schedule(wifi);
            } else {
                wifi_settings_reset();
            }
        } else if(message->type == WifiRequestTypeDisconnect) {
            wifi_net_down(wifi);
            wifi_state_move(wifi, WifiStateDisconnected, nullptr, nullptr);
        }
        memset(&message->connect, 0, sizeof(message->connect));
        wifi_api_unlock(wifi, status);
        return;
    }

    switch(message->type) {
    case WifiRequestTypeInit:
        wifi_net_init(wifi, response->hw_address);
        wifi_state_move(wifi, WifiStateDisconnected, nullptr, nullptr);
        kivo_event_loop_pend_callback(wifi->loop, wifi_autoconnect, wifi);
        break;
    case WifiRequestTypeScan: {
        // The wire's count may claim more than the 28 entries there are.
        uint8_t count = KIVO_MIN(response->scan.count, static_cast<uint8_t>(WIFI_SCAN_RESULTS_MAX));
        count = KIVO_MIN(count, message->scan.max_count);
        memcpy(message->scan.results, response->scan.results, count * sizeof(WifiScanResult));
        *message->scan.count = count;
        break;
    }
    case WifiRequestTypeConnect:
        if(!wifi_net_up(wifi, &message->connect.ip_config)) {
            wifi_connect_without_address(wifi);
            return;
        }
        wifi_retry_cancel(wifi);
        wifi_handle_connected(wifi);
        {
            WifiSettings settings;
            settings.credentials = message->connect.credentials;
            settings.ip_config = message->connect.ip_config;
            wifi_settings_save(&settings);
            memset(&settings, 0, sizeof(settings));
        }
        break;
    case WifiRequestTypeDisconnect:
        wifi_net_down(wifi);
        wifi_state_move(wifi, WifiStateDisconnected, nullptr, nullptr);
        wifi_settings_reset();
        break;
    default:
        break;
    }
    memset(&message->connect, 0, sizeof(message->connect));
    wifi_api_unlock(wifi, WifiStatusOk);
}

// Handles reports that belong to no request, so the slot and the answer timer are left alone. Only
// three pairs of current and reported state cause a move: Connected to Reconnecting, and from
// there back to Connected or on to Disconnected.
void wifi_handle_backend_info(Wifi* wifi, const WifiBackendInfo* report) {
    WifiInfo info;
    kivo_state_get(wifi->state, &info);
    auto state = static_cast<WifiState>(info.state);
    if(state == WifiStateConnected && report->state == WifiBackendStateReconnecting) {
        KIVO_LOG_W(TAG, "Disconnected from \"%s\", trying to reconnect", info.ssid);
        // The link goes down while the co-processor tries to reconnect and is brought up again
        // with the configuration kept in the state.
        wifi_net_down(wifi);
        wifi_state_move(wifi, WifiStateReconnecting, nullptr, nullptr);
    } else if(state == WifiStateReconnecting && report->state == WifiBackendStateConnected) {
        KIVO_LOG_I(TAG, "Reconnected to \"%s\"", info.ssid);
        if(wifi_net_up(wifi, &info.ip_config)) {
            wifi_handle_connected(wifi);
        } else {
            WifiMessage message = {};
            message.type = WifiRequestTypeDisconnect;
            // Must be the non-blocking form: this runs on the loop, which would otherwise wait for
            // itself.
            wifi_api_nonblocking_request(wifi, &message);
        }
    } else if(state == WifiStateReconnecting && report->state == WifiBackendStateDisconnected) {
        wifi_state_move(wifi, WifiStateDisconnected, nullptr, nullptr);
        // The network is still the remembered one: join it again later.
        wifi_retry_schedule(wifi);
    }
    // The radio details are refreshed on every report, including those that move no state.
    auto* cell = static_cast<WifiInfo*>(kivo_state_acquire(wifi->state));
    memcpy(cell->bssid, report->bssid, sizeof(cell->bssid));
    cell->channel = report->channel;
    cell->rssi = report->rssi;
    kivo_state_release(wifi->state);
}

void wifi_responses_callback(void* object, void* context) {
    auto* queue = static_cast<KivoMessageQueue*>(object);
    auto* wifi = static_cast<Wifi*>(context);
    // Drains the queue without waiting, so several answers that arrived together are handled in
    // one call.
    WifiResponse response;
    while(kivo_message_queue_get(queue, &response, 0) == KivoStatusOk) wifi_handle_message(wifi, &response);
}

void wifi_answer_timer_callback(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if(!wifi->awaiting_answer) return;
    WifiMessage* message = &wifi->message;
    KIVO_LOG_E(TAG, "No answer to request type: %d", message->type);
    wifi->awaiting_answer = false;
    if(!wifi->internal_request) {
        if(message->type == WifiRequestTypeConnect) {
            // The radio may still associate after this: it is told to leave.
            wifi_connect_abandon(wifi, WifiStatusTimeout, message->remembered);
            return;
        } else if(message->type == WifiRequestTypeDisconnect) {
            wifi_net_down(wifi);
            wifi_state_move(wifi, WifiStateDisconnected, nullptr, nullptr);
        }
    }
    memset(&message->connect, 0, sizeof(message->connect));
    wifi_api_unlock(wifi, WifiStatusTimeout);
}

// Stopping the loop lets wifi_srv go on to its clean-up; other signals are reported as not
// handled.
bool wifi_signal_callback(uint32_t signal, void* arg, void* context) {
    KIVO_UNUSED(arg);
    if(signal != KivoSignalExit) return false;
    kivo_event_loop_stop(static_cast<Wifi*>(context)->loop);
    return true;
}

} // namespace

extern "C" {

// Null restores the defaults. Call it before the service starts.
void wifi_set_timings(const WifiTimings* timings) {
    g_timings = timings ? *timings : wifi_timings_default;
}

const char* wifi_status_name(WifiStatus status) {
    // The cast to unsigned turns a negative value into a large one, so a single comparison covers
    // both ends of the table.
    return static_cast<unsigned>(status) < KIVO_COUNT_OF(kStatusNames) ? kStatusNames[status] : "Unknown";
}

// Reports are split off by type before the answer check, so one that arrives during a pending
// request neither completes it nor counts as unexpected.
void wifi_handle_message(Wifi* wifi, const WifiResponse* response) {
    if(response->type == WifiRequestTypeBackendInfo) {
        wifi_handle_backend_info(wifi, &response->backend_info);
    } else {
        wifi_handle_response(wifi, response);
    }
}

void wifi_control_receive(const uint8_t* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // The queue copies exactly WIFI_RESPONSE_SIZE bytes per entry, so a shorter message would be
    // read past its end. The size is 4 header bytes plus a body of 1012.
    if(size != WIFI_RESPONSE_SIZE) {
        KIVO_LOG_E(TAG, "Wrong response size: %u", static_cast<unsigned>(size));
        return;
    }
    // Waits while the queue is full instead of dropping an answer; the loop makes room as it
    // drains.
    kivo_check(kivo_message_queue_put(wifi->responses, data, KivoWaitForever) == KivoStatusOk);
}

WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    kivo_check(wifi && results && count && max_count > 0);
    WifiMessage message = {};
    message.type = WifiRequestTypeScan;
    message.scan.results = results;
    message.scan.count = count;
    message.scan.max_count = max_count;
    *count = 0;
    return wifi_api_blocking_request(wifi, &message);
}

WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    kivo_check(wifi && credentials && ip_config);
    WifiMessage message = {};
    message.type = WifiRequestTypeConnect;
    message.connect.credentials = *credentials;
    message.connect.ip_config = *ip_config;
    WifiStatus status = wifi_api_blocking_request(wifi, &message);
    // Clears this thread's copy of the passphrase; the loop clears the one in the slot when the
    // request ends.
    memset(&message, 0, sizeof(message));
    return status;
}

WifiStatus wifi_disconnect(Wifi* wifi) {
    kivo_check(wifi);
    WifiMessage message = {};
    message.type = WifiRequestTypeDisconnect;
    return wifi_api_blocking_request(wifi, &message);
}

// Does not take the request slot, so it works while a scan or connect is pending.
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    kivo_check(wifi && info);
    kivo_state_get(wifi->state, info);
    return WifiStatusOk;
}

KivoState* wifi_get_state(Wifi* wifi) {
    kivo_check(wifi);
    return wifi->state;
}

Wifi* wifi_alloc(void) {
    auto* wifi = static_cast<Wifi*>(kivo_malloc(sizeof(Wifi)));
    wifi->timings = g_timings;
    wifi->loop = kivo_event_loop_alloc();
    wifi->responses = kivo_message_queue_alloc(WIFI_RESPONSE_QUEUE_SIZE, WIFI_RESPONSE_SIZE);
    // One free place: this semaphore is what admits a single request at a time. The dhcp one below
    // starts empty, so a wait on it lasts until something releases it.
    wifi->api = kivo_semaphore_alloc(1, 1);
    wifi->dhcp = kivo_semaphore_alloc(1, 0);
    wifi->state = kivo_state_alloc(sizeof(WifiInfo));
    wifi->answer_timer =
        kivo_event_loop_timer_alloc(wifi->loop, wifi_answer_timer_callback, KivoEventLoopTimerTypeOnce, wifi);
    wifi->retry_timer =
        kivo_event_loop_timer_alloc(wifi->loop, wifi_retry_timer_callback, KivoEventLoopTimerTypeOnce, wifi);
    return wifi;
}

void wifi_free(Wifi* wifi) {
    // No frame or answer of the co-processor may reach the service once it is gone: the receivers
    // go first (each close waits for a frame being handed over right now).
    if(wifi->data) intercom_channel_close_receiver(wifi->data);
    if(wifi->control) intercom_channel_close_receiver(wifi->control);
    wifi_net_deinit(wifi);
    kivo_event_loop_timer_free(wifi->answer_timer);
    kivo_event_loop_timer_free(wifi->retry_timer);
    kivo_event_loop_unsubscribe(wifi->loop, wifi->responses);
    kivo_event_loop_free(wifi->loop);
    kivo_state_free(wifi->state);
    kivo_semaphore_free(wifi->dhcp);
    kivo_semaphore_free(wifi->api);
    kivo_message_queue_free(wifi->responses);
    kivo_free(wifi);
}

int32_t wifi_srv(void* context) {
    KIVO_UNUSED(context);
    Wifi* wifi = wifi_alloc();
    // All zeros is WifiStateUnknown, which holds until the co-processor has answered Init.
    WifiInfo zero = {};
    kivo_state_set(wifi->state, &zero);
    wifi->intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
    kivo_record_open("network");
    kivo_event_loop_set_custom_event_callback(wifi->loop, wifi_custom_event, wifi);
    kivo_event_loop_subscribe_message_queue(
        wifi->loop, wifi->responses, KivoEventLoopEventIn, wifi_responses_callback, wifi);
    // Opened only when the queue is subscribed and the callbacks are set, since messages may
    // arrive as soon as the channel is open.
    wifi->control = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiControl, wifi_control_receive, wifi);
    WifiMessage init = {};
    init.type = WifiRequestTypeInit;
    // Init takes the slot before the record is published, so a client's first request waits until
    // Init has been answered or has timed out. The event stays pending until the loop runs below.
    wifi_api_nonblocking_request(wifi, &init);
    kivo_record_create(RECORD_WIFI, wifi);
    kivo_thread_set_signal_callback(kivo_thread_get_current(), wifi_signal_callback, wifi);
    kivo_event_loop_run(wifi->loop);

    // Only tests stop the service; the device's runs for ever.
    kivo_record_destroy(RECORD_WIFI);
    kivo_record_close("network");
    kivo_record_close(RECORD_INTERCOM);
    wifi_free(wifi);
    return 0;
}

} // extern "C"
