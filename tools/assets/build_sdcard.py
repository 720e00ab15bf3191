#!/usr/bin/env python3
"""Builds the default SD card content from the asset sources (targets/host/card_assets/): each line of the
manifest names a file on the card (under "ext/" or "bkp/"), the converter that
makes it and the converter's arguments, with source paths relative to the
manifest's folder:

    ext/apps_assets/gui/images/test_card_72x16.bin  png2bin --format rgb888  sources/test_card_72x16.png
    ext/web/index.html  copy  sources/web/index.html

Blank lines and lines starting with # are skipped."""

import argparse
import glob
import os
import shlex
import shutil
import sys

import anim
import compress
import matter_cd
import png2bin
import wav2snd

FLAGS_WITHOUT_VALUE = {"--gzip"}
CONVERTERS = {"png2bin": png2bin.main, "anim": anim.main, "wav2snd": wav2snd.main, "compress": compress.main,
              "matter_cd": matter_cd.main}


def build(manifest, out_dir):
    base = os.path.dirname(os.path.abspath(manifest))
    made = []
    with open(manifest, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        words = shlex.split(line, comments=True)
        if not words:
            continue
        if len(words) < 3:
            raise SystemExit(f"{manifest}:{number}: a target, a converter and its arguments")
        target, tool, args = words[0], words[1], words[2:]
        if os.path.isabs(target) or ".." in target.split("/") or target.split("/")[0] not in ("ext", "bkp"):
            raise SystemExit(f"{manifest}:{number}: {target} is not a path on the card")
        out = os.path.join(out_dir, target)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        # Options stay as they are; everything else is a source path (patterns in sorted order).
        sources = []
        for i, a in enumerate(args):
            is_value = a.startswith("-") or a.isdigit() or (
                i > 0 and args[i - 1].startswith("--") and args[i - 1] not in FLAGS_WITHOUT_VALUE)
            if is_value:
                sources.append(a)
            elif any(c in a for c in "*?["):
                found = sorted(glob.glob(os.path.join(base, a)))
                if not found:
                    raise SystemExit(f"{manifest}:{number}: nothing matches {a}")
                sources += found
            else:
                sources.append(os.path.join(base, a))
        args = sources
        if tool == "copy":
            shutil.copyfile(args[0], out)
        elif tool in CONVERTERS:
            CONVERTERS[tool]([*args, out])
        else:
            raise SystemExit(f"{manifest}:{number}: unknown converter {tool}")
        made.append(target)
    return made


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("manifest")
    parser.add_argument("output", help="folder that receives ext/ and bkp/")
    parser.add_argument("--stamp", help="file to touch when done (for the build system)")
    args = parser.parse_args(argv)
    if os.path.isdir(args.output):
        shutil.rmtree(args.output)
    os.makedirs(args.output)
    build(args.manifest, args.output)
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write("done\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
