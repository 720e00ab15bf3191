/*
 * Reads POSIX time zone rules and works out the UTC offset in effect at an instant.
 * utz_zone_get_offset runs the full path: it parses the zone's rule text on every call, evaluates
 * it, and rounds the offset down to whole minutes. The evaluation turns the rule's local change
 * times into UTC seconds and picks the latest change that has already happened. Nothing is kept
 * between calls, and the abbreviation in a UtzLocalInfo points into the UtzRule, so the rule must
 * outlive it.
 */
#include "utz.h"

#include <string.h>

namespace {

constexpr int32_t seconds_per_hour = 3600;
constexpr int64_t seconds_per_day = 86400;
// Used for a rule date without a "/time" part.
constexpr int32_t default_change_time_s = 2 * seconds_per_hour;

bool is_leap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/* Days since 1970-01-01 of a civil date. */
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    // The year starts in March here, so that the leap day is its last day.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

int64_t year_of_days(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    // `mp` counts months from March, so 10 and 11 are January and February of the following
    // calendar year.
    return static_cast<int64_t>(year_of_era) + era * 400 + (mp >= 10);
}

// Rounds toward minus infinity where `/` rounds toward zero: -1 second belongs to day -1, not day
// 0.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

/* ---- reading a rule ---- */

struct Parser {
    // Not restored after a failure, so a failed read ends the whole parse.
    const char* at;

    bool number(unsigned max_digits, unsigned* value) {
        unsigned result = 0;
        unsigned count = 0;
        // Further digits stay unread and trip the caller's next test: in "M123.1.0" the month is
        // 12 and the '3' is not the expected '.'.
        while(*at >= '0' && *at <= '9' && count < max_digits) {
            result = result * 10 + static_cast<unsigned>(*at - '0');
            at++;
            count++;
        }
        if(count == 0) return false;
        *value = result;
        return true;
    }

    /* <...> or three or more letters. */
    bool abbreviation(char* out) {
        size_t length = 0;
        if(*at == '<') {
            at++;
            while((*at >= '0' && *at <= '9') || (*at >= 'A' && *at <= 'Z') || (*at >= 'a' && *at <= 'z') ||
                  *at == '+' || *at == '-') {
                // Keeps one place for the terminator.
                if(length + 1 >= UTZ_ABBR_SIZE) return false;
                out[length++] = *at++;
            }
            if(*at != '>') return false;
            at++;
        } else {
            while((*at >= 'A' && *at <= 'Z') || (*at >= 'a' && *at <= 'z')) {
                if(length + 1 >= UTZ_ABBR_SIZE) return false;
                out[length++] = *at++;
            }
        }
        out[length] = '\0';
        return length >= 3;
    }

    /* [+-]hh[:mm[:ss]] with hours up to `max_hours`. */
    bool clock(unsigned max_hours, int32_t* seconds) {
        int sign = 1;
        // The sign is kept apart from the hours so that it survives a zero: "-0:30" gives -1800.
        if(*at == '+' || *at == '-') sign = *at++ == '-' ? -1 : 1;
        unsigned hours, minutes = 0, secs = 0;
        if(!number(3, &hours) || hours > max_hours) return false;
        if(*at == ':') {
            at++;
            if(!number(2, &minutes) || minutes > 59) return false;
            if(*at == ':') {
                at++;
                if(!number(2, &secs) || secs > 59) return false;
            }
        }
        *seconds = sign * static_cast<int32_t>(hours * 3600 + minutes * 60 + secs);
        return true;
    }

