/*
 * Stores a firmware's version record as a JSON file in the state folder and later lets it stand in
 * for the record built into the program. Writing accepts only a payload that passes is_record, and
 * loading applies the same test, so a missing or unusable file leaves the built-in record in
 * force.
 */
#include "sim_flash.h"

#include "sim_board.h"

#include <version.h>

#include <cJSON.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

/* Texts of the record in use: they outlive every caller of version_get. */
struct FlashedRecord {
    std::string git_hash, git_branch, build_date, version, git_origin;
    Version record;
};

std::string text_of(const cJSON* root, const char* key, const char* fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(item) ? item->valuestring : fallback;
}

// A failed parse arrives here as null, which the cJSON calls accept and answer with null or false.
bool is_record(const cJSON* root) {
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
    return cJSON_IsObject(root) && cJSON_IsString(version) && version->valuestring[0] != '\0';
}

} // namespace

std::string flash_firmware_path() {
    return board_config().state_dir + "/.flash_firmware.json";
}

bool flash_write_firmware(const std::string& payload) {
    cJSON* root = cJSON_ParseWithLength(payload.data(), payload.size());
    bool ok = is_record(root);
    cJSON_Delete(root);
    if(!ok) return false;
    std::string path = flash_firmware_path();
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << payload;
        if(!out.good()) return false;
    }
    // The rename swaps the new file in as one step, so a reader opening the path meets the old
    // record or the new one.
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

void flash_load_version_record() {
    std::ifstream in(flash_firmware_path(), std::ios::binary);
    if(!in) return;
    std::stringstream text;
    text << in.rdbuf();
    std::string payload = text.str();
    cJSON* root = cJSON_ParseWithLength(payload.data(), payload.size());
    if(is_record(root)) {
        // Static, because the record handed over below still points into these strings after this
        // function returns.
        static FlashedRecord flashed;
        const Version* own = version_get();
        // A text that is absent from the JSON, or is not a string, falls back to the build's own.
        flashed.git_hash = text_of(root, "git_hash", version_get_githash(own));
        flashed.git_branch = text_of(root, "git_branch", version_get_gitbranch(own));
        flashed.build_date = text_of(root, "build_date", version_get_builddate(own));
        flashed.version = text_of(root, "version", "");
        flashed.git_origin = text_of(root, "git_origin", version_get_git_origin(own));
        // The copy keeps the fields the JSON does not carry; the text pointers are then redirected
        // to the strings above.
        flashed.record = *own;
        flashed.record.git_hash = flashed.git_hash.c_str();
        flashed.record.git_branch = flashed.git_branch.c_str();
        flashed.record.build_date = flashed.build_date.c_str();
        flashed.record.version = flashed.version.c_str();
        flashed.record.git_origin = flashed.git_origin.c_str();
        flashed.record.build_is_dirty = false;
        version_set_flashed_record(&flashed.record);
    }
    cJSON_Delete(root);
}

} // namespace sim
