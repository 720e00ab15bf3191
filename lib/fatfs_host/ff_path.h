// Path and name rules of FatFs (long names, UTF-8 API, no relative paths).
// Internal to the layer; the fuzz target reaches it directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ff.h"

namespace fatfs_host {

// One name as FatFs holds it: UTF-16 code units, at most FF_MAX_LFN of them.
using Name = std::u16string;

// Snips a "N:" drive prefix off *path and answers its volume. A path without a
// colon before its end names volume 0; any other colon form answers -1.
int path_drive(const char** path);

// Skips the separators ("/" or "\") that start a path; *root tells whether
// nothing follows, so that the path names the volume's root directory.
FRESULT path_start(const char** path, bool* root);

// Parses the next name: characters up to a separator or the end, trailing dots
// and spaces removed. Refused: "*:<>|"?" and DEL, control characters, bad
// UTF-8, more than FF_MAX_LFN units, and names left empty (".", "..").
// Advances past the name and its separators; *last tells whether it ends the path.
FRESULT path_segment(const char** path, Name* name, bool* last);

// Decodes one UTF-8 character as FatFs does (overlong forms from U+0080 up
// are taken); answers kBadChar and leaves *text unchanged on bad input.
inline constexpr uint32_t kBadChar = 0xFFFFFFFF;
uint32_t utf8_decode(const char** text);

// Upper case of one code unit, as the exFAT up-case table gives it.
char16_t unit_upper(char16_t c);

// Name in UTF-8, the form the host folder and FILINFO.fname hold.
std::string name_to_utf8(const Name& name);

// Upper-cased copy used for comparing names regardless of case.
Name name_fold(const Name& name);

// Parses a host entry's name; false when the volume cannot show it (not a
// valid name, or not in the form the layer would have written).
bool name_from_host(std::string_view host, Name* name);

}  // namespace fatfs_host
