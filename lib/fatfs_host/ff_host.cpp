/*
 * Works on host folders through open directory descriptors: it lists, finds, measures and deletes
 * entries, and converts times and small text records. Listing and lookup pass host names through
 * name_from_host and skip what it rejects, while deletion takes the raw names so that nothing
 * stays behind. The parsers and formatters touch only text in memory; host_read_file and
 * host_write_file move such text to and from disk. Descriptors opened here are held in Fd, so
 * early returns close them.
 */
#include "ff_host.h"

#include "ff_dirent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <set>

namespace fatfs_host {

Fd::~Fd() {
    reset();
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset(other.fd_);
        // Clearing the source leaves one owner; otherwise both destructors would close the same
        // number.
        other.fd_ = -1;
    }
    return *this;
}

// Closes the held descriptor before adopting fd, so fd must not be the number already held.
void Fd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

namespace {

// The returned views point into text, which must outlive them. A final newline adds no empty line:
// "a\n" gives one line, "a\n\nb" gives three.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <typename T>
bool parse_number(std::string_view text, T* value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // The whole text must be digits. "12x" fails here although value is already 12, so callers
    // must ignore value after a false return.
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits "key value" at the first space.
std::string_view split_key(std::string_view line, std::string_view* value) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        *value = {};
        return line;
    }
    *value = line.substr(space + 1);
    return line.substr(0, space);
}

}  // namespace

