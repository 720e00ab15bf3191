#include "sl_rps.h"

#include <cli_intercom.h>
#include <kivo.h>
#include <pipe.h>

#include <string.h>

#define TAG "SlRps"

namespace {

constexpr size_t nwp_pipe_size = 128;
constexpr uint32_t nwp_thread_stack = 512;
constexpr const char* nwp_key = "sl_nwp_firmware";

int32_t nwp_version_cli_thread(void* context) {
    auto* side = static_cast<PipeSide*>(context);
    bool ok = cli_command_sl_cli_send_command_get_response(side, "device_info");
    // The reader sees the end as the pipe breaking.
    pipe_free(side);
    return ok ? 0 : -1;
}

/* Reads until `text` has passed; false when the pipe broke first. */
bool nwp_skip_past(PipeSide* pipe, const char* text) {
    size_t matched = 0;
    size_t length = strlen(text);
    char c;
    while(matched < length) {
        if(pipe_receive(pipe, &c, 1) != 1) return false;
        if(c == text[matched]) {
            matched++;
        } else {
            matched = c == text[0] ? 1 : 0;
        }
    }
    return true;
}

} // namespace

extern "C" {

bool updater_rps_read_version(File* file, UpdaterRpsFwVersion* version, UpdaterRpsExtFwVersion* ext_version) {
    kivo_check(file && version && ext_version);
    uint8_t bytes[4];
    if(!storage_file_seek(file, SL_RPS_FW_VERSION_OFFSET, true) || storage_file_read(file, bytes, 4) != 4) return false;
    *version = {bytes[0], bytes[1], bytes[2], bytes[3]};
    if(!storage_file_seek(file, SL_RPS_EXT_FW_VERSION_OFFSET, true) || storage_file_read(file, bytes, 4) != 4) {
        return false;
    }
    *ext_version = {bytes[0], bytes[1], bytes[2], bytes[3]};
    return true;
}

SlRpsNwpVersion sl_rps_nwp_version(const UpdaterRpsFwVersion* version, const UpdaterRpsExtFwVersion* ext_version) {
    SlRpsNwpVersion out = {};
    out.major = version->major;
    out.minor = version->minor;
    out.patch = ext_version->patch;
    out.build = version->build;
    out.security = version->security;
    out.rom_id = ext_version->rom_id;
    out.chip_id = ext_version->chip_id;
    out.customer_id = ext_version->customer_id;
    return out;
}

void sl_rps_format_nwp_version(KivoString* text, const SlRpsNwpVersion* version) {
    kivo_string_printf(
        text, "%x%x.%u.%u.%u.%u.%u.%u", version->chip_id, version->rom_id, version->major, version->minor,
        version->security, version->patch, version->customer_id, version->build);
}

void nwp_version_scan(PipeSide* pipe, KivoString* version) {
    kivo_string_reset(version);
    if(nwp_skip_past(pipe, nwp_key) && nwp_skip_past(pipe, ": ")) {
        char c;
        while(pipe_receive(pipe, &c, 1) == 1 && c != '\r' && c != '\n') kivo_string_push_back(version, c);
    }
    char drain[16];
    while(pipe_receive(pipe, drain, 1) == 1) {
    }
}

bool nwp_get_active_version(KivoString* version) {
    kivo_check(version);
    PipeSideBundle bundle = pipe_alloc(nwp_pipe_size, 1);
    KivoThread* thread =
        kivo_thread_alloc_ex("updater_nwp_version_cli", nwp_thread_stack, nwp_version_cli_thread, bundle.alices_side);
    kivo_thread_start(thread);
    nwp_version_scan(bundle.bobs_side, version);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
    pipe_free(bundle.bobs_side);
    return !kivo_string_empty(version);
}

bool updater_nwp_session_is_current_version(const char* rps_path) {
    KivoString* running = kivo_string_alloc();
    bool install = true;
    if(nwp_get_active_version(running)) {
        Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        UpdaterRpsFwVersion fw;
        UpdaterRpsExtFwVersion ext;
        if(storage_file_open(file, rps_path, FSAM_READ, FSOM_OPEN_EXISTING) && updater_rps_read_version(file, &fw, &ext)) {
            SlRpsNwpVersion combined = sl_rps_nwp_version(&fw, &ext);
            KivoString* text = kivo_string_alloc();
            sl_rps_format_nwp_version(text, &combined);
            install = !kivo_string_equal(text, running);
            KIVO_LOG_I(TAG, "Radio firmware: running %s, bundle %s", kivo_string_get_cstr(running), kivo_string_get_cstr(text));
            kivo_string_free(text);
        }
        storage_file_free(file);
        kivo_record_close(RECORD_STORAGE);
    }
    kivo_string_free(running);
    return install;
}

} // extern "C"
