"""Glyphs drawn by hand for fonts whose source lacks them.

Each glyph is a list of rows, top first ('#' ink, '.' blank), the row of its
bottom edge relative to the baseline, its left bearing and its advance.
"""


class DrawnGlyph:
    def __init__(self, rows, bottom=0, left=0, advance=None):
        widths = {len(r) for r in rows}
        if len(widths) != 1:
            raise ValueError("drawn glyph rows differ in width")
        self.rows = [[1 if c == "#" else 0 for c in r] for r in rows]
        self.bottom = bottom
        self.left = left
        self.advance = advance if advance is not None else left + widths.pop() + 1


# Triangles for fonts with 5-pixel capitals: the same height as the capitals.
TRIANGLE_RIGHT_5 = ["#..", "##.", "###", "##.", "#.."]          # ▶
TRIANGLE_RIGHT_SMALL_5 = ["#..", "##.", "#.#", "##.", "#.."]    # ▹
TRIANGLE_LEFT_SMALL_5 = ["..#", ".##", "#.#", ".##", "..#"]     # ◃
INFINITY_3 = [".#.#.", "#.#.#", ".#.#."]                        # ∞


def triangles_5(left, advance):
    """▶ ▹ ◃ for a font whose capitals stand on the baseline and are 5 rows high."""
    return {
        0x25B6: DrawnGlyph(TRIANGLE_RIGHT_5, 0, left, advance),
        0x25B9: DrawnGlyph(TRIANGLE_RIGHT_SMALL_5, 0, left, advance),
        0x25C3: DrawnGlyph(TRIANGLE_LEFT_SMALL_5, 0, left, advance),
    }


def infinity_3(left):
    """∞ three rows high, centred on a 5-row capital height."""
    return {0x221E: DrawnGlyph(INFINITY_3, 1, left)}


# Digits three pixels wide and six high, to go with 5x7's six-row capitals
# where numbers must take less room ("condensed numerals").
CONDENSED_DIGITS_3X6 = {
    "0": [".#.", "#.#", "#.#", "#.#", "#.#", ".#."],
    "1": [".#.", "##.", ".#.", ".#.", ".#.", "###"],
    "2": ["##.", "..#", "..#", ".#.", "#..", "###"],
    "3": ["##.", "..#", ".#.", "..#", "..#", "##."],
    "4": ["#.#", "#.#", "#.#", "###", "..#", "..#"],
    "5": ["###", "#..", "##.", "..#", "..#", "##."],
    "6": [".##", "#..", "##.", "#.#", "#.#", ".#."],
    "7": ["###", "..#", "..#", ".#.", ".#.", ".#."],
    "8": [".#.", "#.#", ".#.", "#.#", "#.#", ".#."],
    "9": [".#.", "#.#", "#.#", ".##", "..#", "##."],
}


def condensed_digits_3x6():
    return {ord(d): DrawnGlyph(rows, 0, 0, 4) for d, rows in CONDENSED_DIGITS_3X6.items()}
