// State of the simulated card and its volumes, shared by the file API (ff.cpp)
// and the card and volume calls (ff_volume.cpp). Internal to the layer.
#pragma once

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fatfs_host.h"
#include "ff.h"
#include "ff_host.h"

namespace fatfs_host {

inline constexpr DWORD kSectorSize = 512;

// Identity of a host file or folder.
struct Key {
    dev_t dev;
    ino_t ino;
    bool operator<(const Key& other) const { return dev != other.dev ? dev < other.dev : ino < other.ino; }
    bool operator==(const Key& other) const { return dev == other.dev && ino == other.ino; }
};

inline Key key_of(const struct stat& st) {
    return Key{st.st_dev, st.st_ino};
}

struct OpenObject {
    int volume;
    FATFS* fs;
    Fd fd;
    Key key;
    bool dir;
    bool shared;  // counted by the sharing control (everything but a root directory)
};

// Entry order of one directory. A removed entry leaves an empty slot while a
// listing is open, so that the listing neither skips nor repeats entries.
struct DirOrder {
    std::vector<std::string> slots;
    unsigned listings = 0;
    bool stamped = false;
    struct timespec stamp = {};  // folder time when the order last matched it
};

// One object in the sharing control (FF_FS_LOCK).
struct Share {
    unsigned readers = 0;
    bool writer = false;
};

struct Volume {
    FATFS* fs = nullptr;  // registered work area
    Fd dir;               // volume folder while mounted
    VolumeMeta meta;
    uint64_t clusters = 0;
    uint64_t used = 0;
    FatfsHostFault fault = FatfsHostFaultNone;
    std::map<Key, DirOrder> orders;
};

struct State {
    std::mutex mutex;
    std::string root = FATFS_HOST_DEFAULT_ROOT;
    bool inserted = true;
    PartitionTable table;
    unsigned lock_limit = FF_FS_LOCK;
    Volume volumes[FF_VOLUMES];
    std::unordered_map<DWORD, OpenObject> objects;
    std::map<std::pair<int, Key>, Share> shares;
    DWORD next_handle = 1;
    WORD mount_id = 0;
};

State& state();

inline uint64_t clusters_for(uint64_t bytes, uint64_t cluster_bytes) {
    return (bytes + cluster_bytes - 1) / cluster_bytes;
}

inline uint64_t cluster_bytes(const Volume& v) {
    return uint64_t{v.meta.csize} * kSectorSize;
}

inline uint64_t free_clusters(const Volume& v) {
    return v.clusters > v.used ? v.clusters - v.used : 0;
}

inline void release_used(Volume& v, uint64_t clusters) {
    v.used = v.used > clusters ? v.used - clusters : 0;
}

// Invalidates everything open on a volume and forgets its mount.
void unmount(State& s, int volume);

// Finds the volume of a path, snips the drive off and mounts it when needed.
FRESULT mount_volume(State& s, const char** path, int* volume);

}  // namespace fatfs_host
