#!/usr/bin/env bash
# Pack levels: the benchmark corpus packed by `ombrex pack --stub none` at
# levels 1, 3, 6, 9 and 12, beside Info-ZIP zip -6 and -9 and 7-Zip's ZIP
# writer at its default (-mx5) and -mx9. Prints seconds (medians of
# BENCH_RUNS runs, default 3) and the output's size against the corpus, as a
# Markdown table for the README. The corpus's netfilter headers, whose names
# differ only in case (Windows would see one name twice, which pack refuses),
# are left out for every packer. A benchmark: it never fails.
# usage: bench/pack_levels.sh BUILD-DIR   (the corpus is BUILD-DIR/bench/corpus)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${BENCH_RUNS:-3}
ombrex=$build/native/cli/ombrex
work=$build/bench
corpus=$work/corpus
note() { echo "bench: $*" >&2; }

[ -f "$corpus/.complete" ] || { note "no corpus in $corpus (bench/run.sh builds it)"; exit 0; }
[ -x "$ombrex" ] || { note "$ombrex is not built"; exit 0; }
for tool in zip 7z python3; do
  command -v "$tool" >/dev/null || { note "$tool is missing; nothing measured"; exit 0; }
done
out=$work/levels
mkdir -p "$out"
bytes=$(cd "$corpus" && find . -type f ! -name .complete ! -path '*/netfilter*' -printf '%s\n' | awk '{s += $1} END {print s}')

# median seconds of runs of: name command...
measure() {
  local name=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    rm -f "$out/$name.zip"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { note "$name failed"; return; }
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  local median size
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  size=$(stat -c %s "$out/$name.zip")
  printf '| %s | %.1f | %d | %.2f%% |\n' "$name" "$median" "$size" "$(echo "100 * $size / $bytes" | bc -l)"
}

echo "Packing the corpus ($bytes bytes), medians of $runs runs"
echo
echo "| packer | seconds | bytes | of the corpus |"
echo "|---|---|---|---|"
for level in 1 3 6 9 12; do
  measure "ombrex-$level" "$ombrex" pack -q --stub none --force --level "$level" -o "$out/ombrex-$level.zip" -C "$corpus" . -x .complete -x 'netfilter*'
done
for level in 6 9; do
  measure "zip-$level" sh -c "cd '$corpus' && zip -q -r -X -$level '$out/zip-$level.zip' . -x .complete '*/netfilter*'"
done
for level in 5 9; do
  measure "7z-mx$level" sh -c "cd '$corpus' && 7z a -bd -bso0 -tzip -mx$level '$out/7z-mx$level.zip' . -x!.complete -xr!netfilter*"
done
