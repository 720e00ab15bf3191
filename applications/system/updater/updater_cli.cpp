/* The "update" command: installation from a manifest, a tar file or a URL. */
#include "updater.h"

#include <cli_args.h>
#include <kivo.h>
#include <kivo_hal_nvm.h>
#include <sl_updater/sl_updater.h>
#include <update_checker/update_checker.h>

#include <string.h>

namespace {

typedef UpdaterStatus (*UpdateCliSteps)(Updater* updater, const char* path);

UpdaterStatus update_cli_download(Updater* updater, const char* url) {
    UpdaterStatus status = updater_download(updater, url, nullptr, true);
    if(status != UpdaterStatusOk) {
        kivo_printf("Download failed: %s\r\n", updater_get_status_string(status));
        return status;
    }
    return updater_unpack(updater, nullptr, nullptr, nullptr, true);
}

UpdaterStatus update_cli_unpack(Updater* updater, const char* tar_path) {
    return updater_unpack(updater, tar_path, nullptr, nullptr, true);
}

void update_cli_install(Updater* updater, const char* path, bool is_manifest, UpdateCliSteps steps) {
    kivo_printf("Installing update bundle from: %s\r\n", path);
    UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        kivo_printf("Update not allowed: %s\r\n", updater_get_status_string(status));
        return;
    }
    KivoString* manifest = kivo_string_alloc_set_str(is_manifest ? path : UPDATER_DEFAULT_MANIFEST_PATH);
    if(steps) {
        status = steps(updater, path);
        if(status != UpdaterStatusOk && status != UpdaterStatusDownloadFailure &&
           status != UpdaterStatusShaMismatch &&
           status != UpdaterStatusDownloadAbort) {
            kivo_printf("Update unpack TAR failed: %s\r\n", updater_get_status_string(status));
        }
    }
    if(status == UpdaterStatusOk) {
        status = updater_installation_prepare(updater, kivo_string_get_cstr(manifest), true);
        if(status != UpdaterStatusOk) {
            kivo_printf("Update preparation failed: %s\r\n", updater_get_status_string(status));
        } else {
            kivo_printf("Update preparation successful, rebooting...");
            kivo_fflush_stdout();
            updater_installation_apply(updater, true);
        }
    }
    kivo_string_free(manifest);
    updater_session_stop(updater);
}

/* The found update: downloaded, its SHA-256 checked and unpacked. */
UpdaterStatus update_cli_download_checked(Updater* updater, const char* url) {
    KivoString* sha = kivo_string_alloc();
    UpdateCheckInfo info = {nullptr, nullptr, nullptr, sha, nullptr};
    updater_get_check_info(updater, &info);
    UpdaterStatus status = updater_download(updater, url, nullptr, true);
    if(status != UpdaterStatusOk) {
        kivo_printf("Download failed: %s\r\n", updater_get_status_string(status));
    } else {
        status = updater_verify_bundle_sha(updater, nullptr, kivo_string_get_cstr(sha), true);
        if(status != UpdaterStatusOk) {
            kivo_printf("Download failed: %s\r\n", updater_get_status_string(status));
        } else {
            status = updater_unpack(updater, nullptr, nullptr, nullptr, true);
        }
    }
    kivo_string_free(sha);
    return status;
}

/* Asks the update server now and prints what it offers. */
void update_cli_check(Updater* updater) {
    UpdaterStatus status = updater_check_for_update(updater);
    if(status != UpdaterStatusOk) {
        kivo_printf("Check not started: %s\r\n", updater_get_status_string(status));
        return;
    }
    kivo_printf("Checking for update...\r\n");
    UpdaterCheckState state = {};
    do {
        kivo_delay_ms(100);
        kivo_state_get(updater_get_check_state(updater), &state);
    } while(state.event != UpdaterCheckEventStop);
    if(state.result == UpdaterCheckResultAvailable) {
        KivoString* version = kivo_string_alloc();
        UpdateCheckInfo info = {version, nullptr, nullptr, nullptr, nullptr};
        updater_get_check_info(updater, &info);
        kivo_printf("Update available: %s\r\n", kivo_string_get_cstr(version));
        kivo_string_free(version);
    } else if(state.result == UpdaterCheckResultNotAvailable) {
        kivo_printf("No update available\r\n");
    } else {
        kivo_printf("Update check failed\r\n");
    }
}

