/* Strings, glob matching, formatting, base64, URL helpers and buffers. */
#include "mongoose.h"

#include <core/memmgr.h>

#include <openssl/evp.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

extern "C" {

// Memory from here goes back through mg_free, so that both ends use the same heap.
void* mg_calloc(size_t count, size_t size) {
    return kivo_calloc(count, size);
}

void mg_free(void* ptr) {
    kivo_free(ptr);
}

struct mg_str mg_str_s(const char* s) {
    // A null pointer gives an empty string, so it can be compared and matched like any other.
    return mg_str_n(s, s == nullptr ? 0 : strlen(s));
}

// The result only points at the caller's text: nothing is copied, and it is valid only as long as
// that text. The const is cast away because mg_str has a single, writable pointer type.
struct mg_str mg_str_n(const char* s, size_t n) {
    return {const_cast<char*>(s), n};
}

int mg_strcmp(const struct mg_str str1, const struct mg_str str2) {
    size_t i = 0;
    for(; i < str1.len && i < str2.len; i++) {
        // Bytes compare as unsigned, so those from 0x80 up sort after ASCII whether or not char is
        // signed.
        int c1 = (unsigned char)str1.buf[i], c2 = (unsigned char)str2.buf[i];
        if(c1 != c2) return c1 < c2 ? -1 : 1;
    }
    // With a common beginning the longer string is the greater: "abc" against "ab" gives 1.
    if(i < str1.len) return 1;
    if(i < str2.len) return -1;
    return 0;
}

int mg_strcasecmp(const struct mg_str str1, const struct mg_str str2) {
    size_t i = 0;
    for(; i < str1.len && i < str2.len; i++) {
        // tolower is only defined for unsigned char values and EOF, hence the casts.
        int c1 = tolower((unsigned char)str1.buf[i]), c2 = tolower((unsigned char)str2.buf[i]);
        if(c1 != c2) return c1 < c2 ? -1 : 1;
    }
    if(i < str1.len) return 1;
    if(i < str2.len) return -1;
    return 0;
}

int mg_vcmp(const struct mg_str* s1, const char* s2) {
    return mg_strcmp(*s1, mg_str_s(s2));
}

int mg_vcasecmp(const struct mg_str* s1, const char* s2) {
    return mg_strcasecmp(*s1, mg_str_s(s2));
}

int mg_ncasecmp(const char* s1, const char* s2, size_t len) {
    for(size_t i = 0; i < len; i++) {
        int c1 = tolower((unsigned char)s1[i]), c2 = tolower((unsigned char)s2[i]);
        if(c1 != c2) return c1 - c2;
        // Both characters are equal here, so a zero means both strings have ended and nothing
        // behind it is read.
        if(c1 == 0) break;
    }
    return 0;
}

struct mg_str mg_strdup(const struct mg_str s) {
    // The extra byte is zero from mg_calloc, so the copy also serves as a C string. The caller
    // owns it and releases its `buf` with mg_free.
    char* copy = static_cast<char*>(mg_calloc(1, s.len + 1));
    if(s.len > 0) memcpy(copy, s.buf, s.len);
    return {copy, s.len};
}

bool mg_match(struct mg_str s, struct mg_str p, struct mg_str* caps) {
    // Backtracking over the last wildcard, as the library does: linear in
    // practice and never recursive.
    size_t i = 0, j = 0, ni = 0, nj = 0;
    // An entry with a null `buf` marks the end of the captures. A '?' fills one entry and clears
    // the following one, so the array needs room for one more than the wildcards.
    if(caps) caps->buf = nullptr, caps->len = 0;
    while(i < p.len || j < s.len) {
        if(i < p.len && j < s.len &&
           (p.buf[i] == '?' || (p.buf[i] != '*' && p.buf[i] != '#' && s.buf[j] == p.buf[i]))) {
            if(caps == nullptr) {
            } else if(p.buf[i] == '?') {
                caps->buf = &s.buf[j], caps->len = 1;
                caps++, caps->buf = nullptr, caps->len = 0;
            } else if(caps->buf != nullptr && caps->len == 0) {
                // The first literal matched after a '*' or '#' ends the open capture, which runs
                // from its start up to this character.
                caps->len = (size_t)(&s.buf[j] - caps->buf);
                caps++, caps->len = 0, caps->buf = nullptr;
            }
            i++, j++;
        } else if(i < p.len && (p.buf[i] == '*' || p.buf[i] == '#')) {
            if(caps && !caps->buf) caps->len = 0, caps->buf = &s.buf[j];
            // The wildcard first tries to match nothing. `ni` remembers where it stands, and `nj`
            // the text position to resume from if the rest does not fit.
            ni = i++, nj = j + 1;
        } else if(nj > 0 && nj <= s.len && (p.buf[ni] == '#' || s.buf[j] != '/')) {
            // Lets the last wildcard take one more character and tries the rest again; a '*' does
            // not go over a '/', a '#' does.
            i = ni, j = nj;
            if(caps && caps->buf == nullptr && caps->len == 0) {
                // The capture was closed too early and is opened again. With "xaab" and "*ab", the
                // first 'a' closes it as "x"; the second 'a' is no 'b', so the match goes back and
                // the capture ends as "xa".
                caps--, caps->len = 0;
            }
        } else {
            return false;
        }
    }
    // A wildcard at the end of the pattern has no literal after it to close its capture, so it is
    // closed at the end of the text.
    if(caps && caps->buf && caps->len == 0) {
        caps->len = (size_t)(&s.buf[j] - caps->buf);
    }
    return true;
}

// False only for an empty input, so a loop can pass its own string as `b`: "a,b" gives "a", then
// "b", then false. `s` is a copy, which makes that overlap harmless. Without a separator `a` gets
// everything and `b` is empty.
bool mg_span(struct mg_str s, struct mg_str* a, struct mg_str* b, char sep) {
    if(s.len == 0 || s.buf == nullptr) return false;
    size_t len = 0;
    while(len < s.len && s.buf[len] != sep) len++;
    if(a) *a = mg_str_n(s.buf, len);
    if(b) *b = mg_str_n(s.buf + len, s.len - len);
    if(b && len < s.len) b->buf++, b->len--;
    return true;
}

size_t mg_base64_encode(const unsigned char* p, size_t n, char* buf, size_t len) {
    // Four characters for each three bytes begun, plus the zero that EVP_EncodeBlock adds: 5 bytes
    // need 4 * 2 + 1 = 9. A buffer that is too small gives 0, and so does empty input.
    size_t need = 4 * ((n + 2) / 3) + 1;
    if(buf == nullptr || len < need) return 0;
    return (size_t)EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf), p, (int)n);
}

