#!/usr/bin/env python3
"""Generates the firmware's bitmap fonts as LVGL 9 C font tables.

Every font is cut from a freely licensed X11 bitmap font shipped by a Debian
package (see SOURCES); glyphs a source lacks are borrowed from a sibling font
or drawn in drawn_glyphs.py. The output is LVGL's plain 1 bpp "fmt_txt" format,
the same layout LVGL's own font converter writes.

    python3 tools/fontgen/fontgen.py            # rewrite lib/lvgl_addons/fonts/
    python3 tools/fontgen/fontgen.py --check    # fail if the committed files differ
"""

import argparse
import difflib
import os
import sys

sys.dont_write_bytecode = True  # runs as a test: leave no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pcf import PcfFont  # noqa: E402
import drawn_glyphs as drawn  # noqa: E402

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT_DIR = os.path.join(REPO, "lib", "lvgl_addons", "fonts")
FONT_DIR = "/usr/share/fonts/X11/misc"

INFINITY = 0x221E
TRIANGLE_RIGHT = 0x25B6        # ▶
TRIANGLE_RIGHT_SMALL = 0x25B9  # ▹
TRIANGLE_LEFT_SMALL = 0x25C3   # ◃
SPECIALS = [INFINITY, TRIANGLE_RIGHT, TRIANGLE_RIGHT_SMALL, TRIANGLE_LEFT_SMALL]

# Printable ASCII plus the symbols the GUI draws (cursors, arrows, infinity).
FULL = list(range(0x20, 0x7F)) + SPECIALS
# Numeral fonts hold what the time, percentage and pairing-code texts use.
NUMERALS = sorted(ord(c) for c in " %+-.0123456789:hms") + [INFINITY]

PUBLIC_DOMAIN = 'public domain ("Public domain font.  Share and enjoy.")'
SCHUMACHER = "Schumacher permission notice, below"
NOTICES = {
    SCHUMACHER: (
        "Copyright 1989 Dale Schumacher, dal@syntel.mn.org, 399 Beacon Ave.,\n"
        "St. Paul, MN 55104-3527. Permission to use, copy, modify, and distribute\n"
        "this software and its documentation for any purpose and without fee is\n"
        "hereby granted, provided that the above copyright notice appear in all\n"
        "copies and that both that copyright notice and this permission notice\n"
        "appear in supporting documentation, and that the name of Dale Schumacher\n"
        "not be used in advertising or publicity pertaining to distribution of the\n"
        "software without specific, written prior permission. Dale Schumacher makes\n"
        "no representations about the suitability of this software for any purpose.\n"
        "It is provided \"as is\" without express or implied warranty."
    ),
}


class Source:
    """A source font file, the Debian package shipping it, and its licence."""

    def __init__(self, file, package, licence):
        self.file = file
        self.package = package
        self.licence = licence
        self._font = None

    def font(self, font_dir):
        if self._font is None:
            self._font = PcfFont(os.path.join(font_dir, self.file))
        return self._font


def misc_fixed(size):
    return Source(f"{size}.pcf.gz", "xfonts-base", PUBLIC_DOMAIN)


def schumacher(size):
    return Source(f"clR{size}.pcf.gz", "xfonts-base", SCHUMACHER)


FIXED_4X6 = misc_fixed("4x6")
FIXED_5X7 = misc_fixed("5x7")
FIXED_5X8 = misc_fixed("5x8")
FIXED_6X10 = misc_fixed("6x10")
FIXED_6X12 = misc_fixed("6x12")
FIXED_10X20 = misc_fixed("10x20")
CLEAN_5X6 = schumacher("5x6")
CLEAN_5X8 = schumacher("5x8")
CLEAN_6X12 = schumacher("6x12")
CLEAN_7X10 = schumacher("7x10")
MICRO = Source("micro.pcf.gz", "xfonts-base", PUBLIC_DOMAIN)


