#!/usr/bin/env bash
# Benchmark of the Windows program: the size of ombrex-sfx.exe, and the time
# from its start to its dialog shown for an archive of 10,000 entries (under
# Wine, so the figure includes Wine's own start-up of a process; the run with
# one entry shows that part).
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
awk -v s="$size" 'BEGIN { printf "ombrex-sfx.exe: %d bytes (%.1f KiB; target under 64 KiB)\n", s, s / 1024 }'

work=$build/bench-startup
mkdir -p "$work"
for count in 1 10000; do
    archive=$work/entries-$count.exe
    if [ ! -f "$archive" ] || [ "$archive" -ot "$stub" ]; then
        wine "$tool" many-entries "$(winpath "$archive")" "$count"
    fi
    printf '%6d entries, %8d bytes: ' "$count" "$(stat -c %s "$archive")"
    wine "$tool" startup "$(winpath "$archive")" "$runs"
done
