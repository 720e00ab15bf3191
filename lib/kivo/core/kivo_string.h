/*
 * Declares the operations on an opaque string handle, which callers create with an alloc function
 * and give back through kivo_string_free or as the source of kivo_string_move. Editing calls
 * change the string in place and enlarge its storage when needed. Indexes and lengths count bytes;
 * only the utf8 functions deal in code points.
 */
#pragma once
/* KivoString: the owned, growable byte string of the system. It always keeps
 * a terminating zero byte. Search functions return KIVO_STRING_FAILURE when
 * nothing is found. */
#include "base.h"
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* As the largest size_t it exceeds any index, so as a length for kivo_string_set_n or
   kivo_string_left it means no limit. */
#define KIVO_STRING_FAILURE ((size_t)-1)

typedef struct KivoString KivoString;

/* The numbers matter: each Decoding value is the count of continuation bytes still due, and the
   decoder subtracts one per byte until it reaches Starting. */
typedef enum {
    KivoStringUTF8StateStarting = 0,
    KivoStringUTF8StateDecoding1 = 1,
    KivoStringUTF8StateDecoding2 = 2,
    KivoStringUTF8StateDecoding3 = 3,
    KivoStringUTF8StateError = 4,
} KivoStringUTF8State;

typedef uint32_t KivoStringUnicodeValue;

KivoString* kivo_string_alloc(void);
KivoString* kivo_string_alloc_set(const KivoString* other);
KivoString* kivo_string_alloc_set_str(const char* text);
KivoString* kivo_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
KivoString* kivo_string_alloc_vprintf(const char* format, va_list args);
void kivo_string_free(KivoString* s);
void kivo_string_reserve(KivoString* s, size_t capacity);
void kivo_string_reset(KivoString* s);
void kivo_string_move(KivoString* dst, KivoString* src);

/* Use the pointer only until the next change to the string, since growing can replace the block
   behind it. */
const char* kivo_string_get_cstr(const KivoString* s);
size_t kivo_string_size(const KivoString* s);
bool kivo_string_empty(const KivoString* s);
/* An index at or past the size fails a check; it does not return the terminating zero. */
char kivo_string_get_char(const KivoString* s, size_t index);
uint32_t kivo_string_hash(const KivoString* s);
size_t kivo_string_utf8_length(const KivoString* s);

int kivo_string_cmp(const KivoString* a, const KivoString* b);
int kivo_string_cmp_str(const KivoString* a, const char* text);
int kivo_string_cmpi_str(const KivoString* a, const char* text);
bool kivo_string_equal(const KivoString* a, const KivoString* b);
bool kivo_string_equal_str(const KivoString* a, const char* text);
bool kivo_string_start_with(const KivoString* a, const KivoString* b);
bool kivo_string_start_with_str(const KivoString* a, const char* text);
bool kivo_string_end_with_str(const KivoString* a, const char* text);

size_t kivo_string_search_str(const KivoString* s, const char* needle, size_t start);
size_t kivo_string_search_char(const KivoString* s, char c, size_t start);
size_t kivo_string_search_rchar(const KivoString* s, char c, size_t start);

void kivo_string_set(KivoString* s, const KivoString* other);
void kivo_string_set_str(KivoString* s, const char* text);
void kivo_string_set_n(KivoString* s, const KivoString* other, size_t offset, size_t length);
void kivo_string_set_char(KivoString* s, size_t index, char c);
void kivo_string_push_back(KivoString* s, char c);
void kivo_string_cat(KivoString* s, const KivoString* other);
void kivo_string_cat_str(KivoString* s, const char* text);
/* Returns the length of the formatted text, or a negative value on a formatting error, with the
   string unchanged. */
int kivo_string_printf(KivoString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kivo_string_vprintf(KivoString* s, const char* format, va_list args);
/* The result counts only the added bytes, not the whole string. */
int kivo_string_cat_printf(KivoString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kivo_string_cat_vprintf(KivoString* s, const char* format, va_list args);
void kivo_string_replace_at(KivoString* s, size_t pos, size_t len, const char* text);
size_t kivo_string_replace_str(KivoString* s, const char* needle, const char* replacement, size_t start);
void kivo_string_left(KivoString* s, size_t n);
void kivo_string_right(KivoString* s, size_t index);
void kivo_string_mid(KivoString* s, size_t index, size_t size);
void kivo_string_trim(KivoString* s, const char* chars);
void kivo_string_to_upper_in_place(KivoString* s);

/* Start with the state at Starting and pass the same state and value for each byte; value is
   partial in between. */
void kivo_string_utf8_decode(uint8_t byte, KivoStringUTF8State* state, KivoStringUnicodeValue* value);

#define KIVO_STRING_TRIM_CHARS " \n\r\t"

#ifdef __cplusplus
}
#endif
