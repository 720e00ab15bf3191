// The card and its volumes: configuration, mounting, formats, partitions,
// labels and the simulated faults.
#include "ff_volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diskio.h"
#include "ff_path.h"

// FatFs leaves this table to the application; a definition of the firmware's replaces this one.
__attribute__((weak)) PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

// Host local time, for builds that bring no clock of their own.
extern "C" __attribute__((weak)) DWORD get_fattime(void) {
    return fatfs_host::fattime_from_host(time(nullptr));
}

namespace fatfs_host {
namespace {

constexpr LBA_t kFirstSector = 63;  // where f_fdisk starts the first partition
// Indexed by volume number, not by partition.
constexpr const char* kVolumeFolders[FF_VOLUMES] = {"bkp", "ext"};
// Keeps n_fatent, the cluster count plus 2, within 32 bits: at most 0xFFFFFFF7.
constexpr uint64_t kMaxClusters = 0xFFFFFFF5;

// Partition index (0-3) of a volume; 0 in the table means the first one.
int partition_of(int volume) {
    // Table values 0 and 1 both give index 0, and 4 gives 3. The table may come from the firmware,
    // so another drive or a value above 4 gives -1.
    BYTE pt = VolToPart[volume].pt;
    if (VolToPart[volume].pd != 0 || pt > 4) return -1;
    return pt == 0 ? 0 : pt - 1;
}

// A volume without a usable partition reads as 0 sectors, which callers take as nothing to mount
// or format.
LBA_t partition_sectors(const State& s, int volume) {
    int part = partition_of(volume);
    return part < 0 ? 0 : s.table.size[part];
}

std::string volume_folder(const State& s, int volume) {
    return s.root + "/" + kVolumeFolders[volume];
}

// Looks at the host folder on each call, so deleting it has the same effect here as taking the
// card out.
bool card_present(const State& s) {
    struct stat st;
    return s.inserted && stat(s.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With 512-byte sectors: below 256 MiB clusters are 4 KiB, below 32 GiB 32 KiB, and from there on
// 128 KiB.
WORD exfat_default_au(LBA_t sectors) {
    if (sectors < 0x80000) return 8;
    if (sectors < 0x4000000) return 64;
    return 256;
}

// --- labels and formats ---

// Label rules of f_setlabel: exFAT keeps up to 11 UTF-16 units as given; FAT
// keeps 11 characters in upper case and refuses more characters. FAT's OEM code
// page is taken as ASCII here.
FRESULT parse_label(BYTE fs_type, const char* text, std::string* label) {
    // Filled as the text is read, so a refused text leaves a partial label; callers pass a copy
    // they can drop.
    label->clear();
    size_t units = 0;
    for (const char* p = text; *p;) {
        uint32_t c = utf8_decode(&p);
        if (c == kBadChar || c < ' ') return FR_INVALID_NAME;
        if (fs_type == FS_EXFAT) {
            if (c < 0x80 && std::strchr("\"*:<>?|\x7F", static_cast<int>(c))) return FR_INVALID_NAME;
            // Counts UTF-16 units, not characters: five characters above U+FFFF and one letter
            // make exactly 11.
            units += c >= 0x10000 ? 2 : 1;
            if (units > 11) return FR_INVALID_NAME;
            Name one;
            if (c >= 0x10000) {
                one.push_back(static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10)));
                one.push_back(static_cast<char16_t>(0xDC00 | ((c - 0x10000) & 0x3FF)));
            } else {
                one.push_back(static_cast<char16_t>(c));
            }
            *label += name_to_utf8(one);
        } else {
            char16_t upper = c < 0x10000 ? unit_upper(static_cast<char16_t>(c)) : 0;
            // The 0 stands for a character above U+FFFF, and it is tested first because strchr
            // would match it against the list's terminator.
            if (upper == 0 || upper >= 0x80 || std::strchr("+.,;=[]\"*:<>?|\x7F", upper)) return FR_INVALID_NAME;
            if (++units > 11) return FR_INVALID_NAME;
            label->push_back(static_cast<char>(upper));
        }
    }
    // Spaces at the end count towards the 11 above and are dropped only now, so "ABC " is kept as
    // "ABC".
    if (fs_type != FS_EXFAT) {
        while (!label->empty() && label->back() == ' ') label->pop_back();
    }
    return FR_OK;
}

// File system and cluster size f_mkfs would choose; an approximation of its rules.
FRESULT choose_format(LBA_t sectors, const MKFS_PARM* opt, BYTE* fs_type, WORD* au) {
    BYTE fmt = opt ? static_cast<BYTE>(opt->fmt & FM_ANY) : FM_ANY;
    DWORD au_bytes = opt ? opt->au_size : 0;
    // Passes 0 and powers of two: 0x6000 & 0x5FFF leaves 0x4000, so 24 KiB is refused.
    if (au_bytes & (au_bytes - 1)) return FR_INVALID_PARAMETER;
    DWORD au_sectors = au_bytes / kSectorSize;
    // A cluster smaller than a sector becomes one sector, since 0 would mean the default size.
    if (au_bytes != 0 && au_sectors == 0) au_sectors = 1;
    if (au_sectors > 0x8000) return FR_INVALID_PARAMETER;
    // exFAT is taken when it is the only type allowed, from 32 GiB up, or for clusters above 64
    // KiB, which the FAT branches do not offer.
    if ((fmt & FM_EXFAT) && ((fmt & FM_ANY) == FM_EXFAT || sectors >= 0x4000000 || au_sectors > 128)) {
        if (sectors < 0x1000) return FR_MKFS_ABORTED;
        *fs_type = FS_EXFAT;
        *au = static_cast<WORD>(au_sectors ? au_sectors : exfat_default_au(sectors));
        return FR_OK;
    }
    // Reached with a larger value only when exFAT was not allowed; the request is then cut to 64
    // KiB.
    if (au_sectors > 128) au_sectors = 128;
    if (!(fmt & (FM_FAT | FM_FAT32))) return FR_INVALID_PARAMETER;
    if (sectors < 128) return FR_MKFS_ABORTED;
    auto fat32 = [&]() -> FRESULT {
        DWORD pau = au_sectors;
        if (pau == 0) {
            static constexpr DWORD kBounds[] = {1, 2, 4, 8, 16, 32};  // 64 MiB units
            // For 1 GiB, n is 16; the bounds 1, 2, 4, 8 and 16 each double the size, giving 32
            // sectors and 65536 clusters, just above the FAT32 minimum.
            DWORD n = sectors / 0x20000;
            pau = 1;
            for (DWORD bound : kBounds) {
                if (bound > n) break;
                pau <<= 1;
            }
        }
        if (sectors / pau <= 0xFFF5) return FR_MKFS_ABORTED;  // too small for FAT32
        *fs_type = FS_FAT32;
        *au = static_cast<WORD>(pau);
        return FR_OK;
    };
    // Only FAT32 is left here. When both types are allowed, FAT12 and FAT16 are tried first.
    if (!(fmt & FM_FAT)) return fat32();
    DWORD pau = au_sectors;
    if (pau == 0) {
        static constexpr DWORD kBounds[] = {1, 4, 16, 64, 256, 512};  // 2 MiB units
        // For 64 MiB, n is 32; the bounds 1, 4 and 16 apply, giving 8 sectors and 16384 clusters,
        // which is FAT16.
        DWORD n = sectors / 0x1000;
        pau = 1;
        for (DWORD bound : kBounds) {
            if (bound > n) break;
            pau <<= 1;
        }
    }
    DWORD n_clst = sectors / pau;
    // Above 65525 clusters FAT16 no longer fits. fat32 starts again from the requested size, so a
    // default found here is not carried over.
    if (n_clst > 0xFFF5) return (fmt & FM_FAT32) ? fat32() : FR_MKFS_ABORTED;
    *fs_type = n_clst <= 0xFF5 ? FS_FAT12 : FS_FAT16;
    *au = static_cast<WORD>(pau);
    return FR_OK;
}

// Empties (or makes) a volume folder and records its new file system.
FRESULT format_folder(State& s, int volume, BYTE fs_type, WORD au) {
    // Needs s.table to hold the new partition already, because the serial number uses its size.
    // The volume file is written last, as emptying the folder would remove it.
    std::string folder = volume_folder(s, volume);
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return FR_DISK_ERR;
    Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || !host_empty(dir.get())) return FR_DISK_ERR;
    VolumeMeta meta;
    meta.fs_type = fs_type;
    meta.csize = au;
    // Mixing in the size gives volumes of different sizes different serial numbers even when both
    // are formatted at the same moment. The state mutex is held here, so a firmware's get_fattime
    // must not call functions that lock it.
    meta.vsn = get_fattime() ^ (partition_sectors(s, volume) * 0x9E3779B1u);
    if (!host_write_file(dir.get(), kVolumeFile, volume_meta_format(meta))) return FR_DISK_ERR;
    return FR_OK;
}

bool save_table(const State& s) {
    Fd root(open(s.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return false;
    std::string text = partition_table_format(s.table);
    std::string old;
    // An unchanged table is not written again, so the file on the host stays untouched.
    if (host_read_file(root.get(), kPartitionFile, &old) && old == text) return true;
    return host_write_file(root.get(), kPartitionFile, text);
}

// Needs a registered work area; mount_volume checks that. Clearing fs_type first means that each
// error return leaves the volume unmounted, and the next access tries again.
FRESULT mount(State& s, int volume) {
    Volume& v = s.volumes[volume];
    v.fs->fs_type = 0;
    if (!card_present(s)) return FR_NOT_READY;
    if (v.fault == FatfsHostFaultDamaged) return FR_DISK_ERR;
    int part = partition_of(volume);
    LBA_t sectors = partition_sectors(s, volume);
    if (sectors == 0 || v.fault == FatfsHostFaultUnformatted) return FR_NO_FILESYSTEM;
    Fd dir(open(volume_folder(s, volume).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A missing folder, or a file in its place, counts as unformatted; other errors count as a
    // failing disk.
    if (!dir) return (errno == ENOENT || errno == ENOTDIR) ? FR_NO_FILESYSTEM : FR_DISK_ERR;
    VolumeMeta meta;
    std::string text;
    // Without a readable volume file the defaults stand: exFAT, no label and the default cluster
    // size for the partition.
    if (host_read_file(dir.get(), kVolumeFile, &text)) volume_meta_parse(text, &meta);
    if (meta.csize == 0) meta.csize = exfat_default_au(sectors);
    v.meta = meta;
    v.clusters = std::min<uint64_t>(sectors / meta.csize, kMaxClusters);
    // Happens when a single cluster is larger than the whole partition.
    if (v.clusters == 0) return FR_NO_FILESYSTEM;
    v.used = host_usage(dir.get(), cluster_bytes(v));
    v.dir = std::move(dir);
    v.orders.clear();
    // Skips 0 when the counter wraps, so no mounted volume has the id 0.
    if (++s.mount_id == 0) ++s.mount_id;
    FATFS* fs = v.fs;
    fs->fs_type = meta.fs_type;
    fs->pdrv = VolToPart[volume].pd;
    fs->ldrv = static_cast<BYTE>(volume);
    fs->n_fats = meta.fs_type == FS_EXFAT ? 1 : 2;
    fs->id = s.mount_id;
    fs->csize = meta.csize;
    fs->n_fatent = static_cast<DWORD>(v.clusters + 2);
    fs->free_clst = static_cast<DWORD>(free_clusters(v));
    // Cluster numbers start at 2 and the used ones are taken as one run: with 5 in use they are 2
    // to 6, and the last is 6.
    fs->last_clst = static_cast<DWORD>(v.used + 1);
    // The index cannot be -1 here, since such a volume has 0 sectors and has already returned.
    fs->volbase = s.table.start[part];
    fs->volsize = sectors;
    return FR_OK;
}

}  // namespace

// The one state all calls share, built on first use. The entry points lock its mutex before they
// read or change anything in it.
State& state() {
    static State s;
    return s;
}

// Drops the volume's open objects, shares, cached orders and folder descriptor. The work area
// stays registered, and the fault stays set, so a later access can mount again. The caller holds
// the mutex.
void unmount(State& s, int volume) {
    Volume& v = s.volumes[volume];
    for (auto it = s.objects.begin(); it != s.objects.end();) {
        it = it->second.volume == volume ? s.objects.erase(it) : std::next(it);
    }
    for (auto it = s.shares.begin(); it != s.shares.end();) {
        it = it->first.first == volume ? s.shares.erase(it) : std::next(it);
    }
    v.orders.clear();
    v.dir.reset();
    if (v.fs) v.fs->fs_type = 0;
}

// Common entry for calls that take a path: it moves *path past the drive prefix and mounts on
// first use. *volume is set only once a work area is known to be registered.
FRESULT mount_volume(State& s, const char** path, int* volume) {
    int vol = path_drive(path);
    if (vol < 0) return FR_INVALID_DRIVE;
    Volume& v = s.volumes[vol];
    if (!v.fs) return FR_NOT_ENABLED;
    *volume = vol;
    // Damage can be set while a volume is mounted, so it is checked here as well as in mount.
    if (v.fs->fs_type != 0 && v.dir) return v.fault == FatfsHostFaultDamaged ? FR_DISK_ERR : FR_OK;
    return mount(s, vol);
}

}  // namespace fatfs_host

using namespace fatfs_host;

extern "C" {

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const char* p = path;
    int volume = path_drive(&p);
    if (volume < 0) return FR_INVALID_DRIVE;
    Volume& v = s.volumes[volume];
    if (v.fs) {
        // This clears fs_type in the old work area, so that memory must stay valid until it is
        // replaced or unregistered.
        unmount(s, volume);
        v.fs = nullptr;
    }
    if (fs) {
        fs->fs_type = 0;
        fs->pdrv = VolToPart[volume].pd;
        fs->ldrv = static_cast<BYTE>(volume);
        v.fs = fs;
    }
    // With 0 the work area is only registered; the first call that goes through mount_volume does
    // the mounting.
    if (opt == 0) return FR_OK;
    // The first path_drive call has moved p, so the path is read again from its start. With a null
    // fs this ends in FR_NOT_ENABLED.
    p = path;
    return mount_volume(s, &p, &volume);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    int volume = 0;
    const char* p = path;
    FRESULT res = mount_volume(s, &p, &volume);
    if (res != FR_OK) return res;
    Volume& v = s.volumes[volume];
    // Worked out again on each call and stored in the work area too, so both outputs agree.
    v.fs->free_clst = static_cast<DWORD>(free_clusters(v));
    if (nclst) *nclst = v.fs->free_clst;
    if (fatfs) *fatfs = v.fs;
    return FR_OK;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    int volume = 0;
    const char* p = path;
    FRESULT res = mount_volume(s, &p, &volume);
    if (res != FR_OK) return res;
    const Volume& v = s.volumes[volume];
    // The caller's buffer must have room for 34 bytes: 11 UTF-16 units take at most 3 bytes each
    // in UTF-8, plus the NUL.
    if (label) std::snprintf(label, 34, "%s", v.meta.label.c_str());
    if (vsn) *vsn = v.meta.vsn;
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    int volume = 0;
    const char* p = label;
    FRESULT res = mount_volume(s, &p, &volume);
    if (res != FR_OK) return res;
    Volume& v = s.volumes[volume];
    // Works on a copy and takes it over only after the file is written, so a bad label or a failed
    // write leaves the old label in memory. In "1:Data" the prefix picks the volume and "Data" is
    // the label; nothing after the prefix clears it.
    VolumeMeta meta = v.meta;
    res = parse_label(meta.fs_type, p, &meta.label);
    if (res != FR_OK) return res;
    if (!host_write_file(v.dir.get(), kVolumeFile, volume_meta_format(meta))) return FR_DISK_ERR;
    v.meta = meta;
    return FR_OK;
}

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const char* p = path;
    int volume = path_drive(&p);
    if (volume < 0) return FR_INVALID_DRIVE;
    Volume& v = s.volumes[volume];
    unmount(s, volume);  // a registered work area stays registered, unmounted
    if (!card_present(s)) return FR_NOT_READY;
    LBA_t sectors = partition_sectors(s, volume);
    if (sectors == 0) return FR_MKFS_ABORTED;
    if (v.fault == FatfsHostFaultDamaged) return FR_DISK_ERR;
    // A null work buffer is accepted, and its length is then not looked at.
    if (work && len < FF_MAX_SS) return FR_NOT_ENOUGH_CORE;
    BYTE fs_type = 0;
    WORD au = 0;
    // Chosen before the folder is touched, so a refused request leaves the files in place, though
    // the volume is unmounted by now.
    FRESULT res = choose_format(sectors, opt, &fs_type, &au);
    if (res != FR_OK) return res;
    res = format_folder(s, volume, fs_type, au);
    if (res != FR_OK) return res;
    // Without this, mount would go on answering FR_NO_FILESYSTEM for the new file system.
    if (v.fault == FatfsHostFaultUnformatted) v.fault = FatfsHostFaultNone;
    return FR_OK;
}

FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    (void)work;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (pdrv != 0 || !card_present(s)) return FR_NOT_READY;
    if (!ptbl) return FR_INVALID_PARAMETER;
    PartitionTable table;
    table.card_sectors = s.table.card_sectors;
    LBA_t drive = table.card_sectors;
    LBA_t start = kFirstSector;
    for (int i = 0; i < 4 && start != 0 && start < drive; i++) {
        // The list ends at four entries, at a 0 or when the card is full, so a shorter list needs
        // a closing 0.
        LBA_t n = ptbl[i];
        // On a card of 1000000 sectors, 50 gives 500000 from sector 63 on; a following 100 asks
        // for the whole card and is cut below to the remaining 499937.
        if (n <= 100) n = (n == 100) ? drive : drive / 100 * n;  // a percentage
        // The second test catches a sum that wraps past the largest sector number.
        if (start + n > drive || start + n < start) n = drive - start;
        if (n == 0) break;
        table.start[i] = start;
        table.size[i] = n;
        start += n;
    }
    // save_table writes s.table, so the new table goes in first and the old one is kept for a
    // failed write and for the comparison below.
    PartitionTable old = s.table;
    s.table = table;
    if (!save_table(s)) {
        s.table = old;
        return FR_DISK_ERR;
    }
    // A volume whose partition moved or changed size has no file system any more.
    Fd root(open(s.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int volume = 0; volume < FF_VOLUMES; volume++) {
        int part = partition_of(volume);
        // Compares the partition the volume maps to, so one that kept both start and size keeps
        // its files and stays mounted.
        if (part < 0 || (old.start[part] == table.start[part] && old.size[part] == table.size[part])) continue;
        unmount(s, volume);
        if (!root || !host_remove_tree(root.get(), kVolumeFolders[volume])) return FR_DISK_ERR;
    }
    return FR_OK;
}

DSTATUS disk_initialize(BYTE pdrv) {
    // Takes no lock itself: disk_status locks the same mutex, and locking it twice in one thread
    // would deadlock.
    return disk_status(pdrv);
}

DSTATUS disk_status(BYTE pdrv) {
    if (pdrv != 0) return STA_NOINIT;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return card_present(s) ? 0 : STA_NOINIT | STA_NODISK;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv != 0) return RES_PARERR;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!card_present(s)) return RES_NOTRDY;
    // Handled before the null check because it needs no buffer. The other commands write different
    // types, so the buffer must fit the command's type.
    if (cmd == CTRL_SYNC) return RES_OK;
    if (!buff) return RES_PARERR;
    switch (cmd) {
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buff) = s.table.card_sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = kSectorSize;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = 1;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

FRESULT fatfs_host_configure(const FatfsHostConfig* config) {
    FatfsHostConfig defaults = {};
    if (!config) config = &defaults;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    for (int volume = 0; volume < FF_VOLUMES; volume++) {
        // Must come before the pointer is dropped, because unmount marks the work area through it.
        // All error returns come later, so even a failed call leaves the volumes unregistered.
        unmount(s, volume);
        s.volumes[volume].fs = nullptr;
        s.volumes[volume].fault = FatfsHostFaultNone;
    }
    s.objects.clear();
    s.shares.clear();
    s.inserted = true;
    s.lock_limit = config->lock_limit ? config->lock_limit : FF_FS_LOCK;

    std::string root = config->root && *config->root ? config->root : FATFS_HOST_DEFAULT_ROOT;
    // Fixed to the current directory now, so a later chdir does not move the card.
    if (root[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof(cwd))) return FR_DISK_ERR;
        root = std::string(cwd) + "/" + root;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    s.root = root;

    bool fresh = false;
    struct stat st;
    // A missing folder without create is no error: the sizes are still set, and the card counts as
    // absent.
    if (stat(root.c_str(), &st) != 0) {
        if (config->create) {
            // For "/a/b/c" this makes "/a", "/a/b" and "/a/b/c". The search starts at 1 to skip
            // the leading slash, and the final npos takes the whole path.
            for (size_t slash = root.find('/', 1);; slash = root.find('/', slash + 1)) {
                std::string part = root.substr(0, slash);
                if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return FR_DISK_ERR;
                if (slash == std::string::npos) break;
            }
            fresh = true;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        return FR_INVALID_PARAMETER;
    }

    PartitionTable recorded;
    bool have_record = false;
    Fd root_fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string text;
    if (root_fd && host_read_file(root_fd.get(), kPartitionFile, &text)) {
        have_record = partition_table_parse(text, &recorded);
    }
    // Without a size of its own, a card given both volume sizes is just big enough for them.
    uint64_t card = config->card_bytes / kSectorSize;
    // A configured size goes first, then the recorded one, then the default.
    if (card == 0 && have_record) card = recorded.card_sectors;
    if (card == 0 && !(config->volume_bytes[0] && config->volume_bytes[1])) {
        card = FATFS_HOST_DEFAULT_CARD_BYTES / kSectorSize;
    }
    PartitionTable table;
    // With no volume sizes given, the recorded table is kept whole, partitions 3 and 4 included.
    if (have_record && config->volume_bytes[0] == 0 && config->volume_bytes[1] == 0) {
        table = recorded;
    } else {
        uint64_t sizes[FF_VOLUMES];
        for (int volume = 0; volume < FF_VOLUMES; volume++) {
            sizes[volume] = config->volume_bytes[volume] / kSectorSize;
            // Giving one size keeps the recorded size of the other volume.
            if (sizes[volume] == 0 && have_record) sizes[volume] = recorded.size[volume];
        }
        if (sizes[0] == 0 && !have_record) sizes[0] = FATFS_HOST_DEFAULT_BACKUP_SECTORS;
        // The second volume gets what is left: of 1000000 sectors with 200000 in the first,
        // 799937. It gets 0 when nothing is left.
        if (sizes[1] == 0 && !have_record) sizes[1] = card > kFirstSector + sizes[0] ? card - kFirstSector - sizes[0] : 0;
        uint64_t start = kFirstSector;
        for (int volume = 0; volume < FF_VOLUMES; volume++) {  // partitions 1 and 2
            // Checked while still in 64 bits, before the casts below could cut the values.
            if (start > 0xFFFFFFFF || sizes[volume] > 0xFFFFFFFF) return FR_INVALID_PARAMETER;
            // An empty volume is recorded with start 0 and takes no room, so the next one begins
            // at the same sector.
            table.start[volume] = sizes[volume] ? static_cast<LBA_t>(start) : 0;
            table.size[volume] = static_cast<LBA_t>(sizes[volume]);
            start += sizes[volume];
        }
        card = std::max(card, start);
    }
    // Grows the card over each partition, recorded ones included; the sum is made in 64 bits so
    // that it cannot wrap.
    for (int i = 0; i < 4; i++) card = std::max<uint64_t>(card, uint64_t{table.start[i]} + table.size[i]);
    if (card > 0xFFFFFFFF) return FR_INVALID_PARAMETER;
    table.card_sectors = static_cast<LBA_t>(card);
    s.table = table;

    if (!root_fd) return FR_OK;  // an absent card
    if (!save_table(s)) return FR_DISK_ERR;
    // Only a folder made by this call is formatted. One that already existed keeps its contents.
    if (fresh) {
        for (int volume = 0; volume < FF_VOLUMES; volume++) {
            LBA_t sectors = partition_sectors(s, volume);
            if (sectors == 0) continue;
            FRESULT res = format_folder(s, volume, FS_EXFAT, exfat_default_au(sectors));
            if (res != FR_OK) return res;
        }
    }
    return FR_OK;
}

void fatfs_host_set_card_inserted(bool inserted) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.inserted = inserted;
    // Work areas stay registered, so after the card is put back the next access mounts again.
    if (!inserted) {
        for (int volume = 0; volume < FF_VOLUMES; volume++) unmount(s, volume);
    }
}

bool fatfs_host_card_inserted(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return card_present(s);
}

void fatfs_host_set_fault(BYTE volume, FatfsHostFault fault) {
    if (volume >= FF_VOLUMES) return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.volumes[volume].fault = fault;
    // mount_volume tests a mounted volume only for damage, so without this it would go on being
    // served. The files on the host are kept.
    if (fault == FatfsHostFaultUnformatted) unmount(s, volume);
}

bool fatfs_host_volume_folder(BYTE volume, char* out, size_t size) {
    if (volume >= FF_VOLUMES || !out) return false;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    std::string folder = volume_folder(s, volume);
    // The size must include the NUL: a path of 9 characters needs 10 bytes. On false, out is left
    // unchanged.
    if (folder.size() + 1 > size) return false;
    std::memcpy(out, folder.c_str(), folder.size() + 1);
    return true;
}

}  // extern "C"
