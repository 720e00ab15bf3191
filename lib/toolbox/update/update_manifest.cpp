#include "update_manifest.h"

#include <kivo.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/hash_calc.h>
#include <toolbox/signature_backend.h>
#include <toolbox/json/json_file.h>
#include <toolbox/path.h>
#include <version.h>

#include <cJSON.h>
#if __has_include(<update_public_key.h>)
#include <update_public_key.h>
#else
/* A build given no key refuses every bundle. */
#define UPDATE_PUBLIC_KEY_PEM ""
#endif

#include <stdio.h>
#include <string.h>

#define TAG "UpdateManifest"

namespace {

constexpr const char* update_manifest_path_keys[UpdateManifestPathCount] = {
    "updater_stage", "updater_resources", "updater_sil_fw", "updater_sil_radio_fw", "updater_dfu"};

constexpr const char* update_config_validation_texts[] = {
    "OK",
    "Manifest path invalid",
    "Manifest folder not found",
    "Manifest invalid",
    "Stage missing",
    "Stage integrity error",
    "Manifest pointer create error",
    "Manifest pointer check error",
    "Target mismatch",
    "Outdated manifest version",
    "Unspecified error",
    "Signature invalid",
    "Payload integrity error",
};

uint32_t update_manifest_number(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    if(!cJSON_IsNumber(item) || item->valuedouble < 0 || item->valuedouble > 4294967295.0) return 0;
    return static_cast<uint32_t>(item->valuedouble);
}

void update_manifest_text(const cJSON* root, const char* key, KivoString* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    kivo_string_set_str(out, cJSON_IsString(item) ? item->valuestring : "");
}

} // namespace

