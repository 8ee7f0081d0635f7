#!/usr/bin/env bash
# The catalogue at scale: usage: bench/catalogue.sh BUILD-DIR
#
# Makes archives of 70,000, 100,000, 400,000 and 600,000 empty entries once
# under BUILD-DIR/bench/catalogue (Python's zipfile: ZIP64 end records past
# 65535 entries), then times `ombrex list` against `unzip -l` and `7z l` on
# each (medians of BENCH_RUNS runs, default 5) and gives the peak resident size
# of `ombrex list` and `unzip -l`. A benchmark: it never fails.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${BENCH_RUNS:-5}
ombrex=$build/native/cli/ombrex
work=$build/bench/catalogue
mkdir -p "$work"
note() { echo "bench: $*" >&2; }
for tool in unzip 7z python3 hyperfine; do
  command -v "$tool" >/dev/null || { note "$tool is missing; the catalogue is not measured"; exit 0; }
done
[ -x "$ombrex" ] || { note "$ombrex is not built; the catalogue is not measured"; exit 0; }

seconds() {  # command...: the median in seconds
  local json=$work/timing.json
  hyperfine -N -w 1 -r "$runs" --export-json "$json" "$(printf '%q ' "$@")" >/dev/null 2>&1 || { echo "-"; return; }
  python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$json"
}
peak() {  # command...: the peak resident size in MiB
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.1f", $1 / 1024}'
}

echo "catalogue: time to open and list (seconds), peak resident size (MiB)"
printf '  %-8s %12s %12s %8s %12s %12s\n' entries "ombrex list" "unzip -l" "7z l" "ombrex MiB" "unzip MiB"
for n in 70000 100000 400000 600000; do
  archive=$work/entries-$n.zip
  if [ ! -f "$archive" ]; then
    python3 - "$n" "$archive" <<'PY'
import sys, zipfile
n, path = int(sys.argv[1]), sys.argv[2]
with zipfile.ZipFile(path + ".part", "w") as z:
    for i in range(n):
        z.writestr("dir%03d/file%07d.txt" % (i % 1000, i), b"")
import os
os.replace(path + ".part", path)
PY
  fi
  printf '  %-8s %12s %12s %8s %12s %12s\n' "$n" "$(seconds "$ombrex" list "$archive")" \
    "$(seconds unzip -l "$archive")" "$(seconds 7z l "$archive")" \
    "$(peak "$ombrex" list "$archive")" "$(peak unzip -l "$archive")"
done
