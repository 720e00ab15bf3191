#!/usr/bin/env python3
"""Compresses a file with gzip or heatshrink (LZSS: a 1 bit and a literal byte,
or a 0 bit, window-bits of distance - 1 and lookahead-bits of length - 1; bits
most significant first, the last byte padded with zeros), as the firmware's
stream decoders read them."""

import argparse
import gzip
import sys

from imgio import read_bytes


def heatshrink(data, window_bits=8, lookahead_bits=4):
    if not (4 <= window_bits <= 15 and 3 <= lookahead_bits < window_bits):
        raise SystemExit("compress: window 4..15 bits, lookahead 3..window-1 bits")
    window, max_length = 1 << window_bits, 1 << lookahead_bits
    bits, count, out = 0, 0, bytearray()

    def put(value, n):
        nonlocal bits, count
        bits = (bits << n) | (value & ((1 << n) - 1))
        count += n
        while count >= 8:
            count -= 8
            out.append((bits >> count) & 0xFF)

    pos = 0
    while pos < len(data):
        best_len = best_dist = 0
        limit = min(max_length, len(data) - pos)
        for dist in range(1, min(window, pos) + 1):
            length = 0
            while length < limit and data[pos - dist + length] == data[pos + length]:
                length += 1
            if length > best_len:
                best_len, best_dist = length, dist
                if length == limit:
                    break
        if best_len * 9 > 1 + window_bits + lookahead_bits:
            put(0, 1)
            put(best_dist - 1, window_bits)
            put(best_len - 1, lookahead_bits)
            pos += best_len
        else:
            put(1, 1)
            put(data[pos], 8)
            pos += 1
    if count:
        put(0, 8 - count)
    return bytes(out)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--gzip", action="store_true", help="gzip (deflate with the gzip wrapper)")
    group.add_argument("--heatshrink", nargs=2, type=int, metavar=("WINDOW", "LOOKAHEAD"),
                       help="heatshrink with 2^WINDOW bytes of window and 2^LOOKAHEAD bytes of lookahead")
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args(argv)
    data = read_bytes(args.input)
    packed = gzip.compress(data, 9, mtime=0) if args.gzip else heatshrink(data, *args.heatshrink)
    with open(args.output, "wb") as f:
        f.write(packed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
