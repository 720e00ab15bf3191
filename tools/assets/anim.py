#!/usr/bin/env python3
"""Image sequence (PNG files, in order) or animated GIF to a frame animation
(.anim): a 28-byte little-endian header (magic 105, format version 0, fps,
bytes per pixel, width, height, frame count), then the frames uncompressed,
RGB888 as blue, green, red, or L8 as one luminance byte."""

import argparse
import struct
import sys

from imgio import read_gif, read_png

MAGIC = 105
MAX_FPS = 100


def frame_bytes(rgba, fmt):
    pixels = [rgba[i : i + 4] for i in range(0, len(rgba), 4)]
    if fmt == "rgb888":
        return b"".join(bytes((p[2], p[1], p[0])) for p in pixels)
    return bytes((p[0] * 77 + p[1] * 151 + p[2] * 28) >> 8 for p in pixels)


def build(width, height, frames, fps, fmt):
    """The .anim bytes of RGBA frames."""
    if not frames:
        raise SystemExit("anim: no frames")
    if not 0 < fps <= MAX_FPS:
        raise SystemExit(f"anim: fps must be 1..{MAX_FPS}")
    bpp = 3 if fmt == "rgb888" else 1
    header = struct.pack("<7I", MAGIC, 0, fps, bpp, width, height, len(frames))
    return header + b"".join(frame_bytes(f, fmt) for f in frames)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--format", choices=("rgb888", "l8"), default="rgb888",
                        help="rgb888 for the front display, l8 for the back display")
    parser.add_argument("--fps", type=int,
                        help="frames per second (default: from the GIF's first frame delay, or 10)")
    parser.add_argument("inputs", nargs="+", help="one animated GIF, or PNG files in playing order")
    parser.add_argument("output", help=".anim file to write")
    args = parser.parse_args(argv)
    fps = args.fps
    if len(args.inputs) == 1 and args.inputs[0].lower().endswith(".gif"):
        width, height, timed = read_gif(args.inputs[0])
        frames = [rgba for rgba, _ in timed]
        if fps is None:
            delay = timed[0][1] if timed and timed[0][1] > 0 else 100
            fps = max(1, min(MAX_FPS, round(1000 / delay)))
    else:
        frames, size = [], None
        for path in args.inputs:
            width, height, rgba = read_png(path)
            if size and size != (width, height):
                raise SystemExit(f"anim: {path} is {width}x{height}, the first frame {size[0]}x{size[1]}")
            size = (width, height)
            frames.append(rgba)
    with open(args.output, "wb") as f:
        f.write(build(width, height, frames, fps or 10, args.format))
    return 0


if __name__ == "__main__":
    sys.exit(main())
