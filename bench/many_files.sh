#!/usr/bin/env bash
# Many files: usage: bench/many_files.sh [BUILD-DIR]
#
# Makes, once under BUILD-DIR/bench/many-files, a tree of many files: a copy of
# this machine's /usr/include and /usr/share/doc, or, where they hold fewer
# than 5,000 files, a generated tree of their shape (many_files.py tree: about
# 16,800 files, the same spread of sizes and depths, the same bytes for the
# same seed); and 2,000 small files in 20 folders. Both packed with
# `zip -r -6 -q`. Then, on each archive, side by side:
#   - `ombrex extract` against `7z x` and `unzip`, each into a fresh empty
#     folder, on every processor and under `taskset -c 0,1`: the best of
#     BENCH_RUNS runs (default 3), and the peer's time over ours (above 1:
#     ours is faster);
#   - under Wine, the Windows program's `/s /q /d:` against the floor
#     program (many_files_floor.exe: the same folders and files made, written,
#     dated and closed with the plain calls, from a list and one blob made
#     here), and the program's time over the floor's;
#   - the system calls a file of `ombrex extract`, `7z x` and `unzip`
#     (strace -c -f), for a new small file in an existing folder (a run of 101
#     such files less a run of one) and on the 2,000 files; the file-system
#     calls a file of the Windows program and of the floor under Wine
#     (WINEDEBUG=+relay), counted the same two ways.
# Ends with the figures as Markdown tables. Whatever is missing (strace, Wine,
# the win32 tree) is said and left out. A benchmark: it never fails.
#
# MANY_FILES_TREE=generated takes the generated tree even where the machine's
# is there; MANY_FILES_COUNT sets its number of files (a smoke run takes 50);
# MANY_FILES_SMALL sets the number of small files (default 2000);
# MANY_FILES_WINE=N runs the Windows program on the first N files of the tree
# only (default: all of them).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${BENCH_RUNS:-3}
ombrex=$build/native/cli/ombrex
stub=$build/win32/shell/ombrex-sfx.exe
floor=$build/win32/many_files_floor.exe
work=$build/bench/many-files
gen="python3 $here/many_files.py"
small_count=${MANY_FILES_SMALL:-2000}
mkdir -p "$work"
rm -f "$work/wine.md"
note() { echo "many files: $*" >&2; }

for tool in zip unzip 7z python3 hyperfine; do
  command -v "$tool" >/dev/null || { note "$tool is missing (./dev deps installs it); nothing measured"; exit 0; }
done
[ -x "$ombrex" ] || { note "$ombrex is not built (./dev build); nothing measured"; exit 0; }

# --- the trees and their archives, made once --------------------------------
system_files=$(find /usr/include /usr/share/doc -type f 2>/dev/null | head -5000 | wc -l)
if [ "${MANY_FILES_TREE:-}" != generated ] && [ "$system_files" -ge 5000 ]; then
  kind=system
else
  kind=generated-${MANY_FILES_COUNT:-16800}
fi
made() {  # name command...: runs the command into $work/name once
  local name=$1; shift
  [ -e "$work/$name" ] && return 0
  rm -rf "$work/$name.part"
  if "$@" "$work/$name.part"; then mv "$work/$name.part" "$work/$name"; else note "making $name failed"; fi
}
copy_system() {  # out: the two folders, links followed, as they are now
  mkdir -p "$1/usr/share" && cp -rL /usr/include "$1/usr/" 2>/dev/null
  cp -rL /usr/share/doc "$1/usr/share/" 2>/dev/null
  return 0
}
pack() {  # tree out.zip
  (cd "$1" && zip -r -6 -q "$2" .)
}
pack_tree() { pack "$work/tree-$kind" "$1"; }
pack_small() { pack "$work/small-$small_count" "$1"; }
pack_flat() {  # files out.zip: d/NAME small files with no folder entry, for the per-file counts
  local tree=$work/flat-$1
  rm -rf "$tree" && $gen small "$tree" --files "$1" --folders 1 && mv "$tree/f00" "$tree/d" &&
    (cd "$tree" && zip -r -6 -q -D "$2" .) && rm -rf "$tree"
}
if [ "$kind" = system ]; then
  made tree-system copy_system
else
  note "the generated tree (${MANY_FILES_COUNT:-16800} files)"
  made "tree-$kind" $gen tree --files "${MANY_FILES_COUNT:-16800}"
fi
made "tree-$kind.zip" pack_tree
made "small-$small_count" $gen small --files "$small_count"
made "small-$small_count.zip" pack_small
made flat-1.zip pack_flat 1
made flat-101.zip pack_flat 101
tree_zip=$work/tree-$kind.zip
small_zip=$work/small-$small_count.zip
for archive in "$tree_zip" "$small_zip"; do
  [ -f "$archive" ] || { note "no $archive; nothing measured"; exit 0; }
done
files_of() { unzip -Z1 "$1" | grep -vc '/$'; }
tree_files=$(files_of "$tree_zip")
small_files=$(files_of "$small_zip")

