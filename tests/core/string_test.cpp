/*
 * Runs the string functions on short texts and compares the outcome with what each call should
 * leave behind. Edits are driven by a table of input, edit function and expected text, and
 * searching, comparing, UTF-8 counting and moving are checked call by call. After an edit both the
 * text and the zero at index size are checked, so a changed length without a new terminator fails.
 * Misuse that must end the process is kept in a death test.
 */
#include "kivo_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Owns its string until the end of the scope. Keep it uncopied: two holders of one pointer would
// both free it.
struct Str {
    KivoString* s;
    explicit Str(const char* text = "") : s(kivo_string_alloc_set_str(text)) {}
    ~Str() { kivo_string_free(s); }
    // Built from pointer and stored size rather than up to the first zero, so a wrong size shows
    // up in comparisons.
    std::string text() const { return {kivo_string_get_cstr(s), kivo_string_size(s)}; }
};

} // namespace

TEST(KivoString, EditingOperations) {
    // edit is a plain function pointer, so the lambdas cannot capture; whatever a case needs is
    // created inside it.
    struct Case {
        const char* name;
        const char* input;
        void (*edit)(KivoString*);
        const char* expected;
    };
    const Case cases[] = {
        {"trim usual set", "\t cmd \r\n", [](KivoString* s) { kivo_string_trim(s, KIVO_STRING_TRIM_CHARS); }, "cmd"},
        {"trim all", " \t ", [](KivoString* s) { kivo_string_trim(s, KIVO_STRING_TRIM_CHARS); }, ""},
        {"right 0 unchanged", "abc", [](KivoString* s) { kivo_string_right(s, 0); }, "abc"},
        {"right beyond size empties", "abc", [](KivoString* s) { kivo_string_right(s, 10); }, ""},
        {"right drops prefix", "abcdef", [](KivoString* s) { kivo_string_right(s, 2); }, "cdef"},
        {"left keeps prefix", "abcdef", [](KivoString* s) { kivo_string_left(s, 2); }, "ab"},
        {"mid", "abcdef", [](KivoString* s) { kivo_string_mid(s, 1, 3); }, "bcd"},
        {"replace_at inserts", "abef", [](KivoString* s) { kivo_string_replace_at(s, 2, 0, "cd"); }, "abcdef"},
        {"replace_at replaces", "a--d", [](KivoString* s) { kivo_string_replace_at(s, 1, 2, "bc"); }, "abcd"},
        {"replace_str from start", "x.y.z", [](KivoString* s) { kivo_string_replace_str(s, ".", "/", 2); }, "x.y/z"},
        {"upper", "Plumo-9z", [](KivoString* s) { kivo_string_to_upper_in_place(s); }, "PLUMO-9Z"},
        {"printf replaces", "old", [](KivoString* s) { kivo_string_printf(s, "%s=%03d", "n", 7); }, "n=007"},
        {"cat_printf appends", "a", [](KivoString* s) { kivo_string_cat_printf(s, "%lu", 123UL); }, "a123"},
        {"push_back grows past inline", "0123456789012345678901", [](KivoString* s) {
             // The 22 characters grow to 32 one at a time, so a change of buffer on the way must
             // carry over what is already stored.
             for(int i = 0; i < 10; i++) kivo_string_push_back(s, 'x');
         }, "0123456789012345678901xxxxxxxxxx"},
        // Its own text as an argument, in place and after outgrowing the buffer.
        {"printf own text", "abc", [](KivoString* s) { kivo_string_printf(s, "[%s]", kivo_string_get_cstr(s)); }, "[abc]"},
        {"cat_printf own text", "abc", [](KivoString* s) {
             // The argument points into the string being extended, so the old text must stay
             // readable until the result is formatted.
             kivo_string_cat_printf(s, "-%s", kivo_string_get_cstr(s));
         }, "abc-abc"},
        {"printf own text past inline", "0123456789", [](KivoString* s) {
             // The length doubles each round: 10, 20, 40, 80. The pointer is fetched again each
             // time because growing may have moved the text.
             for(int i = 0; i < 3; i++) kivo_string_printf(s, "%s%s", kivo_string_get_cstr(s), kivo_string_get_cstr(s));
         }, "01234567890123456789012345678901234567890123456789012345678901234567890123456789"},
        {"cat_printf own text past heap block", "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", [](KivoString* s) {
             kivo_string_cat_printf(s, "%s", kivo_string_get_cstr(s));
         }, "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"},
        {"set_n clamps", "", [](KivoString* s) {
             KivoString* other = kivo_string_alloc_set_str("hello");
             // From index 3 "hello" has two characters left, so the 100 asked for shrink to "lo".
             kivo_string_set_n(s, other, 3, 100);
             kivo_string_free(other);
         }, "lo"},
    };
    for(const Case& c : cases) {
        Str s(c.input);
        c.edit(s.s);
        EXPECT_EQ(s.text(), c.expected) << c.name;
        EXPECT_EQ(kivo_string_get_cstr(s.s)[kivo_string_size(s.s)], '\0') << c.name;
    }
}

