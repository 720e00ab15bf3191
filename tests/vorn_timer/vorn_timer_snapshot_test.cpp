/*
 * Pins down the JSON form of a timer snapshot and the two separate checks made on one that comes
 * in. Deserializing judges structure and types and clamps numbers to their fields, while
 * vorn_timer_snapshot_is_valid judges card id and ranges, so a text can be read well and still
 * hold an invalid snapshot. Most tests start from simple_snapshot or interval_snapshot and change
 * one thing. Written texts are compared whole, since that also fixes the order of members.
 */
#include <vorn_timer_snapshot.h>

#include <gtest/gtest.h>
#include <kivo.h>

#include <cstring>
#include <string>

namespace {

// Mixes lower and upper case hex digits: both are valid, and the round trip must keep them as they
// are.
constexpr const char* kCardId = "0123abcd-4567-89ef-ABCD-0123456789ab";

std::string serialize(const VornTimerSnapshot& snapshot) {
    char* text = vorn_timer_snapshot_serialize(&snapshot);
    std::string result(text);
    // The caller owns the serializer's text, so it is released here once copied.
    kivo_free(text);
    return result;
}

VornTimerSnapshot simple_snapshot(uint32_t time_left_ms, bool paused, int64_t timestamp_ms) {
    VornTimerSnapshot snapshot = {};
    snapshot.type = VornTimerSnapshotTypeSimple;
    snapshot.timestamp_ms = timestamp_ms;
    strcpy(snapshot.simple.common.card_id, VORN_TIMER_CARD_ID_LOCAL);
    snapshot.simple.common.is_paused = paused;
    snapshot.simple.time_left_ms = time_left_ms;
    return snapshot;
}

// A valid snapshot that the validity cases alter one field at a time, so its own values must stay
// within all limits. The running interval is 5 minutes long, as the rest time is, with 2 minutes
// left.
VornTimerSnapshot interval_snapshot() {
    VornTimerSnapshot snapshot = {};
    snapshot.type = VornTimerSnapshotTypeInterval;
    snapshot.timestamp_ms = 1765785600123;
    strcpy(snapshot.interval.common.card_id, kCardId);
    snapshot.interval.state = {.index = 3, .time_total_ms = 300000, .time_left_ms = 120000};
    snapshot.interval.settings = {
        .work_time_ms = 1200000, .rest_time_ms = 300000, .cycles_count = 3, .is_autostart_enabled = true};
    return snapshot;
}

TEST(VornTimerSnapshot, SerializesInFixedOrderWithoutWhiteSpace) {
    EXPECT_EQ(
        serialize(simple_snapshot(1200000, true, 1765785600000)),
        "{\"snapshot\":{\"type\":\"SIMPLE\",\"card_id\":\"00000000-0000-0000-0000-000000000000\","
        "\"is_paused\":true,\"time_left_ms\":1200000},\"snapshot_timestamp_ms\":1765785600000}");

    // The nested settings repeat the type when written, but reading does not need it: the base
    // text in RejectsMalformedInput leaves it out and is still accepted.
    EXPECT_EQ(
        serialize(interval_snapshot()),
        "{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"0123abcd-4567-89ef-ABCD-0123456789ab\","
        "\"is_paused\":false,\"current_interval\":3,\"current_interval_time_total_ms\":300000,"
        "\"current_interval_time_left_ms\":120000,\"interval_settings\":{\"type\":\"INTERVAL\","
        "\"interval_work_ms\":1200000,\"interval_rest_ms\":300000,\"interval_work_cycles_count\":3,"
        "\"is_autostart_enabled\":true}},\"snapshot_timestamp_ms\":1765785600123}");

    // A zeroed struct is a snapshot of the not-started type, and it is written without card id,
    // pause flag or times.
    VornTimerSnapshot not_started = {};
    not_started.timestamp_ms = 42;
    EXPECT_EQ(serialize(not_started), "{\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":42}");
}

TEST(VornTimerSnapshot, RoundTripsEveryTypeAndExtremeNumbers) {
    VornTimerSnapshot infinite = {};
    infinite.type = VornTimerSnapshotTypeInfinite;
    infinite.timestamp_ms = -5;
    strcpy(infinite.infinite.common.card_id, kCardId);
    infinite.infinite.common.is_paused = true;

    VornTimerSnapshot big_interval = interval_snapshot();
    // Total and left differ by one, so swapping them or losing the last digit would show. An index
    // this large is not valid, yet it must survive writing and reading.
    big_interval.interval.state = {UINT32_MAX, UINT32_MAX, UINT32_MAX - 1};
    // 2^53 is the limit up to which a double holds each whole number exactly, so a timestamp of
    // this size still survives a parser that keeps numbers as doubles.
    big_interval.timestamp_ms = (int64_t(1) << 53);

    VornTimerSnapshot not_started = {};
    not_started.timestamp_ms = 1765785600999;

    for(const VornTimerSnapshot& original :
        {simple_snapshot(UINT32_MAX, false, 1), interval_snapshot(), infinite, big_interval, not_started}) {
        std::string text = serialize(original);
        VornTimerSnapshot read;
        // Filling the target with a pattern exposes any member the reader forgets to set; with
        // zeros, a forgotten false or 0 would pass unseen.
        memset(&read, 0xA5, sizeof(read));
        ASSERT_TRUE(vorn_timer_snapshot_deserialize(&read, text.c_str())) << text;
        // Compare the members the type defines; the rest of the union is unspecified.
        EXPECT_EQ(serialize(read), text);
        EXPECT_EQ(read.type, original.type);
        EXPECT_EQ(read.timestamp_ms, original.timestamp_ms);
    }
}

TEST(VornTimerSnapshot, ReadingRules) {
    VornTimerSnapshot read = {};
    // Member names match without regard to case, the first match winning; the type value is exact.
    ASSERT_TRUE(vorn_timer_snapshot_deserialize(
        &read,
        "{\"Snapshot\":{\"Type\":\"SIMPLE\",\"CARD_ID\":\"00000000-0000-0000-0000-000000000000\","
        "\"is_paused\":false,\"time_left_ms\":-7,\"time_left_ms\":5,\"extra\":1},"
        "\"snapshot_timestamp_ms\":12.9}"));
    EXPECT_EQ(read.type, VornTimerSnapshotTypeSimple);
    // The value comes from the first time_left_ms, -7; had the second one won, this would be 5.
    EXPECT_EQ(read.simple.time_left_ms, 0U); // negative clamps to 0
    EXPECT_EQ(read.timestamp_ms, 12);

    ASSERT_TRUE(vorn_timer_snapshot_deserialize(
        &read,
        "{\"snapshot\":{\"type\":\"SIMPLE\",\"card_id\":\"00000000-0000-0000-0000-000000000000\","
        "\"is_paused\":true,\"time_left_ms\":1e12},\"snapshot_timestamp_ms\":-12.9}"));
    // 1e12 does not fit 32 bits and is cut to 4294967295. Reading succeeds all the same; refusing
    // a simple time above 24 hours is left to the validity check.
    EXPECT_EQ(read.simple.time_left_ms, UINT32_MAX);
    // The fraction is dropped towards zero, so -12.9 gives -12 and not -13.
    EXPECT_EQ(read.timestamp_ms, -12);
    EXPECT_TRUE(read.simple.common.is_paused);

    // Timestamps beyond 64 bits saturate instead of overflowing.
    ASSERT_TRUE(vorn_timer_snapshot_deserialize(
        &read, "{\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":1e300}"));
    // Converting a double outside the target's range to an integer is undefined in C++, so the
    // limit has to be applied before the conversion.
    EXPECT_EQ(read.timestamp_ms, INT64_MAX);
}

TEST(VornTimerSnapshot, RejectsMalformedInput) {
    // These three pieces are complete in themselves, so a case made from them fails only for the
    // piece it leaves out or replaces.
    const std::string card = "\"card_id\":\"00000000-0000-0000-0000-000000000000\",\"is_paused\":false";
    const std::string settings =
        "\"interval_settings\":{\"interval_work_ms\":1,\"interval_rest_ms\":1,\"interval_work_cycles_count\":2,"
        "\"is_autostart_enabled\":true}";
    const std::string state =
        "\"current_interval\":0,\"current_interval_time_total_ms\":1,\"current_interval_time_left_ms\":1";
    // The second argument replaces the timestamp member, leading comma included; an empty one
    // drops it.
    auto wrap = [](const std::string& inner, const std::string& ts = ",\"snapshot_timestamp_ms\":1") {
        return "{\"snapshot\":{" + inner + "}" + ts + "}";
    };
    // The well-formed base of the interval cases reads.
    VornTimerSnapshot read = {};
    // Without this check the interval cases below could fail for some flaw in the shared pieces.
    // Its 1 ms work time also shows that reading applies no range limits.
    ASSERT_TRUE(vorn_timer_snapshot_deserialize(
        &read, wrap("\"type\":\"INTERVAL\"," + card + "," + state + "," + settings).c_str()));

    // The card ids of 35 and 37 characters lie on either side of the required 36. Types are strict
    // as well: 0 is no boolean, "5" and "1" in quotes are no numbers, and an array cannot stand in
    // for an object.
    const std::string cases[] = {
        "",
        "not json",
        "[1,2]",
        "{\"snapshot\":[],\"snapshot_timestamp_ms\":1}",
        wrap("\"type\":\"simple\"," + card + ",\"time_left_ms\":1"),
        wrap("\"type\":\"STARTED\""),
        wrap("\"type\":1"),
        wrap(""),
        wrap("\"type\":\"NOT_STARTED\"", ""),
        wrap("\"type\":\"NOT_STARTED\"", ",\"snapshot_timestamp_ms\":\"1\""),
        wrap("\"type\":\"INFINITE\",\"is_paused\":false"),
        wrap("\"type\":\"INFINITE\",\"card_id\":\"00000000-0000-0000-0000-00000000000\",\"is_paused\":false"),
        wrap("\"type\":\"INFINITE\",\"card_id\":\"00000000-0000-0000-0000-0000000000000\",\"is_paused\":false"),
        wrap("\"type\":\"INFINITE\",\"card_id\":\"00000000-0000-0000-0000-000000000000\",\"is_paused\":0"),
        wrap("\"type\":\"SIMPLE\"," + card),
        wrap("\"type\":\"SIMPLE\"," + card + ",\"time_left_ms\":\"5\""),
        wrap("\"type\":\"INTERVAL\"," + card + "," + settings),
        wrap("\"type\":\"INTERVAL\"," + card + "," + state),
        wrap("\"type\":\"INTERVAL\"," + card + "," + state + ",\"interval_settings\":[]"),
        wrap("\"type\":\"INTERVAL\"," + card + "," + state +
             ",\"interval_settings\":{\"interval_work_ms\":1,\"interval_rest_ms\":1,\"interval_work_cycles_count\":2}"),
    };
    for(const std::string& text : cases) {
        // Only the result counts here; what a failed read leaves in the struct is not checked.
        EXPECT_FALSE(vorn_timer_snapshot_deserialize(&read, text.c_str())) << text;
    }
}

TEST(VornTimerSnapshot, ValidityRules) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(VornTimerSnapshot&);
        bool valid;
    };
    // Limits are tested on both sides where possible: 35 cycles pass and 36 fail, 28800000 ms (8
    // h) of rest passes and one more fails. Index 68 passes although the base has only 3 cycles,
    // so the index is not held against the snapshot's own count; 35 work intervals with 34 rests
    // between them number 0 to 68. In "left above 8 h" the time left stays below the total, so the
    // rule on left and total is not what refuses it.
    const Case cases[] = {
        {"base", [](VornTimerSnapshot&) {}, true},
        {"dash moved", [](VornTimerSnapshot& s) { memcpy(s.interval.common.card_id, "012345678-abc", 13); }, false},
        {"non-hex", [](VornTimerSnapshot& s) { s.interval.common.card_id[0] = 'g'; }, false},
        {"short card id", [](VornTimerSnapshot& s) { s.interval.common.card_id[35] = '\0'; }, false},
        {"1 cycle", [](VornTimerSnapshot& s) { s.interval.settings.cycles_count = 1; }, false},
        {"35 cycles", [](VornTimerSnapshot& s) { s.interval.settings.cycles_count = 35; }, true},
        {"36 cycles", [](VornTimerSnapshot& s) { s.interval.settings.cycles_count = 36; }, false},
        {"4 min work", [](VornTimerSnapshot& s) { s.interval.settings.work_time_ms = 240000; }, false},
        {"5 min work", [](VornTimerSnapshot& s) { s.interval.settings.work_time_ms = 300000; }, true},
        {"8 h rest", [](VornTimerSnapshot& s) { s.interval.settings.rest_time_ms = 28800000; }, true},
        {"8 h 1 ms rest", [](VornTimerSnapshot& s) { s.interval.settings.rest_time_ms = 28800001; }, false},
        {"index 68", [](VornTimerSnapshot& s) { s.interval.state.index = 68; }, true},
        {"index 69", [](VornTimerSnapshot& s) { s.interval.state.index = 69; }, false},
        {"left above total", [](VornTimerSnapshot& s) { s.interval.state.time_left_ms = 300001; }, false},
        {"left above 8 h",
         [](VornTimerSnapshot& s) { s.interval.state = {0, 30000000, 28800001}; },
         false},
        {"simple 24 h", [](VornTimerSnapshot& s) { s = simple_snapshot(86400000, false, 1); }, true},
        {"simple 24 h 1 ms", [](VornTimerSnapshot& s) { s = simple_snapshot(86400001, false, 1); }, false},
        {"infinite bad card",
         [](VornTimerSnapshot& s) {
             s.type = VornTimerSnapshotTypeInfinite;
             // Position 8 holds the first dash, so a digit there breaks the 8-4-4-4-12 grouping
             // while the length stays 36.
             s.infinite.common.card_id[8] = '0';
         },
         false},
        {"not started", [](VornTimerSnapshot& s) { s.type = VornTimerSnapshotTypeNotStarted; }, true},
        {"unknown type", [](VornTimerSnapshot& s) { s.type = 4; }, false},
    };
    for(const Case& c : cases) {
        // Each case starts from a fresh copy, so changes do not add up from one case to the next.
        VornTimerSnapshot snapshot = interval_snapshot();
        c.change(snapshot);
        EXPECT_EQ(vorn_timer_snapshot_is_valid(&snapshot), c.valid) << c.name;
    }
}

TEST(VornTimerSnapshotDeathTest, UnknownTypeIsFatalWhenWriting) {
    VornTimerSnapshot snapshot = {};
    snapshot.type = 4;
    // Writing an unknown type ends the program instead of returning an error, so such a snapshot
    // must be kept out beforehand; the validity check refuses type 4. EXPECT_DEATH runs the call
    // in a child process, so the other tests go on.
    EXPECT_DEATH(vorn_timer_snapshot_serialize(&snapshot), "Invalid VornTimerSnapshotType value");
}

} // namespace
