/*
 * Converts between calendar fields, Unix seconds and ISO 8601 text, with a signed 64-bit count of
 * seconds as the common form. Dates become day numbers and back through a pair of inverse
 * functions that start the year in March, which puts the leap day last. The conversions from a
 * DateTime to a time stamp do not check its fields, so datetime_validate_datetime has to come
 * first where they may be out of range. Parsing does its own checks, and local time is found by
 * adding the zone's offset to the UTC seconds before splitting them.
 */
#include "datetime.h"

#include <stdio.h>

namespace {

constexpr uint8_t days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

constexpr int64_t seconds_per_day = 86400;
constexpr uint16_t year_min = 1970;
constexpr uint16_t year_max = 2106; // 2106-02-07 06:28:15 ends the 32-bit range

/* Days since 1970-01-01 of a civil date (any year, month 1..12). */
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    // January and February count as the last months of the year before.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 gives
    // -400 / 400 = -1, not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    // Months are renumbered from March = 0 to February = 11, and (153 * m + 2) / 5 is the number
    // of days before month m: 31 for April (m = 1), 61 for May (m = 2).
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days. For 1970-01-01 the year is 1969, the era 4 and the day
    // of the era 135080; 4 * 146097 + 135080 = 719468, so the result is 0.
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

void civil_from_days(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096, the sum
    // is 146096 - 100 + 4 - 1 = 145999 and the year 399; a plain division would give 400.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Month counted from March = 0, so 10 and 11 are January and February, which belong to the
    // next calendar year.
    const unsigned mp = (5 * day_of_year + 2) / 153;
    *day = day_of_year - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2);
}

// Leaves milliseconds out and stays signed and wide, so the validation can see values beyond 32
// bits.
int64_t seconds_of(const DateTime* datetime) {
    return days_from_civil(datetime->year, datetime->month, datetime->day) * seconds_per_day +
           datetime->hour * 3600 + datetime->minute * 60 + datetime->second;
}

void datetime_from_seconds(int64_t seconds, DateTime* datetime) {
    int64_t days = seconds / seconds_per_day;
    int64_t rest = seconds % seconds_per_day;
    // Before 1970 the remainder is negative. For -1 second it becomes 86399 on day -1, which is
    // 1969-12-31 23:59:59; a zone west of UTC gets here just after the epoch.
    if(rest < 0) {
        rest += seconds_per_day;
        days--;
    }
    int64_t year;
    unsigned month, day;
    civil_from_days(days, &year, &month, &day);
    datetime->year = static_cast<uint16_t>(year);
    datetime->month = static_cast<uint8_t>(month);
    datetime->day = static_cast<uint8_t>(day);
    datetime->hour = static_cast<uint8_t>(rest / 3600);
    datetime->minute = static_cast<uint8_t>(rest / 60 % 60);
    datetime->second = static_cast<uint8_t>(rest % 60);
    // Callers that have milliseconds must store them after this call.
    datetime->millisecond = 0;
}

/* ---- reading ---- */

struct Reader {
    // Next unread character; a failed digits() or take() leaves it in place.
    const char* at;

    bool digits(unsigned count, unsigned* value) {
        unsigned result = 0;
        for(unsigned i = 0; i < count; i++) {
            // The terminator is not a digit, so a short text stops here before anything beyond it
            // is read.
            if(at[i] < '0' || at[i] > '9') return false;
            result = result * 10 + static_cast<unsigned>(at[i] - '0');
        }
        at += count;
        *value = result;
        return true;
    }

    bool take(char c) {
        if(*at != c) return false;
        at++;
        return true;
    }

    /* Two or three fields of `widths` digits, all with `separator` between
     * them or none at all. */
    bool fields(const unsigned* widths, unsigned count, char separator, unsigned* values) {
        if(!digits(widths[0], &values[0])) return false;
        // The character after the first field settles the style for the rest: "2025-03-01" and
        // "20250301" pass, "2025-0301" does not.
        bool separated = *at == separator;
        for(unsigned i = 1; i < count; i++) {
            if(separated && !take(separator)) return false;
            if(!digits(widths[i], &values[i])) return false;
        }
        return true;
    }
};

} // namespace

extern "C" {

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return datetime_is_leap_year(year) ? 366 : 365;
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    if(month < 1 || month > 12) return 0;
    return days_per_month[leap_year ? 1 : 0][month - 1];
}

bool datetime_validate_datetime(const DateTime* datetime) {
    if(datetime->year < year_min || datetime->year > year_max) return false;
    // A month outside 1..12 has 0 days, so any day fails this test and the month needs no check of
    // its own.
    if(datetime->day < 1 ||
       datetime->day > datetime_get_days_per_month(datetime_is_leap_year(datetime->year), datetime->month)) {
        return false;
    }
    if(datetime->hour >= 24 || datetime->minute >= 60 || datetime->second >= 60 || datetime->millisecond >= 1000) {
        return false;
    }
    return seconds_of(datetime) <= static_cast<int64_t>(UINT32_MAX);
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    // Keeps only the low 32 bits: 1969-12-31 23:59:59 is -1 and would come out as 4294967295.
    return static_cast<uint32_t>(seconds_of(datetime));
}