TEST(KivoString, SearchCompareAndUtf8) {
    Str s("a/b/c");
    EXPECT_EQ(kivo_string_search_char(s.s, '/', 0), 1u);
    EXPECT_EQ(kivo_string_search_char(s.s, '/', 2), 3u);
    EXPECT_EQ(kivo_string_search_rchar(s.s, '/', 0), 3u);
    // The only 'a' is at index 0, before the start index 1, so the backward search must stop at
    // the start and fail.
    EXPECT_EQ(kivo_string_search_rchar(s.s, 'a', 1), KIVO_STRING_FAILURE);
    EXPECT_EQ(kivo_string_search_char(s.s, 'z', 0), KIVO_STRING_FAILURE);
    EXPECT_EQ(kivo_string_search_str(s.s, "b/c", 0), 2u);
    EXPECT_EQ(kivo_string_search_str(s.s, "a", 1), KIVO_STRING_FAILURE);
    EXPECT_TRUE(kivo_string_start_with_str(s.s, "a/"));
    EXPECT_TRUE(kivo_string_end_with_str(s.s, "/c"));
    EXPECT_FALSE(kivo_string_end_with_str(s.s, "longer than the text"));
    Str upper("WORD");
    EXPECT_EQ(kivo_string_cmpi_str(upper.s, "word"), 0);
    EXPECT_LT(kivo_string_cmp_str(upper.s, "WORE"), 0);
    Str copy("a/b/c");
    EXPECT_TRUE(kivo_string_equal(s.s, copy.s));
    EXPECT_EQ(kivo_string_hash(s.s), kivo_string_hash(copy.s));

    Str four("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"); // 1-, 2-, 3- and 4-byte characters
    EXPECT_EQ(kivo_string_utf8_length(four.s), 4u);
    // A lead byte without its continuation byte is not counted, which leaves 2, whereas 0xFF below
    // makes the whole count fail.
    Str dangling("ab\xC3");
    EXPECT_EQ(kivo_string_utf8_length(dangling.s), 2u);
    Str invalid("a\xFF");
    EXPECT_EQ(kivo_string_utf8_length(invalid.s), KIVO_STRING_FAILURE);

    KivoString* moved = kivo_string_alloc_printf("%s", "moved text");
    Str target;
    // moved is not freed here: the move takes it over, and target's destructor frees the text.
    kivo_string_move(target.s, moved);
    EXPECT_EQ(target.text(), "moved text");
}

TEST(KivoStringDeathTest, IndexBeyondEnd) {
    EXPECT_DEATH(
        {
            KivoString* s = kivo_string_alloc_set_str("ab");
            kivo_string_get_char(s, 2);
        },
        "kivo_check failed");
    EXPECT_DEATH(kivo_string_size(nullptr), "kivo_check failed");
}
