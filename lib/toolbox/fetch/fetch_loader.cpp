#include "fetch.h"

#include <kivo.h>

#include <atomic>
#include <new>
#include <string.h>

#define TAG "FetchLoader"

namespace {

constexpr uint32_t fetch_loader_stack_size = 2048;
constexpr uint32_t fetch_loader_status_queue_size = 10;
constexpr size_t fetch_loader_state_msg_size = 512;
constexpr uint32_t fetch_loader_status_wait_ms = 200;
constexpr uint32_t fetch_loader_stop_wait_ms = 5000;
constexpr uint32_t fetch_loader_stop_step_ms = 100;

} // namespace

struct FetchLoader {
    KivoThread* thread;
    KivoSemaphore* is_processing_semaphore;
    char* url;
    char* path;
    FetchClient* client;
    FetchFileSave* writer;
    KivoMessageQueue* status_queue;
    KivoStreamBuffer* state_msg;
    std::atomic<bool> error;
    std::atomic<bool> stop_requested;
    std::atomic<bool> write_failed;
    FetchLoaderStatusCallback status_callback;
    void* status_context;
    FetchLoaderStateCallback state_callback;
    void* state_context;
    FetchLoaderDoneCallback done_callback;
    void* done_context;
};

namespace {

void fetch_loader_state(FetchLoader* loader, const char* text) {
    if(loader->state_callback) loader->state_callback(text, strlen(text), loader->state_context);
}

/* ---- on the client's thread ---- */

void fetch_loader_on_data(const uint8_t* data, size_t size, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    if(size == 0) {
        KIVO_LOG_W(TAG, "No data received for file write");
        return;
    }
    if(!loader->write_failed.load() && !fetch_file_save_write(loader->writer, data, size)) {
        // A file that cannot take the body ends the download.
        loader->write_failed.store(true);
        const char text[] = "Failed to write the file";
        kivo_stream_buffer_send(loader->state_msg, text, sizeof(text) - 1, 0);
        fetch_client_forced_done(loader->client);
    }
}

void fetch_loader_on_status(size_t total, size_t received, int32_t speed, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    FetchLoaderStatus status = {total, received, speed};
    kivo_message_queue_put(loader->status_queue, &status, 0); // a full queue drops one progress report
}

void fetch_loader_on_error(const char* text, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    kivo_stream_buffer_send(loader->state_msg, text, strlen(text), 0);
}

/* ---- on the loader's thread ---- */

void fetch_loader_take_error_text(FetchLoader* loader) {
    char text[fetch_loader_state_msg_size + 1];
    size_t length = kivo_stream_buffer_receive(loader->state_msg, text, fetch_loader_state_msg_size, 0);
    if(length == 0) return;
    text[length] = '\0';
    KIVO_LOG_E(TAG, "Error: %.*s", static_cast<int>(length), text);
    if(loader->state_callback) loader->state_callback(text, length, loader->state_context);
    loader->error.store(true);
}

int32_t fetch_loader_thread(void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    fetch_loader_state(loader, "Connecting to server...");
    loader->writer = fetch_file_save_alloc(loader->path);
    if(!loader->writer) {
        loader->error.store(true);
    } else {
        fetch_client_run(loader->client, loader->url);
        // A stop asked for while the client was starting must reach the new exchange.
        if(loader->stop_requested.load()) fetch_client_forced_done(loader->client);
        for(;;) {
            FetchLoaderStatus status;
            if(kivo_message_queue_get(loader->status_queue, &status, fetch_loader_status_wait_ms) == KivoStatusOk) {
                KIVO_LOG_D(
                    TAG,
                    "Status: %d/%d %ld",
                    static_cast<int>(status.total_download_size),
                    static_cast<int>(status.received_download_size),
                    static_cast<long>(status.speed_bytes_per_sec));
                if(loader->status_callback) loader->status_callback(&status, loader->status_context);
            }
            fetch_loader_take_error_text(loader);
            if(fetch_client_is_processing_done(loader->client) &&
               kivo_stream_buffer_bytes_available(loader->state_msg) == 0 &&
               kivo_message_queue_get_count(loader->status_queue) == 0) {
                break;
            }
        }
    }
    bool stopped = loader->stop_requested.load();
    bool failed = loader->error.load() || loader->write_failed.load();
    if(loader->writer) {
        if(failed || stopped) {
            KIVO_LOG_E(TAG, "Error occurred during download");
            fetch_file_save_remove(loader->writer);
        } else {
            KIVO_LOG_I(TAG, "File download complete to %s", loader->path);
        }
        fetch_file_save_free(loader->writer);
        loader->writer = nullptr;
    }
    FetchLoaderDoneStatus result = stopped ? FetchLoaderDoneStatusAbort
                                   : failed ? FetchLoaderDoneStatusFailure
                                            : FetchLoaderDoneStatusSuccess;
    if(loader->done_callback) loader->done_callback(result, loader->done_context);
    kivo_semaphore_release(loader->is_processing_semaphore);
    return 0;
}

void fetch_loader_join(FetchLoader* loader) {
    if(!loader->thread) return;
    kivo_thread_join(loader->thread);
    kivo_thread_free(loader->thread);
    loader->thread = nullptr;
}

} // namespace

