#!/usr/bin/env python3
"""WAV (8- or 16-bit PCM, any rate, mono or stereo) to the speaker's sound file
(.snd): no header, signed 16-bit little-endian mono samples at 44100 per second.
Stereo is mixed down; other rates are resampled linearly."""

import argparse
import struct
import sys

from imgio import read_wav

RATE = 44100


def convert(rate, channels):
    mono = [sum(values) // len(channels) for values in zip(*channels)]
    if rate != RATE and mono:
        count = len(mono) * RATE // rate
        out = []
        for i in range(count):
            at = i * rate / RATE
            j = int(at)
            frac = at - j
            nxt = mono[j + 1] if j + 1 < len(mono) else mono[j]
            out.append(int(round(mono[j] * (1 - frac) + nxt * frac)))
        mono = out
    return struct.pack(f"<{len(mono)}h", *(max(-32768, min(32767, v)) for v in mono))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input", help="WAV file")
    parser.add_argument("output", help=".snd file to write")
    args = parser.parse_args(argv)
    rate, _, channels = read_wav(args.input)
    with open(args.output, "wb") as f:
        f.write(convert(rate, channels))
    return 0


if __name__ == "__main__":
    sys.exit(main())
