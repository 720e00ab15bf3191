/*
 * Answers queries about a build's version from a record the caller passes, or from the running one
 * when it passes null. The running record is the one last registered as flashed, else one
 * assembled here from build constants. Most getters make that choice through one shared helper.
 */
#include "version.h"

extern "C" {
extern const char* const version_build_git_hash;
extern const char* const version_build_git_branch;
extern const char* const version_build_date;
extern const char* const version_build_label;
extern const char* const version_build_git_origin;
extern const bool version_build_dirty;
}

namespace {

const Version& own_version() {
    // Filled on the first call and kept for the whole run, so pointers to it stay valid.
    static const Version version = {
        VERSION_MAGIC,
        VERSION_MAJOR,
        VERSION_MINOR,
        version_build_git_hash,
        version_build_git_branch,
        version_build_date,
        version_build_label,
        VERSION_TARGET,
        version_build_dirty,
        "Official",
        version_build_git_origin,
    };
    return version;
}

const Version* g_flashed = nullptr;

const Version* running_version() {
    return g_flashed ? g_flashed : &own_version();
}

const Version* pick(const Version* v) {
    return v ? v : running_version();
}

} // namespace

extern "C" {

const Version* version_get(void) {
    return running_version();
}

// Keeps only the pointer, so the record must outlive its use; null switches back to the built-in
// record.
void version_set_flashed_record(const Version* record) {
    g_flashed = record;
}

const char* version_get_githash(const Version* v) {
    return pick(v)->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return pick(v)->git_branch;
}

const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return pick(v)->build_date;
}

const char* version_get_version(const Version* v) {
    return pick(v)->version;
}

// Null gives the compiled-in target even while a flashed record is set.
uint8_t version_get_target(const Version* v) {
    return v ? v->target : VERSION_TARGET;
}

bool version_get_dirty_flag(const Version* v) {
    return v ? v->build_is_dirty : false;
}

const char* version_get_firmware_origin(const Version* v) {
    return pick(v)->firmware_origin;
}

const char* version_get_git_origin(const Version* v) {
    return pick(v)->git_origin;
}

} // extern "C"
