/* The time service: a one-shot sync timer, an exchange on a short-lived
 * thread at most once at a time, and the API over the message queue. */
#include "sntp_i.h"

#include <cli_commands.h>
#include <kivo_hal.h>

#include <string.h>

#define TAG SNTP_TAG

namespace {

// sntp_srv copies these three values at start-up, so setting them later has no effect on a running
// service.
SntpExchange g_exchange = sntp_time_update_exchange;
void* g_exchange_context = nullptr;
uint32_t g_boot_delay_override_s = 0;

// The address is copied because the settings may change on the loop while the exchange is still
// running. The thread that receives the job frees it.
struct UpdateJob {
    Sntp* sntp;
    char server_address[SNTP_SERVER_ADDRESS_MAX_LENGTH + 1];
};

// Hands the result back as a message instead of changing the service's state, so that state stays
// with the loop's thread. Posting is its last use of sntp.
int32_t update_thread(void* context) {
    auto* job = static_cast<UpdateJob*>(context);
    Sntp* sntp = job->sntp;
    SntpMessage message = {};
    message.type = SntpMessageTypeUpdateResult;
    message.data.ok = sntp->exchange(job->server_address, sntp->exchange_context);
    kivo_free(job);
    kivo_check(kivo_message_queue_put(sntp->message_queue, &message, KivoWaitForever) == KivoStatusOk);
    KIVO_LOG_D(TAG, "Stopping thread...");
    return 0;
}

/* The settings file on a thread of its own, waited for: the service's
 * stack is too small for the file work. Settings change seldom. */
int32_t load_settings_thread(void* context) {
    sntp_settings_load(static_cast<SntpSettingsV1*>(context));
    return 0;
}

// Turns success into exit code 1, which save_settings compares against.
int32_t save_settings_thread(void* context) {
    return sntp_settings_save(static_cast<const SntpSettingsV1*>(context)) ? 1 : 0;
}

// Blocks until the thread has ended, so a pointer to the caller's settings stays valid throughout.
void load_settings(SntpSettingsV1* settings) {
    kivo_thread_run_and_join(SNTP_SETTINGS_THREAD_NAME, SNTP_SETTINGS_STACK_SIZE, load_settings_thread, settings);
}

bool save_settings(const SntpSettingsV1* settings) {
    return kivo_thread_run_and_join(SNTP_SETTINGS_THREAD_NAME, SNTP_SETTINGS_STACK_SIZE, save_settings_thread,
                                    const_cast<SntpSettingsV1*>(settings)) == 1;
}

// Takes seconds, while the timer counts milliseconds: 60 becomes 60000. The value must not be
// negative, since the cast would turn it into a huge delay.
void arm(Sntp* sntp, int seconds) {
    kivo_event_loop_timer_start(sntp->sync_timer, static_cast<uint32_t>(seconds) * 1000U);
}

// Timer ticks and settings changes both land here. The flag is set and cleared on the loop's
// thread, so it needs no lock, and a call during an exchange does nothing.
void synchronise(Sntp* sntp) {
    if(sntp->is_time_update_ongoing) return;
    sntp->is_time_update_ongoing = true;
    auto* job = static_cast<UpdateJob*>(kivo_malloc(sizeof(UpdateJob)));
    job->sntp = sntp;
    memcpy(job->server_address, sntp->settings.server_address, sizeof(job->server_address));
    KIVO_LOG_D(TAG, "Starting thread...");
    sntp->update_thread = kivo_thread_alloc_ex(SNTP_UPDATE_THREAD_NAME, SNTP_UPDATE_THREAD_STACK, update_thread, job);
    kivo_thread_set_appid(sntp->update_thread, "sntp");
    kivo_thread_start(sntp->update_thread);
    KIVO_LOG_D(TAG, "Thread started");
}

void sync_timer_callback(void* context) {
    synchronise(static_cast<Sntp*>(context));
}

void handle_result(Sntp* sntp, bool ok) {
    // The thread posted its result just before ending, so this join is short. It has to come
    // before the free.
    kivo_thread_join(sntp->update_thread);
    kivo_thread_free(sntp->update_thread);
    sntp->update_thread = nullptr;
    KIVO_LOG_D(TAG, "Thread stopped");
    if(ok) {
        KIVO_LOG_D(TAG, "SNTP time update successful");
        // The service may have been disabled while the exchange ran. In that case the timer stays
        // stopped and the state is left as it was.
        if(sntp->settings.is_enabled) {
            arm(sntp, sntp->settings.background_sync_interval);
            sntp->state = SntpStateInSync;
        }
    } else {
        KIVO_LOG_E(TAG, "SNTP time update failed");
        if(sntp->settings.is_enabled) {
            arm(sntp, sntp->settings.retry_sync_interval);
            sntp->state = SntpStateRetry;
        }
    }
    sntp->is_time_update_ongoing = false;
}

// Saves first and adopts the settings only on success, so memory and file do not drift apart.
// Enabled settings trigger a sync at once, though an exchange already running keeps the server
// address it copied.
void handle_set_settings(Sntp* sntp, const SntpSettingsV1* settings, bool* result) {
    *result = save_settings(settings);
    if(!*result) return;
    sntp->settings = *settings;
    if(sntp->settings.is_enabled) {
        synchronise(sntp);
    } else {
        kivo_event_loop_timer_stop(sntp->sync_timer);
    }
}

// An unknown zone name falls back to the default zone. If the conversion fails as well, the caller
// gets UTC with a zero offset, so local_time is filled in every case.
void handle_local_time(Sntp* sntp, LocalTime* local_time) {
    const UtzZone* zone = utz_zone_find(sntp->settings.timezone);
    if(zone == nullptr) zone = utz_zone_find(SNTP_DEFAULT_TIMEZONE);
    uint64_t now = kivo_hal_rtc_get_timestamp_ms();
    if(!datetime_get_local_time(zone, now, &local_time->datetime, &local_time->offset)) {
        datetime_timestamp_ms_to_datetime(now, &local_time->datetime);
        local_time->offset = utz_offset_t{0, 0};
    }
}

// Runs on the loop and handles requests one at a time, which is what lets the settings and state
// go without a mutex.
void message_callback(void* object, void* context) {
    auto* queue = static_cast<KivoMessageQueue*>(object);
    auto* sntp = static_cast<Sntp*>(context);
    SntpMessage message;
    while(kivo_message_queue_get(queue, &message, 0) == KivoStatusOk) {
        switch(message.type) {
        case SntpMessageTypeGetSettings:
            *message.data.settings = sntp->settings;
            break;
        case SntpMessageTypeSetSettings:
            handle_set_settings(sntp, message.data.new_settings, message.result);
            break;
        case SntpMessageTypeGetLocalTime:
            handle_local_time(sntp, message.data.local_time);
            break;
        case SntpMessageTypeUpdateResult:
            handle_result(sntp, message.data.ok);
            break;
        default:
            kivo_crash("Unknown SNTP message");
        }
        // Unlocking comes last, because the message points at the waiting caller's variables and
        // they may vanish once it wakes. The update thread's message has no lock, as nobody waits
        // for it.
        if(message.lock) api_lock_unlock(message.lock);
    }
}

// Blocks until the loop has handled the message. It must not be called from the service's own
// thread, which would then wait for itself.
void send_message(Sntp* sntp, SntpMessage* message) {
    message->lock = api_lock_alloc_locked();
    kivo_check(kivo_message_queue_put(sntp->message_queue, message, KivoWaitForever) == KivoStatusOk);
    api_lock_wait_unlock_and_free(message->lock);
}

/* ---- The command line's time settings ---- */

void cli_get_timezone(KivoString* name, void* context) {
    SntpSettingsV1 settings;
    sntp_get_settings(static_cast<Sntp*>(context), &settings);
    kivo_string_set_str(name, settings.timezone);
}

// Reads the current settings first, so that saving a new zone leaves the other fields alone. The
// name is only checked for length here; an unknown one is stored and resolved by the fallback in
// handle_local_time.
bool cli_set_timezone(const char* name, void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    SntpSettingsV1 settings;
    sntp_get_settings(sntp, &settings);
    // Refuses a name that would leave no room for the terminator, instead of storing it cut short.
    if(strlen(name) >= sizeof(settings.timezone)) return false;
    strncpy(settings.timezone, name, sizeof(settings.timezone) - 1);
    return sntp_set_settings(sntp, &settings);
}

CliTimeSettingsOps g_cli_ops = {cli_get_timezone, cli_set_timezone, nullptr};

} // namespace

