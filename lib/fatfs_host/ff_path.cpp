/*
 * Turns path text into UTF-16 names and back, and decides which names a volume accepts. A caller
 * takes off the drive prefix with path_drive, skips leading separators with path_start and, unless
 * that reports the root, calls path_segment until it reports the last name. A step that fails
 * leaves the caller's pointer where it was. The only state kept here is a locale for upper-casing,
 * made on first use.
 */
#include "ff_path.h"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>

namespace fatfs_host {

namespace {

bool is_separator(uint32_t c) {
    return c == '/' || c == '\\';
}

}  // namespace

uint32_t utf8_decode(const char** path) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*path);
    uint32_t uc = *p++;
    if (uc & 0x80) {
        int nf;
        if ((uc & 0xE0) == 0xC0) {
            uc &= 0x1F;
            nf = 1;
        } else if ((uc & 0xF0) == 0xE0) {
            uc &= 0x0F;
            nf = 2;
        } else if ((uc & 0xF8) == 0xF0) {
            uc &= 0x07;
            nf = 3;
        } else {
            return kBadChar;
        }
        do {
            // A string that ends inside a sequence stops here: its NUL is not a continuation byte,
            // so nothing past the terminator is read.
            unsigned char b = *p++;
            if ((b & 0xC0) != 0x80) return kBadChar;
            uc = uc << 6 | (b & 0x3F);
        } while (--nf != 0);
        // The bytes C1 81 would give U+0041 and are refused, so an ASCII character, separators
        // included, has just one spelling.
        if (uc < 0x80 || (uc >= 0xD800 && uc <= 0xDFFF) || uc >= 0x110000) return kBadChar;
    }
    *path = reinterpret_cast<const char*>(p);
    return uc;
}

namespace {

locale_t upper_case_locale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

char16_t unit_upper(char16_t c) {
    // Surrogates stay as they are, so characters above U+FFFF are compared with their case.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 'a' + 'A') : c;
    locale_t locale = upper_case_locale();
    // Without the locale only ASCII letters change case.
    if (!locale) return c;
    wint_t up = towupper_l(static_cast<wint_t>(c), locale);
    // Only mappings that stay a single BMP unit, as in the exFAT up-case table.
    return (up <= 0xFFFF && !(up >= 0xD800 && up <= 0xDFFF)) ? static_cast<char16_t>(up) : c;
}

int path_drive(const char** path) {
    const char* tp = *path;
    if (!tp) return -1;
    const char* tt = tp;
    unsigned char tc;
    do {
        tc = static_cast<unsigned char>(*tt++);
    } while (tc >= ' ' && tc != ':');
    if (tc != ':') return 0;
    int volume = FF_VOLUMES;
    // The colon must directly follow a single digit: "1:/a" gives 1, while "01:" and "a/b:" keep
    // FF_VOLUMES and fail below.
    if (tp[0] >= '0' && tp[0] <= '9' && tp + 2 == tt) volume = tp[0] - '0';
    if (volume >= FF_VOLUMES) return -1;
    *path = tt;
    return volume;
}

FRESULT path_start(const char** path, bool* root) {
    const char* p = *path;
    while (is_separator(static_cast<unsigned char>(*p))) p++;
    *path = p;
    *root = (*p == '\0');
    return FR_OK;
}

FRESULT path_segment(const char** path, Name* name, bool* last) {
    const char* p = *path;
    name->clear();
    bool at_end = false;
    for (;;) {
        if (*p == '\0') {
            at_end = true;
            break;
        }
        uint32_t c = utf8_decode(&p);
        if (c == kBadChar) return FR_INVALID_NAME;
        if (is_separator(c)) break;
        // FatFs ends the path at a control character; a name holding one is
        // refused instead, so that the rest of the path is never dropped silently.
        if (c < ' ') return FR_INVALID_NAME;
        // Control characters are already gone, so strchr is never asked for NUL, which it would
        // find at the end of the list.
        if (c < 0x80 && std::strchr("*:<>|\"?\x7F", static_cast<int>(c))) return FR_INVALID_NAME;
        size_t units = c >= 0x10000 ? 2 : 1;
        // Trailing dots and spaces still count here, since they are trimmed only after the loop.
        if (name->size() + units > FF_MAX_LFN) return FR_INVALID_NAME;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits
            // 0x200 give DE00.
            c -= 0x10000;
            name->push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
            name->push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        } else {
            name->push_back(static_cast<char16_t>(c));
        }
    }
    if (!at_end) {
        while (is_separator(static_cast<unsigned char>(*p))) p++;
        at_end = (*p == '\0');
    }
    while (!name->empty() && (name->back() == u' ' || name->back() == u'.')) name->pop_back();
    if (name->empty()) return FR_INVALID_NAME;
    *path = p;
    *last = at_end;
    return FR_OK;
}

std::string name_to_utf8(const Name& name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); i++) {
        uint32_t c = name[i];
        // Relies on surrogates coming in pairs, which holds for names from path_segment because
        // utf8_decode refuses lone ones.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

Name name_fold(const Name& name) {
    Name folded(name);
    for (char16_t& c : folded) c = unit_upper(c);
    return folded;
}

bool name_from_host(std::string_view host, Name* name) {
    if (host.empty() || host.find('\0') != std::string_view::npos) return false;
    std::string text(host);
    const char* p = text.c_str();
    bool last = false;
    if (path_segment(&p, name, &last) != FR_OK || !last || *p != '\0') return false;
    // The round trip must give the same bytes: "a." is trimmed to "a" and so rejected, as are
    // overlong spellings and a trailing backslash.
    return name_to_utf8(*name) == text;
}

}  // namespace fatfs_host
