/* The updater service: steps run one at a time on the service thread from
 * its queue; the check on its own thread; installations from a URL on a
 * thread that calls the blocking steps in turn. */
#include "updater_i.h"

#include "helpers/updater_helpers.h"
#include "session/updater_session.h"
#include "sl_updater/sl_rps.h"

#include <cli_commands.h>
#include <kivo_hal.h>
#include <kivo_hal_nvm.h>
#include <kivo_hal_power.h>
#include <power.h>
#include <sntp.h>
#include <toolbox/hash_calc.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/update/update_manifest.h>
#include <version.h>

#include <ctype.h>
#include <string.h>

#define TAG UPDATER_TAG

namespace {

constexpr uint32_t updater_apply_delay_ms = 100;

// Indexed by the numeric value of UpdaterStatus, so the order here must follow the enum and a new
// status needs its text at the same position.
constexpr const char* updater_status_texts[] = {
    "Success",
    "Battery level too low",
    "Operation already in progress",
    "Failed to download update bundle",
    "Download aborted",
    "SHA256 checksum verification failed",
    "Failed to create staging directory",
    "Failed to open tar file",
    "Failed to unpack tar file",
    "Manifest not found",
    "Failed to validate manifest",
    "Failed to save session config",
    "Failed to write pointer file",
    "Unknown error",
    "Update bundle signature verification failed",
};

void updater_reset_device() {
    kivo_hal_power_reset();
}

// The result runs from 0 to 1439: 13:45 gives 13 * 60 + 45 = 825.
int updater_local_minute_of_day() {
    auto* sntp = static_cast<Sntp*>(kivo_record_open(RECORD_SNTP));
    LocalTime local_time;
    sntp_get_local_time(&local_time, sntp);
    kivo_record_close(RECORD_SNTP);
    return local_time.datetime.hour * 60 + local_time.datetime.minute;
}

void updater_power_readings(uint8_t* charge, bool* usb_connected) {
    auto* power = static_cast<Power*>(kivo_record_open(RECORD_POWER));
    PowerInfo info;
    power_get_info(power, &info);
    *charge = info.charge;
    *usb_connected = power_is_usb_connected(power);
    kivo_record_close(RECORD_POWER);
}

// The three hooks stand between the service and the hardware or clock, so that
// updater_set_hooks_for_tests can replace them.
UpdaterResetHook g_reset = updater_reset_device;
UpdaterMinuteOfDayHook g_minute_of_day = updater_local_minute_of_day;
UpdaterPowerHook g_power = updater_power_readings;

// Null stays null, which lets steps without an argument share updater_send_step. The copy belongs
// to the message, and updater_process frees it.
char* updater_copy(const char* text) {
    if(!text) return nullptr;
    size_t length = strlen(text);
    auto* copy = static_cast<char*>(kivo_malloc(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

// Changes these three fields together under the state's lock. The download numbers and the detail
// text keep their last values, since they are not part of the step's outcome.
void updater_set_update_state(Updater* updater, UpdaterUpdateEvent event, UpdaterUpdateAction action, UpdaterStatus status) {
    auto* state = static_cast<UpdaterUpdateState*>(kivo_state_acquire(updater->update_state));
    state->event = event;
    state->action = action;
    state->status = status;
    kivo_state_release(updater->update_state);
}

/* ---- Download ---- */

void updater_download_status(const FetchLoaderStatus* status, void* context) {
    auto* updater = static_cast<Updater*>(context);
    auto* state = static_cast<UpdaterUpdateState*>(kivo_state_acquire(updater->update_state));
    // Only the event and the numbers change; the action stays at the download that updater_process
    // set before the loader started.
    state->event = UpdaterUpdateEventActionProgress;
    state->download.total_size = static_cast<uint32_t>(status->total_download_size);
    state->download.received_size = static_cast<uint32_t>(status->received_download_size);
    state->download.speed_bytes_per_sec = status->speed_bytes_per_sec;
    kivo_state_release(updater->update_state);
}

void updater_download_detail(const char* text, size_t length, void* context) {
    auto* updater = static_cast<Updater*>(context);
    auto* state = static_cast<UpdaterUpdateState*>(kivo_state_acquire(updater->update_state));
    state->event = UpdaterUpdateEventDetailChange;
    // One byte is kept for the terminator, so a longer text is cut to UPDATER_DETAIL_SIZE - 1
    // bytes. The text comes with a length and is not assumed to end in a zero.
    size_t copied = length < UPDATER_DETAIL_SIZE - 1 ? length : UPDATER_DETAIL_SIZE - 1;
    memcpy(state->detail, text, copied);
    state->detail[copied] = '\0';
    kivo_state_release(updater->update_state);
}

void updater_download_done(FetchLoaderDoneStatus result, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // Completion and abort requests share a queue of one slot. If an abort request still fills it,
    // this put waits until updater_do_download has taken that request, so the completion is not
    // lost.
    UpdaterDownloadItem item = {false, result};
    kivo_check(kivo_message_queue_put(updater->download_queue, &item, KivoWaitForever) == KivoStatusOk);
}

UpdaterStatus updater_do_download(Updater* updater, const char* url, const char* path) {
    KIVO_LOG_I(TAG, "Downloading update bundle from %s into %s", url, path);
    UpdaterDownloadItem item;
    // When the loader does not start, the function returns at once instead of waiting for a
    // completion on the queue.
    if(!fetch_loader_run(updater->download_loader, url, path)) {
        KIVO_LOG_E(TAG, "Failed to download update bundle from %s into %s", url, path);
        return UpdaterStatusDownloadFailure;
    }
    // An abort request does not end the wait; only the loader's completion does, so the loader is
    // finished when this step returns. An aborted download goes: request taken, loader told to
    // stop, completion with the abort status taken, UpdaterStatusDownloadAbort returned.
    for(;;) {
        kivo_check(kivo_message_queue_get(updater->download_queue, &item, KivoWaitForever) == KivoStatusOk);
        if(!item.abort_request) break;
        // Ends the loader; its completion follows on the queue.
        fetch_loader_forced_done(updater->download_loader);
    }
    switch(item.status) {
    case FetchLoaderDoneStatusSuccess:
        KIVO_LOG_I(TAG, "Update bundle downloaded successfully");
        return UpdaterStatusOk;
    case FetchLoaderDoneStatusFailure:
        KIVO_LOG_E(TAG, "Failed to download update bundle from %s into %s", url, path);
        return UpdaterStatusDownloadFailure;
    case FetchLoaderDoneStatusAbort:
        KIVO_LOG_E(TAG, "Update bundle download aborted");
        return UpdaterStatusDownloadAbort;
    }
    // Reached only when the loader reports a value outside the three cases above.
    KIVO_LOG_E(TAG, "Update bundle download caused unknown failure");
    return UpdaterStatusUnknownFailure;
}

/* ---- Verification, unpacking, preparation, apply ---- */

UpdaterStatus updater_do_verify(Updater* updater, const char* path, const char* sha) {
    KIVO_LOG_I(TAG, "Verifying SHA256 checksum of %s", path);
    File* file = storage_file_alloc(updater->storage);
    KivoString* digest = kivo_string_alloc();
    // The digest is compared as text, letter case included. A file that cannot be hashed and a
    // null expected hash both end as a mismatch.
    bool ok = sha256_string_calc_file(file, path, digest, nullptr) && sha && kivo_string_equal_str(digest, sha);
    kivo_string_free(digest);
    storage_file_free(file);
    if(!ok) {
        KIVO_LOG_E(TAG, "SHA256 checksum verification failed for %s", path);
        return UpdaterStatusShaMismatch;
    }
    KIVO_LOG_I(TAG, "SHA256 checksum verified successfully");
    return UpdaterStatusOk;
}

// Unpacks into a fresh staging directory. The manifest path is only put together here; whether the
// archive held a manifest is found out by updater_do_prepare.
UpdaterStatus updater_do_unpack(Updater* updater, const char* tar_path, const char* staging, KivoString* manifest_out) {
    // Files left from an earlier bundle would otherwise mix with the new ones.
    if(storage_dir_exists(updater->storage, staging)) {
        KIVO_LOG_I(TAG, "Cleaning up staging directory recursively...");
        storage_simply_remove_recursive(updater->storage, staging);
    }
    KIVO_LOG_I(TAG, "Creating staging directory...");
    if(path_recursive_create_dir(updater->storage, staging) != FSE_OK) {
        KIVO_LOG_E(TAG, "Failed to create staging directory %s", staging);
        return UpdaterStatusUnpackCreateStagingDirectoryFailure;
    }
    TarArchive* archive = tar_archive_alloc(updater->storage);
    UpdaterStatus status = UpdaterStatusOk;
    if(!tar_archive_open(archive, tar_path, TarOpenModeReadAuto)) {
        KIVO_LOG_E(TAG, "Failed to open %s as .tar archive", tar_path);
        status = UpdaterStatusUnpackArchiveOpenFailure;
    } else if(!tar_archive_unpack_to(archive, staging, nullptr)) {
        KIVO_LOG_E(TAG, "Failed to unpack %s contents into %s", tar_path, staging);
        status = UpdaterStatusUnpackArchiveUnpackFailure;
    }
    // Open and unpack failures both come through here, so the archive is freed on each path.
    tar_archive_free(archive);
    // The caller's string is touched only on success, and it is null when nobody asked for the
    // path or nobody waits for it.
    if(status == UpdaterStatusOk && manifest_out) {
        path_concat(staging, UPDATE_MANIFEST_DEFAULT_NAME, manifest_out);
    }
    return status;
}

// Gets everything in place for the installation, in the order validate, session file, pointer
// file. The pointer comes last, so it is written only for a manifest that passed validation and
// has its session file.
UpdaterStatus updater_do_prepare(Updater* updater, const char* manifest_path) {
    if(!storage_file_exists(updater->storage, manifest_path)) {
        KIVO_LOG_E(TAG, "Manifest file not found: %s", manifest_path);
        return UpdaterStatusInstallationPrepareManifestNotFound;
    }
    UpdateManifest* manifest = update_manifest_alloc();
    UpdaterStatus status = UpdaterStatusOk;
    UpdateConfigValidation validation = update_config_load(updater->storage, manifest_path, manifest);
    if(validation != UpdateConfigValidationOk) {
        KIVO_LOG_E(TAG, "Failed to load updater configuration: %s", update_config_validation_get_text(validation));
        // A bad signature and damaged payload get the signature status, while other validation
        // errors count as an invalid manifest. The log line above keeps the exact reason.
        status = validation == UpdateConfigValidationSignatureInvalid ||
                         validation == UpdateConfigValidationPayloadIntegrityError
                     ? UpdaterStatusBundleSignatureInvalid
                     : UpdaterStatusInstallationPrepareManifestInvalid;
    } else if(!updater_session_write(updater->storage, UPDATER_SESSION_PATH, manifest, updater_nwp_session_is_current_version)) {
        KIVO_LOG_E(TAG, "Failed to set up session config");
        status = UpdaterStatusInstallationPrepareSessionConfigSetupFailure;
    } else if(!updater_pointer_write(updater->storage, UPDATER_POINTER_PATH, manifest_path)) {
        // Without a pointer the session file has no use, so the half-done preparation is undone.
        storage_simply_remove(updater->storage, UPDATER_SESSION_PATH);
        KIVO_LOG_E(TAG, "Failed to set up pointer file");
        status = UpdaterStatusInstallationPreparePointerSetupFailure;
    } else {
        KIVO_LOG_I(TAG, "Update bundle prepared for installation successfully");
    }
    // Shared by success and all failures after the allocation.
    update_manifest_free(manifest);
    return status;
}

UpdaterStatus updater_do_apply(Updater* updater) {
    KIVO_UNUSED(updater);
    // The mode has to be stored before the reset, since it is the next boot that acts on it.
    kivo_hal_nvm_set_boot_mode(KivoHalNvmBootModeUpdate);
    KIVO_LOG_I(TAG, "Boot mode set to \"update\", device will reboot...");
    kivo_delay_ms(updater_apply_delay_ms);
    g_reset();
    // Reached only if the reset hook returns, as one set by a test may.
    return UpdaterStatusOk;
}

/* ---- Check ---- */

void updater_check_done(bool success, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // This runs on the checker's own thread, so it only signals the event loop. The handler joins
    // that thread and therefore has to run elsewhere.
    kivo_event_loop_set_custom_event(updater->event_loop, success ? UPDATER_EVENT_CHECK_SUCCESS : UPDATER_EVENT_CHECK_FAILURE);
}

// Runs on the service thread, from the timer or from a message. The settings are read without a
// lock because that same thread is the one that changes them.
UpdaterStatus updater_start_check(Updater* updater) {
    if(!update_checker_start(
           updater->checker, updater->settings.check_url, updater->settings.check_channel_id, updater_check_done, updater)) {
        // The published state is left alone, as the check already running owns it.
        return UpdaterStatusBusy;
    }
    // Publishing after the start cannot hide the end of a very quick check: the stop event is set
    // by updater_handle_check_done on this same thread, which gets there only later. The result
    // field keeps the previous outcome meanwhile.
    auto* state = static_cast<UpdaterCheckState*>(kivo_state_acquire(updater->check_state));
    state->event = UpdaterCheckEventStart;
    kivo_state_release(updater->check_state);
    return UpdaterStatusOk;
}

void updater_check_timer_callback(void* context) {
    // A busy result needs no handling: the timer fires once, and the running check arms it again
    // when it ends.
    updater_start_check(static_cast<Updater*>(context));
}

// Closes a check on the service thread: collects the worker, publishes what was found and arms the
// timer for the next one. A failed check leaves the stored offer as it was.
void updater_handle_check_done(Updater* updater, bool success) {
    // The callback was the worker's last act, so this wait is short, and afterwards the pick can
    // be read without a lock.
    update_checker_join(updater->checker);
    UpdaterCheckResult result = UpdaterCheckResultFailure;
    if(success) {
        const UpdateMetadata* found = update_checker_get_result(updater->checker);
        // Having a pick is not enough: the version already running is not offered again, nor is an
        // older release.
        bool offered = update_checker_has_result(updater->checker) &&
                       updater_check_is_offered(kivo_string_get_cstr(found->version), updater_get_active_version());
        kivo_mutex_acquire(updater->check_info_mutex, KivoWaitForever);
        // Without an offer only the flag is cleared and the old strings stay, so code that wants
        // to install has to look at the flag first.
        updater->check_info_available = offered;
        if(offered) {
            // All five strings change under one lock, so a reader cannot pair the URL of one
            // version with the hash of another.
            kivo_string_set(updater->check_info_version, found->version);
            kivo_string_set(updater->check_info_url, found->url);
            kivo_string_set(updater->check_info_id, found->id);
            kivo_string_set(updater->check_info_sha256, found->sha256);
            kivo_string_set(updater->check_info_changelog, found->changelog);
        }
        kivo_mutex_release(updater->check_info_mutex);
        result = offered ? UpdaterCheckResultAvailable : UpdaterCheckResultNotAvailable;
    }
    UpdaterCheckState state = {static_cast<uint8_t>(result), UpdaterCheckEventStop};
    kivo_state_set(updater->check_state, &state);
    // The next check is timed from the end of this one. Success moves on to check_interval; a
    // failure arms the timer with the interval it already has, so a first check that fails does
    // not by itself switch from the startup interval to the regular one.
    if(success) {
        kivo_event_loop_timer_start(updater->check_timer, static_cast<uint32_t>(updater->settings.check_interval));
    } else {
        kivo_event_loop_timer_start(updater->check_timer, kivo_event_loop_timer_get_interval(updater->check_timer));
    }
}

void updater_custom_event(uint32_t events, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // Both bits can arrive in one call, so they are tested separately rather than with an else.
    if(events & UPDATER_EVENT_CHECK_SUCCESS) updater_handle_check_done(updater, true);
    if(events & UPDATER_EVENT_CHECK_FAILURE) updater_handle_check_done(updater, false);
}

/* ---- Installation from a URL ---- */

int32_t updater_install_thread(void* context) {
    auto* updater = static_cast<Updater*>(context);
    // These pointers stay valid for the whole run: updater_start_install changes the strings only
    // after it has taken the session, and this thread holds the session until its last call.
    const char* url = kivo_string_get_cstr(updater->install_url);
    const char* sha = kivo_string_get_cstr(updater->install_sha256);
    // Each step is queued to the service thread and waited for, so the next starts only after the
    // previous one succeeded. The null paths select the default bundle, staging directory and
    // manifest, which is how the output of one step becomes the input of the next.
    UpdaterStatus status = updater_download(updater, url, nullptr, true);
    // An empty hash means the caller gave none, and the comparison is left out.
    if(status == UpdaterStatusOk && sha[0] != '\0') status = updater_verify_bundle_sha(updater, nullptr, sha, true);
    if(status == UpdaterStatusOk) status = updater_unpack(updater, nullptr, nullptr, nullptr, true);
    if(status == UpdaterStatusOk) status = updater_installation_prepare(updater, nullptr, true);
    if(status == UpdaterStatusOk) {
        // Pauses are looked at again here because the download may have taken long enough for one
        // to be requested. Status stays Ok, so stopping for a pause is not logged as a failure. An
        // installation asked for by URL ignores pauses.
        if(updater->install_is_autoupdate && kivo_semaphore_get_space(updater->pause_counter) > 0) {
            KIVO_LOG_W(TAG, "Autoupdate: installation aborted, paused by user");
        } else {
            status = updater_installation_apply(updater, true);
        }
    }
    if(status != UpdaterStatusOk) KIVO_LOG_E(TAG, "Installation failed: %s", updater_get_status_string(status));
    // Cleared while the session is still held; after the stop, the next installation may already
    // have set it for itself.
    updater->install_is_autoupdate = false;
    updater_session_stop(updater);
    return 0;
}

UpdaterStatus updater_start_install(Updater* updater, const char* url, const char* sha256, bool autoupdate) {
    // The session guards the install fields below, so nothing of a running installation is touched
    // when it is refused. From here on the new thread is responsible for stopping it.
    UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) return status;
    // The previous thread gives up its session at its very end, so having got the session means
    // this join waits only for its last instructions.
    if(updater->install_thread) {
        kivo_thread_join(updater->install_thread);
        kivo_thread_free(updater->install_thread);
    }
    kivo_string_set_str(updater->install_url, url);
    // Null is stored as an empty string, the mark the install thread uses to leave out the
    // comparison.
    kivo_string_set_str(updater->install_sha256, sha256 ? sha256 : "");
    updater->install_is_autoupdate = autoupdate;
    updater->install_thread =
        kivo_thread_alloc_ex("UpdateInstall", UPDATER_INSTALL_THREAD_STACK, updater_install_thread, updater);
    kivo_thread_start(updater->install_thread);
    return UpdaterStatusOk;
}

void updater_autoupdate_timer_callback(void* context) {
    updater_autoupdate_tick(static_cast<Updater*>(context));
}

/* ---- Messages ---- */

void updater_process(Updater* updater, UpdaterMessage* message) {
    UpdaterStatus status = UpdaterStatusOk;
    UpdaterUpdateAction action = UpdaterUpdateActionNone;
    // Only the five steps of an update get an action. The other messages keep None and so publish
    // no begin or done event.
    switch(message->type) {
    case UpdaterMessageTypeDownload:
        action = UpdaterUpdateActionDownload;
        break;
    case UpdaterMessageTypeVerifyBundleSha:
        action = UpdaterUpdateActionShaVerification;
        break;
    case UpdaterMessageTypeUnpack:
        action = UpdaterUpdateActionUnpack;
        break;
    case UpdaterMessageTypeInstallationPrepare:
        action = UpdaterUpdateActionInstallationPrepare;
        break;
    case UpdaterMessageTypeInstallationApply:
        action = UpdaterUpdateActionInstallationApply;
        break;
    default:
        break;
    }
    if(action == UpdaterUpdateActionDownload) {
        // An abort asked for before this download began is not for it.
        UpdaterDownloadItem item;
        while(kivo_message_queue_get(updater->download_queue, &item, 0) == KivoStatusOk) {
        }
    }
    if(action != UpdaterUpdateActionNone) {
        // Published after the queue was drained, so an abort sent by someone who has just seen the
        // begin event stays queued for updater_do_download.
        updater_set_update_state(updater, UpdaterUpdateEventActionBegin, action, UpdaterStatusBusy);
    }
    switch(message->type) {
    case UpdaterMessageTypeSessionStart:
        updater_set_update_state(updater, UpdaterUpdateEventSessionStart, UpdaterUpdateActionNone, UpdaterStatusOk);
        break;
    case UpdaterMessageTypeSessionStop:
        updater_set_update_state(updater, UpdaterUpdateEventSessionStop, UpdaterUpdateActionNone, UpdaterStatusOk);
        break;
    case UpdaterMessageTypeDownload:
        status = updater_do_download(updater, message->first, message->second);
        break;
    case UpdaterMessageTypeVerifyBundleSha:
        status = updater_do_verify(updater, message->first, message->second);
        break;
    case UpdaterMessageTypeUnpack:
        status = updater_do_unpack(updater, message->first, message->second, message->out.manifest_path_out);
        break;
    case UpdaterMessageTypeInstallationPrepare:
        status = updater_do_prepare(updater, message->first);
        break;
    case UpdaterMessageTypeInstallationApply:
        status = updater_do_apply(updater);
        break;
    case UpdaterMessageTypeCheckForUpdate:
        status = updater_start_check(updater);
        break;
    case UpdaterMessageTypeGetSettings:
        *message->out.settings = updater->settings;
        break;
    case UpdaterMessageTypeSetSettings: {
        // For this message the first pointer carries a settings struct instead of text;
        // updater_set_settings allocated it.
        const auto* settings = reinterpret_cast<const UpdaterSettingsV1*>(message->first);
        // Saved first: if the save fails, the settings in memory and the timer stay as they were
        // and agree with each other.
        bool accepted = updater_settings_save(settings);
        if(accepted) {
            // Read before the assignment replaces it. The timer starts only on a change from off
            // to on, so saving some other setting while updates are enabled does not restart the
            // period.
            bool was_enabled = updater->settings.autoupdate_enabled;
            updater->settings = *settings;
            if(settings->autoupdate_enabled && !was_enabled) {
                kivo_event_loop_timer_start(updater->autoupdate_timer, UPDATER_AUTOUPDATE_PERIOD_MS);
            } else if(!settings->autoupdate_enabled) {
                kivo_event_loop_timer_stop(updater->autoupdate_timer);
            }
        }
        status = accepted ? UpdaterStatusOk : UpdaterStatusUnknownFailure;
        break;
    }
    default:
        kivo_crash("Unknown updater message");
    }
    // Points at a variable on the waiting sender's stack, which exists only until the unlock
    // below.
    if(message->result) *message->result = status;
    if(action != UpdaterUpdateActionNone) {
        // Published before the unlock, so a caller that waited does not find its own step still
        // marked as begun.
        updater_set_update_state(updater, UpdaterUpdateEventActionDone, action, status);
    }
    // The message owns both arguments, so handlers that need them longer have to copy them, as the
    // settings case does.
    kivo_free(message->first);
    kivo_free(message->second);
    // Has to come last: once unlocked, the sender frees the lock and its stack variables
    // disappear.
    if(message->lock) api_lock_unlock(message->lock);
}

void updater_message_callback(void* object, void* context) {
    auto* queue = static_cast<KivoMessageQueue*>(object);
    UpdaterMessage message;
    // A zero timeout empties the queue and returns to the event loop instead of blocking its
    // timers and custom events.
    while(kivo_message_queue_get(queue, &message, 0) == KivoStatusOk) {
        updater_process(static_cast<Updater*>(context), &message);
    }
}

// With do_wait the sender sleeps until updater_process has stored the status and unlocked. Without
// it, Ok means no more than that the message was queued. The service thread must not wait here,
// because it is the one that empties the queue and would be waiting for itself.
UpdaterStatus updater_send(Updater* updater, UpdaterMessage* message, bool do_wait) {
    UpdaterStatus status = UpdaterStatusOk;
    if(do_wait) {
        message->lock = api_lock_alloc_locked();
        // Pointing at a local is fine because this function does not return before the unlock.
        message->result = &status;
    }
    KivoApiLock lock = message->lock;
    kivo_check(kivo_message_queue_put(updater->message_queue, message, KivoWaitForever) == KivoStatusOk);
    if(do_wait) api_lock_wait_unlock_and_free(lock);
    return status;
}

// Both texts are copied, so callers may free or change theirs as soon as this returns, even when
// they did not wait.
UpdaterStatus updater_send_step(Updater* updater, UpdaterMessageType type, const char* first, const char* second, bool do_wait) {
    UpdaterMessage message = {};
    message.type = type;
    message.first = updater_copy(first);
    message.second = updater_copy(second);
    return updater_send(updater, &message, do_wait);
}

/* ---- Factory reset through the command line ---- */

bool updater_factory_reset_begin(KivoString* status, void* context) {
    // The reset takes the same session as an update, so low battery or an update in progress
    // refuses it, with the reason put into the status text. On success the session is given back
    // by updater_factory_reset_end.
    UpdaterStatus result = updater_session_start(static_cast<Updater*>(context));
    if(result != UpdaterStatusOk) kivo_string_set_str(status, updater_get_status_string(result));
    return result == UpdaterStatusOk;
}

void updater_factory_reset_perform(bool shipping_mode, void* context) {
    auto* updater = static_cast<Updater*>(context);
    kivo_printf("Formatting EMMC...\r\n");
    // A format error is printed but does not stop the reset: the recovery manifest is prepared
    // either way.
    FS_Error error = storage_sd_format(updater->storage, STORAGE_EXT_PATH_PREFIX);
    if(error == FSE_OK) {
        kivo_printf("EMMC was successfully formatted\r\n");
    } else {
        kivo_printf("EMMC formatting error: %s\r\n", storage_error_get_desc(error));
    }
    // Stored before the preparation, because the apply step at the end reboots the device.
    if(shipping_mode) kivo_hal_nvm_set_flag(KivoHalNvmFlagRebootIntoShippingMode, true);
    kivo_printf("Resetting firmware to factory default...\r\n");
    // Installs from the recovery manifest rather than the default one, with no download or
    // unpacking before it.
    UpdaterStatus status = updater_installation_prepare(updater, UPDATER_RECOVERY_MANIFEST_PATH, true);
    if(status != UpdaterStatusOk) {
        kivo_printf("Factory reset prepare install failed: %s\r\n", updater_get_status_string(status));
        return;
    }
    kivo_printf("Preparation for the installation is complete, device will reboot...\r\n");
    // The reboot would lose text that is still buffered.
    kivo_fflush_stdout();
    updater_installation_apply(updater, true);
}

void updater_factory_reset_end(void* context) {
    updater_session_stop(static_cast<Updater*>(context));
}

// The context stays null until updater_srv fills it in, which it does before registering the
// table.
CliFactoryResetOps g_factory_reset_ops = {
    updater_factory_reset_begin, updater_factory_reset_perform, updater_factory_reset_end, nullptr};

} // namespace

extern "C" {

// Null restores the real function for that hook. The hooks are plain globals without a lock, so
// change them while the service is not using them.
void updater_set_hooks_for_tests(UpdaterResetHook reset, UpdaterMinuteOfDayHook minute_of_day, UpdaterPowerHook power) {
    g_reset = reset ? reset : updater_reset_device;
    g_power = power ? power : updater_power_readings;
    g_minute_of_day = minute_of_day ? minute_of_day : updater_local_minute_of_day;
}

// With 1.1.0 running, 1.1.0 is refused and 1.2.0 is decided by the comparison. With a commit hash
// such as 7e3f running there is no dot, so any different version is offered; the leading digit
// alone would not tell it from a release.
bool updater_check_is_offered(const char* found_version, const char* active_version) {
    if(found_version[0] == '\0' || strcmp(found_version, active_version) == 0) return false;
    // A development build runs under its commit hash, which has no order;
    // releases are dotted numbers.
    if(!isdigit(static_cast<unsigned char>(active_version[0])) || !strchr(active_version, '.')) return true;
    return updater_version_compare(found_version, active_version) > 0;
}

// Goes through the cheap refusals one after the other and then tries an installation from the
// offer of the last check. Nothing is remembered between ticks, so a refused attempt is simply
// made again at the next period.
void updater_autoupdate_tick(Updater* updater) {
    KIVO_LOG_I(TAG, "Autoupdate: starting check...");
    // The semaphore starts full and each pause takes one unit, so any free space means somebody
    // holds a pause.
    if(kivo_semaphore_get_space(updater->pause_counter) > 0) {
        KIVO_LOG_I(TAG, "Autoupdate: skipped, on pause");
        return;
    }
    if(kivo_hal_nvm_is_flag_set(KivoHalNvmFlagDebug)) {
        KIVO_LOG_I(TAG, "Autoupdate: skipped, debug is enabled");
        return;
    }
    int minute = g_minute_of_day();
    if(!updater_autoupdate_window_contains(
           updater->settings.autoupdate_interval_start, updater->settings.autoupdate_interval_end, minute)) {
        // Turns the minute back into a clock time: 825 prints as 13:45.
        KIVO_LOG_I(TAG, "Autoupdate: skipped, outside time window (%02d:%02d)", minute / 60, minute % 60);
        return;
    }
    // A running check may be about to replace the offer, so this tick leaves it alone.
    if(update_checker_is_running(updater->checker)) {
        KIVO_LOG_I(TAG, "Autoupdate: skipped, check for update is running");
        return;
    }
    // Flag and strings are copied in one go, and the mutex is released before the installation
    // starts, so readers of the check info are not held up by it.
    kivo_mutex_acquire(updater->check_info_mutex, KivoWaitForever);
    bool available = updater->check_info_available;
    KivoString* url = kivo_string_alloc_set(updater->check_info_url);
    KivoString* sha = kivo_string_alloc_set(updater->check_info_sha256);
    kivo_mutex_release(updater->check_info_mutex);
    if(!available) {
        KIVO_LOG_I(TAG, "Autoupdate: skipped, no update available");
    } else {
        // This runs on the service thread itself, which works because starting a session only
        // posts a message and the steps are waited for on the install thread. Low battery and a
        // session in progress come back as the status logged below.
        UpdaterStatus status = updater_start_install(updater, kivo_string_get_cstr(url), kivo_string_get_cstr(sha), true);
        if(status == UpdaterStatusOk) {
            KIVO_LOG_I(TAG, "Autoupdate: installation started");
        } else {
            KIVO_LOG_E(TAG, "Autoupdate: failed to start (%s)", updater_get_status_string(status));
        }
    }
    kivo_string_free(url);
    kivo_string_free(sha);
}

// Builds the whole service, publishes it and then runs the event loop. Handlers, timers and custom
// events all run on this thread, which is why settings need no lock.
int32_t updater_srv(void* context) {
    KIVO_UNUSED(context);
    // The code counts on zeroed memory here: install_thread is tested before anything has set it.
    auto* updater = static_cast<Updater*>(kivo_malloc(sizeof(Updater)));
    updater->storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    updater->event_loop = kivo_event_loop_alloc();
    updater->message_queue = kivo_message_queue_alloc(UPDATER_MESSAGE_QUEUE_SIZE, sizeof(UpdaterMessage));
    kivo_event_loop_subscribe_message_queue(
        updater->event_loop, updater->message_queue, KivoEventLoopEventIn, updater_message_callback, updater);
    kivo_event_loop_set_custom_event_callback(updater->event_loop, updater_custom_event, updater);
    updater_settings_load(&updater->settings);
    // One unit stands for the one session allowed. A semaphore fits because the session is often
    // taken on one thread and released on another, as updater_start_install and its thread do.
    updater->update_lock = kivo_semaphore_alloc(1, 1);
    updater->update_state = kivo_state_alloc(sizeof(UpdaterUpdateState));
    UpdaterUpdateState update_state = {};
    update_state.event = UpdaterUpdateEventNone;
    update_state.action = UpdaterUpdateActionNone;
    kivo_state_set(updater->update_state, &update_state);
    updater->check_state = kivo_state_alloc(sizeof(UpdaterCheckState));
    UpdaterCheckState check_state = {UpdaterCheckResultNone, UpdaterCheckEventNone};
    kivo_state_set(updater->check_state, &check_state);
    updater->download_loader = fetch_loader_alloc();
    fetch_loader_set_status_callback(updater->download_loader, updater_download_status, updater);
    fetch_loader_set_state_callback(updater->download_loader, updater_download_detail, updater);
    fetch_loader_set_done_callback(updater->download_loader, updater_download_done, updater);
    // A single slot is enough: it holds either an abort request or the completion of the one
    // download that can run.
    updater->download_queue = kivo_message_queue_alloc(1, sizeof(UpdaterDownloadItem));
    updater->checker = update_checker_alloc();
    updater->check_info_mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    updater->check_info_version = kivo_string_alloc();
    updater->check_info_url = kivo_string_alloc();
    updater->check_info_id = kivo_string_alloc();
    updater->check_info_sha256 = kivo_string_alloc();
    updater->check_info_changelog = kivo_string_alloc();
    updater->install_url = kivo_string_alloc();
    updater->install_sha256 = kivo_string_alloc();
    // The counter's free space counts the pauses held.
    updater->pause_counter = kivo_semaphore_alloc(UPDATER_PAUSE_MAX, UPDATER_PAUSE_MAX);
    // Fires once and is armed again by updater_handle_check_done, so checks do not pile up when
    // one takes longer than the interval.
    updater->check_timer = kivo_event_loop_timer_alloc(
        updater->event_loop, updater_check_timer_callback, KivoEventLoopTimerTypeOnce, updater);
    kivo_event_loop_timer_start(updater->check_timer, static_cast<uint32_t>(updater->settings.check_startup_interval));
    updater->autoupdate_timer = kivo_event_loop_timer_alloc(
        updater->event_loop, updater_autoupdate_timer_callback, KivoEventLoopTimerTypePeriodic, updater);
    if(updater->settings.autoupdate_enabled) {
        kivo_event_loop_timer_start(updater->autoupdate_timer, UPDATER_AUTOUPDATE_PERIOD_MS);
    }
    // Created after all fields are set, since other threads may call into the service as soon as
    // the record exists.
    kivo_record_create(RECORD_UPDATER, updater);
    g_factory_reset_ops.context = updater;
    cli_commands_set_factory_reset_ops(&g_factory_reset_ops);
    // Blocks for the life of the service; everything after it is teardown.
    kivo_event_loop_run(updater->event_loop);

    // Only tests stop the service.
    cli_commands_set_factory_reset_ops(nullptr);
    // Withdrawn before anything is freed, so the service can no longer be found while it is being
    // taken apart.
    kivo_record_destroy(RECORD_UPDATER);
    if(updater->install_thread) {
        // Its last steps still go through the queue.
        while(kivo_thread_get_state(updater->install_thread) != KivoThreadStateStopped) {
            UpdaterMessage message;
            if(kivo_message_queue_get(updater->message_queue, &message, 10) == KivoStatusOk) {
                updater_process(updater, &message);
            }
        }
        kivo_thread_join(updater->install_thread);
        kivo_thread_free(updater->install_thread);
    }
    // Waits for a running check, whose callback still signals the event loop, so this must precede
    // freeing the loop.
    update_checker_free(updater->checker);
    kivo_event_loop_timer_free(updater->check_timer);
    kivo_event_loop_timer_free(updater->autoupdate_timer);
    // Timers and the queue are detached while the loop still exists, and the queue is freed only
    // after the loop has let go of it.
    kivo_event_loop_unsubscribe(updater->event_loop, updater->message_queue);
    kivo_event_loop_free(updater->event_loop);
    kivo_message_queue_free(updater->message_queue);
    fetch_loader_free(updater->download_loader);
    kivo_message_queue_free(updater->download_queue);
    kivo_semaphore_free(updater->update_lock);
    kivo_semaphore_free(updater->pause_counter);
    kivo_state_free(updater->update_state);
    kivo_state_free(updater->check_state);
    kivo_mutex_free(updater->check_info_mutex);
    kivo_string_free(updater->check_info_version);
    kivo_string_free(updater->check_info_url);
    kivo_string_free(updater->check_info_id);
    kivo_string_free(updater->check_info_sha256);
    kivo_string_free(updater->check_info_changelog);
    kivo_string_free(updater->install_url);
    kivo_string_free(updater->install_sha256);
    kivo_record_close(RECORD_STORAGE);
    kivo_free(updater);
    return 0;
}

// Debug mode and a USB connection are passed on with the charge, so the limit is judged on all
// three together.
UpdaterStatus updater_get_allowance_status(Updater* updater) {
    KIVO_UNUSED(updater);
    uint8_t charge = 0;
    bool usb = false;
    g_power(&charge, &usb);
    return updater_allowance_check(charge, kivo_hal_nvm_is_flag_set(KivoHalNvmFlagDebug), usb)
               ? UpdaterStatusOk
               : UpdaterStatusBatteryLow;
}

// On Ok the caller holds the session and must end it with updater_session_stop on every path.
// Power is judged first, so a low battery is reported as such even while another session is
// running.
UpdaterStatus updater_session_start(Updater* updater) {
    kivo_check(updater);
    UpdaterStatus status = updater_get_allowance_status(updater);
    if(status != UpdaterStatusOk) return status;
    // A zero timeout turns a held session into an immediate Busy instead of a wait.
    if(kivo_semaphore_acquire(updater->update_lock, 0) != KivoStatusOk) return UpdaterStatusBusy;
    UpdaterMessage message = {};
    message.type = UpdaterMessageTypeSessionStart;
    // Posted without waiting for it to be processed, because the autoupdate timer calls this on
    // the service thread.
    updater_send(updater, &message, false);
    return UpdaterStatusOk;
}

void updater_session_stop(Updater* updater) {
    kivo_check(updater);
    UpdaterMessage message = {};
    message.type = UpdaterMessageTypeSessionStop;
    // The stop message is queued before the lock is released, so the start message of the next
    // session cannot get ahead of it and observers see the two in order.
    updater_send(updater, &message, false);
    kivo_semaphore_release(updater->update_lock);
}

// Like the other single steps, this does not take the session itself; the caller is expected to
// hold one. Without do_wait the outcome shows only in the update state.
UpdaterStatus updater_download(Updater* updater, const char* url, const char* path, bool do_wait) {
    kivo_check(updater && url);
    return updater_send_step(
        updater, UpdaterMessageTypeDownload, url, path ? path : UPDATER_DEFAULT_BUNDLE_PATH, do_wait);
}

void updater_abort_download(Updater* updater) {
    kivo_check(updater);
    UpdaterDownloadItem item = {true, FetchLoaderDoneStatusAbort};
    // With a zero timeout the request is dropped when the slot is full, which means an abort or
    // the completion is already there. A request made while no download runs is discarded when the
    // next one begins.
    kivo_message_queue_put(updater->download_queue, &item, 0);
}

UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha, bool do_wait) {
    kivo_check(updater && sha);
    return updater_send_step(
        updater, UpdaterMessageTypeVerifyBundleSha, tar_path ? tar_path : UPDATER_DEFAULT_BUNDLE_PATH, sha, do_wait);
}

// Builds its message by hand because updater_send_step has no place for an output string.
UpdaterStatus updater_unpack(
    Updater* updater, const char* tar_path, const char* staging_path, KivoString* manifest_path_out, bool do_wait) {
    kivo_check(updater);
    UpdaterMessage message = {};
    message.type = UpdaterMessageTypeUnpack;
    message.first = updater_copy(tar_path ? tar_path : UPDATER_DEFAULT_BUNDLE_PATH);
    message.second = updater_copy(staging_path ? staging_path : UPDATER_DEFAULT_STAGING_PATH);
    // Only a caller that waits can take the path.
    message.out.manifest_path_out = do_wait ? manifest_path_out : nullptr;
    return updater_send(updater, &message, do_wait);
}

// A null path means the manifest in the default place, where unpacking with default paths puts it.
UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool do_wait) {
    kivo_check(updater);
    return updater_send_step(
        updater, UpdaterMessageTypeInstallationPrepare, manifest_path ? manifest_path : UPDATER_DEFAULT_MANIFEST_PATH,
        nullptr, do_wait);
}

// On the device a waiting caller normally gets no answer, because the reset comes first.
UpdaterStatus updater_installation_apply(Updater* updater, bool do_wait) {
    kivo_check(updater);
    return updater_send_step(updater, UpdaterMessageTypeInstallationApply, nullptr, nullptr, do_wait);
}

// Waits for the start only, so Ok says that a check is under way, not that it found anything. The
// outcome arrives through the check state, and Busy means one was running already.
UpdaterStatus updater_check_for_update(Updater* updater) {
    kivo_check(updater);
    UpdaterMessage message = {};
    message.type = UpdaterMessageTypeCheckForUpdate;
    return updater_send(updater, &message, true);
}

// Returns once the install thread is started. Later failures appear in the update state and the
// log, not in this return value.
UpdaterStatus updater_install_from_url(Updater* updater, const char* url, const char* sha256) {
    kivo_check(updater && url);
    return updater_start_install(updater, url, sha256, false);
}

// Unlike the URL variant this runs all steps on the caller's thread and blocks it, so it must not
// be called from the service thread. There is no expected hash to compare with here; validation is
// left to the preparation step.
UpdaterStatus updater_install_bundle_file(Updater* updater, const char* tar_path) {
    kivo_check(updater && tar_path);
    UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) return status;
    status = updater_unpack(updater, tar_path, nullptr, nullptr, true);
    if(status == UpdaterStatusOk) status = updater_installation_prepare(updater, nullptr, true);
    if(status == UpdaterStatusOk) status = updater_installation_apply(updater, true);
    // Runs after failures too, otherwise later updates would be refused as busy.
    updater_session_stop(updater);
    return status;
}

