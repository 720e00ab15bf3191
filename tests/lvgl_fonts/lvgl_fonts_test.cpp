// The firmware's bitmap fonts, read through LVGL's font interface the way the
// label renderer reads them.
#include "lvgl_fonts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The three triangles have gaps between them, so a font lists them as single code points and not
// as a range. The negative test below relies on such a gap at 0x25B7.
constexpr uint32_t kInfinity = 0x221E;
constexpr uint32_t kTriangleRight = 0x25B6;
constexpr uint32_t kTriangleRightSmall = 0x25B9;
constexpr uint32_t kTriangleLeftSmall = 0x25C3;

enum class Charset { Full, Numerals };

// Expected values for one font. base_line is the distance from the bottom of the line box up to
// the line letters stand on, and it is negative when that line lies below the box.
struct FontCase {
    const char* name;
    const lv_font_t* font;
    int32_t line_height;
    int32_t base_line;
    Charset charset;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages,
// where it would otherwise dump the struct's raw bytes.
void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

const FontCase kFonts[] = {
    {"ark_numerals_condensed_10", &lv_font_ark_numerals_condensed_10, 7, 0, Charset::Numerals},
    {"ark_numerals_regular_10", &lv_font_ark_numerals_regular_10, 7, 0, Charset::Numerals},
    {"ark_numerals_small_10", &lv_font_ark_numerals_small_10, 5, -2, Charset::Numerals},
    {"ark_regular_10", &lv_font_ark_regular_10, 10, 2, Charset::Full},
    {"ark_regular_12", &lv_font_ark_regular_12, 12, 2, Charset::Full},
    {"ark_regular_20", &lv_font_ark_regular_20, 20, 4, Charset::Full},
    {"bf_4x5", &lv_font_bf_4x5, 8, 1, Charset::Full},
    {"bf_5x7_condensed_numerals", &lv_font_bf_5x7_condensed_numerals, 11, 2, Charset::Full},
    {"bf_5x7", &lv_font_bf_5x7, 11, 2, Charset::Full},
    {"bf_7x10", &lv_font_bf_7x10, 14, 2, Charset::Full},
    {"cubic_12", &lv_font_cubic_12, 13, 4, Charset::Full},
    {"somybmp_7", &lv_font_somybmp_7, 5, -1, Charset::Full},
    {"tiny_6", &lv_font_tiny_6, 5, 1, Charset::Full},
    {"tiny5_8", &lv_font_tiny5_8, 7, 1, Charset::Full},
};

// Lists the code points a font has to cover; the positive test walks all of them.
std::vector<uint32_t> letters_of(Charset charset) {
    std::vector<uint32_t> out;
    if (charset == Charset::Full) {
        // Printable ASCII, space through '~'; the bound leaves out 0x7F, which is a control
        // character.
        for (uint32_t c = 0x20; c < 0x7F; c++) out.push_back(c);
        out.insert(out.end(), {kInfinity, kTriangleRight, kTriangleRightSmall, kTriangleLeftSmall});
    } else {
        // What the timer, overview, percentage and pairing-code texts print.
        for (char c : std::string(" %+-.0123456789:hms")) out.push_back(static_cast<uint8_t>(c));
        out.push_back(kInfinity);
    }
    return out;
}

class FontTest : public testing::TestWithParam<FontCase> {};

TEST_P(FontTest, HasTheLineMetricsTheScreensAreLaidOutWith) {
    const FontCase& fc = GetParam();
    EXPECT_EQ(fc.font->line_height, fc.line_height);
    EXPECT_EQ(fc.font->base_line, fc.base_line);
}

// Every glyph resolves, advances, and stays inside the line box, so labels
// sized by line height never clip ink.
TEST_P(FontTest, EveryLetterResolvesInsideTheLineBox) {
    const FontCase& fc = GetParam();
    // Offsets count upward from the base line, so the box spans -base_line to line_height -
    // base_line. For bf_5x7 (11, 2) that is -2 to 9; for ark_numerals_small_10 (5, -2) it is 2 to
    // 7, so ink there has to start at least two rows above the base line.
    const int32_t low = -fc.base_line;
    const int32_t high = fc.line_height - fc.base_line;
    for (uint32_t letter : letters_of(fc.charset)) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << letter);
        lv_font_glyph_dsc_t g{};
        // Fatal, because the checks below would otherwise read a descriptor that was never filled.
        ASSERT_TRUE(lv_font_get_glyph_dsc(fc.font, &g, letter, 0));
        EXPECT_GT(g.adv_w, 0);
        // A space only advances the pen; it may have an empty box, so the ink checks don't apply.
        if (letter != ' ') {
            EXPECT_GT(g.box_w * g.box_h, 0);
            EXPECT_GE(g.ofs_y, low);
            EXPECT_LE(g.ofs_y + g.box_h, high);
            EXPECT_GE(g.ofs_x, 0);
        }
    }
}

