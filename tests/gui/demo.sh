#!/usr/bin/env bash
# ./dev demo: packs examples/ into build/demo/demo.exe with `ombrex pack`, runs
# it under Wine, extracts it through its own dialog into build/demo/out,
# shows what came out and saves a screenshot of the dialog.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
. "$root/tests/gui/lib.sh"

ombrex=$build/native/cli/ombrex
stub=$build/win32/shell/ombrex-sfx.exe
tool=$build/win32/tests/gui/gui_tool.exe
need_file "$ombrex" "build the native tree (./dev build)"
need_file "$stub" "build the win32 tree (./dev build)"
need_file "$tool" "build the win32 tree (./dev build)"
ensure_wine

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo"
echo "== packing $root/examples"
"$ombrex" pack -o "$demo/demo.exe" --stub "$stub" "$root/examples"
"$ombrex" list "$demo/demo.exe"

echo "== extracting through the dialog under Wine"
run_posed "$demo/dialog.png" "$tool" extract "$(winpath "$demo/demo.exe")" "$(winpath "$demo/out")" \
    "$(winpath "$demo/ready")" "$(winpath "$demo/go")"
rm -f "$demo/ready" "$demo/go"

echo "== extracted into $demo/out"
(cd "$demo/out" && find . -type f | sort | while read -r f; do
    printf '%8d  %s\n' "$(stat -c %s "$f")" "${f#./}"
done)
if diff -r "$root/examples" "$demo/out/examples" >/dev/null; then
    echo "every file matches examples/ byte for byte"
else
    echo "the extracted files differ from examples/" >&2
    diff -r "$root/examples" "$demo/out/examples" >&2 || true
    exit 1
fi
echo "screenshot of the dialog: $demo/dialog.png"