// The state stays the property of the service and is freed with it; callers observe it but must
// not free it.
KivoState* updater_get_update_state(Updater* updater) {
    kivo_check(updater);
    return updater->update_state;
}

KivoState* updater_get_check_state(Updater* updater) {
    kivo_check(updater);
    return updater->check_state;
}

// The caller supplies the strings and leaves null those it does not want. The values are copied
// under the lock and may belong to an earlier offer, because a check without an offer does not
// clear them.
void updater_get_check_info(Updater* updater, UpdateCheckInfo* info) {
    kivo_check(updater && info);
    kivo_mutex_acquire(updater->check_info_mutex, KivoWaitForever);
    if(info->version) kivo_string_set(info->version, updater->check_info_version);
    if(info->url) kivo_string_set(info->url, updater->check_info_url);
    if(info->id) kivo_string_set(info->id, updater->check_info_id);
    if(info->sha256) kivo_string_set(info->sha256, updater->check_info_sha256);
    if(info->changelog) kivo_string_set(info->changelog, updater->check_info_changelog);
    kivo_mutex_release(updater->check_info_mutex);
}

const char* updater_get_status_string(UpdaterStatus status) {
    // The conversion makes a negative value very large, so one comparison catches values below and
    // above the table.
    size_t index = static_cast<size_t>(status);
    return index < KIVO_COUNT_OF(updater_status_texts) ? updater_status_texts[index] : "Unknown error code";
}

