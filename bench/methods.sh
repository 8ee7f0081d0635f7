#!/usr/bin/env bash
# Speed of BZip2, LZMA, PPMd and XZ: the benchmark corpus packed once by 7-Zip with each
# method, then `ombrex test` beside `7z t` (its default threads, and one
# thread) on the same archive: MiB/s of output over the median wall time of
# BENCH_RUNS runs (default 5), and the ratio of ours to each. XZ also against
# `xz -t` on the corpus's files as .xz files of preset 6, beside `ombrex test`
# of the same streams in the archive `ombrex pack --method xz` writes. Where
# the win32 tree and Wine are there, `ombrex.exe test` and the Windows
# program's `/s /q /t` (the archive after it, offsets adjusted by `zip -A`)
# under Wine, with a Wine server kept running, against the native tool on the
# same file (the archive, and the program with the archive). A benchmark: it
# never fails.
#
# usage: bench/methods.sh BUILD-DIR   (the corpus is BUILD-DIR/bench/corpus)
# BENCH_METHODS names the methods to run (default: BZip2 LZMA PPMd xz).
set -uo pipefail
build=$(cd "${1:?usage: bench/methods.sh BUILD-DIR}" && pwd)
runs=${BENCH_RUNS:-5}
ombrex=$build/native/cli/ombrex
ombrex_exe=$build/win32/cli/ombrex.exe
stub=$build/win32/shell/ombrex-sfx.exe
work=$build/bench
corpus=$work/corpus
note() { echo "methods: $*" >&2; }

[ -x "$ombrex" ] || { note "no $ombrex (build the native tree first)"; exit 0; }
[ -f "$corpus/.complete" ] || { note "no corpus in $corpus (bench/run.sh builds it)"; exit 0; }
for tool in 7z hyperfine python3; do
  command -v "$tool" >/dev/null || { note "$tool is missing (./dev deps)"; exit 0; }
done

median() {  # command... -> median seconds, empty when it fails
  "$@" >/dev/null 2>&1 || { note "failed: $*"; return 0; }
  hyperfine -N -r "$runs" --style none --export-json "$work/methods.json" "$(printf '%q ' "$@")" >/dev/null 2>&1 ||
    { note "failed: $*"; return 0; }
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/methods.json"
}
mibs() { [ -n "$2" ] && python3 -c 'import sys; print("%.1f" % (int(sys.argv[1]) / 1048576 / float(sys.argv[2])))' "$1" "$2"; }
ratio() { [ -n "$1" ] && [ -n "$2" ] && python3 -c 'import sys; print("%.2f" % (float(sys.argv[2]) / float(sys.argv[1])))' "$1" "$2"; }
row() { printf '  %-22s %9s MiB/s   %s\n' "$1" "${2:-failed}" "$3"; }

bytes=$(python3 -c 'import os,sys; print(sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(sys.argv[1], followlinks=True) for f in fs if f != ".complete"))' "$corpus")
echo "BZip2, LZMA, PPMd and XZ: the corpus packed by 7-Zip, medians of $runs runs"
for method in ${BENCH_METHODS:-BZip2 LZMA PPMd xz}; do
  archive=$work/7z-$method.zip
  if [ ! -f "$archive" ]; then
    note "packing $archive (once)"
    level=; [ "$method" = xz ] && level=-mx=6
    (cd "$corpus" && 7z a -bd -bso0 -tzip "-mm=$method" $level "$archive.tmp" . -x!.complete) &&
      mv "$archive.tmp" "$archive"
  fi
  [ -f "$archive" ] || continue
  ours=$(median "$ombrex" test -q "$archive")
  seven=$(median 7z t "$archive")
  single=$(median 7z t -mmt=1 "$archive")
  echo " $method ($(python3 -c "import os,sys; print('%.1f' % (os.path.getsize(sys.argv[1]) / 1048576))" "$archive") MiB packed)"
  row "ombrex test" "$(mibs "$bytes" "$ours")" ""
  row "7z t" "$(mibs "$bytes" "$seven")" "ours/this $(ratio "$ours" "$seven")"
  row "7z t -mmt=1" "$(mibs "$bytes" "$single")" "ours/this $(ratio "$ours" "$single")"
  if [ -f "$ombrex_exe" ] && [ -f "$stub" ] && command -v wine >/dev/null && command -v zip >/dev/null; then
    wine_target=0.6; [ "$method" = LZMA ] && wine_target=0.7
    sfx=$work/sfx-$method.exe
    if [ ! -f "$sfx" ] || [ "$stub" -nt "$sfx" ]; then
      cat "$stub" "$archive" > "$sfx.tmp" && zip -q -A "$sfx.tmp" && mv "$sfx.tmp" "$sfx"
    fi
    # A server kept running: each run pays for its own process's start under
    # Wine, not for the server's, which a user's session has running already.
    # (One already running for the prefix is left as it is.)
    started=; WINEDEBUG=-all wineserver -p 2>/dev/null && started=1
    exe=$(WINEDEBUG=-all median wine "$ombrex_exe" test -q "Z:$archive")
    program=$(WINEDEBUG=-all median wine "$sfx" /s /q /t)
    [ -n "$started" ] && WINEDEBUG=-all wineserver -k 2>/dev/null
    # The native tool on the same file: the archive, and the program with it.
    native_sfx=$(median "$ombrex" test -q "$sfx")
    row "ombrex.exe, Wine" "$(mibs "$bytes" "$exe")" "this/native $(ratio "$exe" "$ours") (target: at least $wine_target)"
    row "ombrex test, the .exe" "$(mibs "$bytes" "$native_sfx")" ""
    row "/s /q /t, Wine" "$(mibs "$bytes" "$program")" "this/native $(ratio "$program" "$native_sfx") (target: at least $wine_target)"
  fi
