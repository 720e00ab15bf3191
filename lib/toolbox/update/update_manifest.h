#pragma once
/* The manifest of an update bundle ("update.json") and its validation. */
#include <core/kivo_string.h>
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_MANIFEST_DEFAULT_NAME "update.json"
#define UPDATE_MANIFEST_VERSION 1
/* The largest manifest the boot path reads. */
#define UPDATE_MANIFEST_MAX_SIZE 2047

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPathSilFw = 2,
    UpdateManifestPathSilRadioFw = 3,
    UpdateManifestPathDfu = 4,
    UpdateManifestPathCount,
} UpdateManifestPath;

typedef struct {
    uint32_t version;
    uint32_t target;
    uint32_t updater_stage_crc32;
    KivoString* paths[UpdateManifestPathCount];
    KivoString* update_name;
} UpdateManifest;

typedef enum {
    UpdateConfigValidationOk = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

UpdateManifest* update_manifest_alloc(void);
void update_manifest_free(UpdateManifest* manifest);
/* Parses the manifest's JSON text; missing or wrongly typed entries read as
 * 0 or empty. False when the text is not a JSON object. */
bool update_manifest_parse(UpdateManifest* manifest, const char* text, size_t size);
/* Puts `folder` and "/" in front of every non-empty path. */
void update_manifest_prefix_paths(UpdateManifest* manifest, const char* folder);

const char* update_config_validation_get_text(UpdateConfigValidation validation);
/* Reads, parses and checks the manifest at `manifest_path` (version, target,
 * the stage's presence and CRC-32); the paths come out prefixed. */
UpdateConfigValidation update_config_load(Storage* storage, const char* manifest_path, UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
