#!/usr/bin/env python3
"""Makes a signed update bundle from a folder.

The folder holds the payloads and an "update.json" that names them (the
paths relative to the folder). The builder adds the stage's CRC-32 and the
SHA-256 of every payload to the manifest, signs the manifest's bytes with
ECDSA P-256 (openssl, the key given) into "update.json.sig", and writes
either a tar archive (gzip-compressed by default) or an unpacked folder.

    plumo_bundle.py --key KEY.pem --out bundle.tgz FOLDER
    plumo_bundle.py --key KEY.pem --out-dir /path/to/recovery FOLDER
"""
import argparse
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zlib

PAYLOAD_KEYS = ["updater_stage", "updater_resources", "updater_sil_fw", "updater_sil_radio_fw", "updater_dfu"]


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def inside(folder, relative):
    full = os.path.realpath(os.path.join(folder, relative))
    root = os.path.realpath(folder)
    if os.path.commonpath([full, root]) != root:
        sys.exit("payload outside the folder: %s" % relative)
    return full


def build_manifest(folder):
    manifest = json.loads(file_bytes(os.path.join(folder, "update.json")))
    for key in PAYLOAD_KEYS:
        relative = manifest.get(key, "")
        if not relative:
            manifest.pop(key + "_sha256", None)
            continue
        data = file_bytes(inside(folder, relative))
        manifest[key + "_sha256"] = hashlib.sha256(data).hexdigest()
        if key == "updater_stage":
            manifest["updater_stage_crc32"] = zlib.crc32(data) & 0xFFFFFFFF
    return json.dumps(manifest, separators=(",", ":")).encode()


def sign(key, data):
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "m")
        target = os.path.join(work, "s")
        with open(source, "wb") as f:
            f.write(data)
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, "-out", target, source], check=True)
        return file_bytes(target)


def entries(folder, manifest, signature):
    """(name, bytes) of everything the bundle carries, the manifest first."""
    out = [("update.json", manifest), ("update.json.sig", signature)]
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            relative = os.path.relpath(os.path.join(base, name), folder)
            if relative in ("update.json", "update.json.sig"):
                continue
            out.append((relative, file_bytes(os.path.join(base, name))))
    return out


def write_tar(path, items, compress):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with tarfile.open(path, "w:gz" if compress else "w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in items:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))


def write_dir(path, items):
    os.makedirs(path, exist_ok=True)
    for name, data in items:
        target = inside(path, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("--key", required=True, help="PEM private key (P-256)")
    parser.add_argument("--out", help="bundle archive to write")
    parser.add_argument("--out-dir", help="write the signed bundle unpacked into this folder")
    parser.add_argument("--plain", action="store_true", help="plain tar instead of gzip")
    args = parser.parse_args()
    if bool(args.out) == bool(args.out_dir):
        parser.error("give exactly one of --out and --out-dir")
    manifest = build_manifest(args.folder)
    items = entries(args.folder, manifest, sign(args.key, manifest))
    if args.out:
        write_tar(args.out, items, not args.plain)
    else:
        if os.path.isdir(args.out_dir) and os.listdir(args.out_dir):
            # Only a bundle folder of ours is replaced.
            if not os.path.isfile(os.path.join(args.out_dir, "update.json.sig")):
                sys.exit("not a bundle folder, left alone: %s" % args.out_dir)
            shutil.rmtree(args.out_dir)
        write_dir(args.out_dir, items)


if __name__ == "__main__":
    main()
