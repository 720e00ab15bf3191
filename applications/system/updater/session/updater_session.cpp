#include "updater_session.h"

#include <kivo.h>
#include <toolbox/json/json_file.h>

#include <cJSON.h>

#include <string.h>

#define TAG "UpdaterSession"

namespace {
constexpr size_t updater_pointer_max_length = 255;

bool updater_session_has(const UpdateManifest* manifest, UpdateManifestPath path) {
    return !kivo_string_empty(manifest->paths[path]);
}
} // namespace

extern "C" {

char* updater_session_compose(const UpdateManifest* manifest, UpdaterRadioDecision radio_decision) {
    kivo_check(manifest);
    bool radio = updater_session_has(manifest, UpdateManifestPathSilRadioFw) &&
                 (!radio_decision ||
                  radio_decision(kivo_string_get_cstr(manifest->paths[UpdateManifestPathSilRadioFw])));
    cJSON* root = cJSON_CreateObject();
    cJSON_AddBoolToObject(root, "do_update_u5_firmware", updater_session_has(manifest, UpdateManifestPathDfu));
    cJSON_AddBoolToObject(root, "do_update_917_firmware", updater_session_has(manifest, UpdateManifestPathSilFw));
    cJSON_AddBoolToObject(root, "do_update_917_radio_stack", radio);
    cJSON_AddBoolToObject(root, "do_update_resources", updater_session_has(manifest, UpdateManifestPathResources));
    char* printed = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    size_t length = strlen(printed);
    auto* text = static_cast<char*>(kivo_malloc(length + 1));
    memcpy(text, printed, length + 1);
    cJSON_free(printed);
    return text;
}

bool updater_session_write(
    Storage* storage, const char* path, const UpdateManifest* manifest, UpdaterRadioDecision radio_decision) {
    char* text = updater_session_compose(manifest, radio_decision);
    bool ok = json_file_write(storage, path, text) == JsonFileWriteOk;
    kivo_free(text);
    return ok;
}

bool updater_pointer_write(Storage* storage, const char* pointer_path, const char* manifest_path) {
    if(!storage_file_exists(storage, manifest_path)) {
        KIVO_LOG_E(TAG, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }
    size_t length = strlen(manifest_path);
    if(length == 0 || length > updater_pointer_max_length) return false;
    KIVO_LOG_I(TAG, "Saving '%s' to pointer file", manifest_path);
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, pointer_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        KIVO_LOG_E(TAG, "Failed to open pointer file %s for writing: %s", pointer_path, storage_file_get_error_desc(file));
    } else if(storage_file_write(file, manifest_path, length) != length) {
        KIVO_LOG_E(TAG, "Failed to write to pointer file %s: %s", pointer_path, storage_file_get_error_desc(file));
    } else {
        ok = true;
    }
    storage_file_close(file);
    storage_file_free(file);
    return ok;
}

} // extern "C"