// A label such as 1.2.0 is returned as it is. A missing or empty label, or one beginning with r,
// gives the commit hash instead, which updater_check_is_offered treats as having no order.
const char* updater_get_active_version(void) {
    const char* label = version_get_version(nullptr);
    if(!label || label[0] == '\0' || label[0] == 'r') return version_get_githash(nullptr);
    return label;
}

// Goes through the queue so that the service thread makes the copy and a change in progress cannot
// be seen half done. The call always waits, so the caller's struct may live on its stack.
void updater_get_settings(Updater* updater, UpdaterSettingsV1* settings) {
    kivo_check(updater && settings);
    UpdaterMessage message = {};
    message.type = UpdaterMessageTypeGetSettings;
    message.out.settings = settings;
    updater_send(updater, &message, true);
}

bool updater_set_settings(Updater* updater, const UpdaterSettingsV1* settings) {
    kivo_check(updater && settings);
    // Refused before anything is queued, so invalid settings reach neither the file nor the
    // running service.
    if(!updater_settings_is_valid(settings)) return false;
    UpdaterMessage message = {};
    message.type = UpdaterMessageTypeSetSettings;
    auto* copy = static_cast<UpdaterSettingsV1*>(kivo_malloc(sizeof(UpdaterSettingsV1)));
    *copy = *settings;
    // The heap copy travels in the field meant for text, and updater_process frees it like any
    // other argument.
    message.first = reinterpret_cast<char*>(copy);
    return updater_send(updater, &message, true) == UpdaterStatusOk;
}

// Pauses add up: after two calls two resumes are needed before autoupdates run again. More than
// UPDATER_PAUSE_MAX at once trips the check.
void updater_pause_autoupdates(Updater* updater) {
    kivo_check(updater);
    kivo_check(kivo_semaphore_acquire(updater->pause_counter, 0) == KivoStatusOk);
}

// Gives back the unit taken by one pause. A resume without a pause finds the semaphore full, and
// the check stops the program instead of letting the count drift.
void updater_resume_autoupdates(Updater* updater) {
    kivo_check(updater);
    kivo_check(kivo_semaphore_release(updater->pause_counter) == KivoStatusOk);
}

} // extern "C"