    bool date(UtzRuleDate* date) {
        unsigned value;
        if(*at == 'M') {
            at++;
            unsigned month, week, weekday;
            // `*at++` can step over the terminator, but only when the comparison fails and the
            // parse stops at once.
            if(!number(2, &month) || month < 1 || month > 12 || *at++ != '.') return false;
            if(!number(1, &week) || week < 1 || week > 5 || *at++ != '.') return false;
            if(!number(1, &weekday) || weekday > 6) return false;
            date->kind = UtzRuleDateMonth;
            date->month = static_cast<uint8_t>(month);
            date->week = static_cast<uint8_t>(week);
            date->weekday = static_cast<uint8_t>(weekday);
        } else if(*at == 'J') {
            at++;
            if(!number(3, &value) || value < 1 || value > 365) return false;
            date->kind = UtzRuleDateJulian1;
            date->day = static_cast<uint16_t>(value);
        } else {
            if(!number(3, &value) || value > 365) return false;
            date->kind = UtzRuleDateJulian0;
            date->day = static_cast<uint16_t>(value);
        }
        date->time_s = default_change_time_s;
        if(*at == '/') {
            at++;
            // The time may be negative or run to 167 hours, so a change can fall several days away
            // from its rule date.
            if(!clock(167, &date->time_s)) return false;
        }
        return true;
    }
};

/* Midnight (local) of the rule date in `year`, as days since the epoch. */
int64_t rule_date_days(const UtzRuleDate* date, int64_t year) {
    int64_t jan1 = days_from_civil(year, 1, 1);
    switch(date->kind) {
    // Day 59 is February 28 and day 60 is March 1 in every year of this count.
    case UtzRuleDateJulian1:
        // February 29 is never counted: from March on a leap year is one day later.
        return jan1 + date->day - 1 + (is_leap(year) && date->day >= 60 ? 1 : 0);
    // Counts from 0 and includes February 29: day 59 is that date in a leap year and March 1 in
    // any other.
    case UtzRuleDateJulian0:
        return jan1 + date->day;
    default: {
        int64_t first = days_from_civil(year, date->month, 1);
        // 1970-01-01 was a Thursday (4).
        int64_t first_weekday = (first + 4) % 7;
        // The remainder is negative for months well before 1970.
        if(first_weekday < 0) first_weekday += 7;
        // Finds the first such weekday of the month, then adds whole weeks. For M3.2.0 in 2025,
        // March 1 is a Saturday (6): (0 - 6 + 7) % 7 = 1 gives March 2, and one week more gives
        // March 9.
        int64_t day = first + (date->weekday - first_weekday + 7) % 7 + (date->week - 1) * 7;
        static const uint8_t month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Week 5 means the last one, which may be the fourth. For M10.5.0 in 2025 the sum lands on
        // November 2, past the 31 days of October, and going back a week gives October 26.
        int64_t length = month_days[date->month - 1] + (date->month == 2 && is_leap(year) ? 1 : 0);
        while(day >= first + length) day -= 7;
        return day;
    }
    }
}

} // namespace

