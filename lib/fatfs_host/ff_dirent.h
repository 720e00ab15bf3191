// Reading a host folder. Kept apart because <dirent.h> and ff.h both define DIR.
#pragma once

#include <string>
#include <vector>

namespace fatfs_host {

// Host names in a directory, except "." and "..".
bool host_names(int dirfd, std::vector<std::string>* out);

}  // namespace fatfs_host
