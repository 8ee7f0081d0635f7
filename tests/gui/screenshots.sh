#!/usr/bin/env bash
# ./dev screenshots: PNGs of the main dialog, Extract Options, Select Files,
# the overwrite and cancel questions and one result message, in
# build/screenshots/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
. "$root/tests/gui/lib.sh"

tool=$build/win32/tests/gui/gui_tool.exe
need_file "$tool" "build the win32 tree (./dev build)"
ensure_wine

shots=$build/screenshots
work=$shots/work
rm -rf "$shots"
mkdir -p "$work"
n=1
for pose in main options select overwrite cancel result; do
    shot=$shots/$n-$pose.png
    ready=$(winpath "$work/ready")
    go=$(winpath "$work/go")
    run_posed "$shot" "$ready" "$go" "$tool" pose "$pose" "$(winpath "$work")" "$ready" "$go"
    echo "$shot"
    n=$((n + 1))
done
rm -rf "$work"
