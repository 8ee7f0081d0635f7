#!/usr/bin/env bash
# Makes the archives of this folder: the same small content packed by 7-Zip
# with Deflate64, BZip2, LZMA, PPMd and XZ, by Python's zipfile with bzip2 and lzma
# and by our own pack with XZ, a PPMd archive of non-ASCII names, and
# MANIFEST.tsv (archive, entry, method, size, crc32, sha256) for the tests that extract them.
# Needs 7z (p7zip-full), python3 and ombrex (OMBREX, else build/native's);
# run it from anywhere.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ombrex=${OMBREX:-$here/../../../build/native/cli/ombrex}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/docs"
python3 - "$work/src" <<'PY'
import os, sys
root = sys.argv[1]
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()
state = 12345
def rnd():
    global state
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return state >> 16
lines = []
for i in range(900):
    lines.append(" ".join(words[rnd() % len(words)] for _ in range(3 + rnd() % 9)))
open(os.path.join(root, "docs", "notes.txt"), "w").write("\n".join(lines) + "\n")
open(os.path.join(root, "random.bin"), "wb").write(bytes(rnd() & 0xFF for _ in range(6000)))
runs = bytearray()
while len(runs) < 20000:
    runs += bytes([rnd() & 0xFF]) * (1 + rnd() % 300)
open(os.path.join(root, "runs.bin"), "wb").write(bytes(runs))
open(os.path.join(root, "empty.txt"), "wb").close()
PY
touch -d '2025-01-01 12:00:00' "$work/src" "$work/src"/* "$work/src/docs"/*

cd "$work/src"
rm -f "$here"/*.zip
7z a -bd -bso0 -tzip -mm=BZip2 -mx=9 "$here/7z-bzip2.zip" .
7z a -bd -bso0 -tzip -mm=LZMA -mx=5 "$here/7z-lzma.zip" .
7z a -bd -bso0 -tzip -mm=LZMA -mx=5 -mem=ZipCrypto -psecret "$here/7z-lzma-encrypted.zip" .
7z a -bd -bso0 -tzip -mm=PPMd -mx=5 "$here/7z-ppmd.zip" .
7z a -bd -bso0 -tzip -mm=PPMd -mx=9 "$here/7z-ppmd-x9.zip" .
7z a -bd -bso0 -tzip -mm=xz -mx=5 "$here/7z-xz.zip" .
"$ombrex" pack -q --stub none --method xz --level 6 -o "$here/ombrex-xz.zip" docs random.bin runs.bin empty.txt
# The xz tool's streams in method-95 entries: SHA-256 and CRC-32 checks, the
# x86 and delta filters, two streams in one entry.
python3 - "$here/xz-tool.zip" <<'PY'
import struct, subprocess, sys, zlib
def xz(data, *options):
    return subprocess.run(["xz", "-c", *options], input=data, stdout=subprocess.PIPE, check=True).stdout
notes = open("docs/notes.txt", "rb").read()
runs = open("runs.bin", "rb").read()
entries = [
    ("notes-sha256-x86.txt", notes, xz(notes, "--check=sha256", "--x86", "--lzma2=preset=6")),
    ("runs-delta.bin", runs, xz(runs, "--check=crc32", "--delta=dist=1", "--lzma2=preset=1")),
    ("two-streams.txt", notes + runs, xz(notes, "--check=crc64") + bytes(4) + xz(runs, "--check=sha256")),
]
body, central = b"", b""
for name, data, packed in entries:
    n = name.encode()
    fields = struct.pack("<HHHHHIIIHH", 63, 0, 95, 0, 0x5A21, zlib.crc32(data), len(packed), len(data), len(n), 0)
    central += b"PK\1\2" + struct.pack("<H", 63) + fields + struct.pack("<HHHII", 0, 0, 0, 0, len(body)) + n
    body += b"PK\3\4" + fields + n + packed
end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central), len(body), 0)
open(sys.argv[1], "wb").write(body + central + end)
PY
# Deflate64: the same content and a file whose matches reach beyond 32768
# bytes back and run longer than 258 bytes.
cp -a "$work/src" "$work/src64"
python3 - "$work/src64/far64.bin" <<'PY'
import random, sys
r = random.Random(64)
block = bytes(r.getrandbits(8) for _ in range(36000))
open(sys.argv[1], "wb").write(block + block + bytes(70000) + block[:1000])
PY
touch -d '2025-01-01 12:00:00' "$work/src64/far64.bin"
(cd "$work/src64" && 7z a -bd -bso0 -tzip -mm=Deflate64 -mx=9 "$here/7z-deflate64.zip" .)

python3 - "$here" <<'PY'
import os, sys, zipfile
here = sys.argv[1]
for name, method in (("python-bzip2.zip", zipfile.ZIP_BZIP2), ("python-lzma.zip", zipfile.ZIP_LZMA)):
    with zipfile.ZipFile(os.path.join(here, name), "w", method) as z:
        for folder, dirs, files in sorted(os.walk(".")):
            dirs.sort()
            for f in sorted(files):
                path = os.path.join(folder, f)[2:]
                z.write(path, path)
PY

# PPMd over a folder of text, binary, empty and non-ASCII-named files, order
# 16 with a model of 1 MiB that the text fills (cut-off).
mkdir -p "$work/names/café"
python3 - "$work/names" <<'PY'
import os, random, sys
root = sys.argv[1]
r = random.Random(3)
words = ["alpha ", "beta ", "gamma\n", "Grüße ", "ünïcödé "]
open(os.path.join(root, "café", "naïve résumé.txt"), "w", encoding="utf-8").write("".join(r.choice(words) for _ in range(20000)))
open(os.path.join(root, "données.bin"), "wb").write(bytes(r.getrandbits(8) & 0x3F for _ in range(30000)))
open(os.path.join(root, "日本語.txt"), "w", encoding="utf-8").write("日本語のテキスト\n" * 500)
open(os.path.join(root, "empty.txt"), "wb").close()
PY
touch -d '2025-01-01 12:00:00' "$work/names" "$work/names"/* "$work/names/café"/*
(cd "$work/names" && LANG=C.UTF-8 7z a -bd -bso0 -tzip -mm=PPMd -mx=9 -mo=16 -mmem=1m "$here/7z-ppmd-names.zip" .)

python3 - "$here" <<'PY'
import hashlib, glob, os, sys, zipfile, zlib
here = sys.argv[1]
# The files as they were packed (src64 holds every one of them but the names archive's).
with open(os.path.join(here, "MANIFEST.tsv"), "w") as out:
    out.write("archive\tentry\tmethod\tsize\tcrc32\tsha256\n")
    for path in sorted(glob.glob(os.path.join(here, "*.zip"))):
        for info in zipfile.ZipFile(path).infolist():
            if info.is_dir():
                continue
            folder = "names" if "names" in path else "src64"
            tool = {"notes-sha256-x86.txt": ["docs/notes.txt"], "runs-delta.bin": ["runs.bin"],
                    "two-streams.txt": ["docs/notes.txt", "runs.bin"]}
            parts = tool.get(info.filename, [info.filename]) if "xz-tool" in path else [info.filename]
            data = b"".join(open(os.path.join("..", folder, p), "rb").read() for p in parts)
            out.write("%s\t%s\t%d\t%d\t%08x\t%s\n" % (os.path.basename(path), info.filename, info.compress_type,
                                                      len(data), zlib.crc32(data), hashlib.sha256(data).hexdigest()))
PY
