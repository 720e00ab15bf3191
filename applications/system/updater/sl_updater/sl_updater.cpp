/* The co-processor's boot-loader dialogue on the caller's thread: its own
 * event loop fed by the receive stream, an idle watchdog, and the Kermit
 * sender for the image. */
#include "sl_updater.h"

#include "kermit.h"

#include <intercom.h>
#include <kivo.h>
#include <storage/storage.h>

#include <stdio.h>
#include <string.h>

#define TAG "SlUpdater"

const SlUpdaterBaudrate sl_updater_baudrate[SL_UPDATER_BAUD_THROTTLE_MAX + 1] = {
    {'4', 921600}, {'3', 460800}, {'2', 230400}, {'5', 115200}, {'1', 38400}, {'0', 9600},
};

namespace {
constexpr size_t sl_updater_stream_size = 512;
constexpr uint32_t sl_updater_idle_ms = 3000;
constexpr uint32_t sl_updater_tick_ms = 100;
constexpr uint32_t sl_updater_auto_baud_limit = 13000;
const SlUpdaterPort* g_default_port = nullptr;
} // namespace

struct SlUpdater {
    KivoEventLoop* event_loop;
    KivoStreamBuffer* rx_stream;
    KivoString* rx_text;
    KivoString* version;
    KivoEventLoopTimer* idle_timer;
    KivoEventLoopTimer* tick_timer;
    uint32_t install_timeout_seconds;
    uint32_t install_started;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* file;
    uint64_t file_size;
    uint64_t file_sent;
    kermit_t* kermit;
    SlUpdaterPort port;
    bool has_port;
    SlUpdaterProgressCallback progress_callback;
    void* progress_context;
};

