/*
 * Checks calendar conversion, validation and timestamp text. Conversions are compared with the C
 * library's gmtime_r, text is checked against tables of accepted and refused input, and a final
 * round trip takes random instants through local time and text in the zones of the table. The
 * supported range is that of an unsigned 32-bit count of seconds, from 1970 to 2106-02-07T06:28:15
 * UTC. The random generators have fixed seeds, so a failure comes back with the same values.
 */
#include <datetime.h>

#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

// Fills the fields by position, so the order must match the declaration of DateTime. Nothing is
// checked, which lets the tests build impossible dates.
DateTime make(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
              uint16_t ms = 0) {
    DateTime datetime = {year, month, day, hour, minute, second, ms};
    return datetime;
}

// Uses the returned length instead of looking for the terminator. A refused call returns 0 and so
// gives an empty string.
std::string format(const DateTime& local, utz_offset_t offset) {
    char text[DATETIME_TIMESTAMP_TEXT_SIZE];
    size_t length = datetime_format_timestamp(text, sizeof(text), &local, offset);
    return std::string(text, length);
}

} // namespace

TEST(DateTimeCalendar, LeapYearsAndMonthLengths) {
    // 1900 and 2100 divide by 100 but not by 400 and are common years; 2000 divides by 400 and is
    // a leap year.
    struct {
        uint16_t year;
        bool leap;
    } years[] = {{1970, false}, {1900, false}, {2000, true}, {2024, true}, {2100, false}, {2104, true}};
    for(const auto& y : years) {
        EXPECT_EQ(datetime_is_leap_year(y.year), y.leap) << y.year;
        EXPECT_EQ(datetime_get_days_per_year(y.year), y.leap ? 366 : 365) << y.year;
    }
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(false, 4), 30);
    EXPECT_EQ(datetime_get_days_per_month(false, 12), 31);
    // Months outside 1 to 12 have 0 days, so no day number can be valid in them.
    EXPECT_EQ(datetime_get_days_per_month(false, 0), 0);
    EXPECT_EQ(datetime_get_days_per_month(false, 13), 0);
}

TEST(DateTimeCalendar, ConversionsAgreeWithTheCLibraryOverTheWholeRange) {
    std::mt19937 random(1234);
    // Edges chosen by hand: the first and last second of 2000-02-29, the start of 2024-02-29, both
    // sides of the signed 32-bit limit, the start of 2100 and the last instant that fits.
    std::vector<uint32_t> instants = {0, 59, 86399, 86400, 951782400, 951868799, 1709164800, 2147483647,
                                      2147483648u, 4102444800u, UINT32_MAX};
    for(int i = 0; i < 20000; i++) instants.push_back(random());
    for(uint32_t instant : instants) {
        time_t t = static_cast<time_t>(instant);
        struct tm expected;
        ASSERT_NE(gmtime_r(&t, &expected), nullptr);
        DateTime datetime;
        datetime_timestamp_to_datetime(instant, &datetime);
        // struct tm counts years from 1900 and months from 0. The checks are fatal, so one wrong
        // rule stops the loop instead of failing thousands of times.
        ASSERT_EQ(datetime.year, expected.tm_year + 1900) << instant;
        ASSERT_EQ(datetime.month, expected.tm_mon + 1) << instant;
        ASSERT_EQ(datetime.day, expected.tm_mday) << instant;
        ASSERT_EQ(datetime.hour, expected.tm_hour) << instant;
        ASSERT_EQ(datetime.minute, expected.tm_min) << instant;
        ASSERT_EQ(datetime.second, expected.tm_sec) << instant;
        ASSERT_TRUE(datetime_validate_datetime(&datetime)) << instant;
        ASSERT_EQ(datetime_datetime_to_timestamp(&datetime), instant);

        // Widened before multiplying, since the product does not fit 32 bits. The remainder varies
        // the milliseconds: 1709164800 gets 800.
        uint64_t ms = static_cast<uint64_t>(instant) * 1000 + instant % 1000;
        datetime_timestamp_ms_to_datetime(ms, &datetime);
        ASSERT_EQ(datetime.millisecond, instant % 1000);
        ASSERT_EQ(datetime_datetime_to_timestamp_ms(&datetime), ms);
    }
}

