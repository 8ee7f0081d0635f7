#!/usr/bin/env bash
# ./dev demo: packs examples/ into build/demo/demo.exe with `ombrex pack`, runs
# it under Wine, extracts it through its own dialog into build/demo/out,
# shows what came out and saves a screenshot of the dialog; then the same
# with a key (-p), typed into Extract Options; then as a maker's own
# installer with its title, text, icon, version and destination; last, packs
# and extracts once with ombrex.exe, the tool's Windows build, under Wine.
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
need_file "$build/win32/cli/ombrex.exe" "build the win32 tree (./dev build)"
ensure_wine

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo"
ready=$(winpath "$demo/ready")
go=$(winpath "$demo/go")

# Packs examples/ (with the key, when one is given), extracts it through the
# dialog and compares what came out with examples/.
round_trip() {  # name output-folder [key]
    local name=$1 out=$demo/$2 key=${3:-} exe=$demo/$1.exe
    echo "== packing $root/examples into $exe${key:+ (encrypted, key \"$key\")}"
    "$ombrex" pack -o "$exe" --stub "$stub" ${key:+-p "$key"} "$root/examples"
    "$ombrex" list "$exe"
    echo "== extracting through the dialog under Wine"
    run_posed "$demo/$name.png" "$ready" "$go" \
        "$tool" extract "$(winpath "$exe")" "$(winpath "$out")" "${key:--}" "$ready" "$go"
    echo "== extracted into $out"
    (cd "$out" && find . -type f | sort | while read -r f; do
        printf '%8d  %s\n' "$(stat -c %s "$f")" "${f#./}"
    done)
    if diff -r "$root/examples" "$out/examples" >/dev/null; then
        echo "every file matches examples/ byte for byte"
    else
        echo "the extracted files differ from examples/" >&2
        diff -r "$root/examples" "$out/examples" >&2 || true
        exit 1
    fi
}

round_trip demo out
round_trip demo-encrypted out-encrypted "ombrex demo"

# A maker's own installer: title, text, icon, version and a destination that
# the program expands from %ProgramFiles% when it starts. It is started from
# the Wine prefix's C: drive, as a user who downloaded it would.
python3 "$root/tests/gui/make_demo_icon.py" "$demo/demo.ico"
downloads=$(winepath -u 'C:\users\Public\Downloads' 2>/dev/null)
programs=$(winepath -u "$(wine cmd /c echo %ProgramFiles% 2>/dev/null | tr -d '\r')" 2>/dev/null)
mkdir -p "$downloads"
rm -rf "$programs/Examples"
exe=$downloads/examples-setup.exe
echo "== packing $root/examples into $exe as the maker's own installer"
"$ombrex" pack -o "$exe" --force --stub "$stub" --title "Examples Setup" \
    --text "Installs the Ombrex examples. Choose a folder, or keep the one below." \
    --icon "$demo/demo.ico" --version 1.2.0.0 --company "Ombrex SFX" --product "Ombrex examples" \
    --dest "%ProgramFiles%\Examples" --admin "$root/examples/"
i686-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null | grep -E 'CAPTION "Examples|FILEVERSION|CompanyName|ProductName' || true
run_posed "$demo/demo-branded.png" "$ready" "$go" "$tool" extract 'C:\users\Public\Downloads\examples-setup.exe' - - \
    "$ready" "$go"
if diff -r "$root/examples" "$programs/Examples" >/dev/null; then
    echo "the installer extracted into $programs/Examples; every file matches examples/"
else
    echo "the installer's files differ from examples/" >&2
    exit 1
fi
# ombrex.exe set up as a Windows user would have it, the extractor beside it
# (where pack finds it), in a folder whose name is not plain ASCII.
tools="$demo/Outils Ombrex"
mkdir -p "$tools"
cp "$build/win32/cli/ombrex.exe" "$stub" "$tools/"
exe=$demo/démo-windows.exe
echo "== packing $root/examples into $exe with ombrex.exe under Wine"
wine "$tools/ombrex.exe" pack -o "$(winpath "$exe")" "$(winpath "$root/examples")" </dev/null
wine "$tools/ombrex.exe" list "$(winpath "$exe")" </dev/null
wine "$tools/ombrex.exe" extract -q "$(winpath "$exe")" -d "$(winpath "$demo/out-windows")" </dev/null
if diff -r "$root/examples" "$demo/out-windows/examples" >/dev/null; then
    echo "ombrex.exe extracted into $demo/out-windows; every file matches examples/"
else
    echo "the files ombrex.exe extracted differ from examples/" >&2
    exit 1
fi
echo "screenshots of the dialog: $demo/demo.png, $demo/demo-encrypted.png, $demo/demo-branded.png"
