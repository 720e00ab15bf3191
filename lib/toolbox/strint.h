#pragma once
/* Strict integer parsing: sign, base prefixes, range and absence are errors
 * the caller can tell apart. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

/* Leading white space and one sign are taken. Base 0 picks 16 for "0x", 2 for
 * "0b", 8 for a leading "0", else 10; a prefix is skipped only when it matches
 * the base. `end` (may be null) gets the first character not parsed. */
StrintParseError strint_to_uint64(const char* str, char** end, uint64_t* out, uint8_t base);
StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