class FontSpec:
    """One generated font.

    line_height/base_line: LVGL's metrics in pixels (base line measured up from
    the bottom of the line). shift moves every glyph up by that many rows so a
    source whose baseline sits elsewhere fills the line box. borrow maps code
    points to another source; drawn maps code points to hand-drawn glyphs;
    raise_ lifts single glyphs (in rows) that would leave the line box.
    """

    def __init__(self, name, line_height, base_line, source, charset,
                 shift=0, borrow=None, drawn_glyphs=None, raise_=None, note=None):
        self.name = name
        self.line_height = line_height
        self.base_line = base_line
        self.source = source
        self.charset = charset
        self.shift = shift
        self.borrow = borrow or {}
        self.drawn = drawn_glyphs or {}
        self.raise_ = raise_ or {}
        self.note = note


FONTS = [
    FontSpec("lv_font_ark_numerals_condensed_10", 7, 0, CLEAN_5X8, NUMERALS,
             borrow={INFINITY: FIXED_5X8},
             note="Digits 4 px wide and 7 px high, one column narrower than the regular numerals."),
    FontSpec("lv_font_ark_numerals_regular_10", 7, 0, FIXED_6X10, NUMERALS,
             raise_={ord(":"): 1, ord("."): 1},
             note="The digits of lv_font_ark_regular_10; ':' and '.' are raised one row to stay on the line."),
    FontSpec("lv_font_ark_numerals_small_10", 5, -2, FIXED_4X6, NUMERALS, shift=2,
             note="Digits 3 px wide and 5 px high, standing two rows above the base line."),
    FontSpec("lv_font_ark_regular_10", 10, 2, FIXED_6X10, FULL,
             borrow={c: FIXED_6X12 for c in (TRIANGLE_RIGHT, TRIANGLE_RIGHT_SMALL, TRIANGLE_LEFT_SMALL)}),
    FontSpec("lv_font_ark_regular_12", 12, 2, FIXED_6X12, FULL),
    FontSpec("lv_font_ark_regular_20", 20, 4, FIXED_10X20, FULL),
    FontSpec("lv_font_bf_4x5", 8, 1, FIXED_4X6, FULL,
             drawn_glyphs=drawn.triangles_5(left=0, advance=4)),
    FontSpec("lv_font_bf_5x7_condensed_numerals", 11, 2, FIXED_5X7, FULL,
             drawn_glyphs=drawn.condensed_digits_3x6(),
             note="lv_font_bf_5x7 with digits 3 px wide (advance 4) drawn to match its 6-row capitals."),
    FontSpec("lv_font_bf_5x7", 11, 2, FIXED_5X7, FULL),
    FontSpec("lv_font_bf_7x10", 14, 2, CLEAN_7X10, FULL,
             borrow={c: CLEAN_6X12 for c in SPECIALS}),
    FontSpec("lv_font_cubic_12", 13, 4, CLEAN_6X12, FULL),
    FontSpec("lv_font_somybmp_7", 5, -1, MICRO, FULL, shift=1,
             drawn_glyphs={**drawn.triangles_5(left=0, advance=4), **drawn.infinity_3(left=0)},
             note="Same glyphs as lv_font_tiny_6 (no other 5-row source), standing one row above the base line."),
    FontSpec("lv_font_tiny_6", 5, 1, MICRO, FULL, shift=-1,
             drawn_glyphs={**drawn.triangles_5(left=0, advance=4), **drawn.infinity_3(left=0)},
             note="Descender-free 3x5 glyphs filling the 5-row line; the bottom row is below the base line."),
    FontSpec("lv_font_tiny5_8", 7, 1, CLEAN_5X6, FULL,
             drawn_glyphs={**drawn.triangles_5(left=1, advance=5), **drawn.infinity_3(left=0)}),
]


class OutGlyph:
    def __init__(self, code, rows, ofs_x, ofs_y, advance, origin):
        self.code = code
        self.rows = rows          # cropped to ink, top first
        self.ofs_x = ofs_x
        self.ofs_y = ofs_y        # bottom row relative to the base line, up positive
        self.advance = advance
        self.origin = origin      # text for the header comment

    @property
    def box_w(self):
        return len(self.rows[0]) if self.rows else 0

    @property
    def box_h(self):
        return len(self.rows)


