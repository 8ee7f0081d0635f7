#!/usr/bin/env bash
# Makes go-zstd.zip: a small folder of our own (text, random bytes, runs, an
# empty file, a Japanese name) written by Go's archive/zip with klauspost's
# zstd, each file at another of its levels, one under method 20 (Zstandard's
# earlier number); and MANIFEST.tsv (archive, entry, method, size, crc32,
# sha256) for the tests that extract it. Needs golang-go and
# golang-github-klauspost-compress-dev; run it from anywhere.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/docs"
python3 - "$work/src" <<'PY'
import os, sys
root = sys.argv[1]
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()
state = 4242
def rnd():
    global state
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return state >> 16
lines = []
for i in range(4000):
    lines.append(" ".join(words[rnd() % len(words)] for _ in range(3 + rnd() % 9)))
open(os.path.join(root, "docs", "notes.txt"), "w").write("\n".join(lines) + "\n")
open(os.path.join(root, "random.bin"), "wb").write(bytes(rnd() & 0xFF for _ in range(9000)))
runs = bytearray()
while len(runs) < 300000:
    runs += bytes([rnd() & 0xFF]) * (1 + rnd() % 300)
open(os.path.join(root, "runs.bin"), "wb").write(bytes(runs))
open(os.path.join(root, "empty.txt"), "wb").close()
open(os.path.join(root, "日本語.txt"), "w", encoding="utf-8").write("日本語のテキスト\n" * 700)
PY

cat > "$work/pack.go" <<'GO'
package main

import (
	"archive/zip"
	"os"
	"path/filepath"
	"sort"
	"time"

	"github.com/klauspost/compress/zstd"
)

func main() {
	src, out := os.Args[1], os.Args[2]
	var names []string
	filepath.Walk(src, func(path string, info os.FileInfo, err error) error {
		if err == nil && !info.IsDir() {
			rel, _ := filepath.Rel(src, path)
			names = append(names, filepath.ToSlash(rel))
		}
		return nil
	})
	sort.Strings(names)
	f, err := os.Create(out)
	if err != nil {
		panic(err)
	}
	w := zip.NewWriter(f)
	levels := []zstd.EncoderLevel{zstd.SpeedFastest, zstd.SpeedDefault, zstd.SpeedBetterCompression, zstd.SpeedBestCompression}
	for i, level := range levels {
		w.RegisterCompressor(uint16(100+i), zstd.ZipCompressor(zstd.WithEncoderLevel(level)))
	}
	w.RegisterCompressor(zstd.ZipMethodWinZip, zstd.ZipCompressor())
	w.RegisterCompressor(zstd.ZipMethodPKWare, zstd.ZipCompressor(zstd.WithEncoderLevel(zstd.SpeedBestCompression)))
	for i, name := range names {
		data, err := os.ReadFile(filepath.Join(src, name))
		if err != nil {
			panic(err)
		}
		// Each file at another level; the method field is then set to 93 below.
		method := uint16(100 + i%len(levels))
		if name == "runs.bin" {
			method = zstd.ZipMethodPKWare
		}
		h := &zip.FileHeader{Name: name, Method: method, Modified: time.Date(2025, 1, 1, 12, 0, 0, 0, time.UTC)}
		e, err := w.CreateHeader(h)
		if err != nil {
			panic(err)
		}
		if _, err := e.Write(data); err != nil {
			panic(err)
		}
	}
	if err := w.Close(); err != nil {
		panic(err)
	}
	f.Close()
}
GO
(cd "$work" && GOPATH=/usr/share/gocode GO111MODULE=off GOCACHE="$work/cache" go run pack.go src "$work/go-zstd.zip")

# The writer knows the levels only as methods of their own (100 to 103): they
# are Zstandard, method 93, in the local and central headers.
python3 - "$work/go-zstd.zip" "$here/go-zstd.zip" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
for signature, at in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
    i = data.find(signature)
    while i >= 0:
        method = struct.unpack_from("<H", data, i + at)[0]
        if 100 <= method <= 103:
            struct.pack_into("<H", data, i + at, 93)
        i = data.find(signature, i + 4)
open(sys.argv[2], "wb").write(data)
PY

python3 - "$here" "$work/src" <<'PY'
import hashlib, os, sys, zipfile, zlib
here, src = sys.argv[1], sys.argv[2]
with open(os.path.join(here, "MANIFEST.tsv"), "w") as out:
    out.write("archive\tentry\tmethod\tsize\tcrc32\tsha256\n")
    for info in zipfile.ZipFile(os.path.join(here, "go-zstd.zip")).infolist():
        data = open(os.path.join(src, info.filename), "rb").read()
        out.write("go-zstd.zip\t%s\t%d\t%d\t%08x\t%s\n" % (info.filename, info.compress_type, len(data),
                                                         zlib.crc32(data), hashlib.sha256(data).hexdigest()))
PY