size_t mg_base64_decode(const char* src, size_t n, char* dst, size_t len) {
    // EVP_DecodeBlock keeps the padding's zero bytes: count them off.
    if(n % 4 != 0 || dst == nullptr || len < 3 * (n / 4) + 1) return 0;
    int out = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(dst), reinterpret_cast<const unsigned char*>(src), (int)n);
    if(out < 0) return 0;
    // "TWE=" decodes to 3 bytes, the last of them from the padding, so 2 are left.
    if(n >= 1 && src[n - 1] == '=') out--;
    if(n >= 2 && src[n - 2] == '=') out--;
    dst[out] = '\0';
    return (size_t)out;
}

static int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    c = (char)tolower((unsigned char)c);
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Returns the decoded length, or -1 for a broken escape or when `dst` is full before the text
// ends. Writing never gets ahead of reading, so `dst` may be `src` itself.
int mg_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len, int is_form_url_encoded) {
    size_t i, j;
    for(i = j = 0; i < src_len && j + 1 < dst_len; i++, j++) {
        if(src[i] == '%') {
            if(i + 2 < src_len && hex_value(src[i + 1]) >= 0 && hex_value(src[i + 2]) >= 0) {
                dst[j] = (char)(hex_value(src[i + 1]) << 4 | hex_value(src[i + 2]));
                i += 2;
            } else {
                return -1;
            }
        } else if(is_form_url_encoded && src[i] == '+') {
            dst[j] = ' ';
        } else {
            dst[j] = src[i];
        }
    }
    if(j < dst_len) dst[j] = '\0';
    return i >= src_len && j < dst_len ? (int)j : -1;
}

static struct mg_str url_after_scheme(const char* url) {
    const char* s = strstr(url, "://");
    return mg_str_s(s == nullptr ? url : s + 3);
}

struct mg_str mg_url_host(const char* url) {
    struct mg_str s = url_after_scheme(url);
    size_t n = 0;
    // An IPv6 address is returned without its brackets: "[::1]:80" gives "::1". The byte behind
    // the result is then the ']', which mg_url_port steps over.
    if(s.len > 0 && s.buf[0] == '[') {
        while(n < s.len && s.buf[n] != ']') n++;
        return mg_str_n(s.buf + 1, n > 0 ? n - 1 : 0);
    }
    while(n < s.len && s.buf[n] != ':' && s.buf[n] != '/') n++;
    return mg_str_n(s.buf, n);
}