namespace {

void sl_updater_send(SlUpdater* updater, const char* text) {
    updater->port.send(reinterpret_cast<const uint8_t*>(text), strlen(text), updater->port.context);
}

void sl_updater_stop(SlUpdater* updater) {
    KIVO_LOG_I(TAG, "Stopping event loop, state: %d", updater->bootloader_state);
    kivo_event_loop_stop(updater->event_loop);
}

void sl_updater_progress(SlUpdater* updater, SlUpdaterProgressPhase phase, uint8_t percent) {
    if(updater->progress_callback) updater->progress_callback(phase, percent, updater->progress_context);
}

/* True when `text` has arrived; the text up to its end is consumed. What
 * came after it stays: two prompts can arrive in one piece. */
bool sl_updater_wait_for(SlUpdater* updater, const char* text) {
    size_t at = kivo_string_search_str(updater->rx_text, text, 0);
    if(at == KIVO_STRING_FAILURE) return false;
    size_t end = at + strlen(text);
    kivo_string_mid(updater->rx_text, end, kivo_string_size(updater->rx_text) - end);
    return true;
}

size_t sl_updater_kermit_read(uint8_t* buffer, size_t size, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    size_t read = storage_file_read(updater->file, buffer, size);
    updater->file_sent += read;
    uint8_t percent = updater->file_size ? static_cast<uint8_t>(updater->file_sent * 100 / updater->file_size) : 100;
    sl_updater_progress(updater, SL_UPDATER_PROGRESS_PHASE_UPLOADING, percent);
    return read;
}

size_t sl_updater_kermit_send(const uint8_t* data, size_t size, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    return updater->port.send(data, size, updater->port.context);
}

void sl_updater_step(SlUpdater* updater) {
    const bool stack = updater->is_stack_image;
    switch(updater->bootloader_state) {
    case Si917BootloaderStateInit:
        if(!sl_updater_wait_for(updater, "Enter 'U'")) return;
        sl_updater_send(updater, "U");
        KIVO_LOG_D(TAG, "Leader sent: %c", 'U');
        updater->bootloader_state = Si917BootloaderStateBoot;
        return;
    case Si917BootloaderStateBoot:
        if(updater->bootloader_mode == Si917BootloaderModeProbe) {
            size_t at = kivo_string_search_str(updater->rx_text, "BootLoader Version", 0);
            size_t end = kivo_string_search_char(updater->rx_text, '\r', at);
            if(at == KIVO_STRING_FAILURE || end == KIVO_STRING_FAILURE || end < at) return;
            kivo_string_set(updater->version, updater->rx_text);
            kivo_string_mid(updater->version, at, end - at);
            KIVO_LOG_I(TAG, "Probe success");
            updater->bootloader_state = Si917BootloaderStateInstallSuccess;
            sl_updater_stop(updater);
            return;
        }
        if(!sl_updater_wait_for(updater, "Change UART Baud Rate\r\n")) return;
        sl_updater_send(updater, "b");
        updater->bootloader_state = Si917BootloaderStateChangeBaudRate;
        return;
    case Si917BootloaderStateChangeBaudRate: {
        if(!sl_updater_wait_for(updater, "5 115200\r\n")) return;
        const SlUpdaterBaudrate& rate = sl_updater_baudrate[updater->baud_throttle];
        char choice[2] = {rate.choice, '\0'};
        sl_updater_send(updater, choice);
        updater->port.set_baud_rate(rate.rate, updater->port.context);
        KIVO_LOG_I(TAG, "Reference baud set %ld", static_cast<long>(rate.rate));
        sl_updater_send(updater, "U");
        uint32_t measured = updater->port.auto_baud(sl_updater_auto_baud_limit, updater->port.context);
        if(measured) {
            KIVO_LOG_I(TAG, "Baud rate auto set %ld", static_cast<long>(measured));
        } else {
            KIVO_LOG_W(TAG, "Baud rate auto set failed");
        }
        updater->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
        return;
    }
    case Si917BootloaderStateChangeBaudRateNewLeader:
        if(!sl_updater_wait_for(updater, "Baud Rate was updated successfully!")) {
            sl_updater_send(updater, "U");
            KIVO_LOG_D(TAG, "New Leader sent: %c", 'U');
            return;
        }
        KIVO_LOG_I(TAG, "BL baud rate set to %ld", static_cast<long>(sl_updater_baudrate[updater->baud_throttle].rate));
        updater->bootloader_state = Si917BootloaderStateSetImageType;
        [[fallthrough]];
    case Si917BootloaderStateSetImageType:
        if(!sl_updater_wait_for(updater, "Enter Next Command")) return;
        kivo_delay_ms(10);
        sl_updater_send(updater, stack ? "B" : "4");
        KIVO_LOG_I(TAG, "Image type set to: %c", stack ? 'B' : '4');
        updater->bootloader_state = Si917BootloaderStateSetImageSlot;
        return;
    case Si917BootloaderStateSetImageSlot:
        if(!sl_updater_wait_for(updater, stack ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)")) return;
        sl_updater_send(updater, stack ? "0" : "1");
        KIVO_LOG_I(TAG, "Image slot set to: %c", stack ? '0' : '1');
        updater->bootloader_state = Si917BootloaderStateKermitInit;
        return;
    case Si917BootloaderStateKermitInit:
        if(!sl_updater_wait_for(updater, stack ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)")) return;
        KIVO_LOG_W(TAG, "Kermit init");
        updater->bootloader_state = Si917BootloaderStateKermitSend;
        if(!kermit_start(updater->kermit)) {
            KIVO_LOG_E(TAG, "Kermit error");
            sl_updater_stop(updater);
        }
        return;
    case Si917BootloaderStateKermitSend: {
        // Byte by byte: what follows the last acknowledgement is the boot loader's again.
        const auto* bytes = reinterpret_cast<const uint8_t*>(kivo_string_get_cstr(updater->rx_text));
        size_t size = kivo_string_size(updater->rx_text);
        size_t used = 0;
        kermit_result_t result = KERMIT_RESULT_CONTINUE;
        while(used < size && result == KERMIT_RESULT_CONTINUE) result = kermit_receive(updater->kermit, bytes + used++, 1);
        kivo_string_mid(updater->rx_text, used, size - used);
        if(result == KERMIT_RESULT_ERROR) {
            KIVO_LOG_E(TAG, "Kermit error");
            sl_updater_stop(updater);
        } else if(result == KERMIT_RESULT_DONE) {
            KIVO_LOG_I(TAG, "Kermit upload complete");
            updater->bootloader_state = Si917BootloaderStateWaitInstall;
            updater->install_started = kivo_get_tick();
            sl_updater_progress(updater, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0);
            kivo_event_loop_timer_start(updater->tick_timer, sl_updater_tick_ms);
        }
        return;
    }
    case Si917BootloaderStateWaitInstall:
        if(kivo_string_search_str(updater->rx_text, "Upgradation Successful", 0) != KIVO_STRING_FAILURE) {
            KIVO_LOG_W(TAG, "Install success");
            updater->bootloader_state = Si917BootloaderStateInstallSuccess;
            sl_updater_stop(updater);
        } else if(kivo_string_search_str(updater->rx_text, "Upgradation Failed", 0) != KIVO_STRING_FAILURE) {
            KIVO_LOG_E(TAG, "Install failed");
            updater->bootloader_state = Si917BootloaderStateInstallFail;
            sl_updater_stop(updater);
        }
        return;
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail:
        return; // the run is over: what the boot loader says next is not for us
    default:
        KIVO_LOG_E(TAG, "Invalid state: %d", updater->bootloader_state);
        sl_updater_stop(updater);
        return;
    }
}

void sl_updater_rx_callback(void* object, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    uint8_t buffer[64];
    size_t got;
    while((got = kivo_stream_buffer_receive(static_cast<KivoStreamBuffer*>(object), buffer, sizeof(buffer), 0)) > 0) {
        kivo_event_loop_timer_restart(updater->idle_timer);
        for(size_t i = 0; i < got; i++) kivo_string_push_back(updater->rx_text, static_cast<char>(buffer[i]));
        // Each state acts on what it finds; a state reached with text left over looks at it too.
        Si917BootloaderState before;
        do {
            before = updater->bootloader_state;
            sl_updater_step(updater);
        } while(updater->bootloader_state != before && !kivo_string_empty(updater->rx_text) &&
                updater->bootloader_state != Si917BootloaderStateChangeBaudRateNewLeader &&
                updater->bootloader_state < Si917BootloaderStateInstallSuccess);
    }
}

void sl_updater_idle_callback(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    uint32_t install_ms = updater->install_timeout_seconds * 1000U;
    if(updater->bootloader_state == Si917BootloaderStateWaitInstall &&
       kivo_event_loop_timer_get_interval(updater->idle_timer) != install_ms) {
        KIVO_LOG_I(TAG, "Setting install timeout to %d seconds", static_cast<int>(updater->install_timeout_seconds));
        kivo_event_loop_timer_start(updater->idle_timer, install_ms);
        return;
    }
    KIVO_LOG_W(TAG, "Watchdog expired");
    sl_updater_stop(updater);
}

void sl_updater_tick_callback(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    uint32_t elapsed = (kivo_get_tick() - updater->install_started) * 1000U / kivo_kernel_get_tick_frequency();
    uint32_t total = updater->install_timeout_seconds * 1000U;
    uint8_t percent = total ? static_cast<uint8_t>(elapsed >= total ? 100 : elapsed * 100 / total) : 100;
    sl_updater_progress(updater, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, percent);
}

bool sl_update_inner_run(SlUpdater* updater, uint8_t baud_throttle, Si917BootloaderMode mode) {
    if(!updater->has_port) {
        KIVO_LOG_E(TAG, "No line to the co-processor's boot loader");
        return false;
    }
    // The run owns the calling thread: the loop is that thread's for the run.
    updater->event_loop = kivo_event_loop_alloc();
    kivo_event_loop_subscribe_stream_buffer(
        updater->event_loop, updater->rx_stream, KivoEventLoopEventIn, sl_updater_rx_callback, updater);
    updater->idle_timer = kivo_event_loop_timer_alloc(
        updater->event_loop, sl_updater_idle_callback, KivoEventLoopTimerTypePeriodic, updater);
    updater->tick_timer = kivo_event_loop_timer_alloc(
        updater->event_loop, sl_updater_tick_callback, KivoEventLoopTimerTypePeriodic, updater);
    updater->baud_throttle = baud_throttle;
    kermit_io_t io = {sl_updater_kermit_read, sl_updater_kermit_send, updater};
    kermit_init(updater->kermit, &io);
    kivo_string_reset(updater->rx_text);
    uint8_t stale[64];
    while(kivo_stream_buffer_receive(updater->rx_stream, stale, sizeof(stale), 0) > 0) {
    }
    kivo_event_loop_timer_start(updater->idle_timer, sl_updater_idle_ms);
    updater->bootloader_mode = mode;
    updater->bootloader_state = Si917BootloaderStateInit;
    // The co-processor is about to reset: the link's errors are expected.
    Intercom* intercom = kivo_record_exists(RECORD_INTERCOM) ? static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM))
                                                              : nullptr;
    if(intercom) intercom_error_handling_disable(intercom);
    bool opened = updater->port.open(updater, 115200, updater->port.context);
    if(opened) {
        updater->port.reset(true, updater->port.context);
        const uint8_t zero = 0;
        updater->port.send(&zero, 1, updater->port.context);
        kivo_event_loop_run(updater->event_loop);
        updater->port.reset(false, updater->port.context);
        updater->port.close(updater->port.context);
    }
    if(intercom) {
        intercom_error_handling_enable(intercom);
        kivo_record_close(RECORD_INTERCOM);
    }
    kivo_event_loop_timer_free(updater->idle_timer);
    kivo_event_loop_timer_free(updater->tick_timer);
    kivo_event_loop_unsubscribe(updater->event_loop, updater->rx_stream);
    kivo_event_loop_free(updater->event_loop);
    updater->event_loop = nullptr;
    return opened && updater->bootloader_state == Si917BootloaderStateInstallSuccess;
}

} // namespace

