#!/usr/bin/env bash
# Speed of BZip2, LZMA and PPMd: the benchmark corpus packed once by 7-Zip with each
# method, then `ombrex test` beside `7z t` (its default threads, and one
# thread) on the same archive: MiB/s of output over the median wall time of
# BENCH_RUNS runs (default 5), and the ratio of ours to each. A benchmark: it
# never fails.
#
# usage: bench/methods.sh BUILD-DIR   (the corpus is BUILD-DIR/bench/corpus)
set -uo pipefail
build=$(cd "${1:?usage: bench/methods.sh BUILD-DIR}" && pwd)
runs=${BENCH_RUNS:-5}
ombrex=$build/native/cli/ombrex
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
echo "BZip2, LZMA and PPMd: the corpus packed by 7-Zip, medians of $runs runs"
for method in BZip2 LZMA PPMd; do
  archive=$work/7z-$method.zip
  if [ ! -f "$archive" ]; then
    note "packing $archive (once)"
    (cd "$corpus" && 7z a -bd -bso0 -tzip "-mm=$method" "$archive.tmp" . -x!.complete) && mv "$archive.tmp" "$archive"
  fi
  [ -f "$archive" ] || continue
  ours=$(median "$ombrex" test -q "$archive")
  seven=$(median 7z t "$archive")
  single=$(median 7z t -mmt=1 "$archive")
  echo " $method ($(python3 -c "import os,sys; print('%.1f' % (os.path.getsize(sys.argv[1]) / 1048576))" "$archive") MiB packed)"
  row "ombrex test" "$(mibs "$bytes" "$ours")" ""
  row "7z t" "$(mibs "$bytes" "$seven")" "ours/this $(ratio "$ours" "$seven")"
  row "7z t -mmt=1" "$(mibs "$bytes" "$single")" "ours/this $(ratio "$ours" "$single")"
done
exit 0
