// Host side of the layer: folder operations that never follow symbolic links,
// and the small text files that hold what FAT keeps in its own structures.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "ff.h"
#include "ff_path.h"

namespace fatfs_host {

// Owned host file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Names of the layer's own files; ':' keeps them out of every path and listing.
inline constexpr const char* kOrderFile = ".order:";
inline constexpr const char* kVolumeFile = ".volume:";
inline constexpr const char* kPartitionFile = "partition_table";

struct HostEntry {
    std::string host;  // name in the host folder
    Name name;
    struct stat st;
};

// True for what a volume can show: a regular file or a directory, not a link.
bool host_is_visible(const struct stat& st);

// Visible entries of a directory, in host order.
bool host_list(int dirfd, std::vector<HostEntry>* out);

// Finds an entry by name regardless of case.
bool host_find(int dirfd, const Name& name, std::string* host, struct stat* st);

// Removes everything inside a directory (links themselves, never their targets).
bool host_empty(int dirfd);

// Removes one entry and, for a directory, everything below it.
bool host_remove_tree(int dirfd, const char* name);

// Clusters the visible tree below a directory occupies (one per directory).
uint64_t host_usage(int dirfd, uint64_t cluster_bytes);

bool host_read_file(int dirfd, const char* name, std::string* out);

// Writes a file through a temporary and a rename, so it is old or new, never torn.
bool host_write_file(int dirfd, const char* name, std::string_view data);

// Mirror of FAT timestamps on host times.
DWORD fattime_from_host(time_t t);
struct timespec host_from_fattime(DWORD fattime);

// What the ".volume:" file keeps.
struct VolumeMeta {
    BYTE fs_type = FS_EXFAT;
    WORD csize = 0;  // sectors per cluster; 0: the default for the volume size
    DWORD vsn = 0;
    std::string label;
};
void volume_meta_parse(std::string_view text, VolumeMeta* meta);
std::string volume_meta_format(const VolumeMeta& meta);

// The card's partition table (sectors of 512 bytes); partitions 1 to 4.
struct PartitionTable {
    LBA_t card_sectors = 0;
    LBA_t start[4] = {};
    LBA_t size[4] = {};
};
bool partition_table_parse(std::string_view text, PartitionTable* table);
std::string partition_table_format(const PartitionTable& table);

// Names in an ".order:" file, valid names only, first occurrence kept.
std::vector<std::string> order_parse(std::string_view text);

}  // namespace fatfs_host
