#!/usr/bin/env python3
"""Packs a folder into a ZIP file of Zstandard entries (method 93), each
file compressed by the zstd command at the level given, and keeps the same
streams as .zst files beside it, for `zstd -t` on the same data.

usage: zstd_zip.py FOLDER LEVEL OUT.zip ZST-FOLDER"""
import os
import struct
import subprocess
import sys
import zlib


def main():
    folder, level, out, zst = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    os.makedirs(zst, exist_ok=True)
    names = []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for f in sorted(files):
            if f != ".complete":
                names.append(os.path.relpath(os.path.join(base, f), folder))
    central = b""
    with open(out, "wb") as z:
        for i, name in enumerate(names):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            packed = subprocess.run(["zstd", "-q", "-c", "--ultra", "-" + level], input=data,
                                    stdout=subprocess.PIPE, check=True).stdout
            with open(os.path.join(zst, "%05d.zst" % i), "wb") as f:
                f.write(packed)
            crc = zlib.crc32(data) & 0xFFFFFFFF
            n = name.encode()
            offset = z.tell()
            z.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, 0, 0x21, crc, len(packed), len(data), len(n), 0))
            z.write(n)
            z.write(packed)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, 93, 0, 0x21, crc, len(packed),
                                   len(data), len(n), 0, 0, 0, 0, 0o100644 << 16, offset) + n
        start = z.tell()
        z.write(central)
        z.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(central), start, 0))


main()