// The scheme sets the default and a port in the URL replaces it. An unknown scheme without a port
// gives 0.
unsigned short mg_url_port(const char* url) {
    unsigned short port = 0;
    if(strncmp(url, "http:", 5) == 0 || strncmp(url, "ws:", 3) == 0) port = 80;
    if(strncmp(url, "https:", 6) == 0 || strncmp(url, "wss:", 4) == 0) port = 443;
    if(strncmp(url, "mqtt:", 5) == 0) port = 1883;
    if(strncmp(url, "mqtts:", 6) == 0) port = 8883;
    struct mg_str host = mg_url_host(url);
    // The host is a view into `url`, so the character behind it can be read: a ':' there starts
    // the port.
    const char* p = host.buf + host.len;
    if(*p == ']') p++;
    if(*p == ':') {
        unsigned long value = 0;
        // Stops as soon as the value is out of range, so it cannot overflow: 70000 ends the loop
        // and gives port 0.
        for(p++; isdigit((unsigned char)*p) && value <= 65535; p++) value = value * 10 + (unsigned long)(*p - '0');
        port = value <= 65535 ? (unsigned short)value : 0;
    }
    return port;
}

/* ---- Buffers: sizes rounded up to `align`; memory from the firmware heap ---- */

static size_t roundup(size_t size, size_t align) {
    // Size 10 with align 8 becomes 17 / 8 * 8 = 16; an align of 0 or 1 leaves the size as it is.
    return align <= 1 ? size : (size + align - 1) / align * align;
}

int mg_iobuf_resize(struct mg_iobuf* io, size_t new_size) {
    new_size = roundup(new_size, io->align);
    // Size 0 gives the memory back, which is how mg_iobuf_free works; `align` is kept, so the
    // buffer can be filled again.
    if(new_size == 0) {
        mg_free(io->buf);
        io->buf = nullptr;
        io->len = io->size = 0;
        return 1;
    }
    if(new_size == io->size) return 1;
    unsigned char* p = static_cast<unsigned char*>(mg_calloc(1, new_size));
    size_t keep = new_size < io->len ? new_size : io->len;
    if(keep > 0) memcpy(p, io->buf, keep);
    // The contents have moved, so pointers into the old buffer are no longer valid after a change
    // of size. Shrinking below `len` cuts the data to the new size.
    mg_free(io->buf);
    io->buf = p;
    io->size = new_size;
    io->len = keep;
    return 1;
}

int mg_iobuf_init(struct mg_iobuf* io, size_t size, size_t align) {
    // Must be null before the resize, which frees the old pointer; in a fresh struct that could be
    // anything.
    io->buf = nullptr;
    io->align = align;
    io->size = io->len = 0;
    return mg_iobuf_resize(io, size);
}

void mg_iobuf_free(struct mg_iobuf* io) {
    mg_iobuf_resize(io, 0);
}

size_t mg_iobuf_add(struct mg_iobuf* io, size_t ofs, const void* buf, size_t len) {
    size_t new_size = roundup(io->len + len, io->align);
    if(new_size > io->size) mg_iobuf_resize(io, new_size);
    // Opens a gap by moving the tail up: adding "cd" at 2 to "abef" moves "ef" to 4 and gives
    // "abcdef". With a null `buf` the gap is left for the caller to fill.
    if(ofs < io->len) memmove(io->buf + ofs + len, io->buf + ofs, io->len - ofs);
    if(buf != nullptr && len > 0) memmove(io->buf + ofs, buf, len);
    if(ofs > io->len) io->len += ofs - io->len;
    io->len += len;
    return len;
}

size_t mg_iobuf_del(struct mg_iobuf* io, size_t ofs, size_t len) {
    if(ofs > io->len) ofs = io->len;
    // A range past the end is cut: with 10 bytes held, deleting 9 from offset 6 removes 4, and 4
    // is returned. The allocated size does not change.
    if(ofs + len > io->len) len = io->len - ofs;
    if(len > 0 && io->buf) memmove(io->buf + ofs, io->buf + ofs + len, io->len - ofs - len);
    io->len -= len;
    return len;
}

} // extern "C"
