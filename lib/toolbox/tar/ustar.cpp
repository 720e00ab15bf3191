#include "ustar.h"

#include <core/base.h>

#include <string.h>

namespace {

/* Field offsets and lengths of the ustar header. */
struct Field {
    size_t offset;
    size_t length;
};
constexpr Field field_name = {0, 100};
constexpr Field field_mode = {100, 8};
constexpr Field field_uid = {108, 8};
constexpr Field field_gid = {116, 8};
constexpr Field field_size = {124, 12};
constexpr Field field_mtime = {136, 12};
constexpr Field field_checksum = {148, 8};
constexpr size_t offset_type = 156;
constexpr Field field_magic = {257, 6};
constexpr Field field_version = {263, 2};
constexpr Field field_prefix = {345, 155};

uint32_t checksum_unsigned(const uint8_t* block) {
    uint32_t sum = 0;
    for(size_t i = 0; i < USTAR_BLOCK_SIZE; i++) {
        bool in_field = i >= field_checksum.offset && i < field_checksum.offset + field_checksum.length;
        sum += in_field ? ' ' : block[i];
    }
    return sum;
}

/* Old archivers summed signed bytes; readers accept either. */
int32_t checksum_signed(const uint8_t* block) {
    int32_t sum = 0;
    for(size_t i = 0; i < USTAR_BLOCK_SIZE; i++) {
        bool in_field = i >= field_checksum.offset && i < field_checksum.offset + field_checksum.length;
        sum += in_field ? ' ' : static_cast<int8_t>(block[i]);
    }
    return sum;
}

/* An octal field: leading blanks, digits, then NUL or blanks to its end. The
 * base-256 form (first byte 0x80) is read too, for sizes beyond the octal range. */
bool parse_number(const uint8_t* block, Field field, uint64_t* value) {
    const uint8_t* p = block + field.offset;
    size_t i = 0;
    uint64_t result = 0;
    if(p[0] == 0x80) {
        for(i = 1; i < field.length; i++) {
            if(result >> 56) return false;
            result = (result << 8) | p[i];
        }
        *value = result;
        return true;
    }
    while(i < field.length && p[i] == ' ') i++;
    size_t digits = 0;
    for(; i < field.length && p[i] >= '0' && p[i] <= '7'; i++, digits++) {
        if(result >> 61) return false;
        result = (result << 3) | static_cast<uint64_t>(p[i] - '0');
    }
    for(; i < field.length; i++) {
        if(p[i] != ' ' && p[i] != '\0') return false;
    }
    if(digits == 0) return false;
    *value = result;
    return true;
}

/* Writes `value` as zero-padded octal with a NUL terminator; false if it does not fit. */
bool put_number(uint8_t* block, Field field, uint64_t value) {
    char* p = reinterpret_cast<char*>(block + field.offset);
    size_t digits = field.length - 1;
    for(size_t i = digits; i-- > 0;) {
        p[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    p[digits] = '\0';
    return value == 0;
}

size_t field_strlen(const uint8_t* block, Field field) {
    size_t n = 0;
    while(n < field.length && block[field.offset + n] != '\0') n++;
    return n;
}

bool is_all_zero(const uint8_t* block) {
    for(size_t i = 0; i < USTAR_BLOCK_SIZE; i++) {
        if(block[i]) return false;
    }
    return true;
}

} // namespace

extern "C" {

UstarStatus ustar_header_parse(const uint8_t block[USTAR_BLOCK_SIZE], UstarHeader* header) {
    if(is_all_zero(block)) return UstarStatusEnd;
    uint64_t stored = 0;
    if(!parse_number(block, field_checksum, &stored)) return UstarStatusBadChecksum;
    if(stored != checksum_unsigned(block) && static_cast<int64_t>(stored) != checksum_signed(block)) {
        return UstarStatusBadChecksum;
    }
    uint64_t mode = 0, size = 0, mtime = 0;
    if(!parse_number(block, field_size, &size)) return UstarStatusBadField;
    // Mode and time are informative: a blank field reads as 0.
    if(!parse_number(block, field_mode, &mode)) mode = 0;
    if(!parse_number(block, field_mtime, &mtime)) mtime = 0;

    memset(header, 0, sizeof(*header));
    size_t length = 0;
    // Only POSIX ustar ("ustar\0" "00") has a prefix field; GNU's old magic uses those bytes otherwise.
    bool posix = memcmp(block + field_magic.offset, "ustar", 6) == 0 &&
                 memcmp(block + field_version.offset, "00", 2) == 0;
    if(posix) {
        size_t prefix = field_strlen(block, field_prefix);
        if(prefix) {
            memcpy(header->name, block + field_prefix.offset, prefix);
            header->name[prefix] = '/';
            length = prefix + 1;
        }
    }
    size_t name = field_strlen(block, field_name);
    memcpy(header->name + length, block + field_name.offset, name);
    header->name[length + name] = '\0';
    header->size = size;
    header->mode = static_cast<uint32_t>(mode & 07777);
    header->mtime = mtime;
    header->type = block[offset_type] ? static_cast<char>(block[offset_type]) : static_cast<char>(UstarTypeFile);
    // Directories, links and devices carry no data whatever their size field says.
    if(header->type == UstarTypeDirectory || header->type == UstarTypeHardLink ||
       header->type == UstarTypeSymLink || header->type == UstarTypeCharDevice ||
       header->type == UstarTypeBlockDevice || header->type == UstarTypeFifo) {
        header->size = 0;
    }
    return UstarStatusOk;
}

bool ustar_header_build(const UstarHeader* header, uint8_t block[USTAR_BLOCK_SIZE]) {
    memset(block, 0, USTAR_BLOCK_SIZE);
    size_t length = kivo_strnlen(header->name, sizeof(header->name));
    if(length == 0 || length > USTAR_NAME_MAX) return false;
    const char* name = header->name;
    if(length > field_name.length) {
        // Split at the last "/" that leaves at most 100 bytes of name and 155 of prefix.
        size_t split = length - 1 < field_prefix.length ? length - 1 : field_prefix.length;
        while(split > 0 && !(name[split] == '/' && length - split - 1 <= field_name.length)) split--;
        if(split == 0 || split + 1 >= length) return false;
        memcpy(block + field_prefix.offset, name, split);
        memcpy(block + field_name.offset, name + split + 1, length - split - 1);
    } else {
        memcpy(block + field_name.offset, name, length);
    }
    bool ok = put_number(block, field_mode, header->mode) && put_number(block, field_uid, 0) &&
              put_number(block, field_gid, 0) && put_number(block, field_size, header->size) &&
              put_number(block, field_mtime, header->mtime);
    if(!ok) return false;
    block[offset_type] = static_cast<uint8_t>(header->type);
    memcpy(block + field_magic.offset, "ustar", 6);
    memcpy(block + field_version.offset, "00", 2);
    // The checksum field: six octal digits, NUL, space.
    uint32_t sum = checksum_unsigned(block);
    char* p = reinterpret_cast<char*>(block + field_checksum.offset);
    for(size_t i = 6; i-- > 0;) {
        p[i] = static_cast<char>('0' + (sum & 7));
        sum >>= 3;
    }
    p[6] = '\0';
    p[7] = ' ';
    return true;
}

uint64_t ustar_padded_size(uint64_t size) {
    return (size + USTAR_BLOCK_SIZE - 1) / USTAR_BLOCK_SIZE * USTAR_BLOCK_SIZE;
}

bool ustar_name_is_safe(const char* name) {
    if(name[0] == '/' || name[0] == '\\') return false;
    const char* component = name;
    for(const char* p = name;; p++) {
        if(*p == '/' || *p == '\\' || *p == '\0') {
            if(p - component == 2 && component[0] == '.' && component[1] == '.') return false;
            if(*p == '\0') break;
            component = p + 1;
        }
    }
    return true;
}

} // extern "C"