extern "C" {

void sntp_set_boot_delay_override(uint32_t seconds) {
    g_boot_delay_override_s = seconds;
}

// A null exchange restores the real one.
void sntp_set_exchange_for_tests(SntpExchange exchange, void* context) {
    g_exchange = exchange ? exchange : sntp_time_update_exchange;
    g_exchange_context = context;
}

int32_t sntp_srv(void* context) {
    KIVO_UNUSED(context);
    KIVO_LOG_I(TAG, "Service starting...");
    auto* sntp = static_cast<Sntp*>(kivo_malloc(sizeof(Sntp)));
    sntp->exchange = g_exchange;
    sntp->exchange_context = g_exchange_context;
    sntp->event_loop = kivo_event_loop_alloc();
    sntp->sync_timer = kivo_event_loop_timer_alloc(sntp->event_loop, sync_timer_callback, KivoEventLoopTimerTypeOnce, sntp);
    sntp->message_queue = kivo_message_queue_alloc(4, sizeof(SntpMessage));
    kivo_event_loop_subscribe_message_queue(
        sntp->event_loop, sntp->message_queue, KivoEventLoopEventIn, message_callback, sntp);
    // Settings are loaded before the record is published, so no client can read them unset.
    load_settings(&sntp->settings);
    sntp->state = SntpStateBoot;
    if(sntp->settings.is_enabled) {
        // A nonzero override replaces the stored delay: with an override of 5 and a stored delay
        // of 30, the first sync starts after 5000 ms.
        arm(sntp, g_boot_delay_override_s ? static_cast<int>(g_boot_delay_override_s) : sntp->settings.boot_delay);
    }
    // From here on other threads can send requests; they queue up until the loop runs.
    kivo_record_create(RECORD_SNTP, sntp);
    g_cli_ops.context = sntp;
    cli_commands_set_time_settings_ops(&g_cli_ops);
    kivo_event_loop_run(sntp->event_loop);

    // Only tests stop the service.
    cli_commands_set_time_settings_ops(nullptr);
    kivo_record_destroy(RECORD_SNTP);
    // A running exchange still uses sntp and its queue, so its thread has to be joined before
    // either is freed. The loop has ended, so the result is fetched by hand.
    if(sntp->update_thread) {
        SntpMessage message;
        kivo_check(kivo_message_queue_get(sntp->message_queue, &message, KivoWaitForever) == KivoStatusOk);
        // May arm the sync timer again, which is harmless because the loop no longer runs and the
        // timer is freed next.
        handle_result(sntp, message.data.ok);
    }
    kivo_event_loop_unsubscribe(sntp->event_loop, sntp->message_queue);
    kivo_event_loop_timer_free(sntp->sync_timer);
    kivo_event_loop_free(sntp->event_loop);
    kivo_message_queue_free(sntp->message_queue);
    kivo_free(sntp);
    return 0;
}

void sntp_get_settings(Sntp* sntp, SntpSettingsV1* settings) {
    kivo_check(sntp && settings);
    SntpMessage message = {};
    message.type = SntpMessageTypeGetSettings;
    message.data.settings = settings;
    send_message(sntp, &message);
}

// False means the settings could not be saved and the old ones remain in force. On success it does
// not wait for the sync that it may start.
bool sntp_set_settings(Sntp* sntp, const SntpSettingsV1* settings) {
    kivo_check(sntp && settings);
    bool result = false;
    SntpMessage message = {};
    message.type = SntpMessageTypeSetSettings;
    message.result = &result;
    message.data.new_settings = settings;
    send_message(sntp, &message);
    return result;
}

void sntp_get_local_time(LocalTime* local_time, Sntp* sntp) {
    kivo_check(sntp && local_time);
    SntpMessage message = {};
    message.type = SntpMessageTypeGetLocalTime;
    message.data.local_time = local_time;
    send_message(sntp, &message);
}

} // extern "C"