TEST(DateTimeCalendar, ValidationRefusesImpossibleValues) {
    // The cast makes it possible to take the address of a temporary, which lives until the call is
    // over.
    EXPECT_TRUE(datetime_validate_datetime(&(const DateTime&)make(2024, 2, 29, 23, 59, 59, 999)));
    // The first nine rows have an impossible field. The last two are real dates just outside the
    // range: 1969, and one second past the 32-bit maximum.
    const DateTime bad[] = {
        make(2023, 2, 29, 0, 0, 0), make(2024, 4, 31, 0, 0, 0), make(2024, 13, 1, 0, 0, 0),
        make(2024, 0, 1, 0, 0, 0),  make(2024, 1, 0, 0, 0, 0),  make(2024, 1, 1, 24, 0, 0),
        make(2024, 1, 1, 0, 60, 0), make(2024, 1, 1, 0, 0, 60), make(2024, 1, 1, 0, 0, 0, 1000),
        make(1969, 12, 31, 0, 0, 0), make(2106, 2, 7, 6, 28, 16),
    };
    for(const DateTime& datetime : bad) {
        // The unary plus turns the 8-bit fields into int, which the stream prints as numbers and
        // not as characters.
        EXPECT_FALSE(datetime_validate_datetime(&datetime))
            << datetime.year << "-" << +datetime.month << "-" << +datetime.day << " " << +datetime.hour << ":"
            << +datetime.minute << ":" << +datetime.second << "." << datetime.millisecond;
    }
}

TEST(DateTimeText, WritesLocalTimeWithItsOffset) {
    // The time is local already and is printed as it stands; only the suffix depends on the
    // offset. Both fields are added with their own signs: {-10, 30} is -600 + 30 = -570 minutes,
    // written -09:30.
    struct {
        utz_offset_t offset;
        const char* text;
    } cases[] = {
        {{0, 0}, "2025-03-01T12:00:00+00:00"},
        {{2, 0}, "2025-03-01T12:00:00+02:00"},
        {{5, 45}, "2025-03-01T12:00:00+05:45"},
        {{-5, 0}, "2025-03-01T12:00:00-05:00"},
        // Hours -4 and minutes +30 are minus three hours thirty.
        {{-4, 30}, "2025-03-01T12:00:00-03:30"},
        {{-10, 30}, "2025-03-01T12:00:00-09:30"},
        {{14, 0}, "2025-03-01T12:00:00+14:00"},
    };
    for(const auto& c : cases) EXPECT_EQ(format(make(2025, 3, 1, 12, 0, 0), c.offset), c.text);
    EXPECT_EQ(format(make(1970, 1, 2, 3, 4, 5), {0, 0}), "1970-01-02T03:04:05+00:00");

    // One byte short is enough for a refusal with 0 instead of a shortened text.
    char small[DATETIME_TIMESTAMP_TEXT_SIZE - 1];
    DateTime datetime = make(2025, 3, 1, 12, 0, 0);
    EXPECT_EQ(datetime_format_timestamp(small, sizeof(small), &datetime, {0, 0}), 0u);
    char offset[DATETIME_OFFSET_TEXT_SIZE];
    EXPECT_EQ(datetime_format_offset(offset, sizeof(offset), {-4, 30}), 6u);
    EXPECT_STREQ(offset, "-03:30");
    // "+01:00" has six characters, so a buffer of 6 leaves no room for the terminator.
    EXPECT_EQ(datetime_format_offset(offset, 6, {1, 0}), 0u);
}