def crop(rows, left, bottom):
    """Crops rows to their ink; returns (rows, left, bottom) of the ink box."""
    ink_rows = [i for i, r in enumerate(rows) if any(r)]
    if not ink_rows:
        return [], 0, 0
    r0, r1 = ink_rows[0], ink_rows[-1]
    cols = [c for c in range(len(rows[0])) if any(r[c] for r in rows)]
    c0, c1 = cols[0], cols[-1]
    out = [r[c0:c1 + 1] for r in rows[r0:r1 + 1]]
    return out, left + c0, bottom + (len(rows) - 1 - r1)


def char_text(code):
    ch = chr(code)
    if ch in "\"\\":
        return "\\" + ch
    return ch


def build_glyphs(spec, font_dir):
    glyphs = []
    for code in spec.charset:
        if code in spec.drawn:
            d = spec.drawn[code]
            rows, left, bottom = crop(d.rows, d.left, d.bottom)
            advance = d.advance
            origin = "drawn in tools/fontgen/drawn_glyphs.py"
        else:
            src = spec.borrow.get(code, spec.source)
            g = src.font(font_dir).glyphs.get(code)
            if g is None:
                raise SystemExit(f"{spec.name}: U+{code:04X} missing from {src.file}")
            rows, left, bottom = crop(g.rows, g.left, g.ascent - g.height)
            advance = g.advance
            origin = src
        if rows:
            bottom += spec.shift + spec.raise_.get(code, 0)
        glyph = OutGlyph(code, rows, left, bottom, advance, origin)
        check_fits(spec, glyph)
        glyphs.append(glyph)
    return glyphs


def check_fits(spec, g):
    """Every glyph stays inside the line box, so nothing is clipped off a label."""
    if not g.rows:
        return
    low, high = -spec.base_line, spec.line_height - spec.base_line
    if g.ofs_y < low or g.ofs_y + g.box_h > high:
        raise SystemExit(f"{spec.name}: U+{g.code:04X} rows {g.ofs_y}..{g.ofs_y + g.box_h - 1} "
                         f"leave the line box {low}..{high - 1}")
    if g.ofs_x < 0 or g.advance <= 0:
        raise SystemExit(f"{spec.name}: U+{g.code:04X} has a bad bearing or advance")


def pack_bits(rows):
    """LVGL's plain 1 bpp layout: rows continuous, most significant bit first."""
    bits = [b for r in rows for b in r]
    out = []
    for i in range(0, len(bits), 8):
        chunk = bits[i:i + 8] + [0] * (8 - len(bits[i:i + 8]))
        v = 0
        for b in chunk:
            v = (v << 1) | b
        out.append(v)
    return out


def make_cmaps(codes):
    """Splits sorted code points into LVGL cmaps: runs of three or more become
    FORMAT0_TINY ranges, the rest SPARSE_TINY lists. Glyph ids follow code order."""
    runs = []
    for c in codes:
        if runs and c == runs[-1][-1] + 1:
            runs[-1].append(c)
        else:
            runs.append([c])
    cmaps = []
    gid = 1
    sparse = []

    def flush():
        nonlocal gid, sparse
        if sparse:
            cmaps.append(("SPARSE_TINY", sparse[0], sparse[-1] - sparse[0] + 1, gid,
                          [c - sparse[0] for c in sparse]))
            gid += len(sparse)
            sparse = []

    for run in runs:
        if len(run) >= 3:
            flush()
            cmaps.append(("FORMAT0_TINY", run[0], len(run), gid, None))
            gid += len(run)
        else:
            for c in run:
                if sparse and c - sparse[0] > 0xFFFF:
                    flush()
                sparse.append(c)
    flush()
    return cmaps


