/* The simulator's updater stage. The boot path has checked the manifest's
 * signature and this stage against it; the stage checks every payload again,
 * then does what the session file asks: first the co-processor's images go
 * through its boot loader (application image, then network image), then the
 * firmware payload's version record goes into the simulated flash and a
 * resources archive (plain ustar) is copied onto the card; finally the
 * pointer and the session file go and the device restarts normally. When a
 * co-processor image cannot be written, the rest is not installed either:
 * the device keeps the firmware that goes with the co-processor's images. */
#include "sim_update_stage.h"

#include <ff.h>
#include <kivo.h>
#include <sim_flash.h>
#include <sl_updater/sl_updater.h>
#include <storage/storage.h>
#include <toolbox/digest_backend.h>
#include <toolbox/tar/ustar.h>
#include <toolbox/update/update_boot.h>
#include <toolbox/update/update_manifest.h>

#include <cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

// Tag passed to the log calls in this stage, from the hash check to the final restart message.
#define TAG "UpdateStage"

namespace {

// Piece size for hashing and copying. The buffers of this size are static, which keeps 16 KiB off
// the stack but means the functions using them must not run on two threads at once.
constexpr size_t stage_piece = 16384;
// Limit passed when reading the firmware payload, the one payload loaded into memory whole; the
// others are hashed or copied in pieces.
constexpr size_t stage_firmware_max = 65536;

// Streams the file through the digest and writes 64 lower-case hex digits to *hex. After a read
// error *hex is still assigned, from partial data, so callers must test the result before using
// it. If the file can't be opened, *hex stays as it was.
bool stage_sha256_of_file(const char* path, std::string* hex) {
    FIL file;
    if(f_open(&file, path, FA_READ) != FR_OK) return false;
    DigestBackend* digest = digest_backend_alloc(DigestAlgorithmSha256);
    static uint8_t piece[stage_piece];
    bool ok = true;
    for(;;) {
        UINT read = 0;
        if(f_read(&file, piece, sizeof(piece), &read) != FR_OK) {
            ok = false;
            break;
        }
        // A successful read of zero bytes marks the end of the file; an empty file therefore
        // yields the digest of no data, not an error.
        if(read == 0) break;
        ok = digest_backend_update(digest, piece, read) && ok;
    }
    uint8_t output[32];
    ok = digest_backend_finish(digest, output) && ok;
    digest_backend_free(digest);
    f_close(&file);
    // 64 digits plus the terminator. Each snprintf writes two digits and a NUL that the next round
    // overwrites; the last round starts at index 62 and ends the string at index 64.
    char text[65];
    for(size_t i = 0; i < sizeof(output); i++) snprintf(text + i * 2, 3, "%02x", output[i]);
    *hex = text;
    return ok;
}

// Only a JSON true counts: a missing key, a number such as 1 or a string reads as false, so that
// step is not done.
bool stage_flag(const cJSON* session, const char* key) {
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(session, key));
}

// Creates each directory that is followed by a slash in the path; the part after the last slash is
// left to the caller. The search starts at index 3 to skip the volume prefix: "1:/a/b/c.txt"
// creates "1:/a", then "1:/a/b". Directories that already exist are accepted.
bool stage_make_parents(const std::string& path) {
    for(size_t at = path.find('/', 3); at != std::string::npos; at = path.find('/', at + 1)) {
        FRESULT result = f_mkdir(path.substr(0, at).c_str());
        if(result != FR_OK && result != FR_EXIST) return false;
    }
    return true;
}