TEST(DateTimeText, ReadsIso8601IntoUtc) {
    const uint32_t noon = 1740830400; // 2025-03-01T12:00:00Z
    // UTC is the written time minus its offset: +02:00 takes off 7200 seconds, and -03:30 adds 3 *
    // 3600 + 30 * 60 = 12600. 00:30 at +01:00 falls on the day before, at 23:30 UTC.
    struct {
        const char* text;
        uint32_t utc;
    } good[] = {
        {"2025-03-01T12:00:00Z", noon},
        {"20250301T120000Z", noon},
        {"2025-03-01T120000Z", noon},
        {"20250301T12:00:00Z", noon},
        {"2025-03-01T12:00:00+02:00", noon - 7200},
        {"2025-03-01T12:00:00+0200", noon - 7200},
        {"2025-03-01T12:00:00+02", noon - 7200},
        {"2025-03-01T12:00:00-03:30", noon + 12600},
        {"2025-03-01T00:30:00+01:00", noon - 12 * 3600 - 1800},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T01:00:00+01:00", 0},
        {"2106-02-07T06:28:15Z", UINT32_MAX},
    };
    for(const auto& c : good) {
        // Starts at 1 so that a result left unwritten cannot pass for the rows that expect 0.
        uint32_t utc = 1;
        EXPECT_TRUE(datetime_parse_timestamp(c.text, &utc)) << c.text;
        EXPECT_EQ(utc, c.utc) << c.text;
    }
    // Range is judged after the offset is applied: midnight of 1970-01-01 at +00:01 is a minute
    // before the epoch and is refused.
    const char* bad[] = {
        "",
        "2025-0301T12:00:00Z",       // mixed date forms
        "202503-01T12:00:00Z",
        "2025-03-01T12:0000Z",       // mixed time forms
        "2025-03-01T1200:00Z",
        "2025-03-01 12:00:00Z",      // no T
        "2025-03-01T12:00:00",       // no offset
        "2025-03-01T12:00Z",         // no seconds
        "2025-03-01T12:00:00.5Z",
        "2025-03-01T12:00:00Zjunk",
        "2025-03-01T12:00:00+02:00 ",
        "2025-03-01T12:00:00+2",
        "2025-03-01T12:00:00+02:",
        "2025-03-01T12:00:00+02:0",
        "2025-03-01T12:00:00+24:00",
        "2025-03-01T12:00:00+02:60",
        "2025-02-29T12:00:00Z",      // not a leap year
        "2025-13-01T12:00:00Z",
        "2025-00-01T12:00:00Z",
        "2025-01-00T12:00:00Z",
        "2025-04-31T12:00:00Z",
        "2025-03-01T24:00:00Z",
        "2025-03-01T12:60:00Z",
        "2025-03-01T12:00:60Z",
        "1969-12-31T23:59:59Z",      // before the epoch
        "1970-01-01T00:00:00+00:01",
        "2106-02-07T06:28:16Z",      // beyond 32 bits
        "+2025-03-01T12:00:00Z",
        "2025-3-01T12:00:00Z",
        "２０２５-03-01T12:00:00Z",
    };
    for(const char* text : bad) {
        // A refused text must leave the output alone, so the 77 has to survive.
        uint32_t utc = 77;
        EXPECT_FALSE(datetime_parse_timestamp(text, &utc)) << text;
        EXPECT_EQ(utc, 77u) << text;
    }
    uint32_t utc;
    EXPECT_FALSE(datetime_parse_timestamp(nullptr, &utc));
}

TEST(DateTimeText, LocalTextOfEveryZoneReadsBackToTheSameInstant) {
    std::mt19937 random(99);
    for(size_t i = 0; i < utz_zones_count; i++) {
        const UtzZone* zone = &utz_zones[i];
        for(int n = 0; n < 50; n++) {
            // The span of 20 * 365 days is 630720000 seconds; added to the start it still fits an
            // unsigned 32-bit value.
            uint32_t utc = 1735689600u + random() % (20u * 365 * 86400); // 2025 to 2045
            DateTime local;
            utz_offset_t offset;
            ASSERT_TRUE(datetime_get_local_time(zone, static_cast<uint64_t>(utc) * 1000 + 250, &local, &offset));
            EXPECT_EQ(local.millisecond, 250);
            std::string text = format(local, offset);
            uint32_t back = 0;
            ASSERT_TRUE(datetime_parse_timestamp(text.c_str(), &back)) << text;
            // The text has no fraction, so the 250 ms are dropped and whole seconds are compared.
            // The written offset tells apart the two passes of an hour repeated when clocks go
            // back.
            EXPECT_EQ(back, utc) << zone->name << " " << text;
        }
    }
}
