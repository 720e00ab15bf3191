// Fonts (the plain bitmap table format of generated fonts) and text measuring and wrapping.
#include <algorithm>
#include <cstring>

#include "lv_internal.hpp"

bool lv_font_get_glyph_dsc(const lv_font_t * font, lv_font_glyph_dsc_t * dsc, uint32_t letter, uint32_t letter_next)
{
    memset(dsc, 0, sizeof(*dsc));
    if(!font) return false;
    const lv_font_t * placeholder = nullptr;
    for(const lv_font_t * f = font; f; f = f->fallback) {
        if(f->get_glyph_dsc &&
           f->get_glyph_dsc(f, dsc, letter, f->kerning == LV_FONT_KERNING_NONE ? 0 : letter_next)) {
            if(!dsc->is_placeholder) {
                dsc->resolved_font = f;
                return true;
            }
            if(!placeholder) placeholder = f;
        }
    }
    // Fonts tried after the placeholder was found may have written to dsc, so its font is asked
    // again to put its own values back.
    if(placeholder) {
        placeholder->get_glyph_dsc(placeholder, dsc, letter, letter_next);
        dsc->resolved_font = placeholder;
        return true;
    }
#if LV_USE_FONT_PLACEHOLDER
    // A line height of 20 gives a box 10 wide and an advance of 12, so an unknown letter still
    // takes up room when text is measured.
    dsc->box_w = (uint16_t)(font->line_height / 2);
    dsc->adv_w = (uint16_t)(dsc->box_w + 2);
#else
    dsc->box_w = 0;
    dsc->adv_w = 0;
#endif
    // With no resolved font, lv_font_get_glyph_bitmap returns null: the missing glyph has a size
    // but no pixels.
    dsc->resolved_font = nullptr;
    dsc->box_h = (uint16_t)font->line_height;
    dsc->format = LV_FONT_GLYPH_FORMAT_A1;
    dsc->is_placeholder = 1;
    return false;
}

const void * lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t * g, lv_draw_buf_t * draw_buf)
{
    const lv_font_t * f = g->resolved_font;
    return f && f->get_glyph_bitmap ? f->get_glyph_bitmap(g, draw_buf) : nullptr;
}

uint16_t lv_font_get_glyph_width(const lv_font_t * font, uint32_t letter, uint32_t letter_next)
{
    lv_font_glyph_dsc_t g;
    // The result can be ignored because adv_w is set on failure too, to 0 for a null font.
    lv_font_get_glyph_dsc(font, &g, letter, letter_next);
    return g.adv_w;
}

/* ---- plain bitmap fonts ---- */
static uint32_t glyph_id(const lv_font_fmt_txt_dsc_t * fd, uint32_t letter)
{
    // Id 0 means "no glyph" to the callers, so it doubles as the not-found result.
    if(letter == 0) return 0;
    for(uint16_t i = 0; i < fd->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t & cm = fd->cmaps[i];
        if(letter < cm.range_start) continue;
        // Maps work with the distance from range_start: in a range starting at 0x20 the letter 'A'
        // (0x41) gives 33, which a FORMAT0_TINY map adds straight to glyph_id_start.
        uint32_t rcp = letter - cm.range_start;
        if(rcp >= cm.range_length) continue;
        switch(cm.type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY: return cm.glyph_id_start + rcp;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
                auto * ofs = static_cast<const uint8_t *>(cm.glyph_id_ofs_list);
                return cm.glyph_id_start + ofs[rcp];
            }
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                // The list holds distances from range_start and must be in ascending order for the
                // binary search. The hit is compared with the full rcp, so a value cut short by
                // the cast cannot match. On a miss, continue moves on to the next map.
                const uint16_t * end = cm.unicode_list + cm.list_length;
                const uint16_t * p = std::lower_bound(cm.unicode_list, end, (uint16_t)rcp);
                if(p == end || *p != rcp) continue;
                uint32_t idx = (uint32_t)(p - cm.unicode_list);
                // With a list of 0, 5, 9 an rcp of 5 gives idx 1. The tiny form adds that 1 to
                // glyph_id_start, while the full form adds entry 1 of glyph_id_ofs_list.
                if(cm.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return cm.glyph_id_start + idx;
                return cm.glyph_id_start + static_cast<const uint16_t *>(cm.glyph_id_ofs_list)[idx];
            }
        }
    }
    return 0;
}

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next)
{
    LV_UNUSED(unicode_letter_next);  // kerning tables are not supported
    bool is_tab = unicode_letter == '\t';
    // A tab has no glyph of its own here: it borrows the space and doubles its width below.
    if(is_tab) unicode_letter = ' ';
    auto * fd = static_cast<const lv_font_fmt_txt_dsc_t *>(font->dsc);
    uint32_t gid = glyph_id(fd, unicode_letter);
    // Leaves dsc_out untouched, and the false result sends lv_font_get_glyph_dsc on to the
    // fallback font.
    if(!gid) return false;
    const lv_font_fmt_txt_glyph_dsc_t & gd = fd->glyph_dsc[gid];
    uint32_t adv_w = gd.adv_w;
    if(is_tab) adv_w *= 2;
    // Table advances are in sixteenths of a pixel and are rounded to the nearest pixel: 137
    // becomes (137 + 8) >> 4 = 9. The tab is doubled before rounding, so it gets (274 + 8) >> 4 =
    // 17 and not 18.
    dsc_out->adv_w = (uint16_t)((adv_w + (1 << 3)) >> 4);
    dsc_out->box_h = gd.box_h;
    dsc_out->box_w = (uint16_t)(is_tab ? gd.box_w * 2 : gd.box_w);
    dsc_out->ofs_x = gd.ofs_x;
    dsc_out->ofs_y = gd.ofs_y;
    dsc_out->format = (lv_font_glyph_format_t)fd->bpp;
    dsc_out->is_placeholder = 0;
    // Kept so that lv_font_get_bitmap_fmt_txt can find the table entry without searching the maps
    // again.
    dsc_out->gid.index = gid;
    return true;
}

