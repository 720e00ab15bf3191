#pragma once
/* The update server's directory: channels, their versions and the files of
 * each version. */
#include <core/kivo_string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_DIRECTORY_FILE_TYPE "update_tgz"

typedef struct {
    KivoString* url;
    KivoString* id;
    KivoString* version;
    KivoString* sha256;
    KivoString* changelog;
} UpdateMetadata;

UpdateMetadata* update_metadata_alloc(void);
void update_metadata_free(UpdateMetadata* metadata);
void update_metadata_reset(UpdateMetadata* metadata);

/* Picks the last usable version of channel `channel_id` for hardware target
 * `target`: its first file of type "update_tgz" for "t<target>" with a URL and
 * a SHA-256 of 64 lowercase hex digits. False when the text is not a
 * directory; `found` tells whether a version was picked. */
bool update_directory_parse(
    const char* text, size_t size, const char* channel_id, unsigned target, UpdateMetadata* metadata, bool* found);

#ifdef __cplusplus
}
#endif
