/*
 * Implements the string as a small object whose bytes sit in an inline buffer until they outgrow
 * it, then in a heap block. Plain edits go through set_bytes and append_bytes, which call grow
 * before writing, while printf-style calls go through format_into. The remaining edits shift or
 * cut bytes in place. Lengths come from the size field, but functions built on strcmp or strstr
 * stop at the first zero byte.
 */
#include "kivo_string.h"

#include "check.h"
#include "memmgr.h"

#include <stdio.h>
#include <string.h>

/* Bytes plus a terminating zero; short texts live inside the object so that
 * log lines and small keys do not touch the heap twice. */
#define KIVO_STRING_INLINE 24

// Between calls size <= capacity and data[size] is zero. A short string's data points into its own
// object, so the struct must not be copied byte by byte.
struct KivoString {
    char* data; // points at inline_data or at a heap block
    size_t size;
    size_t capacity; // usable bytes, excluding the terminating zero
    char inline_data[KIVO_STRING_INLINE];
};

namespace {

// Ensures room for needed bytes plus the zero; it never shrinks. Doubling keeps repeated appends
// cheap: from 23, a need of 24 gives 46, while a need of 100 gives exactly 100.
void grow(KivoString* s, size_t needed) {
    if(needed <= s->capacity) return;
    size_t capacity = s->capacity * 2;
    if(capacity < needed) capacity = needed;
    char* fresh = static_cast<char*>(kivo_malloc(capacity + 1));
    memcpy(fresh, s->data, s->size + 1);
    if(s->data != s->inline_data) kivo_free(s->data);
    s->data = fresh;
    s->capacity = capacity;
}

// The source may lie inside s, as when kivo_string_set_n cuts a string from itself. Such a piece
// fits the present capacity, so grow keeps the block, and memmove copes with the overlap.
void set_bytes(KivoString* s, const char* bytes, size_t length) {
    grow(s, length);
    memmove(s->data, bytes, length);
    s->size = length;
    s->data[length] = 0;
}

void append_bytes(KivoString* s, const char* bytes, size_t length) {
    if(!length) return;
    grow(s, s->size + length);
    memmove(s->data + s->size, bytes, length);
    s->size += length;
    s->data[s->size] = 0;
}

// Writes the formatted text at offset and drops whatever followed; offset 0 replaces the string,
// offset size appends. Returns the length of the new text alone.
int format_into(KivoString* s, size_t offset, const char* format, va_list args) {
    // Never formatted into the string's own buffer: an argument may point
    // into it. Short texts take one pass through a small local buffer; longer
    // ones are formatted straight into the new block while the old one lives.
    char small[64];
    // The first pass consumes the copy, so args is still unread if a second pass is needed.
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    // Nothing has been touched yet, so a formatting error leaves the string as it was.
    if(needed < 0) return needed;
    size_t length = static_cast<size_t>(needed);
    size_t total = offset + length;
    if(length < sizeof(small)) {
        grow(s, total);
        memcpy(s->data + offset, small, length);
    } else {
        // Reached from 64 bytes up, even when the present block has room. With capacity 23, offset
        // 10 and length 100, total is 110 and beats the doubled 46, so 111 bytes are allocated.
        size_t capacity = s->capacity * 2 > total ? s->capacity * 2 : total;
        char* fresh = static_cast<char*>(kivo_malloc(capacity + 1));
        memcpy(fresh, s->data, offset);
        vsnprintf(fresh + offset, length + 1, format, args);
        if(s->data != s->inline_data) kivo_free(s->data);
        s->data = fresh;
        s->capacity = capacity;
    }
    s->size = total;
    s->data[total] = 0;
    return needed;
}

} // namespace

