#include "update_boot.h"

#include "update_manifest.h"

#include <ff.h>
#include <kivo.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/digest_backend.h>

#include <stdio.h>
#include <string.h>

#define TAG "UpdateBoot"

namespace {

constexpr size_t update_boot_path_max = 256;
const char* const update_boot_drives[] = {"0:", "1:"};

FATFS update_boot_volumes[2];

bool update_boot_mount() {
    for(size_t i = 0; i < KIVO_COUNT_OF(update_boot_drives); i++) {
        if(f_mount(&update_boot_volumes[i], update_boot_drives[i], 1) != FR_OK) {
            KIVO_LOG_E(TAG, "Volume %s not mounted", update_boot_drives[i]);
            return false;
        }
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        if(f_getfree(update_boot_drives[i], &free_clusters, &fs) != FR_OK) {
            KIVO_LOG_E(TAG, "Volume %s unreadable", update_boot_drives[i]);
            return false;
        }
    }
    return true;
}

void update_boot_unmount() {
    for(const char* drive : update_boot_drives) f_mount(nullptr, drive, 0);
}

bool update_boot_sha256_matches(const uint8_t* data, size_t size, const KivoString* expected) {
    DigestBackend* digest = digest_backend_alloc(DigestAlgorithmSha256);
    uint8_t output[32];
    bool ok = digest_backend_update(digest, data, size) && digest_backend_finish(digest, output);
    digest_backend_free(digest);
    if(!ok) return false;
    char text[65];
    for(size_t i = 0; i < sizeof(output); i++) snprintf(text + i * 2, 3, "%02x", output[i]);
    return kivo_string_equal_str(expected, text);
}

/* Reads and checks the manifest behind the pointer; the paths come out in
 * the volumes' form. */
bool update_boot_load_manifest(UpdateManifest* manifest, char* manifest_path, size_t path_size) {
    size_t size = 0;
    uint8_t* pointer = update_boot_read_file(UPDATE_BOOT_POINTER_PATH, 255, &size);
    if(!pointer) {
        KIVO_LOG_E(TAG, "No pointer file");
        return false;
    }
    bool mapped = update_boot_map_path(reinterpret_cast<char*>(pointer), manifest_path, path_size);
    kivo_free(pointer);
    if(!mapped) {
        KIVO_LOG_E(TAG, "Pointer names no card path");
        return false;
    }
    uint8_t* text = update_boot_read_file(manifest_path, UPDATE_MANIFEST_MAX_SIZE, &size);
    if(!text) {
        KIVO_LOG_E(TAG, "Manifest %s unreadable", manifest_path);
        return false;
    }
    char signature_path[update_boot_path_max + 8];
    snprintf(signature_path, sizeof(signature_path), "%s" UPDATE_MANIFEST_SIGNATURE_SUFFIX, manifest_path);
    size_t signature_size = 0;
    uint8_t* signature = update_boot_read_file(signature_path, UPDATE_MANIFEST_SIGNATURE_MAX_SIZE, &signature_size);
    bool ok = signature && update_manifest_signature_is_valid(text, size, signature, signature_size) &&
              update_manifest_parse(manifest, reinterpret_cast<char*>(text), size);
    kivo_free(signature);
    kivo_free(text);
    if(!ok) {
        KIVO_LOG_E(TAG, "Manifest %s not signed by the update key", manifest_path);
        return false;
    }
    char folder[update_boot_path_max];
    snprintf(folder, sizeof(folder), "%s", manifest_path);
    char* slash = strrchr(folder, '/');
    if(!slash) return false;
    *slash = '\0';
    update_manifest_prefix_paths(manifest, folder);
    return true;
}

} // namespace

extern "C" {

bool update_boot_map_path(const char* path, char* out, size_t out_size) {
    const char* drive = nullptr;
    if(strncmp(path, "/ext/", 5) == 0) drive = "1:/";
    if(strncmp(path, "/bkp/", 5) == 0) drive = "0:/";
    if(!drive) return false;
    int written = snprintf(out, out_size, "%s%s", drive, path + 5);
    return written > 0 && static_cast<size_t>(written) < out_size;
}

uint8_t* update_boot_read_file(const char* path, size_t max_size, size_t* size) {
    FIL file;
    if(f_open(&file, path, FA_READ) != FR_OK) return nullptr;
    FSIZE_t length = f_size(&file);
    if(length == 0 || length > max_size) {
        f_close(&file);
        return nullptr;
    }
    auto* data = static_cast<uint8_t*>(kivo_malloc(static_cast<size_t>(length) + 1));
    UINT read = 0;
    bool ok = f_read(&file, data, static_cast<UINT>(length), &read) == FR_OK && read == length;
    f_close(&file);
    if(!ok) {
        kivo_free(data);
        return nullptr;
    }
    *size = static_cast<size_t>(length);
    return data;
}

void update_boot_run(UpdateBootStageStart start_stage) {
    kivo_check(start_stage);
    if(!update_boot_mount()) {
        update_boot_unmount();
        return;
    }
    UpdateManifest* manifest = update_manifest_alloc();
    char manifest_path[update_boot_path_max];
    uint8_t* stage = nullptr;
    size_t stage_size = 0;
    if(update_boot_load_manifest(manifest, manifest_path, sizeof(manifest_path))) {
        const char* stage_path = kivo_string_get_cstr(manifest->paths[UpdateManifestPathStage]);
        stage = stage_path[0] ? update_boot_read_file(stage_path, UPDATE_BOOT_STAGE_MAX_SIZE, &stage_size) : nullptr;
        if(!stage) {
            KIVO_LOG_E(TAG, "Stage %s unreadable", stage_path);
        } else if(crc32_calc_buffer(0, stage, stage_size) != manifest->updater_stage_crc32 ||
                  !update_boot_sha256_matches(stage, stage_size, manifest->digests[UpdateManifestPathStage])) {
            KIVO_LOG_E(TAG, "Stage %s does not match its manifest", stage_path);
            kivo_free(stage);
            stage = nullptr;
        }
    }
    update_manifest_free(manifest);
    if(stage) {
        KIVO_LOG_I(TAG, "Starting the updater stage");
        start_stage(stage, stage_size, manifest_path);
        kivo_free(stage);
    }
    update_boot_unmount();
}

} // extern "C"