extern "C" {

UpdateManifest* update_manifest_alloc(void) {
    auto* manifest = static_cast<UpdateManifest*>(kivo_malloc(sizeof(UpdateManifest)));
    for(auto& path : manifest->paths) path = kivo_string_alloc();
    for(auto& digest : manifest->digests) digest = kivo_string_alloc();
    manifest->update_name = kivo_string_alloc();
    return manifest;
}

void update_manifest_free(UpdateManifest* manifest) {
    kivo_check(manifest);
    for(auto* path : manifest->paths) kivo_string_free(path);
    for(auto* digest : manifest->digests) kivo_string_free(digest);
    kivo_string_free(manifest->update_name);
    kivo_free(manifest);
}

bool update_manifest_parse(UpdateManifest* manifest, const char* text, size_t size) {
    kivo_check(manifest && text);
    cJSON* root = cJSON_ParseWithLength(text, size);
    bool ok = cJSON_IsObject(root);
    manifest->version = ok ? update_manifest_number(root, "version") : 0;
    manifest->target = ok ? update_manifest_number(root, "target") : 0;
    manifest->updater_stage_crc32 = ok ? update_manifest_number(root, "updater_stage_crc32") : 0;
    for(size_t i = 0; i < UpdateManifestPathCount; i++) {
        update_manifest_text(ok ? root : nullptr, update_manifest_path_keys[i], manifest->paths[i]);
        char digest_key[40];
        snprintf(digest_key, sizeof(digest_key), "%s_sha256", update_manifest_path_keys[i]);
        update_manifest_text(ok ? root : nullptr, digest_key, manifest->digests[i]);
    }
    update_manifest_text(ok ? root : nullptr, "update_name", manifest->update_name);
    cJSON_Delete(root);
    return ok;
}

void update_manifest_prefix_paths(UpdateManifest* manifest, const char* folder) {
    kivo_check(manifest && folder);
    KivoString* joined = kivo_string_alloc();
    for(auto* path : manifest->paths) {
        if(kivo_string_empty(path)) continue;
        path_concat(folder, kivo_string_get_cstr(path), joined);
        kivo_string_set(path, joined);
    }
    kivo_string_free(joined);
}

const char* update_config_validation_get_text(UpdateConfigValidation validation) {
    size_t index = static_cast<size_t>(validation);
    return index < KIVO_COUNT_OF(update_config_validation_texts) ? update_config_validation_texts[index]
                                                                 : "Unknown error code";
}

bool update_manifest_signature_is_valid(const uint8_t* data, size_t size, const uint8_t* signature, size_t signature_size) {
    return signature_backend_verify_p256(UPDATE_PUBLIC_KEY_PEM, data, size, signature, signature_size);
}

UpdateConfigValidation update_config_load(Storage* storage, const char* manifest_path, UpdateManifest* manifest) {
    kivo_check(storage && manifest_path && manifest);
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KIVO_LOG_E(TAG, "Failed to open manifest '%s'", manifest_path);
        storage_file_free(file);
        return UpdateConfigValidationManifestPathInvalid;
    }
    size_t size = 0;
    char* text = json_file_read_open(file, &size);
    storage_file_close(file);
    bool parsed = text && update_manifest_parse(manifest, text, size);
    if(!parsed) {
        KIVO_LOG_E(TAG, "Failed to read manifest '%s'", manifest_path);
        kivo_free(text);
        storage_file_free(file);
        return UpdateConfigValidationManifestInvalid;
    }
    // Nothing of a bundle is trusted before its manifest's signature is.
    KivoString* signature_path = kivo_string_alloc_printf("%s" UPDATE_MANIFEST_SIGNATURE_SUFFIX, manifest_path);
    uint8_t signature[UPDATE_MANIFEST_SIGNATURE_MAX_SIZE];
    size_t signature_size = storage_simply_read_entire_file(
        storage, kivo_string_get_cstr(signature_path), signature, sizeof(signature));
    bool signed_ok = signature_size > 0 && signature_size < sizeof(signature) &&
                     update_manifest_signature_is_valid(
                         reinterpret_cast<const uint8_t*>(text), size, signature, signature_size);
    kivo_free(text);
    if(!signed_ok) {
        KIVO_LOG_E(TAG, "Manifest signature missing or invalid: %s", kivo_string_get_cstr(signature_path));
        kivo_string_free(signature_path);
        storage_file_free(file);
        return UpdateConfigValidationSignatureInvalid;
    }
    kivo_string_free(signature_path);
    KivoString* folder = kivo_string_alloc();
    path_extract_dirname(manifest_path, folder);
    update_manifest_prefix_paths(manifest, kivo_string_get_cstr(folder));
    kivo_string_free(folder);
    const char* stage = kivo_string_get_cstr(manifest->paths[UpdateManifestPathStage]);
    KIVO_LOG_I(TAG, "Updater stage from manifest: %s", stage);

    UpdateConfigValidation result = UpdateConfigValidationOk;
    if(manifest->version != UPDATE_MANIFEST_VERSION) {
        KIVO_LOG_E(
            TAG, "Manifest version mismatch: expected %d, got %lu", UPDATE_MANIFEST_VERSION,
            static_cast<unsigned long>(manifest->version));
        result = UpdateConfigValidationOutdatedManifestVersion;
    } else if(manifest->target != version_get_target(nullptr)) {
        KIVO_LOG_E(
            TAG, "Target mismatch: manifest for '%u', device is '%u'", static_cast<unsigned>(manifest->target),
            static_cast<unsigned>(version_get_target(nullptr)));
        result = UpdateConfigValidationTargetMismatch;
    } else if(stage[0] == '\0') {
        KIVO_LOG_E(TAG, "Stage path is empty in manifest");
        result = UpdateConfigValidationStageMissing;
    } else if(!storage_file_open(file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KIVO_LOG_E(TAG, "Failed to open stage file %s", stage);
        result = UpdateConfigValidationStageMissing;
    } else {
        uint32_t crc = crc32_calc_file(file, nullptr, nullptr);
        storage_file_close(file);
        if(crc != manifest->updater_stage_crc32) {
            KIVO_LOG_E(
                TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
                static_cast<unsigned long>(manifest->updater_stage_crc32), static_cast<unsigned long>(crc));
            result = UpdateConfigValidationStageIntegrityError;
        }
    }
    // Every payload, the stage first, must be the one the signed manifest names.
    KivoString* digest = kivo_string_alloc();
    for(size_t i = 0; result == UpdateConfigValidationOk && i < UpdateManifestPathCount; i++) {
        const char* path = kivo_string_get_cstr(manifest->paths[i]);
        if(path[0] == '\0') continue;
        if(!sha256_string_calc_file(file, path, digest, nullptr) || !kivo_string_equal(digest, manifest->digests[i])) {
            KIVO_LOG_E(TAG, "Payload %s does not match its SHA-256 in the manifest", path);
            result = UpdateConfigValidationPayloadIntegrityError;
        }
    }
    kivo_string_free(digest);
    storage_file_free(file);
    return result;
}

} // extern "C"
