#!/usr/bin/env python3
"""Draws and synthesises the focus application's own assets (committed beside
this script, under sources/vorn/): its frame animations, pictures, Lottie
progress layers, sounds and the "keep_out" theme. Run it again after changing
a drawing; build_sdcard.py converts the results for the card (manifest.txt)."""

import json
import math
import os
import random
import struct
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_sources import HERE, save, save_lottie, lottie_value  # noqa: E402

# A 3x5 pixel font for the few words drawn into pictures.
FONT = {
    "A": ["###", "#.#", "###", "#.#", "#.#"], "C": ["###", "#..", "#..", "#..", "###"],
    "D": ["##.", "#.#", "#.#", "#.#", "##."], "E": ["###", "#..", "##.", "#..", "###"],
    "F": ["###", "#..", "##.", "#..", "#.."], "K": ["#.#", "#.#", "##.", "#.#", "#.#"],
    "M": ["#.#", "###", "###", "#.#", "#.#"], "N": ["##.", "#.#", "#.#", "#.#", "#.#"],
    "O": ["###", "#.#", "#.#", "#.#", "###"], "P": ["###", "#.#", "###", "#..", "#.."],
    "R": ["##.", "#.#", "##.", "#.#", "#.#"], "S": ["###", "#..", "###", "..#", "###"],
    "T": ["###", ".#.", ".#.", ".#.", ".#."], "U": ["#.#", "#.#", "#.#", "#.#", "###"],
    "V": ["#.#", "#.#", "#.#", "#.#", ".#."], "!": [".#.", ".#.", ".#.", "...", ".#."],
    " ": ["...", "...", "...", "...", "..."],
}

RED = (255, 40, 60)
GREEN = (10, 233, 116)
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)


def text_mask(word, x0, y0):
    """The set of pixels of a word drawn at (x0, y0), 4 px per letter."""
    on = set()
    for i, ch in enumerate(word):
        for y, row in enumerate(FONT[ch]):
            for x, c in enumerate(row):
                if c == "#":
                    on.add((x0 + 4 * i + x, y0 + y))
    return on


def text_width(word):
    return 4 * len(word) - 1


def scale(colour, k):
    return tuple(max(0, min(255, int(round(c * k)))) for c in colour)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def frames(name, count, width, height, pixel_of):
    for i in range(count):
        save(f"vorn/{name}/frame_{i:03}.png", width, height, pixel_of(i))


def smooth(t):
    t = max(0.0, min(1.0, t))
    return t * t * (3 - 2 * t)


# ---- start screen ----