TEST_P(FontTest, LettersOutsideTheSetDoNotResolve) {
    const FontCase& fc = GetParam();
    lv_font_glyph_dsc_t g{};
    EXPECT_FALSE(lv_font_get_glyph_dsc(fc.font, &g, 0x4E2D, 0));
    EXPECT_FALSE(lv_font_get_glyph_dsc(fc.font, &g, 0x25B7, 0));  // between the sparse symbols
    if (fc.charset == Charset::Numerals) {
        // 'A' lies past the digits, while '/' (0x2F) sits right between '.' and '0', so a range
        // drawn too wide would show here.
        EXPECT_FALSE(lv_font_get_glyph_dsc(fc.font, &g, 'A', 0));
        EXPECT_FALSE(lv_font_get_glyph_dsc(fc.font, &g, '/', 0));
    }
}

// The name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AllFonts, FontTest, testing::ValuesIn(kFonts),
                         [](const testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

// Draws one letter into its cell (line height rows, advance columns) as the
// label renderer does: the glyph as A8 from the font, placed at
// top = line_height - base_line - box_h - ofs_y.
std::vector<std::string> draw_letter(const lv_font_t* font, uint32_t letter) {
    lv_font_glyph_dsc_t g{};
    // Failures come back as a one-row picture, so the comparison in the test fails and prints the
    // reason.
    if (!lv_font_get_glyph_dsc(font, &g, letter, 0)) return {"unresolved"};
    std::vector<uint8_t> pixels(static_cast<size_t>(g.box_w) * g.box_h);
    lv_draw_buf_t buf;
    // The stride equals the box width, so rows follow each other without padding and pixel (x, y)
    // is at y * box_w + x.
    lv_draw_buf_init(&buf, g.box_w, g.box_h, LV_COLOR_FORMAT_A8, g.box_w, pixels.data(),
                     static_cast<uint32_t>(pixels.size()));
    const auto* a8 = static_cast<const uint8_t*>(lv_font_get_glyph_bitmap(&g, &buf));
    if (a8 == nullptr) return {"no bitmap"};
    std::vector<std::string> cell(font->line_height, std::string(g.adv_w, '.'));
    // Turns an offset above the base line into a row counted from the top. A glyph six rows tall
    // standing on the base line of bf_5x7 gives 11 - 2 - 6 - 0 = 3 empty rows above it; one five
    // rows tall that reaches one row below gives 11 - 2 - 5 + 1 = 5.
    const int32_t top = font->line_height - font->base_line - g.box_h - g.ofs_y;
    for (int32_t y = 0; y < g.box_h; y++) {
        for (int32_t x = 0; x < g.box_w; x++) {
            const uint8_t v = a8[y * g.box_w + x];
            if (v != 0 && v != 0xFF) return {"not 1 bpp"};
            // at() throws when ink falls outside the cell, so a misplaced glyph fails the test and
            // does not write past a row.
            if (v) cell.at(top + y).at(g.ofs_x + x) = '#';
        }
    }
    return cell;
}

// The picture holds one string per row from the top, '#' for ink. Its size counts too: line height
// rows, each as long as the advance.
struct PictureCase {
    const char* what;
    const lv_font_t* font;
    uint32_t letter;
    std::vector<std::string> picture;
};

TEST(FontBitmaps, LettersDrawAsExpected) {
    const PictureCase cases[] = {
        {"bf_5x7 1", &lv_font_bf_5x7, '1',
         {".....", ".....", ".....", "..#..", ".##..", "..#..", "..#..", "..#..", ".###.", ".....", "....."}},
        {"bf_5x7 0", &lv_font_bf_5x7, '0',
         {".....", ".....", ".....", "..#..", ".#.#.", ".#.#.", ".#.#.", ".#.#.", "..#..", ".....", "....."}},
        {"bf_5x7 g, descender below the base line", &lv_font_bf_5x7, 'g',
         {".....", ".....", ".....", ".....", ".....", ".###.", "#..#.", ".##..", "#....", ".###.", "....."}},
        {"condensed 2, narrower than bf_5x7's", &lv_font_bf_5x7_condensed_numerals, '2',
         {"....", "....", "....", "##..", "..#.", "..#.", ".#..", "#...", "###.", "....", "...."}},
        {"small numerals 5, above a negative base line", &lv_font_ark_numerals_small_10, '5',
         {"###.", "#...", "##..", "..#.", "##.."}},
        {"tiny_6 triangle cursor", &lv_font_tiny_6, kTriangleRight, {"#...", "##..", "###.", "##..", "#..."}},
        {"tiny5_8 small left arrow", &lv_font_tiny5_8, kTriangleLeftSmall,
         {".....", "...#.", "..##.", ".#.#.", "..##.", "...#.", "....."}},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(draw_letter(c.font, c.letter), c.picture);
    }
}

}  // namespace
