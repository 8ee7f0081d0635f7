#!/usr/bin/env bash
# The extraction benchmark: usage: bench/run.sh BUILD-DIR
#
# Builds a corpus of about 200 MiB once under BUILD-DIR/bench, packs it with
# Info-ZIP zip -1, -6 and -9 and with our writer at level 12, and as one .gz
# (libdeflate-gzip -6), then times on the same archives, side by side:
# `ombrex test`, `unzip -tq`, `7z t`, `libdeflate-gunzip -t` on the same data
# as .gz, and zlib and libdeflate inflating the same entries in memory; then
# `ombrex extract` against `unzip -o -d` and `7z x`. Prints MiB/s of output
# (medians of BENCH_RUNS runs, default 5), the ratio of ours to each peer
# (above 1: ours is faster), the peak resident size of `ombrex test`, the
# i686 build's decoding speed under Wine against the native build's on the
# same archive, the legacy methods against unzip, and where the time goes.
# Ends with the results as a Markdown table (for bench/README.md). A
# benchmark: it never fails.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${BENCH_RUNS:-5}
native=$build/native
ombrex=$native/cli/ombrex
peer=$native/bench/peer_inflate
pack12=$native/bench/pack_level12
work=$build/bench
corpus=$work/corpus
mkdir -p "$work"

note() { echo "bench: $*" >&2; }

for tool in zip unzip 7z python3 hyperfine; do
  command -v "$tool" >/dev/null || { note "$tool is missing (./dev deps installs it); nothing measured"; exit 0; }
done
for program in "$ombrex" "$peer" "$pack12"; do
  [ -x "$program" ] || { note "$program is not built (./dev build); nothing measured"; exit 0; }
done

# --- the corpus and the archives, made once -------------------------------
if [ ! -f "$corpus/.complete" ]; then
  note "building the corpus in $corpus (once)"
  rm -rf "$corpus"
  python3 "$here/corpus.py" "$corpus" && touch "$corpus/.complete" || { note "corpus failed"; exit 0; }
fi

make_archive() {  # name command...
  local name=$1; shift
  [ -f "$work/$name.zip" ] && return 0
  note "packing $name.zip (once)"
  rm -f "$work/$name.tmp.zip"
  if "$@" "$work/$name.tmp.zip"; then
    mv "$work/$name.tmp.zip" "$work/$name.zip"
  else
    note "packing $name failed"
  fi
}
zip_level() { (cd "$corpus" && zip -q -r -X "-$1" "$2" . -x .complete); }
make_archive zip1 zip_level 1
make_archive zip6 zip_level 6
make_archive zip9 zip_level 9
make_archive writer12 "$pack12" "$corpus"

# The same data as one gzip stream, for libdeflate-gunzip -t.
gz=$work/corpus.tar.gz
if [ ! -f "$gz" ] && command -v libdeflate-gzip >/dev/null; then
  note "packing corpus.tar.gz (once)"
  (cd "$corpus" && tar cf - --sort=name --exclude=./.complete .) | libdeflate-gzip -6 -c > "$gz.tmp" && mv "$gz.tmp" "$gz"
fi

# --- timing ---------------------------------------------------------------
# Median seconds of a command over the runs, after one warm-up run that must
# succeed; empty when the command fails.
median() {  # prepare-command command...
  local prepare=$1; shift
  local json=$work/last.json
  if [ -n "$prepare" ]; then eval "$prepare"; fi
  "$@" >/dev/null 2>&1 || { note "failed: $*"; return 0; }
  local args=(-N -r "$runs" --style none --export-json "$json")
  [ -n "$prepare" ] && args+=(--prepare "$prepare")
  hyperfine "${args[@]}" "$(printf '%q ' "$@")" >/dev/null 2>&1 || { note "failed: $*"; return 0; }
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$json"
}

mibs() {  # bytes seconds
  [ -n "$2" ] && python3 -c 'import sys; print("%.1f" % (int(sys.argv[1]) / 1048576 / float(sys.argv[2])))' "$1" "$2"
}
ratio() {  # our-seconds their-seconds: how many times their speed ours is
  [ -n "$1" ] && [ -n "$2" ] && python3 -c 'import sys; print("%.2f" % (float(sys.argv[2]) / float(sys.argv[1])))' "$1" "$2"
}

row() { printf '  %-22s %9s MiB/s   %s\n' "$1" "${2:-failed}" "$3"; }