def describe_sources(spec, glyphs, font_dir):
    """Header lines naming each source file, its package and licence."""
    groups = {}
    for g in glyphs:
        key = g.origin if isinstance(g.origin, str) else g.origin.file
        groups.setdefault(key, (g.origin, []))[1].append(g.code)
    lines = []
    notices = []
    for key, (origin, codes) in groups.items():
        lines.append(f"{format_ranges(codes)}:")
        if isinstance(origin, str):
            lines.append(f"  {origin}")
            continue
        font = origin.font(font_dir)
        lines.append(f"  {os.path.join(FONT_DIR, origin.file)} (Debian package {origin.package})")
        lines.append(f"  {font.properties.get('FONT', '')}")
        lines.append(f"  Licence: {origin.licence}")
        if origin.licence in NOTICES and origin.licence not in notices:
            notices.append(origin.licence)
    for n in notices:
        lines.append("")
        lines.extend(NOTICES[n].split("\n"))
    return lines


def format_ranges(codes):
    parts = []
    start = prev = None
    for c in sorted(codes) + [None]:
        if start is not None and c == prev + 1:
            prev = c
            continue
        if start is not None:
            parts.append(f"U+{start:04X}" if start == prev else f"U+{start:04X}-U+{prev:04X}")
        start = prev = c
    return ", ".join(parts)


def underline_position(spec):
    # LVGL draws the underline underline_position rows below the row under the
    # base line; keep it on the bottom row of the line box.
    return 1 - spec.base_line