extern "C" {

FetchLoader* fetch_loader_alloc(void) {
    auto* loader = static_cast<FetchLoader*>(kivo_malloc(sizeof(FetchLoader)));
    new(&loader->error) std::atomic<bool>(false);
    new(&loader->stop_requested) std::atomic<bool>(false);
    new(&loader->write_failed) std::atomic<bool>(false);
    loader->is_processing_semaphore = kivo_semaphore_alloc(1, 1);
    loader->status_queue = kivo_message_queue_alloc(fetch_loader_status_queue_size, sizeof(FetchLoaderStatus));
    loader->state_msg = kivo_stream_buffer_alloc(fetch_loader_state_msg_size, 1);
    loader->client = fetch_client_alloc();
    fetch_client_set_context(loader->client, loader);
    fetch_client_set_callback_raw_data(loader->client, fetch_loader_on_data);
    fetch_client_set_callback_status(loader->client, fetch_loader_on_status);
    fetch_client_set_callback_error(loader->client, fetch_loader_on_error);
    return loader;
}

void fetch_loader_free(FetchLoader* loader) {
    kivo_check(loader);
    fetch_loader_forced_done(loader);
    fetch_loader_join(loader);
    fetch_client_free(loader->client);
    kivo_stream_buffer_free(loader->state_msg);
    kivo_message_queue_free(loader->status_queue);
    kivo_semaphore_free(loader->is_processing_semaphore);
    kivo_free(loader->url);
    kivo_free(loader->path);
    kivo_free(loader);
}

void fetch_loader_set_status_callback(FetchLoader* loader, FetchLoaderStatusCallback callback, void* context) {
    kivo_check(loader);
    loader->status_callback = callback;
    loader->status_context = context;
}

void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderStateCallback callback, void* context) {
    kivo_check(loader);
    loader->state_callback = callback;
    loader->state_context = context;
}

void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderDoneCallback callback, void* context) {
    kivo_check(loader);
    loader->done_callback = callback;
    loader->done_context = context;
}

bool fetch_loader_run(FetchLoader* loader, const char* url, const char* path) {
    kivo_check(loader && url && path);
    if(kivo_semaphore_acquire(loader->is_processing_semaphore, 0) != KivoStatusOk) {
        KIVO_LOG_W(TAG, "Fetch loader is already running");
        return false;
    }
    fetch_loader_join(loader);
    kivo_free(loader->url);
    kivo_free(loader->path);
    loader->url = kivo_strdup(url);
    loader->path = kivo_strdup(path);
    loader->error.store(false);
    loader->stop_requested.store(false);
    loader->write_failed.store(false);
    kivo_message_queue_reset(loader->status_queue);
    loader->thread = kivo_thread_alloc_ex("FetchLoader", fetch_loader_stack_size, fetch_loader_thread, loader);
    kivo_thread_start(loader->thread);
    return true;
}

void fetch_loader_forced_done(FetchLoader* loader) {
    kivo_check(loader);
    if(kivo_semaphore_get_count(loader->is_processing_semaphore) == 1) return; // nothing runs
    loader->stop_requested.store(true);
    fetch_client_forced_done(loader->client);
    for(uint32_t waited = 0; kivo_semaphore_get_count(loader->is_processing_semaphore) == 0; waited += fetch_loader_stop_step_ms) {
        if(waited >= fetch_loader_stop_wait_ms) {
            KIVO_LOG_E(TAG, "Timeout waiting for fetch loader to stop");
            return;
        }
        kivo_delay_ms(fetch_loader_stop_step_ms);
    }
}

} // extern "C"