out=$work/out
table=$work/table.md
echo "| archive | ombrex test MiB/s | / unzip -tq | / 7z t | / libdeflate-gunzip -t | ombrex extract MiB/s | / unzip -o | / 7z x | peak KiB |" > "$table"
echo "|---|---|---|---|---|---|---|---|---|" >> "$table"
gunzip_t=""
if [ -f "$gz" ] && command -v libdeflate-gunzip >/dev/null; then
  gunzip_t=$(median "" libdeflate-gunzip -t "$gz")
fi
for name in zip1 zip6 zip9 writer12; do
  archive=$work/$name.zip
  [ -f "$archive" ] || continue
  info=$("$peer" "$archive" "$runs") || { note "peer_inflate failed on $name"; continue; }
  bytes=$(echo "$info" | awk '$1 == "bytes" {print $2}')
  zlib=$(echo "$info" | awk '$1 == "zlib" {print $2}')
  libdeflate=$(echo "$info" | awk '$1 == "libdeflate" {print $2}')

  ours=$(median "" "$ombrex" test -q "$archive")
  unzip_t=$(median "" unzip -tq "$archive")
  sevenzip=$(median "" 7z t "$archive")
  ours_x=$(median "rm -rf '$out'" "$ombrex" extract "$archive" -d "$out" -q --overwrite always)
  unzip_x=$(median "rm -rf '$out'" unzip -o -q "$archive" -d "$out")
  sevenzip_x=$(median "rm -rf '$out'" 7z x -y "-o$out" "$archive")
  rm -rf "$out"
  peak=$(/usr/bin/time -f %M "$ombrex" test -q "$archive" 2>&1 >/dev/null | tail -1)

  echo
  echo "$name.zip: $(python3 -c "import sys; print('%.1f' % (int(sys.argv[1]) / 1048576))" "$bytes") MiB of output," \
       "$(python3 -c "import os,sys; print('%.1f' % (os.path.getsize(sys.argv[1]) / 1048576))" "$archive") MiB packed;" \
       "medians of $runs runs"
  echo " testing (decode and check CRC-32, write nothing)"
  row "ombrex test" "$(mibs "$bytes" "$ours")" ""
  row "unzip -tq" "$(mibs "$bytes" "$unzip_t")" "ours/this $(ratio "$ours" "$unzip_t")"
  row "7z t" "$(mibs "$bytes" "$sevenzip")" "ours/this $(ratio "$ours" "$sevenzip")"
  row "libdeflate-gunzip -t" "$(mibs "$bytes" "$gunzip_t")" "ours/this $(ratio "$ours" "$gunzip_t") (the same data as one .gz)"
  row "zlib, in memory" "$(mibs "$bytes" "$zlib")" "ours/this $(ratio "$ours" "$zlib")"
  row "libdeflate, in memory" "$(mibs "$bytes" "$libdeflate")" "ours/this $(ratio "$ours" "$libdeflate")"
  echo " extracting into a new folder"
  row "ombrex extract" "$(mibs "$bytes" "$ours_x")" ""
  row "unzip -o -d" "$(mibs "$bytes" "$unzip_x")" "ours/this $(ratio "$ours_x" "$unzip_x")"
  row "7z x" "$(mibs "$bytes" "$sevenzip_x")" "ours/this $(ratio "$ours_x" "$sevenzip_x")"
  echo " peak resident size of ombrex test: ${peak:-?} KiB (target: under 4096)"
  echo "| $name | $(mibs "$bytes" "$ours") | $(ratio "$ours" "$unzip_t") | $(ratio "$ours" "$sevenzip") | $(ratio "$ours" "$gunzip_t") | $(mibs "$bytes" "$ours_x") | $(ratio "$ours_x" "$unzip_x") | $(ratio "$ours_x" "$sevenzip_x") | ${peak:-?} |" >> "$table"
done

# --- the i686 build under Wine against the native build --------------------
speed_native=$native/bench/decode_speed
speed_win32=$build/win32/decode_speed.exe
if [ -x "$speed_native" ] && [ -f "$speed_win32" ] && [ -f "$work/zip6.zip" ] && command -v wine >/dev/null; then
  echo
  echo "decoding speed of zip6.zip in-process (decode_speed, fastest of $runs): i686 under Wine against native"
  n=$("$speed_native" "$work/zip6.zip" "$runs" 2>/dev/null)
  w=$(WINEDEBUG=-all wine "$speed_win32" "$work/zip6.zip" "$runs" 2>/dev/null | tr -d '\r')
  nb=$(echo "$n" | awk '$1 == "bytes" {print $2}'); ns=$(echo "$n" | awk '$1 == "fastest" {print $2}')
  ws=$(echo "$w" | awk '$1 == "fastest" {print $2}')
  row "native" "$(mibs "$nb" "$ns")" ""
  row "i686 under Wine" "$(mibs "$nb" "$ws")" "wine/native $(ratio "$ws" "$ns") (target: at least 0.70)"
