#!/usr/bin/env bash
# ./dev screenshots: PNGs of the main dialog, Extract Options, Select Files,
# the overwrite and cancel questions, one result message, the usage box, the
# password prompt, an error box, the licence page and a branded dialog, at
# 100%, 150% and 200% (Wine's LogPixels 96, 144 and 192), in
# build/screenshots/DPI/. A control that runs past its window's edge fails
# the pose.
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
desktop='HKCU\Control Panel\Desktop'
set_dpi() {
    wine reg add "$desktop" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
trap 'set_dpi 96; release_wine' EXIT
poses=(main options select overwrite cancel result usage password error licence branded)
echo "screenshots: ${#poses[@]} poses at 96, 144 and 192 DPI into $shots"
for dpi in 96 144 192; do
    set_dpi "$dpi"
    mkdir -p "$shots/$dpi"
    echo "screenshots: $dpi DPI"
    n=1
    for pose in "${poses[@]}"; do
        echo "screenshots: $dpi DPI, $pose" >&2
        shot=$shots/$dpi/$n-$pose.png
        ready=$(winpath "$work/ready")
        go=$(winpath "$work/go")
        run_posed "$shot" "$ready" "$go" "$tool" pose "$pose" "$(winpath "$work")" "$ready" "$go"
        echo "$shot"
        n=$((n + 1))
    done
done
rm -rf "$work"
