#!/usr/bin/env bash
# Benchmark of the Windows program: the size of ombrex-sfx.exe, and the time
# from its start to its dialog shown for archives of 1, 10,000 and 70,000
# entries (under Wine, so the figure includes Wine's own start-up of a
# process; the run with one entry shows that part), beside the time that
# `unzip -l` and `7z l` take to list the same file natively (hyperfine,
# medians), with the ratios: above 1, ours is faster. Ours less the one-entry
# run is about what reading the entries costs.
#   tests/gui/bench_startup.sh [BUILD-DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
. "$root/tests/gui/lib.sh"

stub=$build/win32/shell/ombrex-sfx.exe
tool=$build/win32/tests/gui/gui_tool.exe
need_file "$stub" "build the win32 tree (./dev build)"
need_file "$tool" "build the win32 tree (./dev build)"
ensure_wine

size=$(stat -c %s "$stub")
awk -v s="$size" 'BEGIN { printf "ombrex-sfx.exe: %d bytes (%.1f KiB; budget 96 KiB)\n", s, s / 1024 }'

work=$build/bench-startup
mkdir -p "$work"

# Median milliseconds of a listing command over the runs; empty when it fails.
list_ms() {
    command -v hyperfine >/dev/null && command -v "$1" >/dev/null || return 0
    hyperfine -N -w 1 -r "$runs" --style none --export-json "$work/last.json" "$(printf '%q ' "$@")" \
        >/dev/null 2>&1 || return 0
    python3 -c 'import json,sys; print("%.0f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' \
        "$work/last.json"
}
# ours/theirs as speeds: their milliseconds over ours (above 1: ours is faster).
ratio() {
    [ -n "$1" ] && [ -n "$2" ] && awk -v o="$1" -v t="$2" 'BEGIN { if (o > 0) printf "%.2f", t / o; else printf "-" }'
}

wine_ms=""
for count in 1 10000 70000; do
    archive=$work/entries-$count.exe
    if [ ! -f "$archive" ] || [ "$archive" -ot "$stub" ]; then
        wine "$tool" many-entries "$(winpath "$archive")" "$count"
    fi
    line=$(wine "$tool" startup "$(winpath "$archive")" "$runs" | tr -d '\r')
    ours=$(echo "$line" | sed -n 's/.*median \([0-9]*\) ms.*/\1/p')
    [ "$count" -eq 1 ] && wine_ms=$ours
    net=""
    [ "$count" -gt 1 ] && [ -n "$ours" ] && [ -n "$wine_ms" ] && net="; less the one-entry run: $((ours - wine_ms)) ms"
    printf '%6d entries, %8d bytes: %s%s\n' "$count" "$(stat -c %s "$archive")" "$line" "$net"
    for peer in "unzip -l" "7z l"; do
        # shellcheck disable=SC2086
        theirs=$(list_ms $peer "$archive")
        printf '       %-9s %6s ms   ours/this %5s\n' "$peer" "${theirs:-failed}" "$(ratio "$ours" "$theirs")"
    done
done