extern "C" {

bool utz_rule_parse(const char* text, UtzRule* rule) {
    if(!text || !rule) return false;
    // Clears `has_dst`, which stays false for a rule that ends after the standard offset.
    memset(rule, 0, sizeof(*rule));
    Parser parser = {text};
    int32_t offset;
    if(!parser.abbreviation(rule->std_abbr)) return false;
    if(!parser.clock(24, &offset)) return false;
    // POSIX offsets count west of UTC.
    rule->std_utoff_s = -offset;
    if(*parser.at == '\0') return true;

    if(!parser.abbreviation(rule->dst_abbr)) return false;
    rule->has_dst = true;
    // Summer time is one hour ahead unless the rule names its own offset.
    rule->dst_utoff_s = rule->std_utoff_s + seconds_per_hour;
    if(*parser.at != ',' && *parser.at != '\0') {
        if(!parser.clock(24, &offset)) return false;
        rule->dst_utoff_s = -offset;
    }
    if(*parser.at == '\0') {
        // No dates: the US rule, as the C library does.
        Parser us = {",M3.2.0,M11.1.0"};
        // Steps over the comma. The results of date() are not tested because the text is fixed and
        // well formed.
        us.at++;
        us.date(&rule->dst_start);
        us.at++;
        us.date(&rule->dst_end);
        return true;
    }
    if(*parser.at++ != ',' || !parser.date(&rule->dst_start)) return false;
    if(*parser.at++ != ',' || !parser.date(&rule->dst_end)) return false;
    // Text left over after the second date makes the rule invalid.
    return *parser.at == '\0';
}

void utz_rule_evaluate(const UtzRule* rule, int64_t utc_seconds, UtzLocalInfo* info) {
    info->utoff_s = rule->std_utoff_s;
    info->is_dst = false;
    info->abbr = rule->std_abbr;
    if(!rule->has_dst) return;

    // The changes of the year around the instant and of its neighbours; the
    // latest one not after the instant decides. On a tie the start wins, so
    // a rule that ends summer time where it starts again keeps it all year.
    int64_t year = year_of_days(floor_div(utc_seconds + rule->std_utoff_s, seconds_per_day));
    int64_t latest = INT64_MIN;
    bool dst = false;
    for(int64_t y = year - 1; y <= year + 1; y++) {
        // The end is given in summer time and the start in standard time, so each subtracts its
        // own offset. With offsets of 1 and 2 hours, an end at 03:00 and a start at 02:00 both
        // fall at 01:00 UTC.
        int64_t end = rule_date_days(&rule->dst_end, y) * seconds_per_day + rule->dst_end.time_s - rule->dst_utoff_s;
        int64_t start =
            rule_date_days(&rule->dst_start, y) * seconds_per_day + rule->dst_start.time_s - rule->std_utoff_s;
        if(end <= utc_seconds && end > latest) {
            latest = end;
            dst = false;
        }
        // `>=`, together with coming after the end test, is what lets the start win a tie.
        if(start <= utc_seconds && start >= latest) {
            latest = start;
            dst = true;
        }
    }
    if(dst) {
        info->utoff_s = rule->dst_utoff_s;
        info->is_dst = true;
        info->abbr = rule->dst_abbr;
    }
}

const UtzZone* utz_zone_find(const char* name) {
    if(!name) return nullptr;
    for(size_t i = 0; i < utz_zones_count; i++) {
        // The match is exact, including upper and lower case.
        if(strcmp(utz_zones[i].name, name) == 0) return &utz_zones[i];
    }
    return nullptr;
}

bool utz_zone_get_offset(const UtzZone* zone, int64_t utc_seconds, utz_offset_t* offset, char* abbr, size_t abbr_size) {
    if(!zone) return false;
    UtzRule rule;
    if(!utz_rule_parse(zone->rule, &rule)) return false;
    UtzLocalInfo info;
    utz_rule_evaluate(&rule, utc_seconds, &info);
    // An offset with seconds is rounded down: -3630 s becomes -61 minutes.
    if(offset) *offset = utz_offset_from_minutes(static_cast<int32_t>(floor_div(info.utoff_s, 60)));
    if(abbr && abbr_size) {
        size_t length = strlen(info.abbr);
        // A longer abbreviation is cut to fit. It has to be copied, because `info.abbr` points
        // into the local `rule`.
        if(length >= abbr_size) length = abbr_size - 1;
        memcpy(abbr, info.abbr, length);
        abbr[length] = '\0';
    }
    return true;
}

int32_t utz_offset_to_minutes(utz_offset_t offset) {
    return offset.hours * 60 + offset.minutes;
}

utz_offset_t utz_offset_from_minutes(int32_t minutes) {
    // Rounding the hours down keeps the minutes in 0..59: -210 becomes -4 hours and 30 minutes,
    // which utz_offset_to_minutes adds back to -210.
    int32_t hours = static_cast<int32_t>(floor_div(minutes, 60));
    utz_offset_t offset = {static_cast<int8_t>(hours), static_cast<int8_t>(minutes - hours * 60)};
    return offset;
}

} // extern "C"
