/* One exchange with the time server on the exchange thread, and setting
 * the clock from its answer. */
#include "sntp_i.h"

#include <kivo_hal.h>
#include <mongoose.h>
#include <network.h>

#define TAG SNTP_TAG

namespace {

// Shared by the poll loop and the handler: `done` ends the loop, `ok` tells whether the clock was
// set. It lives on the loop's stack, so it must outlast the manager.
struct Exchange {
    bool done;
    bool ok;
};

void time_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* exchange = static_cast<Exchange*>(c->fn_data);
    // Freeing the manager closes the connection and calls this handler again; an outcome already
    // decided, by an answer, an error or the timeout, must not change.
    if(exchange->done) return;
    if(ev == MG_EV_SNTP_TIME) {
        // Mongoose gives the time as milliseconds since 1970, the unit rtc_adjust_time takes.
        rtc_adjust_time(static_cast<uint64_t>(*static_cast<int64_t*>(ev_data)));
        exchange->ok = true;
        exchange->done = true;
        c->is_closing = 1;
    } else if(ev == MG_EV_ERROR) {
        KIVO_LOG_E(TAG, "SNTP error: %s", static_cast<const char*>(ev_data));
        exchange->done = true;
    } else if(ev == MG_EV_CLOSE) {
        exchange->done = true;
    }
}

} // namespace

extern "C" {

void rtc_adjust_time(uint64_t utc_ms) {
    // Read before the clock is set, or the logged correction would be lost.
    uint64_t before = kivo_hal_rtc_get_timestamp_ms();
    DateTime exact;
    datetime_timestamp_ms_to_datetime(utc_ms, &exact);
    kivo_hal_rtc_set_timestamp_ms(datetime_datetime_to_timestamp_ms(&exact));
    KIVO_LOG_I(TAG, "Exact UTC time: %04hu-%02hhu-%02hhu %02hhu:%02hhu:%02hhu.%03hu", exact.year, exact.month,
               exact.day, exact.hour, exact.minute, exact.second, exact.millisecond);
    // "+": the clock was behind; "-": it was ahead.
    char sign = utc_ms >= before ? '+' : '-';
    // Subtracting the smaller from the larger keeps the unsigned result from wrapping. With the
    // clock at 10000 ms and an answer of 12345 ms the difference is 2345, logged as +2.345.
    unsigned long long difference = utc_ms >= before ? utc_ms - before : before - utc_ms;
    KIVO_LOG_I(TAG, "RTC time adjusted by %c%llu.%03llu seconds", sign, difference / 1000, difference % 1000);
}

bool sntp_time_update_exchange(const char* server_address, void* context) {
    (void)context;
    kivo_record_open(RECORD_NETWORK); // the stack runs
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    // Set before connecting, since a host name in the server address is resolved through this
    // server.
    mgr.dns4.url = network_get_dns_server();
    Exchange exchange = {false, false};
    struct mg_connection* c = mg_sntp_connect(&mgr, server_address, time_handler, &exchange);
    if(c == nullptr) {
        KIVO_LOG_E(TAG, "SNTP error: %s", "bad server address");
        exchange.done = true;
    }
    uint32_t start = kivo_get_tick();
    while(!exchange.done) {
        // Waits at most one second per turn. The time limit is checked after the poll, so giving
        // up can come up to about a second late.
        mg_mgr_poll(&mgr, SNTP_UPDATE_POLL_MS);
        if(!exchange.done && kivo_get_tick() - start >= SNTP_UPDATE_TIMEOUT_MS) {
            // Given up once: the loop ends, the request closes with the manager.
            KIVO_LOG_W(TAG, "SNTP time update timeout");
            exchange.done = true;
        }
    }
    mg_mgr_free(&mgr);
    network_deinit_current_thread();
    kivo_record_close(RECORD_NETWORK);
    return exchange.ok;
}

} // extern "C"
