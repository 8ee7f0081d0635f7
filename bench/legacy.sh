#!/usr/bin/env bash
# Speed of the legacy methods: MiB/s of `ombrex test` on the largest shrunk,
# reduced and imploded archives of the shared fixtures, beside `unzip -tq`
# where unzip reads the method (it reads shrink and implode, not reduce).
# MiB/s counts the uncompressed bytes of the whole archive over the mean wall
# time of one run, start-up included.
#
# usage: bench/legacy.sh BUILD-DIR   (the tool is BUILD-DIR/native/cli/ombrex)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/legacy.sh BUILD-DIR}
ombrex=$build/native/cli/ombrex
fixtures=$root/../shared/fixtures/real

[ -x "$ombrex" ] || { echo "legacy: no $ombrex (build the native tree first)" >&2; exit 1; }
if [ ! -d "$fixtures" ]; then
  echo "legacy: the shared fixtures ($fixtures) are not here; nothing to measure"
  exit 0
fi
command -v hyperfine >/dev/null || { echo "legacy: hyperfine is missing (./dev deps)" >&2; exit 1; }

# archive, method as shown, whether unzip reads it
cases=(
  "old-dos-shrink.zip shrink yes"
  "pd-shrink.zip shrink yes"
  "old-dos-reduce1.zip reduce-1 no"
  "old-dos-reduce2.zip reduce-2 no"
  "old-dos-reduce3.zip reduce-3 no"
  "old-dos-reduce4.zip reduce-4 no"
  "old-dos-implode.zip implode-4k-2 yes"
  "implode-images.zip implode-8k-3 yes"
  "lib-implode-moby.zip implode-8k-3 yes"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mean_of() {  # json -> mean seconds of the first command
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$1"
}
mib_per_s() {  # bytes seconds
  python3 -c 'import sys; print("%.1f" % (int(sys.argv[1]) / 1048576 / float(sys.argv[2])))' "$1" "$2"
}

printf '%-22s %-13s %9s %14s %14s\n' archive method MiB "ombrex MiB/s" "unzip MiB/s"
for c in "${cases[@]}"; do
  read -r archive method peer <<<"$c"
  path=$fixtures/$archive
  [ -f "$path" ] || continue
  bytes=$(python3 -c 'import sys, zipfile; print(sum(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist()))' "$path")
  "$ombrex" test "$path" >/dev/null || { echo "legacy: ombrex test failed on $archive" >&2; exit 1; }
  hyperfine -N --warmup 3 --min-runs 30 --export-json "$work/o.json" \
    "$ombrex test $path" >/dev/null 2>&1
  ours=$(mib_per_s "$bytes" "$(mean_of "$work/o.json")")
  theirs=-
  if [ "$peer" = yes ]; then
    hyperfine -N --warmup 3 --min-runs 30 --export-json "$work/u.json" \
      "unzip -tq $path" >/dev/null 2>&1
    theirs=$(mib_per_s "$bytes" "$(mean_of "$work/u.json")")
  fi
  printf '%-22s %-13s %9s %14s %14s\n' "$archive" "$method" \
    "$(python3 -c 'import sys; print("%.2f" % (int(sys.argv[1]) / 1048576))' "$bytes")" "$ours" "$theirs"
done
