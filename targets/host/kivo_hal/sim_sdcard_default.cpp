/* A fresh card gets the default content: the web interface's start page. */
#include "sim_sdcard_default.h"

#include <core/log.h>

#include <ff.h>

#include <cstring>
#include <string>

#define TAG "SdCard"

namespace {

/* "ext/a/b" -> "1:/a/b"; empty for an unknown volume. */
std::string drive_path(const char* path) {
    if(strncmp(path, "ext/", 4) == 0) return std::string("1:/") + (path + 4);
    if(strncmp(path, "bkp/", 4) == 0) return std::string("0:/") + (path + 4);
    return {};
}

bool write_file(const std::string& path, const unsigned char* data, size_t size) {
    // Creates each parent directory in turn; starting at 3 skips the "1:/" prefix. "1:/a/b/c"
    // makes "1:/a", then "1:/a/b".
    for(size_t slash = path.find('/', 3); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        FRESULT res = f_mkdir(path.substr(0, slash).c_str());
        if(res != FR_OK && res != FR_EXIST) return false;
    }
    FIL file;
    // FA_CREATE_NEW refuses an existing file, so a file already on the card keeps its content and
    // counts as success.
    FRESULT res = f_open(&file, path.c_str(), FA_WRITE | FA_CREATE_NEW);
    if(res == FR_EXIST) return true;
    if(res != FR_OK) return false;
    UINT written = 0;
    res = f_write(&file, data, static_cast<UINT>(size), &written);
    // The close comes first in the condition so that it also happens after a failed write. A full
    // volume can return FR_OK with fewer bytes written, hence the size check.
    return f_close(&file) == FR_OK && res == FR_OK && written == size;
}

} // namespace

extern "C" void sim_sdcard_write_defaults(void) {
    // Mounted for the writing only; the storage service mounts them later.
    static FATFS volumes[2];
    f_mount(&volumes[0], "0:", 1);
    f_mount(&volumes[1], "1:", 1);
    for(size_t i = 0; i < sim_sdcard_default_count; i++) {
        const SimSdcardFile& file = sim_sdcard_default_files[i];
        std::string path = drive_path(file.path);
        // One failed file is logged and the others are still tried.
        if(path.empty() || !write_file(path, file.data, file.size)) {
            KIVO_LOG_E(TAG, "Default file %s not written", file.path);
        }
    }
    // A null work area unregisters the volume, leaving the drive free for a later mount.
    f_mount(nullptr, "1:", 0);
    f_mount(nullptr, "0:", 0);
}
