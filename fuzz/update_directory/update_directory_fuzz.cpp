/* The update directory comes from a server: any bytes must parse or be
 * refused, and a pick must be a usable file of the asked channel. */
#include <fuzz_boot.h>
#include <kivo.h>
#include <update_checker/update_directory.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool booted = [] {
        fuzz_boot_runtime();
        return true;
    }();
    (void)booted;
    UpdateMetadata* metadata = update_metadata_alloc();
    bool found = false;
    bool parsed = update_directory_parse(
        reinterpret_cast<const char*>(data), size, "development", 21, metadata, &found);
    fuzz_check(parsed || !found);
    if(found) {
        fuzz_check(strcmp(kivo_string_get_cstr(metadata->id), "development") == 0);
        fuzz_check(!kivo_string_empty(metadata->url));
        const char* sha = kivo_string_get_cstr(metadata->sha256);
        fuzz_check(strlen(sha) == 64);
        for(const char* c = sha; *c; c++) fuzz_check((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'));
    }
    update_metadata_free(metadata);
    return 0;
}
