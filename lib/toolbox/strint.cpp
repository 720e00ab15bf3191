/*
 * Turns text into signed or unsigned integers of 32 or 64 bits. One shared parser takes white
 * space, sign, prefix and digits and yields a magnitude and a sign, bounded by limits its caller
 * passes; the public functions choose those limits and convert the result to their type. On an
 * error neither the output nor the end pointer is written.
 */
#include "strint.h"

#include <kivo.h>

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'z') return c - 'a' + 10;
    if(c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Above the highest permitted base of 36, so other characters, the terminating null included,
    // end the digit loop.
    return 99;
}

/* Parses the magnitude; `max_positive` and `max_negative` bound it by sign. */
StrintParseError parse(
    const char* str,
    char** end,
    uint64_t max_positive,
    uint64_t max_negative,
    uint64_t* magnitude,
    bool* negative,
    uint8_t base) {
    kivo_check(str && magnitude && negative && base != 1 && base <= 36);
    const char* p = str;
    while(is_space(*p)) p++;
    *negative = false;
    if(*p == '+' || *p == '-') {
        *negative = *p == '-';
        p++;
        if(*p == '+' || *p == '-') return StrintParseSignError;
    }
    // Unsigned callers pass 0 as the negative bound, so even "-0" is a sign error for them.
    if(*negative && max_negative == 0) return StrintParseSignError;

    bool octal_zero = false;
    // Only a prefix that fits the base is skipped: in base 16, "0b1" is read as the digits 0, b
    // and 1, giving 177.
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (base == 0 || base == 16)) {
        p += 2;
        base = 16;
    } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B') && (base == 0 || base == 2)) {
        p += 2;
        base = 2;
    } else if(p[0] == '0' && (base == 0 || base == 8)) {
        p += 1;
        base = 8;
        // The zero just skipped is itself a number, so "0" alone must not count as absent, unlike
        // a bare "0x".
        octal_zero = true;
    } else if(base == 0) {
        base = 10;
    }

    uint64_t limit = *negative ? max_negative : max_positive;
    uint64_t value = 0;
    bool any = octal_zero;
    for(int digit; (digit = digit_value(*p)) < base; p++) {
        // Tests before multiplying, so the value never wraps. With a limit of 4294967295 in base
        // 10, a value of 429496729 accepts the digit 5, since (limit - 5) / 10 is 429496729, but
        // refuses 6, which gives 429496728.
        if(value > (limit - static_cast<uint64_t>(digit)) / base) return StrintParseOverflowError;
        value = value * base + static_cast<uint64_t>(digit);
        any = true;
    }
    if(!any) return StrintParseAbsentError;
    if(end) *end = const_cast<char*>(p);
    *magnitude = value;
    return StrintParseNoError;
}

} // namespace

extern "C" {

StrintParseError strint_to_uint64(const char* str, char** end, uint64_t* out, uint8_t base) {
    kivo_check(out);
    uint64_t magnitude = 0;
    bool negative = false;
    StrintParseError error = parse(str, end, UINT64_MAX, 0, &magnitude, &negative, base);
    if(error == StrintParseNoError) *out = magnitude;
    return error;
}

StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base) {
    kivo_check(out);
    uint64_t magnitude = 0;
    bool negative = false;
    StrintParseError error =
        parse(str, end, INT64_MAX, static_cast<uint64_t>(INT64_MAX) + 1, &magnitude, &negative, base);
    // Negating in unsigned arithmetic also covers the magnitude 2^63, which int64_t cannot hold as
    // a positive number.
    if(error == StrintParseNoError) {
        *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    }
    return error;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    kivo_check(out);
    uint64_t magnitude = 0;
    bool negative = false;
    StrintParseError error = parse(str, end, UINT32_MAX, 0, &magnitude, &negative, base);
    if(error == StrintParseNoError) *out = static_cast<uint32_t>(magnitude);
    return error;
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    kivo_check(out);
    uint64_t magnitude = 0;
    bool negative = false;
    StrintParseError error =
        parse(str, end, INT32_MAX, static_cast<uint64_t>(INT32_MAX) + 1, &magnitude, &negative, base);
    if(error == StrintParseNoError) {
        *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    }
    return error;
}

} // extern "C"