def render_c(spec, font_dir):
    glyphs = build_glyphs(spec, font_dir)
    out = []
    w = out.append
    w("/*******************************************************************************")
    w(f" * {spec.name}")
    w(f" * Size: line height {spec.line_height} px, base line {spec.base_line} px")
    w(" * Bpp: 1, plain bitmaps, no kerning")
    w(" * Generated by tools/fontgen/fontgen.py from the bitmap fonts below; edit the")
    w(" * generator and regenerate instead of editing this file.")
    if spec.note:
        w(f" * {spec.note}")
    w(" *")
    w(" * Glyph sources:")
    for ln in describe_sources(spec, glyphs, font_dir):
        w(f" *   {ln}".rstrip())
    w(" ******************************************************************************/")
    w("")
    w('#include "lvgl.h"')
    w("")
    w("/*-----------------")
    w(" *    BITMAPS")
    w(" *----------------*/")
    w("")
    w("/*Store the image of the glyphs*/")
    w("static const uint8_t glyph_bitmap[] = {")
    index = 0
    indices = []
    for n, g in enumerate(glyphs):
        data = pack_bits(g.rows)
        indices.append(index)
        if n:
            w("")
        w(f'    /* U+{g.code:04X} "{char_text(g.code)}" */')
        for i in range(0, len(data), 12):
            w("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 12]) + ",")
        index += len(data)
    w("};")
    w("")
    w("/*---------------------")
    w(" *  GLYPH DESCRIPTION")
    w(" *--------------------*/")
    w("")
    w("static const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {")
    w("    {.bitmap_index = 0, .adv_w = 0, .box_w = 0, .box_h = 0, .ofs_x = 0, .ofs_y = 0} /* id = 0 reserved */,")
    for g, idx in zip(glyphs, indices):
        w(f"    {{.bitmap_index = {idx}, .adv_w = {g.advance * 16}, .box_w = {g.box_w}, "
          f".box_h = {g.box_h}, .ofs_x = {g.ofs_x}, .ofs_y = {g.ofs_y}}},")
    out[-1] = out[-1].rstrip(",")
    w("};")
    w("")
    w("/*---------------------")
    w(" *  CHARACTER MAPPING")
    w(" *--------------------*/")
    w("")
    cmaps = make_cmaps([g.code for g in glyphs])
    for i, (kind, _start, _length, _gid, ulist) in enumerate(cmaps):
        if ulist is not None:
            w(f"static const uint16_t unicode_list_{i}[] = {{")
            w("    " + ", ".join(f"0x{u:x}" for u in ulist))
            w("};")
            w("")
    w("/*Collect the unicode lists and glyph_id offsets*/")
    w("static const lv_font_fmt_txt_cmap_t cmaps[] =")
    w("{")
    entries = []
    for i, (kind, start, length, gid, ulist) in enumerate(cmaps):
        ulist_name = f"unicode_list_{i}" if ulist is not None else "NULL"
        entries.append(
            "    {\n"
            f"        .range_start = {start}, .range_length = {length}, .glyph_id_start = {gid},\n"
            f"        .unicode_list = {ulist_name}, .glyph_id_ofs_list = NULL, "
            f".list_length = {len(ulist) if ulist else 0}, .type = LV_FONT_FMT_TXT_CMAP_{kind}\n"
            "    }")
    w(",\n".join(entries))
    w("};")
    w("")
    w("/*--------------------")
    w(" *  ALL CUSTOM DATA")
    w(" *--------------------*/")
    w("")
    w("static const lv_font_fmt_txt_dsc_t font_dsc = {")
    w("    .glyph_bitmap = glyph_bitmap,")
    w("    .glyph_dsc = glyph_dsc,")
    w("    .cmaps = cmaps,")
    w("    .kern_dsc = NULL,")
    w("    .kern_scale = 0,")
    w(f"    .cmap_num = {len(cmaps)},")
    w("    .bpp = 1,")
    w("    .kern_classes = 0,")
    w("    .bitmap_format = 0,")
    w("};")
    w("")
    w("/*-----------------")
    w(" *  PUBLIC FONT")
    w(" *----------------*/")
    w("")
    w("/*Initialize a public general font descriptor*/")
    w(f"const lv_font_t {spec.name} = {{")
    w("    .get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt,    /*Function pointer to get glyph's data*/")
    w("    .get_glyph_bitmap = lv_font_get_bitmap_fmt_txt,    /*Function pointer to get glyph's bitmap*/")
    w(f"    .line_height = {spec.line_height},          /*The maximum line height required by the font*/")
    w(f"    .base_line = {spec.base_line},             /*Baseline measured from the bottom of the line*/")
    w("    .subpx = LV_FONT_SUBPX_NONE,")
    w(f"    .underline_position = {underline_position(spec)},")
    w("    .underline_thickness = 1,")
    w("    .dsc = &font_dsc,          /*The custom font data. Will be accessed by `get_glyph_bitmap/dsc` */")
    w("};")
    return "\n".join(out) + "\n"


def render_header():
    lines = [
        "/* The firmware's bitmap fonts. Generated by tools/fontgen/fontgen.py. */",
        "#pragma once",
        "",
        '#include "lvgl.h"',
        "",
        "#ifdef __cplusplus",
        'extern "C" {',
        "#endif",
        "",
    ]
    lines += [f"LV_FONT_DECLARE({spec.name})" for spec in FONTS]
    lines += ["", "#ifdef __cplusplus", "}", "#endif", ""]
    return "\n".join(lines)


def outputs(font_dir):
    files = {f"{spec.name}.c": render_c(spec, font_dir) for spec in FONTS}
    files["lvgl_fonts.h"] = render_header()
    return files


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=OUT_DIR, help="output folder (default: %(default)s)")
    ap.add_argument("--font-dir", default=FONT_DIR, help="folder of the source .pcf.gz fonts")
    ap.add_argument("--check", action="store_true", help="compare with the files in --out, write nothing")
    args = ap.parse_args()

    files = outputs(args.font_dir)
    stale = []
    for name, text in files.items():
        path = os.path.join(args.out, name)
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if old == text:
            continue
        if args.check:
            stale.append(name)
            diff = difflib.unified_diff((old or "").splitlines(), text.splitlines(),
                                        f"{name} (committed)", f"{name} (generated)", lineterm="", n=1)
            sys.stderr.write("\n".join(list(diff)[:40]) + "\n")
        else:
            os.makedirs(args.out, exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            print(f"wrote {path}")
    if stale:
        sys.stderr.write(f"out of date: {', '.join(stale)}; run tools/fontgen/fontgen.py\n")
        return 1
    if args.check:
        print(f"{len(files)} font files up to date")
    return 0


if __name__ == "__main__":
    sys.exit(main())
