/* The zone table and the rule evaluator against the C library, which reads
 * the same rules (TZ set to a rule) and the full tzdata files (TZ set to a
 * zone name). */
#include <datetime.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <set>
#include <string>

namespace {

struct Local {
    long utoff;
    std::string abbr;
    bool operator==(const Local& other) const {
        return utoff == other.utoff && abbr == other.abbr;
    }
};

/* The C library under one TZ value for as long as it lives. */
class LibcZone {
public:
    explicit LibcZone(const std::string& tz) {
        const char* old = getenv("TZ");
        had_old_ = old != nullptr;
        if(old) old_ = old;
        setenv("TZ", tz.c_str(), 1);
        tzset();
    }
    ~LibcZone() {
        if(had_old_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    Local at(int64_t t) const {
        time_t instant = static_cast<time_t>(t);
        struct tm tm;
        localtime_r(&instant, &tm);
        return {tm.tm_gmtoff, tm.tm_zone};
    }

private:
    bool had_old_ = false;
    std::string old_;
};

Local utz_at(const UtzRule& rule, int64_t t) {
    UtzLocalInfo info;
    utz_rule_evaluate(&rule, t, &info);
    return {info.utoff_s, info.abbr};
}

std::string describe(const Local& local) {
    return std::to_string(local.utoff) + " " + local.abbr;
}

/* Walks [from, to) a day at a time; wherever the C library's offset changes,
 * finds the exact second and checks both sides. Returns the number of
 * changes seen. */
int compare_over(const LibcZone& libc, const UtzRule& rule, int64_t from, int64_t to, const std::string& what) {
    int changes = 0;
    Local previous = libc.at(from);
    EXPECT_EQ(utz_at(rule, from), previous) << what << " at " << from;
    for(int64_t t = from + 86400; t < to; t += 86400) {
        Local now = libc.at(t);
        EXPECT_EQ(utz_at(rule, t), now) << what << " at " << t << ": libc " << describe(now) << ", ours "
                                        << describe(utz_at(rule, t));
        if(!(now == previous)) {
            changes++;
            int64_t low = t - 86400, high = t; // libc(low) == previous, libc(high) == now
            while(high - low > 1) {
                int64_t mid = low + (high - low) / 2;
                (libc.at(mid) == previous ? low : high) = mid;
            }
            EXPECT_EQ(utz_at(rule, low), libc.at(low)) << what << " just before the change at " << high;
            EXPECT_EQ(utz_at(rule, high), libc.at(high)) << what << " at the change " << high;
        }
        previous = now;
        if(::testing::Test::HasFailure()) return changes;
    }
    return changes;
}

constexpr int64_t kYear2025 = 1735689600;
constexpr int64_t kYear2041 = 2240611200;

} // namespace

TEST(UtzTable, HoldsTheZonesUsersChooseSortedAndReadable) {
    ASSERT_EQ(utz_zones_count, 102u);
    std::set<int32_t> offsets;
    for(size_t i = 0; i < utz_zones_count; i++) {
        if(i > 0) {
            EXPECT_LT(std::string(utz_zones[i - 1].name), utz_zones[i].name);
        }
        UtzRule rule;
        EXPECT_TRUE(utz_rule_parse(utz_zones[i].rule, &rule)) << utz_zones[i].name;
        EXPECT_EQ(utz_zone_find(utz_zones[i].name), &utz_zones[i]);
        offsets.insert(rule.std_utoff_s);
    }
    // Every standard offset in use from -12 to +14 hours.
    EXPECT_GE(offsets.size(), 35u);
    EXPECT_NE(utz_zone_find("Universal"), nullptr);
    EXPECT_EQ(utz_zone_find("universal"), nullptr);
    EXPECT_EQ(utz_zone_find("Europe/Nowhere"), nullptr);
    EXPECT_EQ(utz_zone_find(""), nullptr);
    EXPECT_EQ(utz_zone_find(nullptr), nullptr);
}

TEST(UtzTable, EveryZoneAgreesWithTzdataFrom2025To2040) {
    for(size_t i = 0; i < utz_zones_count; i++) {
        const UtzZone& zone = utz_zones[i];
        UtzRule rule;
        ASSERT_TRUE(utz_rule_parse(zone.rule, &rule));
        LibcZone libc(std::string(":") + zone.name);
        int changes = compare_over(libc, rule, kYear2025, kYear2041, zone.name);
        if(rule.has_dst) {
            EXPECT_EQ(changes, 32) << zone.name << ": two changes a year";
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << zone.name << " " << zone.rule;
    }
}

TEST(UtzTable, OffsetsAndAbbreviationsOfAZone) {
    const UtzZone* berlin = utz_zone_find("Europe/Berlin");
    ASSERT_NE(berlin, nullptr);
    struct {
        int64_t utc;
        int32_t minutes;
        const char* abbr;
    } cases[] = {
        {1743296399, 60, "CET"},   // 2025-03-30 00:59:59 UTC
        {1743296400, 120, "CEST"}, // 01:00:00 UTC, clocks go forward
        {1761440399, 120, "CEST"}, // 2025-10-26 00:59:59 UTC
        {1761440400, 60, "CET"},
    };
    for(const auto& c : cases) {
        utz_offset_t offset;
        char abbr[UTZ_ABBR_SIZE];
        ASSERT_TRUE(utz_zone_get_offset(berlin, c.utc, &offset, abbr, sizeof(abbr)));
        EXPECT_EQ(utz_offset_to_minutes(offset), c.minutes) << c.utc;
        EXPECT_STREQ(abbr, c.abbr) << c.utc;
    }
    utz_offset_t offset;
    char tiny[3];
    ASSERT_TRUE(utz_zone_get_offset(utz_zone_find("America/St_Johns"), 1736000000, &offset, tiny, sizeof(tiny)));
    EXPECT_EQ(offset.hours, -4);
    EXPECT_EQ(offset.minutes, 30);
    EXPECT_STREQ(tiny, "NS");
    UtzZone broken = {"Broken", "nonsense"};
    EXPECT_FALSE(utz_zone_get_offset(&broken, 0, &offset, nullptr, 0));
    EXPECT_FALSE(utz_zone_get_offset(nullptr, 0, &offset, nullptr, 0));

    DateTime local;
    ASSERT_TRUE(datetime_get_local_time(utz_zone_find("Asia/Kathmandu"), 1740830400123ull, &local, &offset));
    EXPECT_EQ(local.hour, 17);
    EXPECT_EQ(local.minute, 45);
    EXPECT_EQ(local.millisecond, 123);
    EXPECT_EQ(utz_offset_to_minutes(offset), 345);
}

TEST(UtzRule, EvaluatorAgreesWithTheCLibraryOnEveryRuleForm) {
    const char* rules[] = {
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "EST5EDT,M3.2.0,M11.1.0",
        "AEST-10AEDT,M10.1.0,M4.1.0/3",              // southern summer
        "IST-1GMT0,M10.5.0,M3.5.0/1",                // summer is the standard time
        "IST-2IDT,M3.4.4/26,M10.5.0",                // change time beyond a day
        "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",           // negative change time
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",      // half-hour summer time
        "<+00>0<+02>-2,M3.5.0/1,M10.5.0/3",          // two-hour summer time
        "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
        "ABC3DEF,J60/2,J300/2",                      // Julian days without February 29
        "ABC3DEF,59/2,299",                          // zero-based days with February 29
        "XYZ-5:30:15UVW-6:45:30,M4.1.1/167,M9.5.6/-167",
        "<-04>4<-03>,M9.1.6/24,M4.1.6/24",
        "AAA+4BBB+3,M2.5.0,M2.4.0",                  // week 5 of February
        "GMT0",
        "<+14>-14",
    };
    for(const char* text : rules) {
        UtzRule rule;
        ASSERT_TRUE(utz_rule_parse(text, &rule)) << text;
        LibcZone libc(text);
        // 1971 to 2099, plus the 32-bit edge.
        compare_over(libc, rule, 31536000, 4102444800, text);
        ASSERT_FALSE(::testing::Test::HasFailure()) << text;
    }
    // Summer time all year (RFC 8536): the C library briefly falls back to
    // standard time around each new year; the rule means summer time.
    UtzRule all_year;
    ASSERT_TRUE(utz_rule_parse("EST5EDT,0/0,J365/25", &all_year));
    for(int64_t t : {int64_t(31536000), int64_t(31554000) - 1, int64_t(1735707600) - 1, int64_t(1750000000)}) {
        EXPECT_EQ(utz_at(all_year, t), (Local{-4 * 3600, "EDT"})) << t;
    }

    // Without dates the C library takes the dates of its "posixrules" zone
    // (New York's history); both agree on today's US rule.
    UtzRule rule;
    ASSERT_TRUE(utz_rule_parse("EST5EDT", &rule));
    LibcZone libc("EST5EDT");
    EXPECT_EQ(compare_over(libc, rule, 1199145600, 4102444800, "EST5EDT"), 2 * 92); // 2008 to 2099
}

TEST(UtzRule, RefusesWhatIsNotARule) {
    const char* bad[] = {
        "", "C", "CE", "CET", "CET-", "CET-25", "CET-1:60", "CET-1CEST,", "CET-1CEST,M3.5.0",
        "CET-1CEST,M13.5.0,M10.5.0", "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0",
        "CET-1CEST,M3.0.0,M10.5.0", "CET-1CEST,J0,J365", "CET-1CEST,J1,J366", "CET-1CEST,0,366",
        "CET-1CEST,M3.5.0/168,M10.5.0", "CET-1CEST,M3.5.0,M10.5.0/3x", "<+01-1", "<+0>-1",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ-1", "CET-1CEST-2-3,M3.5.0,M10.5.0", "1CET",
    };
    for(const char* text : bad) {
        UtzRule rule;
        EXPECT_FALSE(utz_rule_parse(text, &rule)) << text;
    }
    EXPECT_FALSE(utz_rule_parse(nullptr, nullptr));
}