/* Copies a plain ustar archive's files onto the external volume. */
bool stage_copy_resources(const char* archive_path) {
    FIL archive;
    if(f_open(&archive, archive_path, FA_READ) != FR_OK) return false;
    static uint8_t block[USTAR_BLOCK_SIZE];
    static uint8_t piece[stage_piece];
    bool ok = true;
    for(;;) {
        UINT read = 0;
        // A short read fails too, so an archive that stops before its end marker is reported as
        // damaged.
        if(f_read(&archive, block, sizeof(block), &read) != FR_OK || read != sizeof(block)) {
            ok = false;
            break;
        }
        UstarHeader header;
        UstarStatus status = ustar_header_parse(block, &header);
        if(status == UstarStatusEnd) break;
        if(status != UstarStatusOk || !ustar_name_is_safe(header.name)) {
            KIVO_LOG_E(TAG, "Resources archive damaged or unsafe");
            ok = false;
            break;
        }
        std::string name = header.name;
        // "./apps/x" becomes "1:/apps/x". The entry "./" leaves an empty name, meaning the root of
        // the volume, which needs no creating.
        if(name.rfind("./", 0) == 0) name = name.substr(2);
        std::string target = "1:/" + name;
        if(header.type == UstarTypeDirectory) {
            while(!target.empty() && target.back() == '/') target.pop_back();
            // The slash added back makes stage_make_parents create the last component as well, so
            // one helper serves both directories and files.
            if(!name.empty() && (!stage_make_parents(target + "/"))) ok = false;
            continue;
        }
        // Two counts run side by side: remaining covers the data with its padding to whole blocks,
        // content only the bytes that belong in the file. For 20000 bytes, remaining starts at
        // 20480; the first round reads and writes 16384, the second reads 4096 and writes 3616.
        uint64_t remaining = ustar_padded_size(header.size);
        uint64_t content = header.size;
        // Old tar archives mark a regular file with a NUL type instead of '0'.
        bool is_file = header.type == UstarTypeFile || header.type == '\0';
        FIL out;
        bool writing = is_file && !name.empty() && stage_make_parents(target) &&
                       f_open(&out, target.c_str(), FA_WRITE | FA_CREATE_ALWAYS) == FR_OK;
        // Entries that are neither files nor directories, such as links, are passed over without
        // failing the copy; their data is still read below so that the next header is found at the
        // right offset.
        if(is_file && !writing) ok = false;
        while(remaining > 0) {
            UINT want = static_cast<UINT>(remaining < sizeof(piece) ? remaining : sizeof(piece));
            if(f_read(&archive, piece, want, &read) != FR_OK || read != want) {
                ok = false;
                break;
            }
            UINT take = static_cast<UINT>(content < want ? content : want);
            UINT written = 0;
            // FatFs reports a full volume as success with a short count, hence the comparison of
            // written with take.
            if(writing && take > 0 && (f_write(&out, piece, take, &written) != FR_OK || written != take)) ok = false;
            content -= take;
            remaining -= want;
        }
        if(writing) f_close(&out);
        // Stops after the first failure; files copied before it stay on the card.
        if(!ok) break;
    }
    f_close(&archive);
    return ok;
}

/* "1:/..." as the storage service names it ("/ext/..."; "0:/" is /bkp). */
std::string stage_storage_path(const char* path) {
    // "1:/update/a.bin" becomes "/ext/update/a.bin"; a path with neither prefix is returned
    // unchanged.
    if(strncmp(path, "1:/", 3) == 0) return std::string("/ext/") + (path + 3);
    if(strncmp(path, "0:/", 3) == 0) return std::string("/bkp/") + (path + 3);
    return path;
}

// The context is the image's kind string, handed over by stage_write_copro_images for the log
// line.
void stage_copro_retry(int retry, int retries, void* context) {
    KIVO_LOG_W(TAG, "Co-processor %s firmware: update failed, retrying (%d/%d)", static_cast<const char*>(context), retry,
               retries);
}

/* The co-processor's images that the session asks for, through its boot
 * loader (three tries each, at slower rates). */
bool stage_write_copro_images(const UpdateManifest* manifest, bool application, bool network) {
    // The updater reads the images through the storage service.
    KivoThread* storage = kivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    kivo_thread_set_appid(storage, "storage");
    kivo_thread_start(storage);
    SlUpdater* updater = sl_updater_alloc();
    bool ok = true;
    const struct {
        bool wanted;
        UpdateManifestPath path;
        bool is_stack_image;
        const char* kind;
    } images[] = {
        {application, UpdateManifestPathSilFw, false, "application"},
        {network, UpdateManifestPathSilRadioFw, true, "network"},
    };
    for(const auto& image : images) {
        // Once one image fails, the later ones are not attempted.
        if(!ok || !image.wanted) continue;
        std::string path = stage_storage_path(kivo_string_get_cstr(manifest->paths[image.path]));
        KIVO_LOG_I(TAG, "Co-processor %s firmware: writing %s", image.kind, path.c_str());
        ok = sl_updater_install(updater, path.c_str(), image.is_stack_image, stage_copro_retry,
                                const_cast<char*>(image.kind));
        if(ok) {
            KIVO_LOG_I(TAG, "Co-processor %s firmware: update succeeded", image.kind);
        } else {
            KIVO_LOG_E(TAG, "Co-processor %s firmware: update failed", image.kind);
        }
    }
    sl_updater_free(updater);
    return ok;
}

