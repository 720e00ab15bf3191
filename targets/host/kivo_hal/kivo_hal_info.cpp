/* Device information and the OTP blocks of the simulated board. The OTP
 * area is a file next to the retained record, so programming survives
 * restarts as on the device. */
#include "kivo_hal_info.h"

#include "sim_board.h"

#include <version.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

// Reports device information as key and value pairs, and keeps the OTP blocks in a file under the
// state directory. Each OTP call loads the whole area from disk, and programming changes one block
// in that copy and writes everything back. This mutex covers the full load, change and save, so
// two programming calls in this process cannot lose each other's block.
std::mutex g_otp_mutex;

std::string otp_path() {
    return sim::board_config().state_dir + "/.otp";
}

/* The whole OTP area; unprogrammed bytes are 0xFF. */
void otp_load(uint8_t (&area)[KIVO_HAL_OTP_BLOCK_COUNT][KIVO_HAL_OTP_BLOCK_SIZE]) {
    memset(area, 0xFF, sizeof(area));
    FILE* file = fopen(otp_path().c_str(), "rb");
    if(!file) return;
    // A short read may already have overwritten part of the area, so it is filled again: an
    // incomplete file counts as wholly blank.
    if(fread(area, sizeof(area), 1, file) != 1) memset(area, 0xFF, sizeof(area));
    fclose(file);
}

// Writes a temporary file and renames it over the old one, so a failed write leaves the earlier
// contents in place. The mkdir result is ignored because the directory usually exists; a real
// failure shows up in fopen.
bool otp_save(const uint8_t (&area)[KIVO_HAL_OTP_BLOCK_COUNT][KIVO_HAL_OTP_BLOCK_SIZE]) {
    mkdir(sim::board_config().state_dir.c_str(), 0755);
    std::string tmp = otp_path() + ".tmp";
    FILE* file = fopen(tmp.c_str(), "wb");
    if(!file) return false;
    bool ok = fwrite(area, sizeof(area), 1, file) == 1;
    // fflush comes first in the expression so that it runs even after a failed write; buffered
    // data that cannot be written is caught here.
    ok = fflush(file) == 0 && ok;
    fclose(file);
    return ok && rename(tmp.c_str(), otp_path().c_str()) == 0;
}

} // namespace

extern "C" {

void kivo_hal_info_get(KivoHalInfoCallback callback, void* context) {
    const Version* version = version_get();
    // value owns its text, and the callback gets pointers into this table, so it must copy
    // whatever it wants to keep.
    struct Pair {
        const char* parts[2];
        size_t count;
        std::string value;
    };
    const Pair pairs[] = {
        {{"hardware", "model"}, 2, KIVO_HAL_INFO_PRODUCT_NAME},
        {{"hardware", "target"}, 2, std::to_string(version_get_target(version))},
        {{"hardware", "board"}, 2, "host simulator"},
        {{"firmware", "version"}, 2, version_get_version(version)},
        {{"firmware", "commit"}, 2, version_get_githash(version)},
        {{"firmware", "branch"}, 2, version_get_gitbranch(version)},
        {{"firmware", "build_date"}, 2, version_get_builddate(version)},
        {{"firmware", "dirty"}, 2, version_get_dirty_flag(version) ? "true" : "false"},
    };
    size_t count = sizeof(pairs) / sizeof(pairs[0]);
    for(size_t i = 0; i < count; i++) {
        // The fourth argument marks the last pair, here index 7 of eight, so a receiver can close
        // its output.
        callback(pairs[i].parts, pairs[i].count, pairs[i].value.c_str(), i + 1 == count, context);
    }
}

bool kivo_hal_otp_read(uint8_t block, uint8_t data[KIVO_HAL_OTP_BLOCK_SIZE]) {
    // Blocks are numbered from 1: block 1 is area[0], and block 0 is refused.
    if(block < 1 || block > KIVO_HAL_OTP_BLOCK_COUNT) return false;
    std::lock_guard<std::mutex> lock(g_otp_mutex);
    uint8_t area[KIVO_HAL_OTP_BLOCK_COUNT][KIVO_HAL_OTP_BLOCK_SIZE];
    otp_load(area);
    memcpy(data, area[block - 1], KIVO_HAL_OTP_BLOCK_SIZE);
    return true;
}

bool kivo_hal_otp_program(uint8_t block, const uint8_t* data, size_t size) {
    if(block < 1 || block > KIVO_HAL_OTP_BLOCK_COUNT || size == 0 || size > KIVO_HAL_OTP_BLOCK_SIZE) return false;
    std::lock_guard<std::mutex> lock(g_otp_mutex);
    uint8_t area[KIVO_HAL_OTP_BLOCK_COUNT][KIVO_HAL_OTP_BLOCK_SIZE];
    otp_load(area);
    uint8_t* target = area[block - 1];
    // One-time: a block is programmed only while it is still blank.
    for(size_t i = 0; i < KIVO_HAL_OTP_BLOCK_SIZE; i++) {
        // One programmed byte closes the whole block. After writing 4 bytes the rest still reads
        // 0xFF but can no longer be programmed, while data made up only of 0xFF leaves the block
        // blank and open.
        if(target[i] != 0xFF) return false;
    }
    memcpy(target, data, size);
    return otp_save(area);
}

} // extern "C"