# --- timing -----------------------------------------------------------------
out=$work/out
fresh="rm -rf '$out' && mkdir '$out'"
# The best seconds of a command over the runs, each into a fresh empty $out;
# the first run must succeed and leave WANT files. Empty when it fails.
best() {  # want command...
  local want=$1; shift
  eval "$fresh"
  local t0 t1
  t0=$(date +%s.%N)
  if ! "$@" >"$work/last.out" 2>&1; then note "failed: $*: $(tail -c 300 "$work/last.out")"; return 0; fi
  t1=$(date +%s.%N)
  local got
  got=$(find "$out" -type f | wc -l)
  [ "$got" -eq "$want" ] || note "$* left $got files of $want"
  local first
  first=$(python3 -c 'import sys; print("%.3f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$t0" "$t1")
  if [ "$runs" -le 1 ]; then echo "$first"; return 0; fi
  # hyperfine -N runs the preparation without a shell too.
  hyperfine -N -r $((runs - 1)) --prepare "bash -c $(printf '%q' "$fresh")" --style none --export-json "$work/last.json" \
    "$(printf '%q ' "$@")" >/dev/null 2>&1 || { note "failed: $*"; return 0; }
  python3 -c 'import json,sys; print("%.3f" % min(float(sys.argv[2]), json.load(open(sys.argv[1]))["results"][0]["min"]))' \
    "$work/last.json" "$first"
}
ratio() {  # theirs ours: their time over ours
  [ -n "$1" ] && [ -n "$2" ] && python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"
}

tables=$work/tables.md
{
  echo "| archive | processors | ombrex extract s | 7z x s | 7z / ombrex | unzip s | unzip / ombrex |"
  echo "|---|---|---|---|---|---|---|"
} > "$tables"

echo "many files: $(basename "$tree_zip") ($tree_files files, $(du -m "$tree_zip" | cut -f1) MiB) and $(basename "$small_zip")" \
     "($small_files files in 20 folders); best of $runs runs, seconds, each into a fresh empty folder"
for archive in "$tree_zip" "$small_zip"; do
  want=$(files_of "$archive")
  for cpus in all 0,1; do
    pin=()
    if [ "$cpus" != all ]; then
      command -v taskset >/dev/null || { note "taskset is missing; no run on two processors"; continue; }
      pin=(taskset -c "$cpus")
    fi
    ours=$(best "$want" "${pin[@]}" "$ombrex" extract "$archive" -d "$out" -q)
    seven=$(best "$want" "${pin[@]}" 7z x -y -bso0 -bsp0 "-o$out" "$archive")
    unz=$(best "$want" "${pin[@]}" unzip -q "$archive" -d "$out")
    printf '  %-24s %-4s ombrex extract %7s   7z x %7s (%s)   unzip %7s (%s)\n' "$(basename "$archive")" "$cpus" \
      "${ours:-failed}" "${seven:-failed}" "$(ratio "$seven" "$ours")" "${unz:-failed}" "$(ratio "$unz" "$ours")"
    echo "| $(basename "$archive") ($want files) | $cpus | $ours | $seven | $(ratio "$seven" "$ours") | $unz | $(ratio "$unz" "$ours") |" >> "$tables"
  done
done
rm -rf "$out"

# --- system calls a file ------------------------------------------------------
# strace -c -f of one extraction: calls a file in all and the kinds that most.
summary() {  # strace|relay log files [base-log]: the calls a file, and the kinds that most
  $gen "$1-summary" "${@:2}"
}
echo "| calls a file | tool | new small file in an existing folder | $small_files files in 20 folders |" > "$work/calls.md"
echo "|---|---|---|---|" >> "$work/calls.md"
if command -v strace >/dev/null; then
  echo " system calls a file (strace -c -f): a new small file in an existing folder (101 files less one), and on $(basename "$small_zip")"
  traced() {  # log archive command...: strace of the command into a fresh $out holding d/
    local log=$1; shift
    eval "$fresh" && mkdir "$out/d"
    strace -c -f -o "$log" "$@" >/dev/null 2>&1 || note "failed under strace: $*"
  }
  for tool in ombrex 7z unzip; do
    for archive in flat-1 flat-101 "small-$small_count"; do
      case $tool in
        ombrex) traced "$work/strace-$tool-$archive.txt" "$ombrex" extract "$work/$archive.zip" -d "$out" -q ;;
        7z) traced "$work/strace-$tool-$archive.txt" 7z x -y -bso0 -bsp0 "-o$out" "$work/$archive.zip" ;;
        unzip) traced "$work/strace-$tool-$archive.txt" unzip -q "$work/$archive.zip" -d "$out" ;;
      esac
    done
    one=$(summary strace "$work/strace-$tool-flat-101.txt" 100 "$work/strace-$tool-flat-1.txt")
    many=$(summary strace "$work/strace-$tool-small-$small_count.txt" "$small_files")
    printf '  %-14s new file: %s\n  %-14s %s files: %s\n' "$tool" "$one" "" "$small_files" "$many"
    name=$tool; [ "$tool" = ombrex ] && name="ombrex extract"; [ "$tool" = 7z ] && name="7z x"
    echo "| system calls (strace) | $name | $one | $many |" >> "$work/calls.md"
  done
  rm -rf "$out"
