#pragma once
/* Calendar dates and Unix time (seconds since 1970-01-01 00:00:00 UTC,
 * proleptic Gregorian calendar), and ISO 8601 text both ways. */
#include "utz.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t year;
    uint8_t month; /* 1..12 */
    uint8_t day;   /* 1..31 */
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint16_t millisecond;
} DateTime;

/* "2025-03-01T12:00:00+02:00" and its terminator. */
#define DATETIME_TIMESTAMP_TEXT_SIZE 26
/* "+02:00" and its terminator. */
#define DATETIME_OFFSET_TEXT_SIZE 7

bool datetime_is_leap_year(uint16_t year);
uint16_t datetime_get_days_per_year(uint16_t year);
/* `month` 1..12; 0 for any other. */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);
/* True when every field is a real calendar value and the instant lies
 * between 1970-01-01 and 2106-02-07 06:28:15 (32-bit Unix time). */
bool datetime_validate_datetime(const DateTime* datetime);

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);
uint64_t datetime_datetime_to_timestamp_ms(const DateTime* datetime);
void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime);
void datetime_timestamp_ms_to_datetime(uint64_t timestamp_ms, DateTime* datetime);

/* "+hh:mm" / "-hh:mm" into `buffer` (DATETIME_OFFSET_TEXT_SIZE bytes or more);
 * returns the length written, 0 when the buffer is too small. */
size_t datetime_format_offset(char* buffer, size_t size, utz_offset_t offset);
/* A local time with its offset, "YYYY-MM-DDThh:mm:ss+hh:mm"; returns the
 * length written, 0 when the buffer is too small. */
size_t datetime_format_timestamp(char* buffer, size_t size, const DateTime* local, utz_offset_t offset);
/* Reads "YYYY-MM-DDThh:mm:ss" (or without the separators) followed by "Z",
 * "+hh", "+hhmm" or "+hh:mm" (or "-"), and nothing else; the result is UTC.
 * False for any other text, an impossible date or time, or an instant
 * outside 1970 to 2106. */
bool datetime_parse_timestamp(const char* text, uint32_t* timestamp);

/* The local time of `zone` at `utc_ms` and the offset in effect. False when
 * the zone's rule cannot be read. */
bool datetime_get_local_time(const UtzZone* zone, uint64_t utc_ms, DateTime* local, utz_offset_t* offset);

#ifdef __cplusplus
}
#endif
