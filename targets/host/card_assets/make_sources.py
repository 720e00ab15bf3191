#!/usr/bin/env python3
"""Draws the simulator's own source pictures (committed beside this script):
a test card for each display, a small animation, the desktop's transition
mask and a few Lottie animations. Run it again after changing a drawing;
build_sdcard.py converts the results for the card."""

import json
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "assets"))
from imgio import write_gif, write_png  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def save(name, width, height, pixel):
    rgba = bytearray()
    for y in range(height):
        for x in range(width):
            colour = tuple(pixel(x, y))
            # Three channels are opaque; a fourth is the pixel's alpha.
            rgba += bytes(colour) if len(colour) == 4 else bytes(colour) + b"\xff"
    path = os.path.join(HERE, "sources", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_png(path, width, height, bytes(rgba))


BARS = [(255, 255, 255), (255, 220, 0), (0, 220, 255), (0, 220, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255),
        (0, 0, 0)]


def front_card(x, y):
    # Colour bars over a grey ramp, with a one-pixel frame to show the edges.
    if x in (0, 71) or y in (0, 15):
        return (255, 255, 255)
    if y < 11:
        return BARS[(x - 1) * len(BARS) // 70]
    level = (x - 1) * 255 // 69
    return (level, level, level)


def back_card(x, y):
    # Sixteen grey steps (the panel's 4 bits) and a frame.
    if x in (0, 147) or y in (0, 79):
        return (255, 255, 255)
    level = ((x - 1) * 16 // 146) * 17
    if 30 <= y < 50 and (x // 8 + y // 8) % 2 == 0:
        level = 255 - level
    return (level, level, level)


def wave_frame(i, frames):
    def pixel(x, y):
        # A travelling wave of colour: hue follows x, the crest moves one step a frame.
        phase = 2 * math.pi * (x / 24 - i / frames)
        crest = 7.5 + 5.5 * math.sin(phase)
        d = abs(y - crest)
        if d > 2.5:
            return (0, 0, 0)
        bright = 1 - d / 2.5
        hue = (x / 72 + i / frames) % 1
        r, g, b = (max(0.0, min(1.0, abs(hue * 6 - k) - 1)) for k in (3, 2, 4))
        r, g, b = 1 - r, g, 1 - b
        return tuple(int(255 * bright * c) for c in (r, g, b))

    return pixel


MASK_FRAMES_PER_WIPE = 10
MASK_SOFT_EDGE = 12  # pixels from hidden to shown across the wipe's edge


def mask_frame(i):
    """Frames 0-9 uncover the picture from left to right, 10-19 from right to
    left. White shows the picture, black hides it (the mask is multiplied);
    each wipe begins almost hidden and ends fully shown, so hiding the mask at
    the end changes nothing on the panel."""
    step = i % MASK_FRAMES_PER_WIPE + 1
    edge = -MASK_SOFT_EDGE + (72 + MASK_SOFT_EDGE) * step / MASK_FRAMES_PER_WIPE
    from_right = i >= MASK_FRAMES_PER_WIPE

    def pixel(x, y):
        pos = (71 - x) if from_right else x
        shown = min(1.0, max(0.0, (edge - pos + MASK_SOFT_EDGE) / MASK_SOFT_EDGE))
        # Smoothstep: the edge fades in and out without a visible seam.
        level = int(round(255 * shown * shown * (3 - 2 * shown)))
        return (level, level, level)

    return pixel


# Icons of the simulator's GUI demo, 8x8 from rows of text ("#" drawn,
# anything else transparent): menu rows recolour them, so one colour does.
ICONS = {
    "list": ["########", "........", "########", "........", "########", "........", "########", "........"],
    "dot": ["..####..", ".######.", "########", "########", "########", "########", ".######.", "..####.."],
    "bars": ["......##", "......##", "....####", "....####", "..######", "..######", "########", "########"],
    "clock": ["..####..", ".#....#.", "#...#..#", "#...#..#", "#...###.", "#......#", ".#....#.", "..####.."],
    "grid": ["###..###", "#.#..#.#", "###..###", "........", "........", "###..###", "#.#..#.#", "###..###"],
    "pen": ["......##", ".....###", "....###.", "...###..", "..###...", ".###....", "##......", "#......."],
}


def icon(rows):
    def pixel(x, y):
        return (255, 255, 255, 255) if rows[y][x] == "#" else (0, 0, 0, 0)

    return pixel


def spinner_frame(i, frames):
    """A 10x10 dot running round a ring, for the demo's title card icon."""
    angle = 2 * math.pi * i / frames

    def pixel(x, y):
        cx, cy = 4.5 + 3.5 * math.cos(angle), 4.5 + 3.5 * math.sin(angle)
        d = math.hypot(x - cx, y - cy)
        ring = abs(math.hypot(x - 4.5, y - 4.5) - 3.5) < 0.6
        if d < 1.6:
            return (255, 160, 0)
        return (60, 60, 60) if ring else (0, 0, 0)

    return pixel


# Lottie animations for the front display (72x16), written by hand so they
# stay small: every property is plain, keyframes carry both ends ("s" and
# "e") so any Lottie reader takes them.


def lottie_value(k):
    return {"a": 0, "k": k}


def lottie_keyframes(points):
    """points: (frame, value) pairs, eased in and out."""
    frames = []
    for (t, v), (_, nxt) in zip(points, points[1:]):
        frames.append({"t": t, "s": v, "e": nxt, "i": {"x": [0.5], "y": [1]}, "o": {"x": [0.5], "y": [0]}})
    frames.append({"t": points[-1][0], "s": points[-1][1]})
    return {"a": 1, "k": frames}


def lottie_transform(position=(0, 0), scale=(100, 100), opacity=100):
    return {"a": lottie_value([0, 0, 0]), "p": lottie_value(list(position) + [0]),
            "s": scale if isinstance(scale, dict) else lottie_value(list(scale) + [100]),
            "r": lottie_value(0), "o": opacity if isinstance(opacity, dict) else lottie_value(opacity)}


def lottie_group(name, shape, color):
    return {"ty": "gr", "nm": name, "it": [
        shape,
        {"ty": "fl", "nm": "fill", "c": color, "o": lottie_value(100), "r": 1},
        {"ty": "tr", "p": lottie_value([0, 0]), "a": lottie_value([0, 0]), "s": lottie_value([100, 100]),
         "r": lottie_value(0), "o": lottie_value(100)},
    ]}


def lottie_file(name, frames, fps, layers, slots=None):
    doc = {"v": "5.7.4", "nm": name, "fr": fps, "ip": 0, "op": frames, "w": 72, "h": 16, "ddd": 0,
           "assets": [], "layers": []}
    for i, (layer_name, transform, shapes) in enumerate(layers):
        doc["layers"].append({"ddd": 0, "ind": i + 1, "ty": 4, "nm": layer_name, "sr": 1, "ks": transform,
                              "ao": 0, "shapes": shapes, "ip": 0, "op": frames, "st": 0, "bm": 0})
    if slots:
        doc["slots"] = slots
    return doc


def lottie_files():
    dot = {"ty": "el", "nm": "dot", "p": lottie_value([0, 0]), "s": lottie_value([12, 12])}
    pulse = lottie_file("pulse_dot", 30, 30, [(
        "dot",
        lottie_transform((36, 8), scale=lottie_keyframes([(0, [50, 50, 100]), (15, [100, 100, 100]),
                                                          (30, [50, 50, 100])]),
                         opacity=lottie_keyframes([(0, [40]), (15, [100]), (30, [40])])),
        [lottie_group("dot", dot, lottie_value([1, 0.45, 0, 1]))])])
    # The dot's colour is bound to the slot "dot_color"; the file's own
    # "slots" section holds its default (red).
    red = [1, 0, 0, 1]
    slot = lottie_file("slot_dot", 30, 30, [(
        "dot",
        lottie_transform((36, 8), scale=lottie_keyframes([(0, [80, 80, 100]), (15, [100, 100, 100]),
                                                          (30, [80, 80, 100])])),
        [lottie_group("dot", dot, {"a": 0, "k": red, "sid": "dot_color"})])],
        slots={"dot_color": {"p": {"a": 0, "k": red}}})
    bar = {"ty": "rc", "nm": "bar", "p": lottie_value([36, 8]), "s": lottie_value([72, 4]), "r": lottie_value(0)}
    still = lottie_file("still", 1, 30, [("bar", lottie_transform(), [lottie_group("bar", bar,
                                                                                   lottie_value([0, 1, 0, 1]))])])
    return {"pulse_dot_72x16.json": pulse, "slot_dot_72x16.json": slot, "still_72x16.json": still}


def save_lottie(name, doc):
    path = os.path.join(HERE, "sources", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        json.dump(doc, out, separators=(",", ":"))
        out.write("\n")


# ---- The device's own screens: power-on, turn-off, the menus and the status bar ----

def rows_icon(rows, colour=(255, 255, 255)):
    """A picture from rows of text: "#" is drawn in `colour`, anything else is clear."""
    def pixel(x, y):
        return colour + (255,) if rows[y][x] == "#" else (0, 0, 0, 0)

    return pixel


def save_rows(name, rows, colour=(255, 255, 255)):
    save(name, len(rows[0]), len(rows), rows_icon(rows, colour))


def shape_icon(width, height, inside):
    """A white picture of the points for which inside(x, y) holds (pixel centres)."""
    def pixel(x, y):
        return (255, 255, 255, 255) if inside(x + 0.5, y + 0.5) else (0, 0, 0, 0)

    return pixel


def gear(cx, cy, outer, inner, hole, teeth, turn=0.0):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        a = math.atan2(y - cy, x - cx) + turn
        tooth = math.cos(a * teeth) > 0.2
        return hole < d <= (outer if tooth else inner)

    return inside


def clock_face(size):
    c = size / 2
    r = size / 2 - 0.5

    def inside(x, y):
        d = math.hypot(x - c, y - c)
        if r - 1.2 < d <= r:
            return True
        # Hands at ten past: one up, one to the right.
        if abs(x - c) < 0.6 and c - r * 0.7 < y <= c:
            return True
        return abs(y - c) < 0.6 and c <= x < c + r * 0.55

    return inside


def apps_grid(size, gap):
    cell = (size - gap) / 2

    def inside(x, y):
        in_x = x < cell or x >= cell + gap
        in_y = y < cell or y >= cell + gap
        return in_x and in_y

    return inside


# Five-by-seven letters for the power-on screen.
LETTERS = {
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


def text_mask(text, scale=1):
    """The set of lit (x, y) of a text in the letters above, and its size."""
    lit = set()
    for n, ch in enumerate(text):
        for y, row in enumerate(LETTERS[ch]):
            for x, c in enumerate(row):
                if c == "#":
                    for dy in range(scale):
                        for dx in range(scale):
                            lit.add(((n * 6 + x) * scale + dx, y * scale + dy))
    return lit, (len(text) * 6 - 1) * scale, 7 * scale


POWER_ON_FRAMES = 330   # opening 0-89, then the loop 90-329
POWER_ON_OPENING = 90
POWER_ON_FPS = 30


def power_on_back_frame(i):
    """Rings open from the centre into the name, which then waits over a slow
    wave while "PRESS START" breathes."""
    name, nw, nh = text_mask("PLUMO", 2)
    hint, hw, hh = text_mask("PRESS START")
    nx, ny = (160 - nw) // 2, 14
    hx, hy = (160 - hw) // 2, 50
    out = bytearray()
    for y in range(80):
        for x in range(160):
            level = 0
            if i < POWER_ON_OPENING:
                t = i / POWER_ON_OPENING
                radius = 100 * t
                d = math.hypot(x - 80, y - 40)
                if abs(d - radius) < 2.5 or abs(d - radius * 0.6) < 1.5:
                    level = int(200 * (1 - t) + 55)
                if (x - nx, y - ny) in name:
                    level = max(level, int(255 * min(1.0, t * 1.6)))
            else:
                phase = 2 * math.pi * (i - POWER_ON_OPENING) / (POWER_ON_FRAMES - POWER_ON_OPENING)
                if (x - nx, y - ny) in name:
                    level = 255
                crest = 72 + 3 * math.sin(2 * math.pi * x / 80 - phase * 3)
                if abs(y - crest) < 1.2:
                    level = 110
                if (x - hx, y - hy) in hint:
                    level = int(150 + 105 * (0.5 + 0.5 * math.cos(phase * 4)))
            out += bytes((level,)) * 3
    return bytes(out)


def power_on_front_frame(i):
    """A dot opens into a line and the line into a frame; the frame then waits
    with a light running round it and a breathing start arrow in the middle."""
    out = bytearray()
    perimeter = 2 * (71 + 15)
    for y in range(16):
        for x in range(72):
            colour = (0, 0, 0)
            if i < POWER_ON_OPENING:
                t = i / POWER_ON_OPENING
                half_w = min(36.0, 72 * t)
                half_h = max(0.0, min(8.0, 16 * (t - 0.5)))
                on_edge = (abs(x + 0.5 - 36) <= half_w and abs(y + 0.5 - 8) <= half_h + 0.5 and
                           (abs(x + 0.5 - 36) > half_w - 1 or abs(y + 0.5 - 8) > half_h - 0.5))
                if on_edge:
                    level = 4 + int(11 * t)
                    colour = (level * 16, level * 8, level * 2)
            else:
                border = x in (0, 71) or y in (0, 15)
                if border:
                    # Position along the border, clockwise from the top left.
                    if y == 0:
                        pos = x
                    elif x == 71:
                        pos = 71 + y
                    elif y == 15:
                        pos = 71 + 15 + (71 - x)
                    else:
                        pos = 2 * 71 + 15 + (15 - y)
                    head = (i - POWER_ON_OPENING) * perimeter / 80
                    d = (head - pos) % perimeter
                    level = 15 if d < 1 else (max(4, 15 - int(d)) if d < 12 else 4)
                    colour = (level * 16, level * 8, level * 2)
                breath = 0.5 + 0.5 * math.cos(2 * math.pi * (i - POWER_ON_OPENING) / 60)
                if 32 <= x <= 38 and abs(y - 7.5) <= (39 - x) * 0.75 and abs(y - 7.5) <= 4:
                    level = 6 + int(9 * breath)
                    colour = (0, level * 16, level * 4)
            out += bytes(min(255, c) for c in colour)
    return bytes(out)


def turn_off_frame(i, frames):
    """The picture of an old tube going off: a bar closes to a line, the line
    to a dot, the dot fades."""
    t = i / (frames - 1)
    out = bytearray()
    for y in range(16):
        for x in range(72):
            if t < 0.3:
                half_h, half_w, level = 8 * (1 - t / 0.3) + 0.5, 36, 255
            elif t < 0.7:
                half_h, half_w, level = 0.5, 36 * (1 - (t - 0.3) / 0.4) + 1, 255
            else:
                half_h, half_w, level = 0.5, 1, int(255 * (1 - (t - 0.7) / 0.3))
            lit = abs(y + 0.5 - 8) <= half_h and abs(x + 0.5 - 36) <= half_w
            out += bytes((level, level, level) if lit else (0, 0, 0))
    return bytes(out)


# Title card icon animations: frames 0-59 bring the icon in, 59 is its rest,
# 60-67 take it away.
TITLE_ICON_FRAMES = 68


def title_icon_frame(i, inside_at, colour):
    """inside_at(frame position 0..1 of the entry, x, y) -> bool; the exit shrinks."""
    out = bytearray()
    for y in range(13):
        for x in range(13):
            if i < 60:
                t = i / 59
                lit = inside_at(t, x + 0.5, y + 0.5)
                level = min(1.0, 0.25 + t)
            else:
                s = 1 - (i - 59) / 8
                cx = 6.5 + (x + 0.5 - 6.5) / max(s, 0.01)
                cy = 6.5 + (y + 0.5 - 6.5) / max(s, 0.01)
                lit = s > 0 and 0 <= cx < 13 and 0 <= cy < 13 and inside_at(1.0, cx, cy)
                level = s
            out += bytes(int(c * level) for c in colour) if lit else b"\x00\x00\x00"
    return bytes(out)


def apps_icon_at(t, x, y):
    # The four squares arrive one after another.
    cell = 5.5
    for n, (ox, oy) in enumerate(((0, 0), (7.5, 0), (0, 7.5), (7.5, 7.5))):
        if t * 4 >= n + 0.5 and ox <= x < ox + cell and oy <= y < oy + cell:
            return True
    return False


def settings_icon_at(t, x, y):
    # The gear turns in while it grows.
    outer = 3 + 3.5 * min(1.0, t * 1.5)
    return gear(6.5, 6.5, outer, outer - 1.6, 1.6 * min(1.0, t * 1.5), 8, turn=(1 - t) * 2)(x, y)


def save_gif(name, width, height, frames, fps):
    path = os.path.join(HERE, "sources", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_gif(path, width, height, frames, 1000 // fps)


STATUS_BAR_ICONS = {
    "ble_6x8": ["..#...", "..##..", "#.#.#.", ".###..", ".###..", "#.#.#.", "..##..", "..#..."],
    "sound_on_8x8": ["...#....", "..##..#.", "####.#.#", "####.#.#", "####.#.#", "####.#.#", "..##..#.",
                     "...#...."],
    "sound_off_8x8": ["...#....", "..##....", "####.#.#", "####..#.", "####..#.", "####.#.#", "..##....",
                      "...#...."],
    "usb_8x12": ["...##...", "..####..", "...##...", "#..##.##", "#..##.##", "#..##.#.", ".#.##.#.", "..###...",
                 "...##...", "...##...", "..####..", "..####.."],
    "battery_8x18": ["..####..", "########"] + ["#......#"] * 15 + ["########"],
    "battery_error_2x9": ["##", "##", "##", "##", "##", "##", "..", "##", "##"],
}
WIFI_ICONS = {
    "wifi_8x8": ["..####..", ".#....#.", "#..##..#", ".#....#.", "..#..#..", "........", "...##...", "...##..."],
    "wifi_connecting_8x8": ["........", "........", "...##...", ".#....#.", "..#..#..", "........", "...##...",
                            "...##..."],
    "wifi_disconnected_8x8": ["#.####.#", ".#....#.", "#.####.#", ".#....#.", "..#..#..", "........",
                              "........", "...##..."],
}
CHARGING_4X7 = ["..##", ".##.", "##..", "####", "..##", ".##.", "##.."]


def status_bar_sources():
    for name, rows in {**STATUS_BAR_ICONS, **WIFI_ICONS}.items():
        save_rows(f"status_bar/{name}.png", rows)
    # Grey, so that it shows on the white fill and on the empty battery alike.
    save_rows("status_bar/battery_charging_4x7.png", CHARGING_4X7, (128, 128, 128))


def menu_sources():
    save("apps_menu/apps_menu_back_7x7.png", 7, 7, shape_icon(7, 7, apps_grid(7, 1)))
    save("apps_menu/apps_menu_back_18x18.png", 18, 18, shape_icon(18, 18, apps_grid(18, 2)))
    save("apps_menu/clock_front_8x8.png", 8, 8, shape_icon(8, 8, clock_face(8)))
    save("apps_menu/clock_back_12x12.png", 12, 12, shape_icon(12, 12, clock_face(12)))
    save("settings/settings_back_7x7.png", 7, 7, shape_icon(7, 7, gear(3.5, 3.5, 3.5, 2.6, 1.0, 6)))
    save("settings/settings_back_18x18.png", 18, 18, shape_icon(18, 18, gear(9, 9, 9, 7, 2.8, 8)))
    save_gif("apps_menu/apps_menu_front_13x13.gif", 13, 13,
             [title_icon_frame(i, apps_icon_at, (0, 200, 255)) for i in range(TITLE_ICON_FRAMES)], 30)
    save_gif("settings/settings_front_13x13.gif", 13, 13,
             [title_icon_frame(i, settings_icon_at, (255, 170, 0)) for i in range(TITLE_ICON_FRAMES)], 30)


def power_sources():
    save_gif("power_on/back_power_on_160x80.gif", 160, 80,
             [power_on_back_frame(i) for i in range(POWER_ON_FRAMES)], POWER_ON_FPS)
    save_gif("power_on/front_power_on_72x16.gif", 72, 16,
             [power_on_front_frame(i) for i in range(POWER_ON_FRAMES)], POWER_ON_FPS)
    save_gif("soft_off/turn_off_72x16.gif", 72, 16, [turn_off_frame(i, 20) for i in range(20)], 30)


# ---- The settings applications ----

SPEAKER_ON_7 = ["...#..#", "..##...", "####.#.", "####.#.", "####.#.", "..##...", "...#..#"]
SPEAKER_OFF_7 = ["...#...", "..##...", "####.#.", "#####..", "####.#.", "..##...", "...#..."]
SPEAKER_ON_12 = [".....#......", "....##...#..", "...###....#.", "######.#..#.", "######..#..#", "######..#..#",
                 "######..#..#", "######..#..#", "######.#..#.", "...###....#.", "....##...#..", ".....#......"]
SPEAKER_OFF_12 = [".....#......", "....##......", "...###......", "######......", "######.#...#", "######..#.#.",
                  "######...#..", "######..#.#.", "######.#...#", "...###......", "....##......", ".....#......"]
SUN_7 = ["#..#..#", ".#...#.", "..###..", "#.###.#", "..###..", ".#...#.", "#..#..#"]
SUN_12 = [".....##.....", ".#...##...#.", "..#......#..", "....####....", "...######...", "##.######.##",
          "##.######.##", "...######...", "....####....", "..#......#..", ".#...##...#.", ".....##....."]
BUG_7 = [".#...#.", "..###..", "#.###.#", ".#####.", "#.###.#", ".#####.", "#.###.#"]
BUG_12 = ["..#......#..", "...#....#...", "....####....", "...######...", "#..######..#", ".##########.",
          "...######...", "#..######..#", ".##########.", "...######...", "#...####...#", "............"]
WIFI_8 = ["..####..", ".#....#.", "#..##..#", ".#....#.", "..#..#..", "........", "...##...", "...##..."]
WIFI_12 = ["...######...", ".##......##.", "#....##....#", "..##....##..", ".#...##...#.", "...#....#...",
           "..#..##..#..", "............", ".....##.....", ".....##.....", "............", "............"]
WIFI_7 = [".#####.", "#.....#", "..###..", ".#...#.", "...#...", "...#...", "......."]
WIFI_ERROR_8 = ["..####..", ".#....#.", "#..##..#", ".#....#.", "..#..#..", "........", "#.#..#.#", ".#....#."]
WIFI_ERROR_12 = ["...######...", ".##......##.", "#....##....#", "..##....##..", ".#...##...#.", "...#....#...",
                 "..#..##..#..", "............", ".....##.....", "#...#..#...#", ".#.#....#.#.", "..#......#.."]
BACK_ARROW_5 = ["..#..", ".#...", "#####", ".#...", "..#.."]
HOUSE_7 = ["...#...", "..###..", ".#####.", "#######", ".#...#.", ".#.#.#.", ".#.#.#."]
HOUSE_12 = [".....##.....", "....####....", "...######...", "..########..", ".##########.", "############",
            ".##......##.", ".##......##.", ".##..##..##.", ".##..##..##.", ".##..##..##.", ".##..##..##."]
MATTER_14 = ["......##......", ".....####.....", "......##......", "......##......", "..#...##...#..", ".###..##..###.",
             "..####..####..", "...##....##...", "..##......##..", ".##........##.", "##..........##", "#............#",
             "..............", ".............."]
INFO_7 = ["..###..", ".#...#.", "#..#..#", "#.....#", "#..#..#", ".#.#.#.", "..###.."]
SPINNER_7 = ["..###..", ".#...#.", "#.....#", "#......", "#......", ".#.....", "..#...."]
SPINNER_16 = ["......####......", "....##....##....", "...#........#...", "..#..........#..", ".#..............",
              ".#..............", "#...............", "#...............", "#...............", "#...............",
              ".#..............", ".#..............", "..#.............", "...#............", "....##..........",
              "......##........"]
CHECK_8X6 = [".......#", "......##", "#....##.", "##..##..", ".####...", "..##...."]
CHECK_12X10 = ["...........#", "..........##", ".........##.", "........##..", "#......##...", "##....##....",
               ".##..##.....", "..####......", "...##.......", "............"]
CROSS_7 = ["#.....#", ".#...#.", "..#.#..", "...#...", "..#.#..", ".#...#.", "#.....#"]
CROSS_10X11 = ["#........#", "##......##", ".##....##.", "..##..##..", "...####...", "....##....", "...####...",
               "..##..##..", ".##....##.", "##......##", "#........#"]
BLE_8 = ["...#....", "...##...", ".#.#.#..", "..###...", "..###...", ".#.#.#..", "...##...", "...#...."]
BLE_12 = [".....#......", ".....##.....", ".....#.#....", "..#..#..#...", "...#.#.#....", "....###.....",
          "....###.....", "...#.#.#....", "..#..#..#...", ".....#.#....", ".....##.....", ".....#......"]
CHIP_8 = [".#.#.#..", "#######.", ".#...#..", "##.#.##.", ".#...#..", "#######.", ".#.#.#..", "........"]
CHIP_12 = ["..#.#.#.#...", ".#########..", "##.......##.", ".#.#####.#..", "##.#...#.##.", ".#.#...#.#..",
           "##.#...#.##.", ".#.#####.#..", "##.......##.", ".#########..", "..#.#.#.#...", "............"]
DOWNLOAD_12 = [".....##.....", ".....##.....", ".....##.....", ".....##.....", "..#..##..#..", "...#.##.#...",
               "....####....", ".....##.....", "............", "#..........#", "#..........#", "############"]

SETTINGS_ICONS = {
    "sound_settings/speaker_on_front_7x7": (SPEAKER_ON_7, (80, 220, 120)),
    "sound_settings/speaker_off_front_7x7": (SPEAKER_OFF_7, (160, 160, 160)),
    "sound_settings/speaker_front_7x7": (SPEAKER_ON_7, (80, 220, 120)),
    "sound_settings/speaker_on_back_12x12": (SPEAKER_ON_12, (255, 255, 255)),
    "sound_settings/speaker_off_back_12x12": (SPEAKER_OFF_12, (255, 255, 255)),
    "brightness_settings/sun_front_7x7": (SUN_7, (255, 200, 0)),
    "brightness_settings/sun_back_12x12": (SUN_12, (255, 255, 255)),
    "debug_app_list/bug_front_7x7": (BUG_7, (255, 90, 90)),
    "debug_app_list/bug_back_12x12": (BUG_12, (255, 255, 255)),
    "wifi_settings/wifi_front_ok_8x8": (WIFI_8, (0, 184, 217)),
    "wifi_settings/wifi_front_gray_8x8": (WIFI_8, (128, 128, 128)),
    "wifi_settings/wifi_front_error_8x8": (WIFI_ERROR_8, (237, 0, 24)),
    "wifi_settings/wifi_back_ok_12x12": (WIFI_12, (255, 255, 255)),
    "wifi_settings/wifi_back_12x12": (WIFI_12, (255, 255, 255)),
    "wifi_settings/wifi_back_error_12x12": (WIFI_ERROR_12, (255, 255, 255)),
    "wifi_settings/back_arrow_5x5": (BACK_ARROW_5, (255, 255, 255)),
    "matter_settings/house_front_7x7": (HOUSE_7, (255, 170, 0)),
    "matter_settings/house_back_12x12": (HOUSE_12, (255, 255, 255)),
    "matter_settings/matter_back_14x14": (MATTER_14, (0, 0, 0)),
    "settings/info_front_7x7": (INFO_7, (0, 184, 217)),
    "settings/spinner_front_7x7": (SPINNER_7, (255, 255, 255)),
    "settings/spinner_back_16x16": (SPINNER_16, (255, 255, 255)),
    "settings/checkmark_front_8x6": (CHECK_8X6, (80, 220, 120)),
    "settings/checkmark_back_12x10": (CHECK_12X10, (255, 255, 255)),
    "settings/cross_front_7x7": (CROSS_7, (237, 0, 24)),
    "settings/cross_back_10x11": (CROSS_10X11, (255, 255, 255)),
    "settings/wifi_front_7x7": (WIFI_7, (0, 184, 217)),
    "settings/wifi_back_12x12": (WIFI_12, (255, 255, 255)),
    "ble_settings/ble_front_8x8": (BLE_8, (0, 130, 255)),
    "ble_settings/ble_back_12x12": (BLE_12, (255, 255, 255)),
    "fw_update/microchip_front_8x8": (CHIP_8, (0, 200, 160)),
    "fw_update/microchip_back_12x12": (CHIP_12, (255, 255, 255)),
    "fw_update/download_12x12": (DOWNLOAD_12, (255, 255, 255)),
}


def volume_change_wav(path):
    """A short two-note chime (880 Hz then 1320 Hz, 60 ms each, soft edges), 16-bit mono at 22050 Hz."""
    import struct
    import wave
    rate = 22050
    samples = []
    for freq in (880, 1320):
        count = rate * 60 // 1000
        for i in range(count):
            edge = min(1.0, i / (rate * 0.005), (count - i) / (rate * 0.005))
            samples.append(int(9000 * edge * math.sin(2 * math.pi * freq * i / rate)))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack(f"<{len(samples)}h", *samples))


def settings_sources():
    for name, (rows, colour) in SETTINGS_ICONS.items():
        assert all(len(r) == len(rows[0]) for r in rows), name
        save_rows(f"{name}.png", rows, colour)
    volume_change_wav(os.path.join(HERE, "sources", "sound_settings", "volume_change.wav"))


def main():
    save("gui/test_card_72x16.png", 72, 16, front_card)
    save("gui/test_card_148x80.png", 148, 80, back_card)
    # 36 frames (1.5 s at 24 fps): widgets that follow the wave nudge their
    # content until frame 30 (wave_invitation.h).
    frames = 36
    for i in range(frames):
        save(f"gui/wave/frame_{i:02}.png", 72, 16, wave_frame(i, frames))
    for i in range(2 * MASK_FRAMES_PER_WIPE):
        save(f"desktop/transition_mask/frame_{i:02}.png", 72, 16, mask_frame(i))
    for name, rows in ICONS.items():
        save(f"gui/icons/{name}_8x8.png", 8, 8, icon(rows))
    for i in range(12):
        save(f"gui/spinner/frame_{i:02}.png", 10, 10, spinner_frame(i, 12))
    for name, doc in lottie_files().items():
        save_lottie("gui/lottie/" + name, doc)
    status_bar_sources()
    menu_sources()
    settings_sources()
    if "--without-power" not in sys.argv:
        power_sources()
    return 0


if __name__ == "__main__":
    sys.exit(main())