extern "C" {

// Size and the first byte are not written here: an empty, terminated string depends on kivo_malloc
// returning zeroed memory.
KivoString* kivo_string_alloc(void) {
    auto* s = static_cast<KivoString*>(kivo_malloc(sizeof(KivoString)));
    s->data = s->inline_data;
    s->capacity = KIVO_STRING_INLINE - 1;
    return s;
}

KivoString* kivo_string_alloc_set(const KivoString* other) {
    kivo_check(other);
    KivoString* s = kivo_string_alloc();
    set_bytes(s, other->data, other->size);
    return s;
}

KivoString* kivo_string_alloc_set_str(const char* text) {
    kivo_check(text);
    KivoString* s = kivo_string_alloc();
    set_bytes(s, text, strlen(text));
    return s;
}

// If formatting fails, the caller still gets a string, an empty one.
KivoString* kivo_string_alloc_vprintf(const char* format, va_list args) {
    KivoString* s = kivo_string_alloc();
    format_into(s, 0, format, args);
    return s;
}

KivoString* kivo_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    KivoString* s = kivo_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

void kivo_string_free(KivoString* s) {
    kivo_check(s);
    if(s->data != s->inline_data) kivo_free(s->data);
    kivo_free(s);
}

void kivo_string_reserve(KivoString* s, size_t capacity) {
    kivo_check(s);
    grow(s, capacity);
}

// Keeps the capacity and any heap block for reuse.
void kivo_string_reset(KivoString* s) {
    kivo_check(s);
    s->size = 0;
    s->data[0] = 0;
}

// Copies the bytes and then frees src, so src must not be used afterwards. Heap blocks do not
// change hands.
void kivo_string_move(KivoString* dst, KivoString* src) {
    kivo_check(dst && src);
    set_bytes(dst, src->data, src->size);
    kivo_string_free(src);
}

const char* kivo_string_get_cstr(const KivoString* s) {
    kivo_check(s);
    return s->data;
}

size_t kivo_string_size(const KivoString* s) {
    kivo_check(s);
    return s->size;
}

bool kivo_string_empty(const KivoString* s) {
    kivo_check(s);
    return s->size == 0;
}

char kivo_string_get_char(const KivoString* s, size_t index) {
    kivo_check(s);
    kivo_check(index < s->size);
    return s->data[index];
}

// The cast to uint8_t keeps bytes above 0x7F from being sign-extended where char is signed, which
// would change the hash.
uint32_t kivo_string_hash(const KivoString* s) {
    kivo_check(s);
    // FNV-1a.
    uint32_t hash = 2166136261u;
    for(size_t i = 0; i < s->size; i++) {
        hash ^= static_cast<uint8_t>(s->data[i]);
        hash *= 16777619u;
    }
    return hash;
}

// Feeds one byte at a time; value is complete when the state is back at Starting. For C3 A9, the
// first byte leaves 3 and Decoding1, then 3 << 6 | 0x29 gives 0xE9. A stray continuation byte or a
// missing one leads to Error, which stays until the caller resets the state.
void kivo_string_utf8_decode(uint8_t byte, KivoStringUTF8State* state, KivoStringUnicodeValue* value) {
    switch(*state) {
    case KivoStringUTF8StateStarting:
        if((byte & 0x80) == 0) {
            *value = byte;
        } else if((byte & 0xE0) == 0xC0) {
            *value = byte & 0x1F;
            *state = KivoStringUTF8StateDecoding1;
        } else if((byte & 0xF0) == 0xE0) {
            *value = byte & 0x0F;
            *state = KivoStringUTF8StateDecoding2;
        } else if((byte & 0xF8) == 0xF0) {
            *value = byte & 0x07;
            *state = KivoStringUTF8StateDecoding3;
        } else {
            *state = KivoStringUTF8StateError;
        }
        break;
    case KivoStringUTF8StateDecoding1:
    case KivoStringUTF8StateDecoding2:
    case KivoStringUTF8StateDecoding3:
        if((byte & 0xC0) == 0x80) {
            *value = (*value << 6) | (byte & 0x3F);
            *state = static_cast<KivoStringUTF8State>(*state - 1);
        } else {
            *state = KivoStringUTF8StateError;
        }
        break;
    case KivoStringUTF8StateError:
        break;
    }
}

// Counts completed code points, not bytes. One malformed sequence fails the whole call, but a
// sequence cut off by the end of the string is merely not counted.
size_t kivo_string_utf8_length(const KivoString* s) {
    kivo_check(s);
    KivoStringUTF8State state = KivoStringUTF8StateStarting;
    KivoStringUnicodeValue value = 0;
    size_t count = 0;
    for(size_t i = 0; i < s->size; i++) {
        kivo_string_utf8_decode(static_cast<uint8_t>(s->data[i]), &state, &value);
        if(state == KivoStringUTF8StateError) return KIVO_STRING_FAILURE;
        if(state == KivoStringUTF8StateStarting) count++;
    }
    return count;
}

// Compares up to the first zero byte, unlike kivo_string_equal, which compares the full sizes and
// contents.
int kivo_string_cmp(const KivoString* a, const KivoString* b) {
    kivo_check(a && b);
    return strcmp(a->data, b->data);
}

int kivo_string_cmp_str(const KivoString* a, const char* text) {
    kivo_check(a && text);
    return strcmp(a->data, text);
}

// Folds only ASCII letters. The bytes are taken as unsigned so that those above 0x7F sort after
// ASCII; \"Abc\" against \"abd\" gives 'c' - 'd', which is -1.
int kivo_string_cmpi_str(const KivoString* a, const char* text) {
    kivo_check(a && text);
    const char* p = a->data;
    for(;; p++, text++) {
        int ca = static_cast<unsigned char>(*p);
        int cb = static_cast<unsigned char>(*text);
        if(ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if(cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        if(ca != cb || ca == 0) return ca - cb;
    }
}

bool kivo_string_equal(const KivoString* a, const KivoString* b) {
    kivo_check(a && b);
    return a->size == b->size && memcmp(a->data, b->data, a->size) == 0;
}

bool kivo_string_equal_str(const KivoString* a, const char* text) {
    kivo_check(a && text);
    return strcmp(a->data, text) == 0;
}

bool kivo_string_start_with(const KivoString* a, const KivoString* b) {
    kivo_check(a && b);
    return a->size >= b->size && memcmp(a->data, b->data, b->size) == 0;
}

bool kivo_string_start_with_str(const KivoString* a, const char* text) {
    kivo_check(a && text);
    size_t length = strlen(text);
    return a->size >= length && memcmp(a->data, text, length) == 0;
}

bool kivo_string_end_with_str(const KivoString* a, const char* text) {
    kivo_check(a && text);
    size_t length = strlen(text);
    return a->size >= length && memcmp(a->data + a->size - length, text, length) == 0;
}

size_t kivo_string_search_str(const KivoString* s, const char* needle, size_t start) {
    kivo_check(s && needle);
    // A start equal to size is allowed: it points at the terminating zero.
    if(start > s->size) return KIVO_STRING_FAILURE;
    const char* found = strstr(s->data + start, needle);
    return found ? static_cast<size_t>(found - s->data) : KIVO_STRING_FAILURE;
}

size_t kivo_string_search_char(const KivoString* s, char c, size_t start) {
    kivo_check(s);
    for(size_t i = start; i < s->size; i++)
        if(s->data[i] == c) return i;
    return KIVO_STRING_FAILURE;
}

// Searches backwards, with start as the lowest index that may match. In \"a/b/c\", '/' is found at
// 3 from start 0, but not at all from start 4. Testing i - 1 keeps the unsigned index from passing
// below zero.
size_t kivo_string_search_rchar(const KivoString* s, char c, size_t start) {
    kivo_check(s);
    for(size_t i = s->size; i > start; i--)
        if(s->data[i - 1] == c) return i - 1;
    return KIVO_STRING_FAILURE;
}

void kivo_string_set(KivoString* s, const KivoString* other) {
    kivo_check(s && other);
    if(s != other) set_bytes(s, other->data, other->size);
}

void kivo_string_set_str(KivoString* s, const char* text) {
    kivo_check(s && text);
    set_bytes(s, text, strlen(text));
}

// Out-of-range values are clamped, not rejected: offset 2 and length 10 on \"abcde\" give \"cde\".
// Comparing with size - offset avoids an overflow in offset + length when length is huge.
void kivo_string_set_n(KivoString* s, const KivoString* other, size_t offset, size_t length) {
    kivo_check(s && other);
    if(offset > other->size) offset = other->size;
    if(length > other->size - offset) length = other->size - offset;
    set_bytes(s, other->data + offset, length);
}

void kivo_string_set_char(KivoString* s, size_t index, char c) {
    kivo_check(s);
    kivo_check(index < s->size);
    s->data[index] = c;
}

void kivo_string_push_back(KivoString* s, char c) {
    kivo_check(s);
    append_bytes(s, &c, 1);
}

void kivo_string_cat(KivoString* s, const KivoString* other) {
    kivo_check(s && other);
    append_bytes(s, other->data, other->size);
}

void kivo_string_cat_str(KivoString* s, const char* text) {
    kivo_check(s && text);
    append_bytes(s, text, strlen(text));
}

int kivo_string_vprintf(KivoString* s, const char* format, va_list args) {
    kivo_check(s && format);
    return format_into(s, 0, format, args);
}

int kivo_string_printf(KivoString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = kivo_string_vprintf(s, format, args);
    va_end(args);
    return result;
}

int kivo_string_cat_vprintf(KivoString* s, const char* format, va_list args) {
    kivo_check(s && format);
    return format_into(s, s->size, format, args);
}

int kivo_string_cat_printf(KivoString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = kivo_string_cat_vprintf(s, format, args);
    va_end(args);
    return result;
}

// Replaces len bytes at pos, with len clamped to the end. For \"abcdef\", pos 2, len 3 and \"X\",
// tail is 1, \"f\" and its zero move to index 3, and the result is \"abXf\". The tail must move
// before text is written, or a longer text would overwrite it.
void kivo_string_replace_at(KivoString* s, size_t pos, size_t len, const char* text) {
    kivo_check(s && text);
    kivo_check(pos <= s->size);
    if(len > s->size - pos) len = s->size - pos;
    size_t text_length = strlen(text);
    size_t tail = s->size - pos - len;
    grow(s, s->size - len + text_length);
    memmove(s->data + pos + text_length, s->data + pos + len, tail + 1);
    memcpy(s->data + pos, text, text_length);
    s->size = s->size - len + text_length;
}

// Replaces the first match only and returns where it was. To go on, a caller can pass that
// position plus the replacement's length as the next start.
size_t kivo_string_replace_str(KivoString* s, const char* needle, const char* replacement, size_t start) {
    kivo_check(s && needle && replacement);
    size_t pos = kivo_string_search_str(s, needle, start);
    if(pos != KIVO_STRING_FAILURE) kivo_string_replace_at(s, pos, strlen(needle), replacement);
    return pos;
}

void kivo_string_left(KivoString* s, size_t n) {
    kivo_check(s);
    if(n < s->size) {
        s->size = n;
        s->data[n] = 0;
    }
}

// Drops the first index bytes; the extra byte moved is the terminating zero.
void kivo_string_right(KivoString* s, size_t index) {
    kivo_check(s);
    if(index >= s->size) {
        kivo_string_reset(s);
        return;
    }
    memmove(s->data, s->data + index, s->size - index + 1);
    s->size -= index;
}

// The front is cut first, so size counts from index: \"abcdef\" with 2 and 3 becomes \"cdef\",
// then \"cde\".
void kivo_string_mid(KivoString* s, size_t index, size_t size) {
    kivo_string_right(s, index);
    kivo_string_left(s, size);
}

// strchr also matches the zero that ends chars, so both loops test for a zero byte separately and
// stop there. The end is cut first; a string made only of trimmed characters is then already empty
// when the front is scanned.
void kivo_string_trim(KivoString* s, const char* chars) {
    kivo_check(s && chars);
    size_t end = s->size;
    while(end > 0 && strchr(chars, s->data[end - 1]) && s->data[end - 1]) end--;
    kivo_string_left(s, end);
    size_t begin = 0;
    while(begin < s->size && strchr(chars, s->data[begin]) && s->data[begin]) begin++;
    kivo_string_right(s, begin);
}

// Changes ASCII letters only, so UTF-8 sequences pass through intact.
void kivo_string_to_upper_in_place(KivoString* s) {
    kivo_check(s);
    for(size_t i = 0; i < s->size; i++)
        if(s->data[i] >= 'a' && s->data[i] <= 'z') s->data[i] = static_cast<char>(s->data[i] - 'a' + 'A');
}

} // extern "C"