extern "C" {

SlUpdater* sl_updater_alloc(void) {
    auto* updater = static_cast<SlUpdater*>(kivo_malloc(sizeof(SlUpdater)));
    KIVO_LOG_I(TAG, "Starting");
    updater->rx_text = kivo_string_alloc();
    updater->version = kivo_string_alloc();
    updater->rx_stream = kivo_stream_buffer_alloc(sl_updater_stream_size, 1);
    sl_updater_set_port(updater, g_default_port);
    updater->kermit = static_cast<kermit_t*>(kivo_malloc(sizeof(kermit_t)));
    updater->storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    updater->file = storage_file_alloc(updater->storage);
    return updater;
}

void sl_updater_free(SlUpdater* updater) {
    kivo_check(updater);
    storage_file_free(updater->file);
    kivo_record_close(RECORD_STORAGE);
    kivo_free(updater->kermit);
    kivo_stream_buffer_free(updater->rx_stream);
    kivo_string_free(updater->rx_text);
    kivo_string_free(updater->version);
    kivo_free(updater);
    KIVO_LOG_I(TAG, "Stopped");
}

void sl_updater_set_default_port(const SlUpdaterPort* port) {
    g_default_port = port;
}

void sl_updater_set_port(SlUpdater* updater, const SlUpdaterPort* port) {
    kivo_check(updater);
    updater->has_port = port != nullptr;
    if(port) updater->port = *port;
}

void sl_updater_port_receive(SlUpdater* updater, const uint8_t* data, size_t size) {
    kivo_stream_buffer_send(updater->rx_stream, data, size, 0);
}

void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    kivo_check(updater);
    updater->progress_callback = callback;
    updater->progress_context = context;
}