def logo(word, colour, count=24):
    """The word slides in from the left and lights up, then stays."""
    mask = text_mask(word, (41 - text_width(word)) // 2, 6)

    def frame(i):
        t = smooth(i / (count * 0.6))
        shift = int(round((1 - t) * -41))
        glow = smooth((i - count * 0.5) / (count * 0.4))

        def pixel(x, y):
            if (x - shift, y) in mask:
                return mix(scale(colour, 0.6), WHITE, glow * 0.5) if t < 1 else mix(colour, WHITE, 0.3 * glow)
            if y == 13 and x < int(41 * t):
                return scale(colour, 0.35)
            return BLACK
        return pixel
    return frame


def start_menu_frame(i):
    """Item 0 ("START", a pulsing play sign) for 120 frames, 10 to move up to
    item 1 ("SETUP", a turning gear), 120 idle, 10 back down."""
    def item_pixel(item, phase, x, y):
        word = "START" if item == 0 else "SETUP"
        if (x, y) in text_mask(word, 31 - text_width(word), 9):
            return WHITE
        if item == 0:
            # A play triangle in the top left, breathing.
            k = 0.55 + 0.45 * math.sin(2 * math.pi * phase)
            if 2 <= x <= 6 and abs(y - 4) <= (x - 2) * 0.6 + 0.2 and x - 2 <= 4:
                return scale(RED, k)
        else:
            cx, cy = 4.0, 4.0
            d = math.hypot(x - cx, y - cy)
            a = math.atan2(y - cy, x - cx) + 2 * math.pi * phase
            tooth = 3.2 + 0.9 * (math.cos(6 * a) > 0.3)
            if 1.2 < d < tooth:
                return scale(GREEN, 0.85)
        return BLACK

    if i < 120:
        return lambda x, y: item_pixel(0, i / 60, x, y)
    if i < 130:
        t = smooth((i - 119) / 10)
        off = int(round(t * 16))
        return lambda x, y: item_pixel(0, 0, x, y + off) if y + off < 16 else item_pixel(1, 0, x, y + off - 16)
    if i < 250:
        return lambda x, y: item_pixel(1, (i - 130) / 120, x, y)
    t = smooth((i - 249) / 10)
    off = int(round(t * 16))
    return lambda x, y: item_pixel(1, 0, x, y - off) if y - off >= 0 else item_pixel(0, 0, x, y - off + 16)


# ---- timer screen ----

def particles(colour, count, rising):
    rnd = random.Random(7 if rising else 11)
    dots = [(rnd.uniform(0, 41), rnd.uniform(0, 16), rnd.uniform(0.3, 1.0), rnd.uniform(0.4, 1.0)) for _ in range(22)]

    def frame(i):
        lit = {}
        for x0, y0, speed, bright in dots:
            travel = 16 * speed * i / count
            y = (y0 - travel) % 16 if rising else (y0 + travel) % 16
            x = (x0 + 1.5 * math.sin(2 * math.pi * (i / count + x0 / 41))) % 41
            lit[(int(x), int(y))] = bright

        def pixel(x, y):
            base = 0.10 + 0.08 * math.sin(2 * math.pi * (x / 41 + i / count))
            k = lit.get((x, y), 0)
            return scale(colour, max(base * (y / 16), k * 0.9))
        return pixel
    return frame


def infinite_wave(count):
    """The occupied screen: a red band flowing, "FOCUS" over it."""
    mask = text_mask("FOCUS", (72 - text_width("FOCUS")) // 2, 6)

    def frame(i):
        def pixel(x, y):
            if (x, y) in mask:
                return WHITE
            phase = 2 * math.pi * (x / 36 - i / count)
            crest = 8 + 3 * math.sin(phase)
            k = max(0.0, 1 - abs(y - crest) / 6)
            return scale(RED, 0.15 + 0.6 * k * k)
        return pixel
    return frame


def infinite_to_countdown(count):
    """The band narrows into the indicator's 41 pixels on the left."""
    wave = infinite_wave(24)

    def frame(i):
        t = smooth(i / (count - 1))
        edge = 72 - t * 31
        inner = wave(i % 24)

        def pixel(x, y):
            if x >= edge:
                return BLACK
            fade = min(1.0, (edge - x) / 4)
            return scale(inner(x, y), fade)
        return pixel
    return frame


def indicator_frame(colour, horizontal):
    """The foreground over the progress layer: a rounded track, open inside."""
    def pixel(x, y):
        if horizontal:
            inside = 1 <= x <= 39 and 5 <= y <= 10
            edge = inside and (x in (1, 39) or y in (5, 10))
            corner = (x, y) in {(1, 5), (39, 5), (1, 10), (39, 10)}
        else:
            inside = 14 <= x <= 27 and 0 <= y <= 15
            edge = inside and (x in (14, 27) or y in (0, 15))
            corner = (x, y) in {(14, 0), (27, 0), (14, 15), (27, 15)}
        if edge and not corner:
            return colour + (255,)
        return (0, 0, 0, 0)
    return pixel


def arrow(colour, count):
    def frame(i):
        shift = [0, 0, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0][i % 12]

        def pixel(x, y):
            xx = x - shift
            if 0 <= xx <= 2 and abs(y - 2) <= xx:
                return colour
            return BLACK
        return pixel
    return frame


# ---- transitions (masks: additive light, or multiplied darkness) ----

def oval(count):
    """Multiplied: an oval closes to black by the middle and opens again."""
    def frame(i):
        half = count / 2
        t = 1 - i / half if i < half else (i - half + 1) / half
        t = smooth(t)

        def pixel(x, y):
            r = math.hypot((x - 35.5) / 36, (y - 7.5) / 8)
            level = smooth((t * 1.5 - r) / 0.25)
            return (int(255 * level),) * 3
        return pixel
    return frame


def sweep(colour, count):
    """Added: a bright bar sweeping left to right."""
    def frame(i):
        pos = -10 + 92 * i / (count - 1)

        def pixel(x, y):
            k = max(0.0, 1 - abs(x - pos + (y - 8) * 0.5) / 8)
            return scale(colour, k)
        return pixel
    return frame


def burst(colour, count):
    """Added: light from the centre, quickly out and fading."""
    def frame(i):
        t = i / (count - 1)
        radius = 6 + 60 * smooth(t * 1.4)
        fade = 1 - smooth(t)

        def pixel(x, y):
            d = math.hypot(x - 35.5, (y - 7.5) * 2.5)
            ring = max(0.0, 1 - abs(d - radius) / 10)
            core = max(0.0, 1 - d / radius) * 0.5
            return scale(colour, fade * max(ring, core))
        return pixel
    return frame


def flash(count):
    def frame(i):
        k = 1 - abs(i - (count - 1) / 2) / ((count - 1) / 2)
        return lambda x, y: scale(WHITE, smooth(k))
    return frame


def pause_glow(count):
    def frame(i):
        t = i / (count - 1)

        def pixel(x, y):
            edge = min(x, 71 - x, y * 3, (15 - y) * 3)
            k = max(0.0, 1 - edge / 12) * (1 - t) * 0.7
            return scale((90, 120, 255), k)
        return pixel
    return frame


# ---- end of a run ----

def overview(count):
    """Behind the overview's words: a faint frame that draws itself."""
    def frame(i):
        t = smooth(i / (count - 1))
        perimeter = 2 * (72 + 16)

        def pixel(x, y):
            if y not in (0, 15) and x not in (0, 71):
                return BLACK
            if y == 0:
                p = x
            elif x == 71:
                p = 72 + y
            elif y == 15:
                p = 72 + 16 + (71 - x)
            else:
                p = 2 * 72 + 16 + (15 - y)
            return scale((120, 120, 140), 1.0 if p <= t * perimeter else 0.0)
        return pixel
    return frame


def ending(count):
    """Red light rising through the screen, the word "DONE" left behind."""
    mask = text_mask("DONE", (72 - text_width("DONE")) // 2, 6)

    def frame(i):
        t = i / (count - 1)
        level = 16 - 24 * smooth(t)

        def pixel(x, y):
            glow = max(0.0, 1 - abs(y - level) / 4) * (1 - smooth((t - 0.7) / 0.3))
            word = smooth((t - 0.45) / 0.3) if (x, y) in mask else 0
            return mix(scale(RED, glow), WHITE, word)
        return pixel
    return frame


def confetti(count):
    rnd = random.Random(3)
    colours = [RED, GREEN, (255, 200, 0), (60, 140, 255), (255, 80, 200)]
    bits = [(rnd.uniform(0, 72), rnd.uniform(0, 16), rnd.uniform(0.5, 1.5), rnd.choice(colours)) for _ in range(26)]

    def frame(i):
        lit = {}
        for x0, y0, speed, colour in bits:
            y = (y0 + 16 * speed * i / count) % 16
            x = (x0 + 2 * math.sin(2 * math.pi * (i / count + y0 / 16))) % 72
            lit[(int(x), int(y))] = scale(colour, 0.8)
        return lambda x, y: lit.get((x, y), BLACK)
    return frame


# ---- pictures ----

def icon_of(rows, colour=(255, 255, 255)):
    def pixel(x, y):
        return colour + (255,) if rows[y][x] == "#" else (0, 0, 0, 0)
    return pixel


ICONS_12 = {
    "start": ["............", "..#.........", "..##........", "..###.......", "..####......", "..#####.....",
              "..#####.....", "..####......", "..###.......", "..##........", "..#.........", "............"],
    "setup": ["............", ".....##.....", "..#.####.#..", "..########..", "...##..##...", ".###....###.",
              ".###....###.", "...##..##...", "..########..", "..#.####.#..", ".....##.....", "............"],
    "timer": ["....####....", "......#.....", "...######...", "..#......#..", ".#...#....#.", ".#...#....#.",
              ".#...###..#.", ".#........#.", ".#........#.", "..#......#..", "...######...", "............"],
    "theme": ["............", "...######...", "..#......#..", ".#.##..##.#.", ".#.##..##.#.", ".#........#.",
              ".#.##.....#.", ".#.##...###.", ".#......#...", "..#....#....", "...####.....", "............"],
}
ICONS_8 = {
    "timer": ["..###...", "...#....", ".#####..", "#..#..#.", "#..##.#.", "#.....#.", ".#####..", "........"],
    "theme": [".#####..", "#.....#.", "#.#.#.#.", "#.....#.", "#.#..##.", "#...#...", ".###....", "........"],
}


def header(word):
    mask = text_mask(word, 2, 6)

    def pixel(x, y):
        if (x, y) in mask:
            return WHITE
        if y == 13 and 2 <= x <= 2 + text_width(word):
            return (120, 120, 120)
        return BLACK
    return pixel


def active_indicator(left):
    """Dots fading towards the "ACTIVE" word, on the card's white."""
    def pixel(x, y):
        xx = x if left else 27 - x
        if y == 3 and xx % 3 == 0:
            level = int(60 + 150 * (1 - xx / 27))
            return (level, level, level, 255)
        return (0, 0, 0, 0)
    return pixel


def pause_icon(x, y):
    return WHITE + (255,) if x in (0, 1, 3, 4) else (0, 0, 0, 0)


TICK = ["....#", "...#.", "#.#..", ".#...", "....."]


def keep_out_bg(x, y):
    """The "keep_out" theme: a warning sign with diagonal stripes."""
    mask = text_mask("KEEP OUT", (72 - text_width("KEEP OUT")) // 2, 6)
    if 3 <= y <= 12 and 2 <= x <= 69:
        if (x, y) in mask:
            return BLACK
        return (255, 200, 0)
    return (255, 200, 0) if ((x + y) // 3) % 2 == 0 else BLACK


# ---- Lottie progress layers ----

def progress_lottie(name, horizontal, colour):
    """A fill moved by the slot "hor_offset" (0 to 38 px, filling the track)
    or "ver_offset" (0 to 22 px, draining it)."""
    slot = "hor_offset" if horizontal else "ver_offset"
    if horizontal:
        # Wholly left of the picture at offset 0 (its edge on a pixel border), up to the track's end at 38.
        rect = {"ty": "rc", "nm": "fill", "p": lottie_value([-20, 8]), "s": lottie_value([40, 4]), "r": lottie_value(1)}
    else:
        rect = {"ty": "rc", "nm": "fill", "p": lottie_value([21, 5]), "s": lottie_value([12, 22]), "r": lottie_value(1)}
    group = {"ty": "gr", "nm": "fill", "it": [
        rect,
        {"ty": "fl", "nm": "colour", "c": lottie_value(list(colour) + [1]), "o": lottie_value(100), "r": 1},
        {"ty": "tr", "p": {"a": 0, "k": [0, 0], "sid": slot}, "a": lottie_value([0, 0]), "s": lottie_value([100, 100]),
         "r": lottie_value(0), "o": lottie_value(100)},
    ]}
    transform = {"a": lottie_value([0, 0, 0]), "p": lottie_value([0, 0, 0]), "s": lottie_value([100, 100, 100]),
                 "r": lottie_value(0), "o": lottie_value(100)}
    # Two still frames at 4 a second: the Lottie service renders a file of
    # one frame only once, so a new slot value would never show.
    doc = {"v": "5.7.4", "nm": name, "fr": 4, "ip": 0, "op": 2, "w": 41, "h": 16, "ddd": 0, "assets": [],
           "layers": [{"ddd": 0, "ind": 1, "ty": 4, "nm": "progress", "sr": 1, "ks": transform, "ao": 0,
                       "shapes": [group], "ip": 0, "op": 2, "st": 0, "bm": 0}],
           "slots": {slot: {"p": {"a": 0, "k": [0, 0]}}}}
    return doc


# ---- sounds (16-bit mono WAV at 44100 per second) ----

RATE = 44100


def write_wav(name, samples):
    path = os.path.join(HERE, "sources", "vorn", "sounds", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples))


def tone(freq, seconds, volume=0.5, decay=8.0):
    n = int(RATE * seconds)
    return [volume * math.sin(2 * math.pi * freq * i / RATE) * math.exp(-decay * i / RATE) *
            min(1.0, i / 80) for i in range(n)]


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def sounds():
    # A short wooden tick for each of the last three seconds.
    write_wav("countdown_tick.wav", tone(1760, 0.06, 0.45, 60) )
    # The end of an interval: a higher, longer bell.
    write_wav("countdown_finish.wav", [a + b for a, b in zip(tone(1318.5, 0.6, 0.4, 5), tone(2637, 0.6, 0.15, 9))])
    # A run completed: a rising three-note chime.
    chime = []
    for freq in (523.25, 659.25, 783.99):
        chime += tone(freq, 0.18, 0.4, 6)
    chime += tone(1046.5, 0.7, 0.45, 4)
    write_wav("session_completed.wav", chime + silence(0.05))


def main():
    frames("start_logo_vorn", 24, 41, 16, logo("VORN", RED))
    frames("start_logo_custom", 24, 41, 16, logo("CUSTOM", (60, 140, 255)))
    frames("start_menu", 260, 31, 16, start_menu_frame)
    frames("overview", 24, 72, 16, overview(24))
    frames("particles_vorn", 48, 41, 16, particles(RED, 48, True))
    frames("particles_rest", 48, 41, 16, particles(GREEN, 48, False))
    frames("indicator_vorn", 48, 72, 16, infinite_wave(48))
    frames("indicator_vorn_transition", 20, 72, 16, infinite_to_countdown(20))
    frames("arrow_red", 12, 5, 5, arrow(RED, 12))
    frames("arrow_green", 12, 5, 5, arrow(GREEN, 12))
    frames("transition_oval", 20, 72, 16, oval(20))
    frames("transition_skip", 15, 72, 16, sweep(WHITE, 15))
    frames("transition_select", 33, 72, 16, burst(WHITE, 33))
    frames("transition_select_red", 33, 72, 16, burst(RED, 33))
    frames("transition_select_green", 33, 72, 16, burst(GREEN, 33))
    frames("transition_done_vorn", 19, 72, 16, burst(RED, 19))
    frames("transition_done_rest", 19, 72, 16, burst(GREEN, 19))
    frames("transition_flash", 8, 72, 16, flash(8))
    frames("transition_pause", 12, 72, 16, pause_glow(12))
    frames("vorn_ending", 36, 72, 16, ending(36))
    frames("finished_confetti", 48, 72, 16, confetti(48))

    for name, rows in ICONS_12.items():
        save(f"vorn/images/{name}_12x12.png", 12, 12, icon_of(rows))
    for name, rows in ICONS_8.items():
        save(f"vorn/images/{name}_8x8.png", 8, 8, icon_of(rows))
    save("vorn/images/header_vorn_41x16.png", 41, 16, header("VORN"))
    save("vorn/images/header_custom_41x16.png", 41, 16, header("CUSTOM"))
    save("vorn/images/indicator_vorn_41x16.png", 41, 16, indicator_frame((255, 120, 130), True))
    save("vorn/images/indicator_rest_41x16.png", 41, 16, indicator_frame((120, 255, 180), False))
    save("vorn/images/active_indicator_left_28x7.png", 28, 7, active_indicator(True))
    save("vorn/images/active_indicator_right_28x7.png", 28, 7, active_indicator(False))
    save("vorn/images/pause_5x5.png", 5, 5, pause_icon)
    save("vorn/images/tick_red_6x5.png", 6, 5, lambda x, y: RED + (255,) if x < 5 and TICK[y][x] == "#" else (0, 0, 0, 0))
    save("vorn/themes/keep_out/bg.png", 72, 16, keep_out_bg)

    save_lottie("vorn/lottie/progress_vorn_41x16.json", progress_lottie("progress_vorn", True, (1, 0.1, 0.2)))
    save_lottie("vorn/lottie/progress_rest_41x16.json", progress_lottie("progress_rest", False, (0.05, 0.9, 0.45)))
    sounds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
