/* The storage service thread: start-up check of the card's two volumes, then
 * one message at a time from the queue. */
#include "storage_message.h"

// Runs the storage service from start to stop. The entry function builds the shared state,
// subscribes an event loop to the message queue and only then publishes the record, so a client
// that opens the record finds its queue already subscribed. The loop then calls back on the
// storage thread, which takes one message and hands it on for processing. After the loop stops,
// the record goes first, then the subscription and the loop, and last the volumes and the queue.
#define STORAGE_MESSAGE_QUEUE_SIZE 8
#define STORAGE_PATH_RESERVE 256

namespace {

/* 513 MiB minus one byte: a larger first partition is an old card layout. */
constexpr uint64_t kBackupMaxBytes = 537919487;

// The backup volume acts as a gate: the external one is mounted only after the backup has mounted,
// answered a size query and passed the limit. No result is returned, so the caller carries on with
// whatever state the volumes reached.
void storage_start_volumes(Storage* app) {
    if(!storage_ext_card_init()) return;

    StorageData* bkp = &app->storage[ST_BKP];
    if(bkp->fs_api->storage.mount(bkp) != FSE_OK) {
        KIVO_LOG_E(TAG_STORAGE, "Backup mount failed: %s", storage_data_status_text(bkp));
        return;
    }
    uint64_t total = 0;
    FS_Error error = bkp->fs_api->common.fs_info(bkp, bkp->fs_api->storage.prefix(bkp), &total, nullptr);
    if(error != FSE_OK) {
        KIVO_LOG_E(TAG_STORAGE, "Backup check failed: %s", storage_error_get_desc(error));
        bkp->fs_api->storage.unmount(bkp);
        return;
    }
    // 537919487 bytes still passes; 537919488, exactly 513 MiB, does not.
    if(total > kBackupMaxBytes) {
        KIVO_LOG_E(
            TAG_STORAGE,
            "Backup partition is too big, probably old partition table, size: %lluMiB",
            static_cast<unsigned long long>(total >> 20));
        bkp->fs_api->storage.unmount(bkp);
        return;
    }
    // Must come after storage_app_alloc's loop, which clears this flag for every volume.
    bkp->read_only = true;

    StorageData* ext = &app->storage[ST_EXT];
    if(ext->fs_api->storage.mount(ext) != FSE_OK) {
        KIVO_LOG_E(TAG_STORAGE, "External mount failed: %s", storage_data_status_text(ext));
    }
}

Storage* storage_app_alloc(void) {
    Storage* app = static_cast<Storage*>(kivo_malloc(sizeof(Storage)));
    app->message_queue = kivo_message_queue_alloc(STORAGE_MESSAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->pubsub = kivo_pubsub_alloc();
    app->path_aliased = kivo_string_alloc();
    app->path_storage = kivo_string_alloc();
    kivo_string_reserve(app->path_aliased, STORAGE_PATH_RESERVE);
    kivo_string_reserve(app->path_storage, STORAGE_PATH_RESERVE);
    app->thread_id = kivo_thread_get_current_id();

    for(uint8_t i = 0; i < ST_MAX; i++) {
        // The index becomes the FatFs drive digit. storage_ext_init also sets the operation table
        // that storage_start_volumes calls through, so this loop has to run first.
        StorageData* storage = &app->storage[i];
        storage->status = StorageStatusNotReady;
        storage_data_timestamp(storage);
        storage_ext_init(storage, i);
        storage->read_only = false;
    }
    storage_start_volumes(app);
    storage_posix_init(app);
    return app;
}

void storage_app_free(Storage* app) {
    storage_posix_deinit();
    for(size_t i = 0; i < ST_MAX; i++) {
        StorageData* storage = &app->storage[i];
        // Handles still open are their owners' to close; the service going away
        // drops its side of them.
        while(storage->files) {
            StorageFile* entry = storage->files;
            if(entry->file_data) {
                // Zero tells a directory handle from a file. The right close matters because the
                // backend casts the stored pointer to DIR or FIL accordingly.
                if(entry->access_mode == 0) {
                    storage->fs_api->dir.close(storage, entry->file);
                } else {
                    storage->fs_api->file.close(storage, entry->file);
                }
            }
            storage_file_list_remove(storage, entry->file);
        }
        // Mounted or not, FatFs must forget the work area before it is freed.
        storage->fs_api->storage.unmount(storage);
        kivo_free(storage->data);
    }
    kivo_string_free(app->path_aliased);
    kivo_string_free(app->path_storage);
    kivo_pubsub_free(app->pubsub);
    kivo_message_queue_free(app->message_queue);
    kivo_free(app);
}

/* The stop request: a message without a caller or arguments, which no call
 * sends, so that it queues behind the requests already posted. */
bool storage_signal_callback(uint32_t signal, void* arg, void* context) {
    KIVO_UNUSED(arg);
    if(signal != KivoSignalExit) return false;
    StorageMessage stop = {nullptr, StorageCommandFileOpen, nullptr, nullptr};
    kivo_check(
        kivo_message_queue_put(static_cast<Storage*>(context)->message_queue, &stop, KivoWaitForever) ==
        KivoStatusOk);
    return true;
}

} // namespace

extern "C" {

int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    // A foreign host thread (some tests) has no signal callback to set.
    KivoThread* thread = kivo_thread_get_current();
    if(thread) kivo_thread_set_signal_callback(thread, storage_signal_callback, app);
    kivo_record_create(RECORD_STORAGE, app);

    // One request after another, straight from the queue: a caller waits for
    // every answer, so the hand-over is most of what a small request costs.
    for(;;) {
        StorageMessage message;
        kivo_check(kivo_message_queue_get(app->message_queue, &message, KivoWaitForever) == KivoStatusOk);
        if(!message.data) break;
        storage_process_message(app, &message);
    }

    // Only a stop request gets here (tests and the simulator's shutdown).
    if(thread) kivo_thread_set_signal_callback(thread, nullptr, nullptr);
    kivo_check(kivo_record_destroy(RECORD_STORAGE));
    storage_app_free(app);
    return 0;
}

} // extern "C"
