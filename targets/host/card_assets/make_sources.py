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
from imgio import write_png  # noqa: E402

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
    return 0


if __name__ == "__main__":
    sys.exit(main())
