/*
 * Fetches the update directory to UPDATER_DIRECTORY_PATH and picks a version from it on a worker
 * thread, so the download does not block the caller. update_checker_start copies the URL and
 * channel, then starts the worker, which waits on a semaphore for the loader's done callback,
 * parses the file and calls the user's callback as its last act. The pick is written by the worker
 * without a lock, so read it after that callback and a join. An ended thread stays allocated until
 * update_checker_join, which the next start and the free also call.
 */
#include "update_checker.h"

#include "../updater.h"

#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/fetch/fetch.h>
#include <toolbox/json/json_file.h>
#include <version.h>

#include <atomic>
#include <new>

#define TAG "UpdateChecker"

namespace {
constexpr uint32_t update_checker_stack_size = 2048;
}

struct UpdateChecker {
    KivoThread* thread;
    // Atomic because the worker clears it while other threads poll it.
    std::atomic<bool> running;
    KivoString* url;
    KivoString* channel_id;
    UpdateCheckerCallback callback;
    void* context;
    UpdateMetadata* result;
    bool has_result;
    KivoSemaphore* download_done;
    FetchLoaderDoneStatus download_status;
};

namespace {

void update_checker_download_done(FetchLoaderDoneStatus status, void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    // The status goes in before the release, so the worker woken by the semaphore reads the value
    // of this run.
    checker->download_status = status;
    kivo_semaphore_release(checker->download_done);
}

bool update_checker_parse(UpdateChecker* checker) {
    KIVO_LOG_I(TAG, "Parsing directory file %s...", UPDATER_DIRECTORY_PATH);
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(storage_file_open(file, UPDATER_DIRECTORY_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        size_t size = 0;
        char* text = json_file_read_open(file, &size);
        // A file that could not be read gives no text and skips the parse; has_result then keeps
        // the false set at the start of the thread.
        ok = text && update_directory_parse(
                         text, size, kivo_string_get_cstr(checker->channel_id), version_get_target(nullptr),
                         checker->result, &checker->has_result);
        kivo_free(text);
    }
    storage_file_free(file);
    kivo_record_close(RECORD_STORAGE);
    if(!ok) KIVO_LOG_E(TAG, "Failed to parse directory file %s", UPDATER_DIRECTORY_PATH);
    return ok;
}

int32_t update_checker_thread(void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    const char* url = kivo_string_get_cstr(checker->url);
    // The old pick goes before the download, so a failed check does not leave the previous version
    // behind as its result.
    checker->has_result = false;
    update_metadata_reset(checker->result);
    KIVO_LOG_I(TAG, "Downloading directory file from %s to %s...", url, UPDATER_DIRECTORY_PATH);
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_done_callback(loader, update_checker_download_done, checker);
    bool ok = fetch_loader_run(loader, url, UPDATER_DIRECTORY_PATH);
    if(ok) {
        kivo_semaphore_acquire(checker->download_done, KivoWaitForever);
        ok = checker->download_status == FetchLoaderDoneStatusSuccess;
    }
    fetch_loader_free(loader);
    if(!ok) {
        KIVO_LOG_E(TAG, "Failed to download directory file from %s to %s", url, UPDATER_DIRECTORY_PATH);
    } else {
        ok = update_checker_parse(checker);
    }
    KIVO_LOG_I(TAG, "Finished checking for update");
    // Cleared before the callback, so whoever the callback wakes can start the next check. The
    // callback itself must not start or join: it still runs on this thread, which would then wait
    // for its own end.
    checker->running = false;
    checker->callback(ok, checker->context);
    return 0;
}

} // namespace

extern "C" {

UpdateChecker* update_checker_alloc(void) {
    // The constructor runs on the raw memory to build the atomic and zero the rest; a null thread
    // is what tells join there is nothing to wait for.
    auto* checker = new(kivo_malloc(sizeof(UpdateChecker))) UpdateChecker();
    checker->url = kivo_string_alloc();
    checker->channel_id = kivo_string_alloc();
    checker->result = update_metadata_alloc();
    checker->download_done = kivo_semaphore_alloc(1, 0);
    return checker;
}

void update_checker_free(UpdateChecker* checker) {
    kivo_check(checker);
    // The worker uses everything freed below, so it has to end first.
    update_checker_join(checker);
    kivo_semaphore_free(checker->download_done);
    update_metadata_free(checker->result);
    kivo_string_free(checker->url);
    kivo_string_free(checker->channel_id);
    checker->~UpdateChecker();
    kivo_free(checker);
}

bool update_checker_start(
    UpdateChecker* checker, const char* url, const char* channel_id, UpdateCheckerCallback callback, void* context) {
    kivo_check(checker && url && channel_id && callback);
    if(checker->running) {
        KIVO_LOG_W(TAG, "Active update check is running, aborting");
        return false;
    }
    // A finished check leaves its thread object behind; it is freed here before the pointer is
    // overwritten.
    update_checker_join(checker);
    kivo_string_set_str(checker->url, url);
    kivo_string_set_str(checker->channel_id, channel_id);
    checker->callback = callback;
    checker->context = context;
    // Set before the thread starts; set afterwards, it could overwrite the false of a worker that
    // ended quickly.
    checker->running = true;
    checker->thread = kivo_thread_alloc_ex("UpdateChecker", update_checker_stack_size, update_checker_thread, checker);
    kivo_thread_start(checker->thread);
    return true;
}

bool update_checker_is_running(UpdateChecker* checker) {
    return checker->running;
}

void update_checker_join(UpdateChecker* checker) {
    if(!checker->thread) return;
    kivo_thread_join(checker->thread);
    kivo_thread_free(checker->thread);
    checker->thread = nullptr;
}

const UpdateMetadata* update_checker_get_result(UpdateChecker* checker) {
    return checker->result;
}

bool update_checker_has_result(UpdateChecker* checker) {
    return checker->has_result;
}

} // extern "C"