// Expands a packed glyph into draw_buf, one byte from 0 to 255 per pixel and rows without padding,
// and returns that buffer's data. The caller supplies at least box_w * box_h bytes; a smaller
// buffer, a glyph id of 0 or a format that is not plain gives null.
const void * lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t * g, lv_draw_buf_t * draw_buf)
{
    const lv_font_t * font = g->resolved_font;
    auto * fd = static_cast<const lv_font_fmt_txt_dsc_t *>(font->dsc);
    uint32_t gid = g->gid.index;
    if(!gid || fd->bitmap_format != LV_FONT_FMT_TXT_PLAIN) return nullptr;
    const lv_font_fmt_txt_glyph_dsc_t & gd = fd->glyph_dsc[gid];
    uint32_t n = (uint32_t)gd.box_w * gd.box_h;
    if(!draw_buf || !draw_buf->data || draw_buf->data_size < n) return nullptr;
    const uint8_t * src = &fd->glyph_bitmap[gd.bitmap_index];
    uint8_t * dst = draw_buf->data;
    uint32_t bpp = fd->bpp;
    if(bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) return nullptr;
    // Pixels are packed without row padding, most significant bits first.
    uint32_t maxv = (1u << bpp) - 1;
    for(uint32_t i = 0; i < n; i++) {
        uint32_t bit = i * bpp;
        // With 2 bits per pixel, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4.
        // These depths divide 8, so a pixel does not straddle two bytes.
        uint32_t v = (src[bit >> 3] >> (8 - bpp - (bit & 7))) & maxv;
        // Scales to the full range, so a 2-bit value of 2 becomes 2 * 255 / 3 = 170 and the
        // highest value becomes 255 at any depth.
        dst[i] = (uint8_t)(v * 255 / maxv);
    }
    return dst;
}

/* ---- text ---- */
uint32_t lv_text_encoded_next(const char * txt, uint32_t * i)
{
    // Unsigned bytes keep the lead-byte tests below from seeing negative values. At the terminator
    // the function returns 0 and still steps past it, so callers test txt[*i] first.
    auto * s = reinterpret_cast<const uint8_t *>(txt);
    uint32_t p = *i;
    uint8_t c = s[p];
    if(c < 0x80) {
        *i = p + 1;
        return c;
    }
    // Number of continuation bytes. A stray continuation byte or an invalid lead gives 0 and is
    // returned as a single character.
    int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    uint32_t v = n == 1 ? (c & 0x1Fu) : n == 2 ? (c & 0x0Fu) : (c & 0x07u);
    if(n == 0) {
        *i = p + 1;
        return c;
    }
    for(int k = 1; k <= n; k++) {
        // The terminator is not a continuation byte, so a sequence cut off by the end of the
        // string stops here and nothing beyond the end is read.
        uint8_t cc = s[p + (uint32_t)k];
        if((cc & 0xC0) != 0x80) {
            *i = p + 1;  // broken sequence: take the byte as it is
            return c;
        }
        // Each continuation byte adds six bits: 0xC3 0xA9 starts with 3 and becomes (3 << 6) |
        // 0x29 = 0xE9.
        v = (v << 6) | (cc & 0x3F);
    }
    *i = p + (uint32_t)n + 1;
    return v;
}

uint32_t lv_text_get_encoded_length(const char * txt)
{
    uint32_t i = 0, n = 0;
    while(txt[i]) {
        lv_text_encoded_next(txt, &i);
        n++;
    }
    return n;
}

