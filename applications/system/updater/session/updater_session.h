#pragma once
/* What a staged installation leaves for the next boot: the session file
 * read by the updater stage and the pointer to the staged manifest. */
#include <storage/storage.h>
#include <toolbox/update/update_manifest.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the co-processor's radio firmware at `rps_path` is to be installed. */
typedef bool (*UpdaterRadioDecision)(const char* rps_path);

/* The session file's JSON text for `manifest` (kivo_free it). */
char* updater_session_compose(const UpdateManifest* manifest, UpdaterRadioDecision radio_decision);
bool updater_session_write(Storage* storage, const char* path, const UpdateManifest* manifest,
                           UpdaterRadioDecision radio_decision);
/* Writes the manifest's full path into the pointer file (the manifest must exist). */
bool updater_pointer_write(Storage* storage, const char* pointer_path, const char* manifest_path);

#ifdef __cplusplus
}
#endif
