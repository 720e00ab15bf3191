/*
 * Turns the directory JSON into the details of one version for a given channel and hardware
 * target. Entries with missing or wrongly typed fields are skipped one by one, so a bad entry does
 * not fail the whole parse. The strings found belong to the cJSON tree and are copied into the
 * metadata before the tree is deleted. A true return with found left false means a readable
 * directory that has nothing for this channel and target.
 */
#include "update_directory.h"

#include <kivo.h>

#include <cJSON.h>

#include <stdio.h>
#include <string.h>

namespace {

// Uppercase digits are refused, so hashes that pass have one spelling and can be compared as plain
// text.
bool update_directory_sha256_is_valid(const char* text) {
    if(strlen(text) != 64) return false;
    for(const char* c = text; *c; c++) {
        if(!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
    }
    return true;
}

// The returned pointer lives inside the tree and dies with cJSON_Delete. A missing key and a value
// of another type both give null.
const char* update_directory_string(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

/* The first usable file of a version, or null. */
const cJSON* update_directory_pick_file(const cJSON* files, const char* target_text) {
    const cJSON* file;
    cJSON_ArrayForEach(file, files) {
        const char* target = update_directory_string(file, "target");
        const char* url = update_directory_string(file, "url");
        const char* type = update_directory_string(file, "type");
        const char* sha256 = update_directory_string(file, "sha256");
        if(!target || !url || !type || !sha256) continue;
        if(strcmp(target, target_text) != 0 || strcmp(type, UPDATE_DIRECTORY_FILE_TYPE) != 0) continue;
        if(url[0] == '\0' || !update_directory_sha256_is_valid(sha256)) continue;
        return file;
    }
    return nullptr;
}

} // namespace

extern "C" {

UpdateMetadata* update_metadata_alloc(void) {
    auto* metadata = static_cast<UpdateMetadata*>(kivo_malloc(sizeof(UpdateMetadata)));
    metadata->url = kivo_string_alloc();
    metadata->id = kivo_string_alloc();
    metadata->version = kivo_string_alloc();
    metadata->sha256 = kivo_string_alloc();
    metadata->changelog = kivo_string_alloc();
    return metadata;
}

void update_metadata_free(UpdateMetadata* metadata) {
    kivo_check(metadata);
    kivo_string_free(metadata->url);
    kivo_string_free(metadata->id);
    kivo_string_free(metadata->version);
    kivo_string_free(metadata->sha256);
    kivo_string_free(metadata->changelog);
    kivo_free(metadata);
}

void update_metadata_reset(UpdateMetadata* metadata) {
    kivo_string_reset(metadata->url);
    kivo_string_reset(metadata->id);
    kivo_string_reset(metadata->version);
    kivo_string_reset(metadata->sha256);
    kivo_string_reset(metadata->changelog);
}

bool update_directory_parse(
    const char* text, size_t size, const char* channel_id, unsigned target, UpdateMetadata* metadata, bool* found) {
    kivo_check(text && channel_id && metadata && found);
    *found = false;
    update_metadata_reset(metadata);
    cJSON* root = cJSON_ParseWithLength(text, size);
    // After a syntax error root is null; cJSON then returns null here, and the check below covers
    // that case too.
    const cJSON* channels = cJSON_GetObjectItemCaseSensitive(root, "channels");
    if(!cJSON_IsObject(root) || !cJSON_IsArray(channels)) {
        cJSON_Delete(root);
        return false;
    }
    char target_text[16];
    // Target 7 gives "t7". The buffer has room for the letter, the ten digits of the largest
    // 32-bit number and the terminator.
    snprintf(target_text, sizeof(target_text), "t%u", target);
    const cJSON* channel;
    cJSON_ArrayForEach(channel, channels) {
        const char* id = update_directory_string(channel, "id");
        const cJSON* versions = cJSON_GetObjectItemCaseSensitive(channel, "versions");
        // A channel with the right id but no versions array is passed over, and a later one with
        // the same id can still match.
        if(!id || strcmp(id, channel_id) != 0 || !cJSON_IsArray(versions)) continue;
        const cJSON* version;
        cJSON_ArrayForEach(version, versions) {
            const char* label = update_directory_string(version, "version");
            const char* changelog = update_directory_string(version, "changelog");
            const cJSON* files = cJSON_GetObjectItemCaseSensitive(version, "files");
            if(!label || !changelog || !cJSON_IsArray(files)) continue;
            const cJSON* file = update_directory_pick_file(files, target_text);
            if(!file) continue;
            // The loop goes on after a match, so later versions overwrite earlier ones: with 1.0
            // and 1.1 usable and 1.2 lacking a file for this target, 1.1 remains.
            kivo_string_set_str(metadata->url, update_directory_string(file, "url"));
            kivo_string_set_str(metadata->sha256, update_directory_string(file, "sha256"));
            kivo_string_set_str(metadata->id, id);
            kivo_string_set_str(metadata->version, label);
            kivo_string_set_str(metadata->changelog, changelog);
            *found = true;
        }
        // The first matching channel ends the search, even if none of its versions was usable.
        break;
    }
    cJSON_Delete(root);
    return true;
}

} // extern "C"