done

# XZ against xz -t: xz's own streams (preset 6, CRC-64 checks), one .xz file
# for each file of the corpus, and the same streams as the entries of one
# archive (method 95, as `ombrex pack --method xz` writes them).
if command -v xz >/dev/null && [[ " ${BENCH_METHODS:-xz} " == *" xz "* ]]; then
  archive=$work/ombrex-xz.zip
  xzdir=$work/corpus-xz
  if [ ! -f "$xzdir/.complete" ]; then
    note "packing $xzdir and $archive (once)"
    rm -rf "$xzdir" && mkdir -p "$xzdir" && (cd "$corpus" && find . -type f ! -name .complete -print0 |
      while IFS= read -r -d '' f; do mkdir -p "$xzdir/$(dirname "$f")" && xz -6 -T1 -c "$f" > "$xzdir/$f.xz"; done) &&
      touch "$xzdir/.complete"
    rm -f "$archive"
    python3 - "$corpus" "$xzdir" "$archive" <<'PY'
import os, struct, sys, zlib
corpus, xzdir, archive = sys.argv[1:4]
with open(archive, "wb") as out:
    central, count = b"", 0
    for folder, dirs, files in os.walk(corpus):
        dirs.sort()
        for f in sorted(files):
            if f == ".complete":
                continue
            path = os.path.join(folder, f)
            name = os.path.relpath(path, corpus).encode()
            data = open(path, "rb").read()
            packed = open(os.path.join(xzdir, os.path.relpath(path, corpus)) + ".xz", "rb").read()
            fields = struct.pack("<HHHHHIIIHH", 63, 0, 95, 0, 0x5A21, zlib.crc32(data), len(packed), len(data),
                                 len(name), 0)
            central += b"PK\1\2" + struct.pack("<H", 63) + fields + struct.pack("<HHHII", 0, 0, 0, 0, out.tell()) + name
            out.write(b"PK\3\4" + fields + name + packed)
            count += 1
    start = out.tell()
    out.write(central + b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), start, 0))
PY
  fi
  if [ -f "$xzdir/.complete" ] && [ -f "$archive" ]; then
    # One file of all the streams one after another, which xz -t reads as one.
    [ -f "$work/corpus.xz" ] || find "$xzdir" -name '*.xz' -print0 | sort -z | xargs -0 cat > "$work/corpus.xz"
    ours=$(median "$ombrex" test -q "$archive")
    theirs=$(median xz -t -T1 "$work/corpus.xz")
    echo " XZ, xz -6 streams ($(python3 -c "import os,sys; print('%.1f' % (os.path.getsize(sys.argv[1]) / 1048576))" "$archive") MiB packed)"
    row "ombrex test" "$(mibs "$bytes" "$ours")" ""
    row "xz -t" "$(mibs "$bytes" "$theirs")" "ours/this $(ratio "$ours" "$theirs")"
  fi
fi
exit 0
