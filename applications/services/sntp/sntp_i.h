#pragma once
/* Internals of the time service, shared with its tests. */
#include "sntp.h"

#define SNTP_TAG "SntpSrv"
#define SNTP_SETTINGS_PATH "/data/settings.json"
#define SNTP_SETTINGS_VERSION 1
/* One exchange: polled every second, given up after 30 s. */
#define SNTP_UPDATE_POLL_MS 1000
#define SNTP_UPDATE_TIMEOUT_MS 30000
#define SNTP_UPDATE_THREAD_NAME "SntpTimeUpdate"
#define SNTP_UPDATE_THREAD_STACK 2048
/* The settings file is read and written on a short-lived thread of this
 * stack: the JSON and storage work does not fit the service's own. */
#define SNTP_SETTINGS_THREAD_NAME "SntpCfg"
#define SNTP_SETTINGS_STACK_SIZE 4096U

typedef enum {
    SntpMessageTypeGetSettings = 0,
    SntpMessageTypeSetSettings = 1,
    SntpMessageTypeGetLocalTime = 2,
    SntpMessageTypeUpdateResult = 3,
} SntpMessageType;

typedef struct {
    uint8_t type;        /* SntpMessageType */
    KivoApiLock lock;    /* null for the exchange's result */
    bool* result;        /* where a result goes, or the exchange's outcome in `ok` */
    union {
        SntpSettingsV1* settings;
        const SntpSettingsV1* new_settings;
        LocalTime* local_time;
        bool ok;
    } data;
} SntpMessage;

/* One exchange with the server at `server_address`: true once the clock
 * was set. Runs on the exchange thread. */
typedef bool (*SntpExchange)(const char* server_address, void* context);

struct Sntp {
    KivoEventLoop* event_loop;
    KivoEventLoopTimer* sync_timer;
    KivoMessageQueue* message_queue;
    SntpSettingsV1 settings;
    SntpState state;
    bool is_time_update_ongoing;
    KivoThread* update_thread;
    SntpExchange exchange;
    void* exchange_context;
};

#ifdef __cplusplus
extern "C" {
#endif

void sntp_settings_default(SntpSettingsV1* settings);
/* Reads the settings file (defaults for what is missing or invalid). Any
 * thread with the service's application id and SNTP_SETTINGS_STACK_SIZE;
 * the service runs it on its settings thread. */
void sntp_settings_load(SntpSettingsV1* settings);
/* False when a value is refused or the file cannot be written; then the
 * file is as it was. Threads as for sntp_settings_load. */
bool sntp_settings_save(const SntpSettingsV1* settings);

/* The real exchange: the web library's SNTP client over the stack. */
bool sntp_time_update_exchange(const char* server_address, void* context);

/* The simulator may shorten the first wait (seconds; 0: the settings' boot delay). */
void sntp_set_boot_delay_override(uint32_t seconds);

/* Tests replace the exchange before the service starts (context: theirs). */
void sntp_set_exchange_for_tests(SntpExchange exchange, void* context);

#ifdef __cplusplus
}
#endif
