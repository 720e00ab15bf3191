#!/usr/bin/env python3
"""Shows a generated LVGL font (.c file) as ASCII art or as a PNG sheet.

It reads the committed C tables themselves, so what it shows is what the
firmware links.

    python3 tools/fontgen/fontsheet.py lib/lvgl_addons/fonts/lv_font_bf_5x7.c
    python3 tools/fontgen/fontsheet.py --png sheet.png lib/lvgl_addons/fonts/*.c
    python3 tools/fontgen/fontsheet.py --text "12:34 ▶ OK" lib/lvgl_addons/fonts/lv_font_tiny_6.c

Every glyph is shown in its font's line box (line height rows); in ASCII art
'#' is ink, '.' blank, and the row marked '<' is the lowest row on or above
the base line.
"""

import argparse
import os
import re
import struct
import sys
import zlib

SAMPLE = "The quick brown fox 0123456789 ◃▹▶∞"


class CFont:
    def __init__(self, path):
        src = open(path, encoding="utf-8").read()
        self.name = re.search(r"const lv_font_t (\w+) =", src).group(1)
        self.line_height = int(re.search(r"\.line_height = (-?\d+)", src).group(1))
        self.base_line = int(re.search(r"\.base_line = (-?\d+)", src).group(1))
        body = re.search(r"glyph_bitmap\[\] = \{(.*?)\};", src, re.S).group(1)
        body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
        self.bitmap = [int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]+", body)]
        self.glyphs = [tuple(int(v) for v in m) for m in re.findall(
            r"\{\.bitmap_index = (\d+), \.adv_w = (\d+), \.box_w = (\d+), "
            r"\.box_h = (\d+), \.ofs_x = (-?\d+), \.ofs_y = (-?\d+)\}", src)]
        lists = {int(n): [int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]+", body)]
                 for n, body in re.findall(r"unicode_list_(\d+)\[\] = \{(.*?)\};", src, re.S)}
        self.cmap = {}
        for start, length, gid, ulist, kind in re.findall(
                r"\.range_start = (\d+), \.range_length = (\d+), \.glyph_id_start = (\d+),\s*"
                r"\.unicode_list = (\w+),.*?\.type = LV_FONT_FMT_TXT_CMAP_(\w+)", src, re.S):
            start, length, gid = int(start), int(length), int(gid)
            if kind == "FORMAT0_TINY":
                for i in range(length):
                    self.cmap[start + i] = gid + i
            elif kind == "SPARSE_TINY":
                for i, ofs in enumerate(lists[int(ulist.rsplit("_", 1)[1])]):
                    self.cmap[start + ofs] = gid + i
            else:
                raise ValueError(f"{path}: cmap type {kind} not shown by this tool")

    def glyph(self, code):
        """(advance px, ofs_x, ofs_y, rows) or None."""
        gid = self.cmap.get(code)
        if gid is None:
            return None
        index, adv_w, w, h, ofs_x, ofs_y = self.glyphs[gid]
        bits = []
        for byte in self.bitmap[index:index + (w * h + 7) // 8]:
            bits.extend((byte >> (7 - k)) & 1 for k in range(8))
        rows = [bits[y * w:(y + 1) * w] for y in range(h)]
        return adv_w / 16, ofs_x, ofs_y, rows

    def render(self, text):
        """Text laid out as an LVGL label would: a list of line_height rows of 0/1."""
        width = 0
        placed = []
        for ch in text:
            g = self.glyph(ord(ch))
            if g is None:
                continue
            adv, ofs_x, ofs_y, rows = g
            placed.append((int(width), ofs_x, ofs_y, rows))
            width += adv
        canvas = [[0] * max(1, int(width + 0.5)) for _ in range(self.line_height)]
        for x0, ofs_x, ofs_y, rows in placed:
            # Same placement as LVGL: top = line_height - base_line - box_h - ofs_y.
            top = self.line_height - self.base_line - len(rows) - ofs_y
            for y, row in enumerate(rows):
                for x, v in enumerate(row):
                    yy, xx = top + y, x0 + ofs_x + x
                    if v and 0 <= yy < self.line_height and 0 <= xx < len(canvas[0]):
                        canvas[yy][xx] = 1
        return canvas


def ascii_sheet(font, text, per_line=16):
    out = [f"{font.name}: line height {font.line_height}, base line {font.base_line}, "
           f"{len(font.cmap)} glyphs"]
    base_row = font.line_height - font.base_line - 1
    codes = sorted(font.cmap)
    for i in range(0, len(codes), per_line):
        chunk = codes[i:i + per_line]
        cells = [font.render(chr(c)) for c in chunk]
        out.append("  ".join(f"{chr(c) if c > 32 else ' '}".ljust(len(cell[0])) for c, cell in zip(chunk, cells)))
        for y in range(font.line_height):
            line = "  ".join("".join("#" if v else "." for v in cell[y]) for cell in cells)
            out.append(line + (" <" if y == base_row else ""))
        out.append("")
    canvas = font.render(text)
    out.append(f"sample: {text}")
    for y, row in enumerate(canvas):
        out.append("".join("#" if v else "." for v in row) + (" <" if y == base_row else ""))
    return "\n".join(out)


def write_png(path, pixels):
    """pixels: rows of (r, g, b)."""
    h, w = len(pixels), len(pixels[0])
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def png_sheet(fonts, text, scale, per_line=16):
    """One band per font: its glyph table, then the sample text. Line boxes are
    tinted, the base line is marked in red."""
    bands = []
    for font in fonts:
        codes = sorted(font.cmap)
        rows = [codes[i:i + per_line] for i in range(0, len(codes), per_line)]
        lines = [[font.render(chr(c)) for c in row] for row in rows] + [[font.render(text)]]
        bands.append((font, lines))
    gap = 2
    width = max(sum(len(cell[0]) + gap for cell in line) for _f, lines in bands for line in lines) + gap
    height = sum((f.line_height + gap) * len(lines) + 4 for f, lines in bands)
    img = [[(255, 255, 255)] * width for _ in range(height)]
    y0 = 0
    for font, lines in bands:
        base_row = font.line_height - font.base_line - 1
        for line in lines:
            x0 = gap
            for cell in line:
                for y in range(font.line_height):
                    for x in range(len(cell[0])):
                        if cell[y][x]:
                            c = (0, 0, 0)
                        elif y == base_row:
                            c = (255, 200, 200)
                        else:
                            c = (225, 235, 250)
                        img[y0 + y][x0 + x] = c
                x0 += len(cell[0]) + gap
            y0 += font.line_height + gap
        for x in range(width):
            img[y0 + 1][x] = (160, 160, 160)
        y0 += 4
    big = []
    for row in img:
        wide = [px for px in row for _ in range(scale)]
        big.extend([wide] * scale)
    return big


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("fonts", nargs="+", help="generated font .c files")
    ap.add_argument("--png", help="write one PNG sheet of all fonts instead of ASCII art")
    ap.add_argument("--scale", type=int, default=4, help="PNG pixels per font pixel")
    ap.add_argument("--text", default=SAMPLE, help="sample text to lay out")
    args = ap.parse_args()
    fonts = [CFont(p) for p in args.fonts]
    if args.png:
        write_png(args.png, png_sheet(fonts, args.text, args.scale))
        print(f"wrote {os.path.abspath(args.png)}")
    else:
        for f in fonts:
            print(ascii_sheet(f, args.text))
            print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