bool sl_updater_run(
    SlUpdater* updater, const char* firmware_path, bool is_stack_image, uint32_t install_timeout_seconds,
    uint8_t baud_throttle) {
    kivo_check(updater && firmware_path && baud_throttle <= SL_UPDATER_BAUD_THROTTLE_MAX);
    if(!storage_file_open(updater->file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KIVO_LOG_E(TAG, "Failed to open firmware file");
        return false;
    }
    updater->file_size = storage_file_size(updater->file);
    updater->file_sent = 0;
    updater->is_stack_image = is_stack_image;
    updater->install_timeout_seconds = install_timeout_seconds;
    bool ok = sl_update_inner_run(updater, baud_throttle, Si917BootloaderModeDefault);
    storage_file_close(updater->file);
    return ok;
}

bool sl_updater_install(
    SlUpdater* updater, const char* firmware_path, bool is_stack_image, SlUpdaterRetryCallback on_retry,
    void* context) {
    bool ok = false;
    for(int attempt = 0; attempt < SL_UPDATER_TRIES && !ok; attempt++) {
        if(attempt > 0 && on_retry) on_retry(attempt, SL_UPDATER_TRIES - 1, context);
        ok = sl_updater_run(updater, firmware_path, is_stack_image, is_stack_image ? 30 : 15, static_cast<uint8_t>(attempt));
    }
    return ok;
}

bool sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, char* version_out, size_t version_size) {
    kivo_check(updater && version_out && version_size > 0 && baud_throttle <= SL_UPDATER_BAUD_THROTTLE_MAX);
    kivo_string_reset(updater->version);
    bool ok = sl_update_inner_run(updater, baud_throttle, Si917BootloaderModeProbe);
    snprintf(version_out, version_size, "%s", kivo_string_get_cstr(updater->version));
    return ok;
}

} // extern "C"
