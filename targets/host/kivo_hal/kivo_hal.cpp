/* The simulated board. */
#include "kivo_hal.h"

#include "sim_board.h"
#include "sim_rtc.h"

#include <core/log.h>
#include <port_host.h>

#include <fatfs_host.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace sim {

// One shared instance, made on the first call. The functions below read it at each use, so a
// changed state_dir counts from the next load or save.
BoardConfig& board_config() {
    static BoardConfig config;
    return config;
}

} // namespace sim

namespace {

/* ---- retained record, file-backed ---- */

struct Retained {
    // The record is stored as these raw bytes, and magic and version are what kivo_hal_nvm_init
    // checks before using it. A change of layout therefore needs a new version number.
    uint32_t magic;
    uint32_t version;
    // One bit for each KivoHalNvmFlag, at the position given by its value.
    uint32_t flags;
    uint32_t boot_mode;
    uint32_t fault_data;
    uint32_t switch_position;
};
static_assert(sizeof(Retained) == 24, "retained record is six words");

// Guards g_retained and its file. retained_load and retained_save do not lock it themselves; their
// callers hold it.
std::mutex g_nvm_mutex;
Retained g_retained;

std::string retained_path() {
    return sim::board_config().state_dir + "/.retained";
}

// A missing file leaves the record all zero, and kivo_hal_nvm_init then decides whether to start a
// new one.
void retained_load() {
    memset(&g_retained, 0, sizeof(g_retained));
    FILE* file = fopen(retained_path().c_str(), "rb");
    if(!file) return;
    // A file that is too short may have filled part of the record, so it is cleared again.
    if(fread(&g_retained, sizeof(g_retained), 1, file) != 1) memset(&g_retained, 0, sizeof(g_retained));
    fclose(file);
}

// Writes a second file and renames it over the old one, so a process that stops midway leaves the
// earlier record whole. A failure is not reported: the value in memory has changed, while the file
// keeps the old one.
void retained_save() {
    // Fails harmlessly when the folder exists; only the last level of the path is created.
    mkdir(sim::board_config().state_dir.c_str(), 0755);
    std::string tmp = retained_path() + ".tmp";
    FILE* file = fopen(tmp.c_str(), "wb");
    if(!file) return;
    bool ok = fwrite(&g_retained, sizeof(g_retained), 1, file) == 1;
    // The 24 bytes usually sit in the stdio buffer until now, so an error such as a full disk
    // shows up here and must stop the rename.
    ok = fflush(file) == 0 && ok;
    fclose(file);
    if(ok) rename(tmp.c_str(), retained_path().c_str());
}

/* ---- console ---- */

FILE* g_console = nullptr;
// Keeps the log handler from being added twice when kivo_hal_console_init is called again.
bool g_console_added = false;

void console_write(const uint8_t* data, size_t size, void*) {
    if(!g_console) return;
    fwrite(data, 1, size, g_console);
    // Flushed at each write because kivo_hal_power_reset flushes only stdout and stderr; lines
    // buffered for a log file would be lost when the process is replaced.
    fflush(g_console);
}

// Added to the host clock, so a time set by the firmware keeps running. It is held in memory only
// and starts at 0 again after a reset.
std::atomic<int64_t> g_rtc_offset_ms{0};
// Any value but 0 freezes the clock at that time; 0 means the clock runs.
std::atomic<uint64_t> g_rtc_fixed_ms{0};

/* ---- SD card: the card folder under the state folder ---- */

const char* const sd_drives[FF_VOLUMES] = {"0:", "1:"};

/* Copies one host file onto the card through the file system, so names, order
 * and capacity follow the card's rules. */
bool sd_card_copy_in(const std::filesystem::path& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    FIL file;
    // The host file is tested first, so an unreadable one does not leave an empty file on the
    // card.
    if(!in || f_open(&file, to.c_str(), FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
    char buffer[4096];
    bool ok = true;
    while(ok && in) {
        in.read(buffer, sizeof(buffer));
        UINT written = 0;
        UINT count = static_cast<UINT>(in.gcount());
        // A file of 5000 bytes comes as 4096 and then 904; the short read ends the loop but its
        // bytes are still written. A size that is a multiple of 4096 ends with a count of 0, which
        // is no error. A full card shows as written being less than count, not as an error code.
        ok = count == 0 || (f_write(&file, buffer, count, &written) == FR_OK && written == count);
    }
    // f_close comes first so that the file is closed after a failed copy too; it also writes out
    // cached data, so its result counts.
    return f_close(&file) == FR_OK && ok;
}

/* The default content (ext/ to "/ext", bkp/ to "/bkp"): files there are
 * replaced, other files of the card are left alone. */
void sd_card_write_defaults() {
    namespace fs = std::filesystem;
    const std::string& defaults = sim::board_config().defaults_dir;
    std::error_code error;
    if(defaults.empty() || !fs::is_directory(defaults, error)) return;
    // The order must match sd_drives: "bkp" goes to drive 0: and "ext" to drive 1:.
    static const char* const volumes[FF_VOLUMES] = {"bkp", "ext"};
    size_t written = 0;
    for(BYTE volume = 0; volume < FF_VOLUMES; volume++) {
        fs::path top = fs::path(defaults) / volumes[volume];
        if(!fs::is_directory(top, error)) continue;
        // Mounted only for the copy: the storage service mounts the card itself later.
        FATFS volume_fs;
        // The 1 asks for mounting at once, so an unusable volume is noticed here and not at the
        // first file.
        if(f_mount(&volume_fs, sd_drives[volume], 1) != FR_OK) {
            fprintf(stderr, "SdCard: volume %s not mounted, no default content\n", sd_drives[volume]);
            continue;
        }
        // A folder is visited before its contents, so it exists on the card before files are
        // copied into it. With an error code passed in, a failed step ends the walk instead of
        // throwing.
        for(auto it = fs::recursive_directory_iterator(top, error); it != fs::recursive_directory_iterator();
            it.increment(error)) {
            // The path below the top folder is put on the drive with forward slashes:
            // ext/apps/a.bin becomes "1:/apps/a.bin".
            std::string to = std::string(sd_drives[volume]) + "/" + fs::relative(it->path(), top, error).generic_string();
            if(it->is_directory(error)) {
                FRESULT made = f_mkdir(to.c_str());
                // FR_EXIST is the normal result when the defaults are written again to the same
                // card.
                if(made != FR_OK && made != FR_EXIST) fprintf(stderr, "SdCard: folder %s not made: %d\n", to.c_str(), made);
            } else if(sd_card_copy_in(it->path(), to)) {
                written++;
            } else {
                fprintf(stderr, "SdCard: default file %s not written\n", to.c_str());
            }
        }
        // FatFs keeps a pointer to volume_fs while it is mounted, so it must be released before
        // the variable goes out of scope.
        f_mount(nullptr, sd_drives[volume], 0);
    }
    // The log is not up yet at this point of the start-up.
    fprintf(stderr, "SdCard: default content written, %zu files\n", written);
}

void sd_card_setup() {
    const std::string& root = sim::board_config().state_dir;
    struct stat st;
    // Looked up before fatfs_host_configure, which is told to create the card and could make an
    // empty folder look like an existing one.
    bool new_card = stat((root + "/partition_table").c_str(), &st) != 0;
    FatfsHostConfig config = {};
    config.root = root.c_str();
    config.create = true;
    FRESULT res = fatfs_host_configure(&config);
    if(res != FR_OK) {
        KIVO_LOG_E("SdCard", "Card folder %s unusable: %d", root.c_str(), res);
        return;
    }
    if(new_card) {
        // The folder may exist before the card (it also holds the retained record),
        // so a first run gets its file systems here; a volume folder put there by
        // hand is kept.
        for(BYTE volume = 0; volume < FF_VOLUMES; volume++) {
            char folder[4096];
            if(!fatfs_host_volume_folder(volume, folder, sizeof(folder)) || stat(folder, &st) == 0) continue;
            MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
            res = f_mkfs(sd_drives[volume], &opt, nullptr, 0);
            // A volume that cannot be formatted is logged, and the other one is still tried.
            if(res != FR_OK) KIVO_LOG_E("SdCard", "Volume %u not made: %d", volume, res);
        }
    }
    // A new card gets the defaults in any case; an existing one only when asked, since that
    // replaces files of the same name.
    if(new_card || sim::board_config().write_defaults) sd_card_write_defaults();
}

void watchdog_reset_after_crash() {
    // Returning leaves the process as the crash left it, without a restart.
    if(sim::board_config().halt_on_crash) return;
    // The board's watchdog fires after the crash report.
    kivo_hal_power_reset();
}

} // namespace

extern "C" {

void kivo_hal_init_early(void) {
    // Core, clocks, buses, DMA, pins, tick glue, SPI, I2C and RTC need no
    // set-up on the simulated board; the retained record does.
    kivo_hal_nvm_init();
    // Set this early so that a crash during the rest of the start-up is followed by a reset too.
    kivo_port_set_halt_handler(watchdog_reset_after_crash);
}

void kivo_hal_init(void) {
    // Reads the record from its file a second time. The setters save before they return, so this
    // brings back the last saved state.
    kivo_hal_nvm_init();
    sd_card_setup();
}

KivoStatus kivo_hal_sd_init(bool power_reset) {
    (void)power_reset;
    // There is no hardware to set up, so the result depends only on whether a card is inserted.
    return fatfs_host_card_inserted() ? KivoStatusOk : KivoStatusError;
}

bool kivo_hal_sd_is_present(void) {
    return fatfs_host_card_inserted();
}

bool kivo_hal_sd_get_cid(KivoHalSdCid* cid) {
    if(!cid || !fatfs_host_card_inserted()) return false;
    // A fixed identity for the simulated card.
    *cid = {};
    cid->manufacturer_id = 0x1B;
    // The lengths 3 and 6 include the terminating zero of each text.
    memcpy(cid->oem_id, "SM", 3);
    memcpy(cid->product_name, "HSD01", 6);
    cid->product_revision_major = 1;
    cid->product_revision_minor = 0;
    cid->product_serial_number = 0x0D15EA5E;
    cid->manufacturing_month = 1;
    cid->manufacturing_year = 2024;
    return true;
}

void kivo_hal_nvm_init(void) {
    {
        std::lock_guard<std::mutex> guard(g_nvm_mutex);
        retained_load();
        // Any mismatch discards the whole record, including flags, boot mode and switch position,
        // and a fresh one is saved at once.
        if(g_retained.magic != KIVO_HAL_NVM_MAGIC || g_retained.version != KIVO_HAL_NVM_VERSION) {
            memset(&g_retained, 0, sizeof(g_retained));
            g_retained.magic = KIVO_HAL_NVM_MAGIC;
            g_retained.version = KIVO_HAL_NVM_VERSION;
            retained_save();
        }
        if(sim::board_config().set_debug_flag) {
            // Saved with the record, so the flag stays set in later runs even without this option,
            // until it is cleared.
            g_retained.flags |= 1U << KivoHalNvmFlagDebug;
            retained_save();
        }
    }
    // Stands outside the locked block because kivo_hal_nvm_is_flag_set locks g_nvm_mutex itself
    // and would deadlock inside it.
    kivo_log_set_level(kivo_hal_nvm_is_flag_set(KivoHalNvmFlagDebug) ? KivoLogLevelDebug : KivoLogLevelDefault);
}

KivoHalNvmBootMode kivo_hal_nvm_get_boot_mode(void) {
    std::lock_guard<std::mutex> guard(g_nvm_mutex);
    return static_cast<KivoHalNvmBootMode>(g_retained.boot_mode);
}

void kivo_hal_nvm_set_boot_mode(KivoHalNvmBootMode mode) {
    std::lock_guard<std::mutex> guard(g_nvm_mutex);
    g_retained.boot_mode = mode;
    // On file before the function returns, so the mode outlives a reset that follows directly.
    // firmware_main relies on this when it clears the update mode before the update step.
    retained_save();
}

bool kivo_hal_nvm_is_flag_set(KivoHalNvmFlag flag) {
    std::lock_guard<std::mutex> guard(g_nvm_mutex);
    return g_retained.flags & (1U << flag);
}

// Changes one bit and keeps the others: with flags at 5, clearing flag 2 removes the mask 4 and
// leaves 1.
void kivo_hal_nvm_set_flag(KivoHalNvmFlag flag, bool value) {
    std::lock_guard<std::mutex> guard(g_nvm_mutex);
    if(value)
        g_retained.flags |= 1U << flag;
    else
        g_retained.flags &= ~(1U << flag);
    retained_save();
}

uint32_t kivo_hal_nvm_get_fault_data(void) {
    std::lock_guard<std::mutex> guard(g_nvm_mutex);
    return g_retained.fault_data;
}

void kivo_hal_nvm_set_fault_data(uint32_t data) {
    std::lock_guard<std::mutex> guard(g_nvm_mutex);
    g_retained.fault_data = data;
    retained_save();
}

uint32_t kivo_hal_nvm_get_switch_position(void) {
    std::lock_guard<std::mutex> guard(g_nvm_mutex);
    return g_retained.switch_position;
}

void kivo_hal_nvm_set_switch_position(uint32_t position) {
    std::lock_guard<std::mutex> guard(g_nvm_mutex);
    g_retained.switch_position = position;
    retained_save();
}

// Does not return. The process is replaced by a fresh run of the same program with the stored
// arguments, so variables are lost, and what carries over is what was saved to files, such as the
// retained record.
void kivo_hal_power_reset(void) {
    if(sim::board_config().before_exit) sim::board_config().before_exit();
    fflush(stdout);
    fflush(stderr);
    auto& argv = sim::board_config().argv;
    if(!argv.empty()) {
        std::vector<char*> args;
        for(auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        // The link names the running program whatever the current directory or PATH. execv comes
        // back only if it fails.
        execv("/proc/self/exe", args.data());
    }
    // Reached without stored arguments or after a failed execv. _exit skips static destructors,
    // which could clash with threads that are still running.
    _exit(3);
}

void kivo_hal_power_off(void) {
    if(sim::board_config().before_exit) sim::board_config().before_exit();
    fflush(stdout);
    fflush(stderr);
    // Status 0 tells a wanted power-off from the 3 of a reset that could not restart the program.
    _exit(0);
}

void kivo_hal_power_enter_dfu(void) {
    KIVO_LOG_I("Hal", "DFU boot loader: nothing to flash on the simulator, stopping");
    kivo_hal_power_off();
}

// A fixed time wins over everything else; otherwise the result is the host clock plus the offset.
uint64_t kivo_hal_rtc_get_timestamp_ms(void) {
    uint64_t fixed = g_rtc_fixed_ms.load();
    if(fixed) return fixed;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<uint64_t>(ms + g_rtc_offset_ms.load());
}

void kivo_hal_rtc_set_timestamp_ms(uint64_t timestamp_ms) {
    // While the clock is frozen, setting it moves the frozen time and leaves the offset alone.
    if(g_rtc_fixed_ms.load()) {
        g_rtc_fixed_ms = timestamp_ms;
        return;
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // Keeps the difference, not the time: set to 5000 when the host reads 1000, the offset is
    // 4000, and at host time 1500 the clock gives 5500.
    g_rtc_offset_ms = static_cast<int64_t>(timestamp_ms) - ms;
}

// Passing 0 lets the clock run again, with the offset it had before.
void kivo_hal_rtc_set_fixed_ms(uint64_t timestamp_ms) {
    g_rtc_fixed_ms = timestamp_ms;
}

void kivo_hal_console_init(uint32_t usart_id, uint32_t baud_rate) {
    (void)usart_id;
    (void)baud_rate;
    const std::string& path = sim::board_config().log_file;
    // Appending keeps the earlier log when a reset starts the program anew and opens the file
    // again.
    g_console = path.empty() ? stdout : fopen(path.c_str(), "a");
    // A log file that cannot be opened falls back to stdout, so messages are not lost.
    if(!g_console) g_console = stdout;
    if(!g_console_added) g_console_added = kivo_log_add_handler({console_write, nullptr});
}

void kivo_hal_console_deinit(void) {
    // Removed before the file is closed, so that no log line is sent to a closed file.
    if(g_console_added) kivo_log_remove_handler({console_write, nullptr});
    g_console_added = false;
    // stdout belongs to the whole process and stays open; only a file opened by
    // kivo_hal_console_init is closed.
    if(g_console && g_console != stdout) fclose(g_console);
    g_console = nullptr;
}

} // extern "C"
