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
/* The manifest's signature: DER ECDSA P-256 over the manifest's bytes. */
#define UPDATE_MANIFEST_SIGNATURE_SUFFIX ".sig"
#define UPDATE_MANIFEST_SIGNATURE_MAX_SIZE 80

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
    /* SHA-256 of each payload ("<key>_sha256"), 64 lowercase hex digits. */
    KivoString* digests[UpdateManifestPathCount];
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
    UpdateConfigValidationSignatureInvalid = 11,
    UpdateConfigValidationPayloadIntegrityError = 12,
} UpdateConfigValidation;

UpdateManifest* update_manifest_alloc(void);
void update_manifest_free(UpdateManifest* manifest);
/* Parses the manifest's JSON text; missing or wrongly typed entries read as
 * 0 or empty. False when the text is not a JSON object. */
bool update_manifest_parse(UpdateManifest* manifest, const char* text, size_t size);
/* Puts `folder` and "/" in front of every non-empty path. */
void update_manifest_prefix_paths(UpdateManifest* manifest, const char* folder);

const char* update_config_validation_get_text(UpdateConfigValidation validation);
/* Whether `signature` is the build's update key's signature of `data`. */
bool update_manifest_signature_is_valid(const uint8_t* data, size_t size, const uint8_t* signature, size_t signature_size);

/* Reads, parses and checks the manifest at `manifest_path`: its signature
 * (in the file beside it), version, target, the stage's presence and CRC-32,
 * and the SHA-256 of every payload it names; the paths come out prefixed. */
UpdateConfigValidation update_config_load(Storage* storage, const char* manifest_path, UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