/* Installs what the last check found. */
void update_cli_install_found(Updater* updater) {
    UpdaterCheckState state = {};
    kivo_state_get(updater_get_check_state(updater), &state);
    if(state.result != UpdaterCheckResultAvailable) {
        kivo_printf("No update available\r\n");
        return;
    }
    KivoString* url = kivo_string_alloc();
    UpdateCheckInfo info = {nullptr, url, nullptr, nullptr, nullptr};
    updater_get_check_info(updater, &info);
    update_cli_install(updater, kivo_string_get_cstr(url), false, update_cli_download_checked);
    kivo_string_free(url);
}

void update_cli_917_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* last_phase = static_cast<int*>(context);
    if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        kivo_printf("Uploading: %d%%\r", percent);
    } else if(*last_phase != SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) {
        kivo_printf("\nUpload complete. Awaiting installation...");
    }
    *last_phase = phase;
    kivo_fflush_stdout();
}

void update_cli_917_retry(int retry, int retries, void* context) {
    kivo_printf("Update failed, retrying (%d/%d)\r\n", retry, retries);
    *static_cast<int*>(context) = -1;
}

/* Writes an image into the co-processor: three tries, each at a slower rate. */
void update_cli_917(const char* path, bool is_stack_image) {
    SlUpdater* updater = sl_updater_alloc();
    int last_phase = -1;
    sl_updater_set_progress_callback(updater, update_cli_917_progress, &last_phase);
    kivo_printf("Update in progress\r\n");
    bool ok = sl_updater_install(updater, path, is_stack_image, update_cli_917_retry, &last_phase);
    kivo_printf(ok ? "\r\nUpdate succeeded\r\n" : "\r\nUpdate failed\r\n");
    sl_updater_free(updater);
}

void update_cli_917_probe() {
    SlUpdater* updater = sl_updater_alloc();
    char version[128];
    kivo_printf("Probing...\r\n");
    bool ok = false;
    for(int attempt = 0; attempt < SL_UPDATER_TRIES && !ok; attempt++) {
        if(attempt > 0) kivo_printf("Probing failed, retrying (%d/%d)\r\n", attempt, SL_UPDATER_TRIES - 1);
        ok = sl_update_probe(updater, static_cast<uint8_t>(attempt), version, sizeof(version));
    }
    if(ok) {
        kivo_printf("Success\r\n%s", version);
    } else {
        kivo_printf("Probe failed\r\n");
    }
    sl_updater_free(updater);
}

void update_cli_usage() {
    kivo_printf(
        "update <917|917_ta%s|install|install_tar|install_web> path\r\n",
        kivo_hal_nvm_is_flag_set(KivoHalNvmFlagDebug) ? "|917_probe" : "");
}

} // namespace

extern "C" {

void update_cli_command(PipeSide* pipe, KivoString* args, void* context) {
    KIVO_UNUSED(pipe);
    KIVO_UNUSED(context);
    KivoString* command = kivo_string_alloc();
    KivoString* path = kivo_string_alloc();
    bool has_command = args_read_string_and_trim(args, command);
    bool has_path = args_read_string_and_trim(args, path);
    const char* word = kivo_string_get_cstr(command);
    bool debug = kivo_hal_nvm_is_flag_set(KivoHalNvmFlagDebug);
    bool needs_updater = has_command && (has_path ? strncmp(word, "install", 7) == 0
                                                  : strcmp(word, "check") == 0 || strcmp(word, "install") == 0);
    if(has_command && debug && strcmp(word, "917_probe") == 0) {
        update_cli_917_probe();
    } else if(has_command && has_path && strcmp(word, "917") == 0) {
        update_cli_917(kivo_string_get_cstr(path), false);
    } else if(has_command && has_path && strcmp(word, "917_ta") == 0) {
        update_cli_917(kivo_string_get_cstr(path), true);
    } else if(!needs_updater) {
        update_cli_usage();
    } else {
        auto* updater = static_cast<Updater*>(kivo_record_open(RECORD_UPDATER));
        if(!has_path && strcmp(word, "check") == 0) {
            update_cli_check(updater);
        } else if(!has_path) {
            update_cli_install_found(updater);
        } else if(strcmp(word, "install") == 0) {
            update_cli_install(updater, kivo_string_get_cstr(path), true, nullptr);
        } else if(strcmp(word, "install_tar") == 0) {
            update_cli_install(updater, kivo_string_get_cstr(path), false, update_cli_unpack);
        } else if(strcmp(word, "install_web") == 0) {
            update_cli_install(updater, kivo_string_get_cstr(path), false, update_cli_download);
        } else {
            update_cli_usage();
        }
        kivo_record_close(RECORD_UPDATER);
    }
    kivo_string_free(path);
    kivo_string_free(command);
}

} // extern "C"
