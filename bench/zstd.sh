#!/usr/bin/env bash
# Speed and memory of Zstandard: the benchmark corpus packed once at levels 3
# and 19 (bench/zstd_zip.py, the zstd command on each file), then `ombrex
# test` beside `7zz t` (7-Zip 24 and later read method 93) on the same
# archive and `zstd -t` on the same streams as .zst files: MiB/s of output over
# the median wall time of BENCH_RUNS runs (default 5), and the ratio of ours to
# each. Then the peak resident size of testing one entry of each level against
# testing the same file stored, beside the window its frame declares. A
# benchmark: it never fails.
#
# usage: bench/zstd.sh BUILD-DIR   (the corpus is BUILD-DIR/bench/corpus)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/zstd.sh BUILD-DIR}" && pwd)
runs=${BENCH_RUNS:-5}
ombrex=$build/native/cli/ombrex
work=$build/bench
corpus=$work/corpus
note() { echo "zstd: $*" >&2; }

[ -x "$ombrex" ] || { note "no $ombrex (build the native tree first)"; exit 0; }
[ -f "$corpus/.complete" ] || { note "no corpus in $corpus (bench/run.sh builds it)"; exit 0; }
for tool in zstd 7zz hyperfine python3 zip; do
  command -v "$tool" >/dev/null || { note "$tool is missing (./dev deps)"; exit 0; }
done
[ -x /usr/bin/time ] || { note "/usr/bin/time is missing (./dev deps)"; exit 0; }

median() {  # command... -> median seconds, empty when it fails
  "$@" >/dev/null 2>&1 || { note "failed: $*"; return 0; }
  hyperfine -N -r "$runs" --style none --export-json "$work/zstd.json" "$(printf '%q ' "$@")" >/dev/null 2>&1 ||
    { note "failed: $*"; return 0; }
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/zstd.json"
}
mibs() { [ -n "$2" ] && python3 -c 'import sys; print("%.1f" % (int(sys.argv[1]) / 1048576 / float(sys.argv[2])))' "$1" "$2"; }
ratio() { [ -n "$1" ] && [ -n "$2" ] && python3 -c 'import sys; print("%.2f" % (float(sys.argv[2]) / float(sys.argv[1])))' "$1" "$2"; }
row() { printf '  %-22s %9s MiB/s   %s\n' "$1" "${2:-failed}" "$3"; }
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }  # KiB

bytes=$(python3 -c 'import os,sys; print(sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(sys.argv[1], followlinks=True) for f in fs if f != ".complete"))' "$corpus")
echo "Zstandard: the corpus packed by the zstd command, medians of $runs runs"
for level in 3 19; do
  archive=$work/zstd-$level.zip
  streams=$work/zstd-$level
  if [ ! -f "$archive" ]; then
    note "packing $archive (once)"
    rm -rf "$streams"
    python3 "$here/zstd_zip.py" "$corpus" "$level" "$archive.tmp" "$streams" && mv "$archive.tmp" "$archive"
  fi
  [ -f "$archive" ] || continue
  ours=$(median "$ombrex" test -q "$archive")
  seven=$(median 7zz t "$archive")
  # zstd -t over the streams one after another, in one process.
  theirs=$(median sh -c "zstd -t -q $(printf '%q ' "$streams"/*.zst)")
  echo " level $level ($(python3 -c "import os,sys; print('%.1f' % (os.path.getsize(sys.argv[1]) / 1048576))" "$archive") MiB packed)"
  row "ombrex test" "$(mibs "$bytes" "$ours")" ""
  row "7zz t" "$(mibs "$bytes" "$seven")" "ours/this $(ratio "$ours" "$seven")"
  row "zstd -t" "$(mibs "$bytes" "$theirs")" "ours/this $(ratio "$ours" "$theirs")"
done

# Memory: one entry of 50 MiB (text.bin) alone in an archive, so that nothing
# decodes ahead, against the same file stored.
sample=$corpus/text.bin
if [ -f "$sample" ]; then
  stored=$work/zstd-stored.zip
  [ -f "$stored" ] || (cd "$corpus" && zip -q -0 -X "$stored" text.bin)
  base=$(peak "$ombrex" test -q "$stored")
  echo " peak resident size of testing text.bin alone (stored: $base KiB)"
  for level in 3 19; do
    one=$work/zstd-one-$level
    if [ ! -f "$one.zip" ]; then
      mkdir -p "$one" && cp "$sample" "$one/" && python3 "$here/zstd_zip.py" "$one" "$level" "$one.zip" "$one.zst"
    fi
    window=$(python3 - "$one.zst/00000.zst" <<'PY'
import sys
h = open(sys.argv[1], "rb").read(14)
d = h[4]
if d & 0x20:
    n = (1, 2, 4, 8)[d >> 6]
    print(int.from_bytes(h[5:5 + n], "little") + (256 if n == 2 else 0))
else:
    e, m = h[5] >> 3, h[5] & 7
    print((1 << (10 + e)) + ((1 << (10 + e)) >> 3) * m)
PY
)
    kib=$(peak "$ombrex" test -q "$one.zip")
    printf '  level %-3s window %6s KiB   peak %7s KiB   above stored %6s KiB   above stored and window %5s KiB\n' \
      "$level" "$((window / 1024))" "$kib" "$((kib - base))" "$((kib - base - window / 1024))"
  done
fi
exit 0