uint64_t datetime_datetime_to_timestamp_ms(const DateTime* datetime) {
    // Widened before multiplying, as the product does not fit 32 bits for current dates.
    return static_cast<uint64_t>(datetime_datetime_to_timestamp(datetime)) * 1000 + datetime->millisecond;
}

void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime) {
    datetime_from_seconds(timestamp, datetime);
}

void datetime_timestamp_ms_to_datetime(uint64_t timestamp_ms, DateTime* datetime) {
    datetime_from_seconds(static_cast<int64_t>(timestamp_ms / 1000), datetime);
    datetime->millisecond = static_cast<uint16_t>(timestamp_ms % 1000);
}

size_t datetime_format_offset(char* buffer, size_t size, utz_offset_t offset) {
    // The sign has to come from the total: -03:30 is held as hours -4 and minutes 30, which add up
    // to -210.
    int32_t minutes = utz_offset_to_minutes(offset);
    char sign = minutes >= 0 ? '+' : '-';
    if(minutes < 0) minutes = -minutes;
    int length = snprintf(
        buffer, size, "%c%02hhu:%02hhu", sign, static_cast<unsigned char>(minutes / 60),
        static_cast<unsigned char>(minutes % 60));
    // snprintf returns the length the full text needs, so a value of `size` or more means it was
    // cut short.
    return length > 0 && static_cast<size_t>(length) < size ? static_cast<size_t>(length) : 0;
}

size_t datetime_format_timestamp(char* buffer, size_t size, const DateTime* local, utz_offset_t offset) {
    char offset_text[DATETIME_OFFSET_TEXT_SIZE];
    if(!datetime_format_offset(offset_text, sizeof(offset_text), offset)) return 0;
    int length = snprintf(
        buffer,
        size,
        "%04hu-%02hhu-%02hhuT%02hhu:%02hhu:%02hhu%6s",
        local->year,
        local->month,
        local->day,
        local->hour,
        local->minute,
        local->second,
        offset_text);
    return length > 0 && static_cast<size_t>(length) < size ? static_cast<size_t>(length) : 0;
}

bool datetime_parse_timestamp(const char* text, uint32_t* timestamp) {
    if(!text || !timestamp) return false;
    Reader reader = {text};
    static const unsigned date_widths[] = {4, 2, 2};
    static const unsigned time_widths[] = {2, 2, 2};
    unsigned date[3], time[3];
    if(!reader.fields(date_widths, 3, '-', date)) return false;
    if(!reader.take('T')) return false;
    if(!reader.fields(time_widths, 3, ':', time)) return false;

    int32_t offset_s = 0;
    if(!reader.take('Z')) {
        int sign;
        if(reader.take('+')) {
            sign = 1;
        } else if(reader.take('-')) {
            sign = -1;
        } else {
            return false;
        }
        unsigned hours, minutes = 0;
        if(!reader.digits(2, &hours)) return false;
        if(*reader.at != '\0') {
            // The colon is optional, so the result is ignored.
            reader.take(':');
            if(!reader.digits(2, &minutes)) return false;
        }
        if(hours > 23 || minutes > 59) return false;
        offset_s = sign * static_cast<int32_t>(hours * 3600 + minutes * 60);
    }
    if(*reader.at != '\0') return false;

    // Validated before narrowing into the record.
    if(date[1] < 1 || date[1] > 12 || date[2] < 1) return false;
    // Four digits fit the 16-bit year, and the month has just been checked, so neither cast loses
    // anything.
    if(date[2] > datetime_get_days_per_month(datetime_is_leap_year(static_cast<uint16_t>(date[0])), static_cast<uint8_t>(date[1]))) {
        return false;
    }
    if(time[0] > 23 || time[1] > 59 || time[2] > 59) return false;
    int64_t seconds = days_from_civil(date[0], date[1], date[2]) * seconds_per_day + time[0] * 3600 + time[1] * 60 +
                      time[2] - offset_s;
    // Tested after the offset is applied, since that can move the instant across a limit:
    // 1970-01-01T00:30:00+01:00 is -1800 and fails, while 1969-12-31T23:30:00-01:00 is 1800 and
    // passes.
    if(seconds < 0 || seconds > static_cast<int64_t>(UINT32_MAX)) return false;
    *timestamp = static_cast<uint32_t>(seconds);
    return true;
}

bool datetime_get_local_time(const UtzZone* zone, uint64_t utc_ms, DateTime* local, utz_offset_t* offset) {
    int64_t utc_seconds = static_cast<int64_t>(utc_ms / 1000);
    utz_offset_t in_effect;
    if(!utz_zone_get_offset(zone, utc_seconds, &in_effect, nullptr, 0)) return false;
    datetime_from_seconds(utc_seconds + utz_offset_to_minutes(in_effect) * 60, local);
    // The offset is in whole minutes, so the milliseconds are the same in UTC and local time.
    local->millisecond = static_cast<uint16_t>(utc_ms % 1000);
    if(offset) *offset = in_effect;
    return true;
}

} // extern "C"
