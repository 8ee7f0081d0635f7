#!/usr/bin/env bash
# A smoke run of bench/many_files.sh, as a test: a generated tree of 50 files
# and 100 small ones, one run each, natively (no Wine), so that a broken
# benchmark shows before the next `./dev bench`. It times nothing against any
# target: it fails only when a row has no figure or the script notes a failure.
#   bench/many_files_smoke.sh NATIVE-BUILD-DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
native=$(cd "${1:?usage: many_files_smoke.sh NATIVE-BUILD-DIR}" && pwd)
for tool in zip unzip 7z hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (./dev deps)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The script's layout: BUILD-DIR/native, and no win32 tree beside it.
ln -s "$native" "$work/native"
MANY_FILES_TREE=generated MANY_FILES_COUNT=50 MANY_FILES_SMALL=100 BENCH_RUNS=1 \
  "$here/many_files.sh" "$work" > "$work/log" 2>&1
status=0
if grep -E 'many files: .*(failed|left [0-9]+ files|nothing measured$)' "$work/log"; then status=1; fi
# Every row of the results has all its figures.
rows=$(grep -cE '^\| (tree|small|system calls)' "$work/log")
command -v strace >/dev/null && want=7 || want=4
[ "$rows" -eq "$want" ] || { echo "$rows rows of results, not $want"; status=1; }
if grep -E '^\|.*\| *\|' "$work/log" | grep -v -- '---'; then echo "a row without a figure"; status=1; fi
[ $status -eq 0 ] || cat "$work/log"
exit $status
