/*
 * Appends the names found in an open host directory to the caller's list, without looking at file
 * types.
 */
#include "ff_dirent.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace fatfs_host {

bool host_names(int dirfd, std::vector<std::string>* out) {
    // closedir also closes the descriptor given to fdopendir, so a duplicate keeps dirfd open.
    int fd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    rewinddir(dir);  // the duplicate shares the position of dirfd
    while (struct dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        out->emplace_back(name);
    }
    closedir(dir);
    return true;
}

}  // namespace fatfs_host