bool host_is_visible(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// Entries that vanish between reading the names and fstatat are skipped and do not fail the
// listing. Symbolic links are not followed, so they count as neither file nor folder and stay
// hidden.
bool host_list(int dirfd, std::vector<HostEntry>* out) {
    std::vector<std::string> names;
    if (!host_names(dirfd, &names)) return false;
    for (std::string& host : names) {
        HostEntry entry;
        if (!name_from_host(host, &entry.name)) continue;
        if (fstatat(dirfd, host.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!host_is_visible(entry.st)) continue;
        // Moved only now, because fstatat above still needs the string.
        entry.host = std::move(host);
        out->push_back(std::move(entry));
    }
    return true;
}

// Tries the exact spelling first, which avoids a scan, then compares folded names across the
// folder. If several host names fold alike, the first one in directory order wins. st may be
// overwritten even when the result is false.
bool host_find(int dirfd, const Name& name, std::string* host, struct stat* st) {
    std::string exact = name_to_utf8(name);
    if (fstatat(dirfd, exact.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 && host_is_visible(*st)) {
        *host = std::move(exact);
        return true;
    }
    std::vector<std::string> names;
    if (!host_names(dirfd, &names)) return false;
    Name folded = name_fold(name);
    for (std::string& candidate : names) {
        Name candidate_name;
        if (!name_from_host(candidate, &candidate_name) || name_fold(candidate_name) != folded) continue;
        if (fstatat(dirfd, candidate.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0 || !host_is_visible(*st)) continue;
        *host = std::move(candidate);
        return true;
    }
    return false;
}

bool host_empty(int dirfd) {
    std::vector<std::string> names;
    if (!host_names(dirfd, &names)) return false;
    bool ok = true;
    // The call stands before "&& ok" so that one failure does not stop the remaining entries from
    // being removed.
    for (const std::string& name : names) ok = host_remove_tree(dirfd, name.c_str()) && ok;
    return ok;
}

// Recurses with host_empty, since a folder must be empty before AT_REMOVEDIR works. A name that is
// already missing counts as removed, and a symbolic link is unlinked without touching its target.
bool host_remove_tree(int dirfd, const char* name) {
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirfd, name, 0) == 0;
    Fd sub(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub || !host_empty(sub.get())) return false;
    return unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

// Counts clusters, not bytes; cluster_bytes must not be zero. A folder costs one cluster plus its
// contents, and a folder that cannot be read adds nothing for them.
uint64_t host_usage(int dirfd, uint64_t cluster_bytes) {
    std::vector<HostEntry> entries;
    if (!host_list(dirfd, &entries)) return 0;
    uint64_t clusters = 0;
    for (const HostEntry& entry : entries) {
        if (S_ISDIR(entry.st.st_mode)) {
            clusters += 1;
            Fd sub(openat(dirfd, entry.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub) clusters += host_usage(sub.get(), cluster_bytes);
        } else {
            uint64_t size = static_cast<uint64_t>(entry.st.st_size);
            // Rounds up: with 4096-byte clusters, 5000 bytes take 9095 / 4096 = 2, and an empty
            // file takes 0.
            clusters += (size + cluster_bytes - 1) / cluster_bytes;
        }
    }
    return clusters;
}

// On false, out may hold part of the file.
bool host_read_file(int dirfd, const char* name, std::string* out) {
    Fd fd(openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    out->clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buffer, static_cast<size_t>(n));
        if (out->size() > (1u << 20)) return false;  // our files are small; anything larger is not ours
    }
}

// Writes beside the target and renames over it, so a failed write leaves the old content in place.
// An existing file with the temporary name is overwritten.
bool host_write_file(int dirfd, const char* name, std::string_view data) {
    std::string temporary = std::string(name) + "tmp";
    Fd fd(openat(dirfd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            unlinkat(dirfd, temporary.c_str(), 0);
            return false;
        }
        // write may accept fewer bytes than asked, so the loop resumes after those done.
        done += static_cast<size_t>(n);
    }
    fd.reset();
    if (renameat(dirfd, temporary.c_str(), dirfd, name) != 0) {
        unlinkat(dirfd, temporary.c_str(), 0);
        return false;
    }
    return true;
}

DWORD fattime_from_host(time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
    // Seven bits hold the year, so 2107 is the last one; a larger value would overflow the field.
    if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
    // Seconds are stored halved: 45 becomes 22 and reads back as 44.
    return static_cast<DWORD>(tm.tm_year - 80) << 25 | static_cast<DWORD>(tm.tm_mon + 1) << 21 |
           static_cast<DWORD>(tm.tm_mday) << 16 | static_cast<DWORD>(tm.tm_hour) << 11 |
           static_cast<DWORD>(tm.tm_min) << 5 | static_cast<DWORD>(tm.tm_sec / 2);
}

// mktime normalises fields out of range, so a fattime of 0 (month 0, day 0) becomes 30 November
// 1979, local time.
struct timespec host_from_fattime(DWORD fattime) {
    struct tm tm = {};
    tm.tm_year = static_cast<int>(fattime >> 25) + 80;
    tm.tm_mon = static_cast<int>((fattime >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((fattime >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((fattime >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((fattime >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(fattime & 0x1F) * 2;
    // Lets mktime decide whether daylight saving applied at that local time.
    tm.tm_isdst = -1;
    struct timespec ts = {};
    ts.tv_sec = mktime(&tm);
    return ts;
}

// Tolerant: an unknown or invalid line is skipped and meta keeps the value it had, so callers can
// fill in defaults first.
void volume_meta_parse(std::string_view text, VolumeMeta* meta) {
    for (std::string_view line : split_lines(text)) {
        std::string_view value;
        std::string_view key = split_key(line, &value);
        unsigned number = 0;
        if (key == "fs_type" && parse_number(value, &number) && number >= FS_FAT12 && number <= FS_EXFAT) {
            meta->fs_type = static_cast<BYTE>(number);
        } else if (key == "csize" && parse_number(value, &number) && number >= 1 && number <= 0x8000 &&
                   (number & (number - 1)) == 0) {
            meta->csize = static_cast<WORD>(number);
        } else if (key == "vsn" && parse_number(value, &number)) {
            meta->vsn = number;
        } else if (key == "label") {
            bool clean = value.size() <= 33;
            // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative where char is
            // signed.
            for (char c : value) clean = clean && static_cast<unsigned char>(c) >= ' ';
            if (clean) meta->label = std::string(value);
        }
    }
}

std::string volume_meta_format(const VolumeMeta& meta) {
    return "fs_type " + std::to_string(meta.fs_type) + "\ncsize " + std::to_string(meta.csize) + "\nvsn " +
           std::to_string(meta.vsn) + "\nlabel " + meta.label + "\n";
}

// Strict, unlike volume_meta_parse: one bad line rejects the text, and table is written only after
// all checks pass.
bool partition_table_parse(std::string_view text, PartitionTable* table) {
    PartitionTable parsed;
    for (std::string_view line : split_lines(text)) {
        std::string_view value;
        std::string_view key = split_key(line, &value);
        if (key == "card_sectors") {
            if (!parse_number(value, &parsed.card_sectors)) return false;
        } else if (key == "partition") {
            std::string_view rest;
            // For "partition 2 2048 4096", value is "2 2048 4096"; the two splits give index 2,
            // start 2048 and size 4096, stored in slot 1.
            std::string_view index_text = split_key(value, &rest);
            std::string_view size_text;
            std::string_view start_text = split_key(rest, &size_text);
            unsigned index = 0;
            LBA_t start = 0, size = 0;
            if (!parse_number(index_text, &index) || index < 1 || index > 4 || !parse_number(start_text, &start) ||
                !parse_number(size_text, &size)) {
                return false;
            }
            parsed.start[index - 1] = start;
            parsed.size[index - 1] = size;
        } else if (!line.empty()) {
            return false;
        }
    }
    for (int i = 0; i < 4; i++) {
        // Added in 64 bits, because the sum of two 32-bit sector numbers could wrap and pass the
        // check.
        uint64_t end = uint64_t{parsed.start[i]} + parsed.size[i];
        if (parsed.size[i] != 0 && end > parsed.card_sectors) return false;
    }
    *table = parsed;
    return true;
}

std::string partition_table_format(const PartitionTable& table) {
    std::string text = "card_sectors " + std::to_string(table.card_sectors) + "\n";
    for (int i = 0; i < 4; i++) {
        // Unused slots are left out; the written index keeps the others in their slots when read
        // back.
        if (table.size[i] == 0) continue;
        text += "partition " + std::to_string(i + 1) + " " + std::to_string(table.start[i]) + " " +
                std::to_string(table.size[i]) + "\n";
    }
    return text;
}

// Keeps the first occurrence of each name in file order. Duplicates are compared byte for byte, so
// spellings that differ in case both stay.
std::vector<std::string> order_parse(std::string_view text) {
    std::vector<std::string> names;
    std::set<std::string_view> seen;
    for (std::string_view line : split_lines(text)) {
        Name name;
        if (!name_from_host(line, &name) || !seen.insert(line).second) continue;
        names.emplace_back(line);
    }
    return names;
}

}  // namespace fatfs_host