namespace lvc {
// Recolouring command parser: 0 outside, 1 reading the colour, 2 inside the coloured text.
bool text_is_cmd(int & state, uint32_t c)
{
    bool ret = false;
    // In "#ff0000 red#" only "red" is reported as text. In "##" the second mark finds state 1,
    // returns to 0 and yields false, so one '#' is shown.
    if(c == '#') {
        if(state == 0) {
            state = 1;
            ret = true;
        }
        else if(state == 1) state = 0;
        else if(state == 2) {
            state = 0;
            ret = true;
        }
    }
    if(state == 1) {
        if(c == ' ') state = 2;
        ret = true;
    }
    return ret;
}

static bool is_break_char(uint32_t c)
{
    return c == ' ' || c == ',' || c == '.' || c == ';' || c == ':' || c == '-' || c == '_' || c == ')' || c == ']' ||
           c == '}';
}

uint32_t text_next_line(const char * txt, const lv_font_t * font, int32_t letter_space, int32_t max_width,
                        lv_text_flag_t flag)
{
    // The result is the number of bytes the line takes, including its line break. Zero is returned
    // only for empty input or a missing font; otherwise a line takes at least one byte, which
    // keeps callers' loops moving.
    if(!txt || !txt[0] || !font) return 0;
    uint32_t i = 0;
    if(flag & (LV_TEXT_FLAG_EXPAND | LV_TEXT_FLAG_FIT)) max_width = LV_COORD_MAX;
    int32_t line_w = 0;
    uint32_t last_break = 0;
    int state = 0;
    bool recolor = (flag & LV_TEXT_FLAG_RECOLOR) != 0;
    while(txt[i]) {
        uint32_t prev = i;
        uint32_t c = lv_text_encoded_next(txt, &i);
        if(c == '\n' || c == '\r') {
            // A "\r\n" pair counts as one line break.
            if(c == '\r' && txt[i] == '\n') i++;
            return i;
        }
        if(recolor && text_is_cmd(state, c)) continue;
        uint32_t ni = i;
        // Looks ahead through a copy of the index, so the next letter is passed to the font
        // without being consumed.
        uint32_t next = txt[i] ? lv_text_encoded_next(txt, &ni) : 0;
        int32_t cw = lv_font_get_glyph_width(font, c, next);
        int32_t nw = line_w + (line_w > 0 ? letter_space : 0) + cw;
        // The first character is accepted even if it is wider than the line, as a zero result
        // would stop the caller.
        if(nw > max_width && prev > 0) {
            if(c == ' ') return i;  // the space that does not fit ends the line
            if(last_break > 0) return last_break;
            return prev;            // a word longer than the line is cut
        }
        line_w = nw;
        // Points after the break character, which therefore stays on this line. With 10 px letters
        // and a limit of 45, "ab cd" overflows at 'd' (50) and returns 3, so "cd" starts the next
        // line.
        if(is_break_char(c)) last_break = i;
    }
    return i;
}
}  // namespace lvc

int32_t lv_text_get_width_with_flags(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space,
                                     lv_text_flag_t flags)
{
    if(!txt || !font || !txt[0]) return 0;
    int32_t width = 0;
    uint32_t i = 0;
    int state = 0;
    // length counts bytes, not characters.
    while(i < length && txt[i]) {
        uint32_t c = lv_text_encoded_next(txt, &i);
        if((flags & LV_TEXT_FLAG_RECOLOR) && lvc::text_is_cmd(state, c)) continue;
        if(c == '\n' || c == '\r') continue;
        uint32_t ni = i;
        uint32_t next = i < length && txt[i] ? lv_text_encoded_next(txt, &ni) : 0;
        int32_t cw = lv_font_get_glyph_width(font, c, next);
        // Glyphs without width get no spacing either. The spacing after the last glyph is removed
        // below: three 8 px glyphs with spacing 2 give 30 - 2 = 28.
        if(cw > 0) width += cw + letter_space;
    }
    if(width > 0) width -= letter_space;
    return width;
}

int32_t lv_text_get_width(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space)
{
    return lv_text_get_width_with_flags(txt, length, font, letter_space, LV_TEXT_FLAG_NONE);
}

void lv_text_get_size(lv_point_t * size_res, const char * text, const lv_font_t * font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag)
{
    size_res->x = 0;
    size_res->y = 0;
    if(!text || !font) return;
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    int32_t h = font->line_height;
    uint32_t start = 0;
    while(text[start]) {
        uint32_t len = lvc::text_next_line(&text[start], font, letter_space, max_width, flag);
        if(len == 0) break;
        size_res->y += h + line_space;
        size_res->x = LV_MAX(size_res->x, lv_text_get_width_with_flags(&text[start], len, font, letter_space, flag));
        start += len;
    }
    // A line break at the very end opens one more, empty line that the loop does not see. With a
    // line height of 20 and spacing of 4, "a\n" adds 24 twice and ends as 48 - 4 = 44.
    if(start > 0 && (text[start - 1] == '\n' || text[start - 1] == '\r')) size_res->y += h + line_space;
    // Empty text is still one line high.
    if(size_res->y == 0) size_res->y = h;
    else size_res->y -= line_space;
}