bool stage_run(const char* manifest_path) {
    size_t size = 0;
    uint8_t* text = update_boot_read_file(manifest_path, UPDATE_MANIFEST_MAX_SIZE, &size);
    std::string signature_path = std::string(manifest_path) + UPDATE_MANIFEST_SIGNATURE_SUFFIX;
    size_t signature_size = 0;
    uint8_t* signature =
        update_boot_read_file(signature_path.c_str(), UPDATE_MANIFEST_SIGNATURE_MAX_SIZE, &signature_size);
    UpdateManifest* manifest = update_manifest_alloc();
    // The order matters: the signature is checked over the same buffer that is parsed afterwards,
    // so the parser does not see unverified text.
    bool ok = text && signature && update_manifest_signature_is_valid(text, size, signature, signature_size) &&
              update_manifest_parse(manifest, reinterpret_cast<char*>(text), size);
    kivo_free(text);
    kivo_free(signature);
    if(!ok) {
        KIVO_LOG_E(TAG, "Manifest not signed by the update key");
        update_manifest_free(manifest);
        return false;
    }
    std::string folder(manifest_path);
    // "1:/update/x/manifest.json" becomes "1:/update/x". The path must contain a slash.
    folder.resize(folder.rfind('/'));
    update_manifest_prefix_paths(manifest, folder.c_str());
    // All listed payloads are hashed before anything is written, including those the session does
    // not ask for; an empty path means the manifest has no such payload. The first mismatch ends
    // the loop.
    for(size_t i = 0; ok && i < UpdateManifestPathCount; i++) {
        const char* path = kivo_string_get_cstr(manifest->paths[i]);
        if(path[0] == '\0') continue;
        std::string hex;
        if(!stage_sha256_of_file(path, &hex) || !kivo_string_equal_str(manifest->digests[i], hex.c_str())) {
            KIVO_LOG_E(TAG, "Payload %s does not match its manifest", path);
            ok = false;
        }
    }
    uint8_t* session_text = ok ? update_boot_read_file(UPDATE_BOOT_SESSION_PATH, 1024, &size) : nullptr;
    cJSON* session = session_text ? cJSON_ParseWithLength(reinterpret_cast<char*>(session_text), size) : nullptr;
    kivo_free(session_text);
    // Covers an unreadable file, invalid JSON, and valid JSON that is not an object.
    if(ok && !cJSON_IsObject(session)) {
        KIVO_LOG_E(TAG, "No session file");
        ok = false;
    }
    if(ok) {
        bool application = stage_flag(session, "do_update_917_firmware");
        bool network = stage_flag(session, "do_update_917_radio_stack");
        if(!network && kivo_string_size(manifest->paths[UpdateManifestPathSilRadioFw]) > 0) {
            KIVO_LOG_I(TAG, "Co-processor network firmware: already installed, skipped");
        }
        // With neither flag set, the storage service and the updater are not started and ok stays
        // true.
        if(application || network) ok = stage_write_copro_images(manifest, application, network);
    }
    if(ok && stage_flag(session, "do_update_u5_firmware")) {
        uint8_t* image = update_boot_read_file(
            kivo_string_get_cstr(manifest->paths[UpdateManifestPathDfu]), stage_firmware_max, &size);
        // The explicit size keeps zero bytes in the image from cutting the string short.
        ok = image && sim::flash_write_firmware(std::string(reinterpret_cast<char*>(image), size));
        kivo_free(image);
        KIVO_LOG_I(TAG, ok ? "Firmware written" : "Firmware image refused");
    }
    if(ok && stage_flag(session, "do_update_resources")) {
        ok = stage_copy_resources(kivo_string_get_cstr(manifest->paths[UpdateManifestPathResources]));
        KIVO_LOG_I(TAG, ok ? "Resources copied" : "Resources not copied");
    }
    // Reached with a null session when an earlier check failed; cJSON_Delete accepts that.
    cJSON_Delete(session);
    update_manifest_free(manifest);
    return ok;
}

} // namespace

void sim_update_stage_start(const uint8_t* stage, size_t size, const char* manifest_path) {
    size_t magic = strlen(SIM_UPDATE_STAGE_MAGIC);
    // The length is tested first so that memcmp does not read past a short stage.
    if(size < magic || memcmp(stage, SIM_UPDATE_STAGE_MAGIC, magic) != 0) {
        KIVO_LOG_E(TAG, "Not a stage this board can run");
        return;
    }
    bool ok = stage_run(manifest_path);
    // Either way the staged installation is over: the next start is normal.
    f_unlink(UPDATE_BOOT_POINTER_PATH);
    f_unlink(UPDATE_BOOT_SESSION_PATH);
    KIVO_LOG_I(TAG, ok ? "Update installed, restarting" : "Update failed, restarting");
}
