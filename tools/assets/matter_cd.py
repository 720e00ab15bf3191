#!/usr/bin/env python3
"""Makes a certification declaration file for the simulated device's Matter
stack: a DER certificate for this project alone (self-signed with a P-256 key
made for the occasion and thrown away; nothing secret is kept), small enough
for the 512 bytes the co-processor takes.

    matter_cd.py --name production OUT.der"""

import argparse
import os
import subprocess
import sys
import tempfile

LIMIT = 512


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--name", required=True, help="the declaration's purpose: production, dev, certification")
    parser.add_argument("output")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as work:
        key = os.path.join(work, "key.pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "req", "-new", "-x509", "-key", key, "-outform", "DER", "-out", args.output,
                        "-days", "3650", "-subj", f"/O=Plumo/CN=Plumo Matter CD {args.name}",
                        "-addext", "basicConstraints=critical,CA:FALSE"],
                       check=True, capture_output=True)
    size = os.path.getsize(args.output)
    if size == 0 or size > LIMIT:
        raise SystemExit(f"matter_cd: {args.output} is {size} bytes (at most {LIMIT})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