fi

# --- where the time of `ombrex test` goes --------------------------------
# perf samples by source line: the table look-ups and bit reads, the rest of
# the decoding loop (literals, lengths, distances, match copies), the CRC-32,
# the output window (flushes, history), memory copies in libc, building trees
# and tables, and the kernel (reading the archive, writing output).
if command -v perf >/dev/null && [ -f "$work/zip6.zip" ]; then
  if perf record -q -o "$work/perf.data" "$ombrex" test -q "$work/zip6.zip" >/dev/null 2>&1; then
    echo
    echo "where ombrex test spends its time on zip6.zip (share of perf samples):"
    perf report -i "$work/perf.data" --stdio --no-children --sort sym,srcline 2>/dev/null |
      python3 -c '
import re, sys
groups = {}
def add(key, share):
    groups[key] = groups.get(key, 0.0) + share
for line in sys.stdin:
    m = re.match(r"\s*([\d.]+)%\s+\[(.)\]\s+(.*?)\s{2,}(\S+)\s*$", line)
    if not m:
        continue
    share, where, sym, src = float(m.group(1)), m.group(2), m.group(3), m.group(4)
    path, _, number = src.rpartition(":")
    if where == "k":
        add("kernel (reading the archive)", share)
    elif "crc" in sym.lower():
        add("CRC-32", share)
    elif any(n in sym for n in ("memmove", "memcpy", "memset")):
        add("memory copies and clears in libc (matches, stored blocks, refills)", share)
    elif path.endswith("bit_buffer.h") or path.endswith("lookup_table.h"):
        add("table look-ups and bit reads", share)
    elif path.endswith("inflate.cpp") and any(n in sym for n in ("decodeBlock", "fastLoop", "carefulItem",
                                                                  "copyWithin", "matchOf")):
        add("the inflate loop: literals, lengths, distances, match copies", share)
    elif path.endswith("stream.cpp"):
        add("the output window: flushes, history, careful match copies", share)
    elif any(n in sym for n in ("DecodingTree", "introsort", "insertion_sort", "lengthThenSymbol", "Filler",
                                "LookupTable::build", "Meaning", "readCodeLengths", "readDynamicTrees",
                                "buildBlockTables", "buildFixedT", "buildInto", "sortRecords")):
        add("building trees and tables, reading code lengths", share)
    else:
        add("other", share)
for key, share in sorted(groups.items(), key=lambda kv: -kv[1]):
    print("  %-70s %5.1f%%" % (key, share))
'
  fi
fi

if [ -x "$here/legacy.sh" ]; then
  echo
  "$here/legacy.sh" "$build" || note "legacy.sh failed"
fi

if [ -x "$here/catalogue.sh" ]; then
  echo
  "$here/catalogue.sh" "$build" || note "catalogue.sh failed"
fi

if [ -x "$here/recovery.sh" ]; then
  echo
  "$here/recovery.sh" "$build" || note "recovery.sh failed"
fi

if [ -x "$here/many_files.sh" ]; then
  echo
  "$here/many_files.sh" "$build" || note "many_files.sh failed"
fi

if [ -x "$here/pack_memory.sh" ]; then
  echo
  "$here/pack_memory.sh" "$build" || note "pack_memory.sh failed"
fi

if [ -f "$table" ]; then
  echo
  echo "results (ratios: ours over theirs, above 1 is faster):"
  cat "$table"
fi

if [ -x "$here/methods.sh" ]; then
  echo
  "$here/methods.sh" "$build" || note "methods.sh failed"
fi

if [ -x "$here/zstd.sh" ]; then
  echo
  "$here/zstd.sh" "$build" || note "zstd.sh failed"
fi

if [ -x "$here/pack_levels.sh" ]; then
  echo
  "$here/pack_levels.sh" "$build" || note "pack_levels.sh failed"
fi

# The Windows program: its size and its start-up time, under Wine.
startup=$here/../tests/gui/bench_startup.sh
if [ -x "$startup" ]; then
  echo
  "$startup" "$build" || note "bench_startup.sh failed"
fi
exit 0