else
  note "strace is missing (./dev deps installs it); no system calls counted"
fi

# --- the Windows program under Wine, against the floor ---------------------------
if [ ! -f "$stub" ] || [ ! -f "$floor" ]; then
  note "no $stub or $floor (./dev build builds the win32 tree); nothing measured under Wine"
elif ! command -v wine >/dev/null; then
  note "wine is missing (./dev deps installs it); nothing measured under Wine"
else
  root=$here/..
  # shellcheck source=../tests/gui/lib.sh
  . "$root/tests/gui/lib.sh"
  ensure_wine
  # The program on an archive: the stub before it, offsets moved by zip -A.
  sfx_of() {  # archive.zip -> archive.exe, made once per stub
    local exe=${1%.zip}.exe
    if [ ! -f "$exe" ] || [ "$stub" -nt "$exe" ] || [ "$1" -nt "$exe" ]; then
      cat "$stub" "$1" > "$exe.part" && zip -q -A "$exe.part" && mv "$exe.part" "$exe"
    fi
    echo "$exe"
  }
  floor_input() {  # archive.zip -> its list and blob beside it, made once
    local base=${1%.zip}
    [ -f "$base.list" ] && [ "$base.list" -nt "$1" ] && [ "$base.list" -nt "$here/many_files.py" ] && return 0
    $gen floor-input "$1" "$base.list.part" "$base.blob" && mv "$base.list.part" "$base.list"
  }
  # The tree under Wine: all of it, or its first MANY_FILES_WINE files.
  wine_zip=$tree_zip
  if [ -n "${MANY_FILES_WINE:-}" ]; then
    wine_zip=$work/tree-$kind-first-$MANY_FILES_WINE.zip
    if [ ! -f "$wine_zip" ]; then
      unzip -Z1 "$tree_zip" | grep -v '/$' | head -n "$MANY_FILES_WINE" > "$work/first.txt"
      (cd "$work/tree-$kind" && zip -6 -q "$wine_zip.part" -@ < "$work/first.txt") && mv "$wine_zip.part" "$wine_zip"
    fi
  fi
  dest=$(winpath "$out")
  echo " under Wine: the Windows program's /s /q /d: against the floor program (seconds, best of $runs)"
  echo "| archive | Windows program /s /q /d: s | floor s | program / floor |" > "$work/wine.md"
  echo "|---|---|---|---|" >> "$work/wine.md"
  for archive in "$wine_zip" "$small_zip"; do
    exe=$(sfx_of "$archive")
    floor_input "$archive"
    base=${archive%.zip}
    # The files a Windows folder takes: of names that differ only in case, one.
    want=$(grep -c '^F' "$base.list")
    program=$(best "$want" wine "$exe" /s /q "/d:$dest")
    floored=$(best "$want" wine "$floor" "$(winpath "$base.list")" "$(winpath "$base.blob")" "$dest")
    printf '  %-32s program %7s   floor %7s   program/floor %s\n' "$(basename "$archive") ($want files)" \
      "${program:-failed}" "${floored:-failed}" "$(ratio "$program" "$floored")"
    echo "| $(basename "$archive") ($want files) | $program | $floored | $(ratio "$program" "$floored") |" >> "$work/wine.md"
  done

  echo " file-system calls a file under Wine (WINEDEBUG=+relay): NT calls, Win32 calls, and the kinds that most"
  relayed() {  # log command...: a relay trace of the command into a fresh $out holding d/
    local log=$1; shift
    eval "$fresh" && mkdir "$out/d"
    WINEDEBUG=+relay wine "$@" >/dev/null 2>"$log" || note "failed under relay: $*"
  }
  for archive in flat-1 flat-101 "small-$small_count"; do
    zipfile=$work/$archive.zip
    floor_input "$zipfile"
    relayed "$work/relay-program-$archive.log" "$(sfx_of "$zipfile")" /s /q "/d:$dest"
    relayed "$work/relay-floor-$archive.log" "$floor" "$(winpath "$work/$archive.list")" \
      "$(winpath "$work/$archive.blob")" "$dest"
  done
  for who in program floor; do
    one=$(summary relay "$work/relay-$who-flat-101.log" 100 "$work/relay-$who-flat-1.log")
    many=$(summary relay "$work/relay-$who-small-$small_count.log" "$small_files")
    printf '  %-14s new file: %s\n  %-14s %s files: %s\n' "$who" "$one" "" "$small_files" "$many"
    name="Windows program /s /q /d:"; [ "$who" = floor ] && name="floor program"
    echo "| file-system calls (relay: NT; Win32) | $name | $one | $many |" >> "$work/calls.md"
  done
  rm -f "$work"/relay-*.log
  rm -rf "$out"
fi

echo
echo "many files, results (native: the peer's time over ours, above 1 is faster; Wine: ours over the floor's):"
cat "$tables"
[ -f "$work/wine.md" ] && { echo; cat "$work/wine.md"; }
echo
cat "$work/calls.md"
exit 0
