#!/usr/bin/env bash
# Runs the fuzz targets of a build made with -DOMBREX_FUZZ=ON.
# usage: fuzz/run.sh BUILD_DIR [TARGET|all] [SECONDS]
#
# Each target starts from its seeds in fuzz/corpus/TARGET and grows its own
# corpus in BUILD_DIR/corpus/TARGET; findings (crashes, hangs, broken
# invariants) land in BUILD_DIR/findings/TARGET, logs in BUILD_DIR/logs. All
# targets run side by side, leaving four cores to the rest of the machine.
# catalogue_sfx puts the image named by OMBREX_FUZZ_STUB before its inputs,
# else a stripped copy of build/win32's ombrex-sfx.exe when there is one, else
# a small image of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: fuzz/run.sh BUILD_DIR [TARGET|all] [SECONDS]}" && pwd)
shift
target=all
if [ $# -gt 0 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then target=$1; shift; fi
seconds=${1:-60}

targets=()
for file in "$here"/*_target.cpp; do
  name=${file##*/}
  targets+=("${name%_target.cpp}")
done
if [ "$target" != all ]; then
  [ -x "$build/fuzz_$target" ] || { echo "no fuzz target $target (have: ${targets[*]})" >&2; exit 2; }
  targets=("$target")
fi

if [ -z "${OMBREX_FUZZ_STUB:-}" ]; then
  stub=$(find "$here/../build/win32" -name 'ombrex-sfx.exe' -type f 2>/dev/null | head -1 || true)
  if [ -n "$stub" ] && command -v i686-w64-mingw32-strip >/dev/null; then
    i686-w64-mingw32-strip -o "$build/stub.exe" "$stub" && export OMBREX_FUZZ_STUB=$build/stub.exe
  fi
fi
echo "catalogue_sfx stub: ${OMBREX_FUZZ_STUB:-a small image of its own}"

jobs=$(( $(nproc) - 4 ))
[ "$jobs" -ge 1 ] || jobs=1
mkdir -p "$build/logs"
# Scratch files of the targets go to memory when the machine has a tmpfs.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=${TMPDIR:-/dev/shm}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local t=$1
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  # -fork keeps a run going after a finding, so that one run reports them all.
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
    "$build/corpus/$t" "$here/corpus/$t" >"$build/logs/$t.log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  echo "fuzzing $t for $seconds s"
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
# edges: those of the engine that the run reached, of all the engine's edges
# linked into the target.
printf '%-15s %12s %12s %9s\n' target executions edges findings
for t in "${targets[@]}"; do
  log=$build/logs/$t.log
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  total=$(sed -n 's/.*(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -1)
  found=$(find "$build/findings/$t" -type f | wc -l)
  printf '%-15s %12s %12s %9s\n' "$t" "${execs:-?}" "${edges:-?}/${total:-?}" "$found"
  [ "$found" -eq 0 ] || status=1
done
[ $status -eq 0 ] || echo "findings in $build/findings (logs in $build/logs)" >&2
exit $status
