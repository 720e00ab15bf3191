/* Manifests come inside bundles: parsing takes any bytes, prefixing keeps
 * empty paths empty, and the boot path's mapping only ever yields paths on
 * the card's two volumes. */
#include <fuzz_boot.h>
#include <kivo.h>
#include <toolbox/update/update_boot.h>
#include <toolbox/update/update_manifest.h>

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool booted = [] {
        fuzz_boot_runtime();
        return true;
    }();
    (void)booted;
    UpdateManifest* manifest = update_manifest_alloc();
    bool parsed = update_manifest_parse(manifest, reinterpret_cast<const char*>(data), size);
    bool empty[UpdateManifestPathCount];
    for(size_t i = 0; i < UpdateManifestPathCount; i++) {
        empty[i] = kivo_string_empty(manifest->paths[i]);
        fuzz_check(parsed || empty[i]);
    }
    update_manifest_prefix_paths(manifest, "/ext/update/staging");
    for(size_t i = 0; i < UpdateManifestPathCount; i++) {
        fuzz_check(kivo_string_empty(manifest->paths[i]) == empty[i]);
    }
    update_manifest_free(manifest);

    std::string path(reinterpret_cast<const char*>(data), size);
    path = path.c_str();
    char mapped[256];
    if(update_boot_map_path(path.c_str(), mapped, sizeof(mapped))) {
        fuzz_check(strncmp(mapped, "0:/", 3) == 0 || strncmp(mapped, "1:/", 3) == 0);
    }
    return 0;
}
