#!/usr/bin/env python3
"""PNG to the GUI toolkit's image file (.bin, LVGL 9 layout): a 12-byte header
(magic 0x19, colour format, flags, width, height, row stride, reserved), then
the palette for indexed formats (blue, green, red, alpha), then the rows."""

import argparse
import struct
import sys

from imgio import read_png

MAGIC = 0x19
# Colour format codes of the toolkit.
FORMATS = {"l8": 0x06, "i1": 0x07, "a8": 0x0E, "rgb888": 0x0F, "argb8888": 0x10}


def luminance(r, g, b):
    return (r * 77 + g * 151 + b * 28) >> 8


def convert(width, height, rgba, fmt):
    """The .bin bytes of RGBA pixels in the given format."""
    pixels = [rgba[i : i + 4] for i in range(0, len(rgba), 4)]
    palette = b""
    if fmt == "rgb888":
        stride, rows = width * 3, b"".join(bytes((p[2], p[1], p[0])) for p in pixels)
    elif fmt == "argb8888":
        stride, rows = width * 4, b"".join(bytes((p[2], p[1], p[0], p[3])) for p in pixels)
    elif fmt == "l8":
        stride, rows = width, bytes(luminance(p[0], p[1], p[2]) for p in pixels)
    elif fmt == "a8":
        stride, rows = width, bytes(p[3] for p in pixels)
    elif fmt == "i1":
        colours = sorted({bytes(p) for p in pixels}, key=lambda c: (c[3], luminance(*c[:3])))
        if len(colours) > 2:
            raise SystemExit(f"png2bin: i1 takes at most 2 colours, the picture has {len(colours)}")
        colours += [b"\x00\x00\x00\x00"] * (2 - len(colours))
        palette = b"".join(bytes((c[2], c[1], c[0], c[3])) for c in colours)
        stride = (width + 7) // 8
        out = bytearray(stride * height)
        for i, p in enumerate(pixels):
            if bytes(p) == colours[1]:
                y, x = divmod(i, width)
                out[y * stride + x // 8] |= 0x80 >> (x % 8)
        rows = bytes(out)
    else:
        raise SystemExit(f"png2bin: unknown format {fmt}")
    header = struct.pack("<BBHHHHH", MAGIC, FORMATS[fmt], 0, width, height, stride, 0)
    return header + palette + rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--format", choices=sorted(FORMATS), default="rgb888",
                        help="colour format: rgb888 (front display), l8 (back display), argb8888 (with "
                             "transparency), a8 (alpha only), i1 (two colours, palette)")
    parser.add_argument("input", help="PNG file")
    parser.add_argument("output", help=".bin file to write")
    args = parser.parse_args(argv)
    width, height, rgba = read_png(args.input)
    if width > 0xFFFF or height > 0xFFFF:
        raise SystemExit("png2bin: picture too large")
    with open(args.output, "wb") as f:
        f.write(convert(width, height, rgba, args.format))
    return 0


if __name__ == "__main__":
    sys.exit(main())
