#!/usr/bin/env python3
"""Draws the simulator's own source pictures (committed beside this script):
a test card for each display, a small animation and the desktop's transition
mask. Run it again after
changing a drawing; build_sdcard.py converts the results for the card."""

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
            rgba += bytes(pixel(x, y)) + b"\xff"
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
