#!/usr/bin/env bash
# Recovery against 7z x: usage: bench/recovery.sh BUILD-DIR
#
# Packs /usr/include and /usr/share/doc with Info-ZIP zip -6 once under
# BUILD-DIR/bench/recovery, to a file and to a pipe (data descriptors), then
# makes three damaged copies: the archive cut in half, the archive with its
# central directory zeroed, and the piped one cut in half. On each, `ombrex
# extract --recover` against `7z x`: the files each one writes, how many of
# them are byte-exact (against the intact archive extracted by unzip), and the
# median time of BENCH_RUNS runs (default 3); beside them the time of a plain
# `ombrex extract` of an archive that holds just the files wholly before the
# cut, packed the same way. A benchmark: it never fails.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${BENCH_RUNS:-3}
ombrex=$build/native/cli/ombrex
work=$build/bench/recovery
mkdir -p "$work"
note() { echo "bench: $*" >&2; }
for tool in zip unzip 7z python3; do
  command -v "$tool" >/dev/null || { note "$tool is missing; recovery is not measured"; exit 0; }
done
[ -x "$ombrex" ] || { note "$ombrex is not built; recovery is not measured"; exit 0; }

intact=$work/tree.zip
if [ ! -f "$intact" ]; then
  note "packing /usr/include and /usr/share/doc"
  (cd / && zip -6 -qr "$intact.part" usr/include usr/share/doc 2>/dev/null)
  mv "$intact.part" "$intact"
  rm -rf "$work/reference"
fi
if [ ! -d "$work/reference" ]; then
  unzip -qq -o "$intact" -d "$work/reference.part" >/dev/null 2>&1
  mv "$work/reference.part" "$work/reference"
fi

# The damaged copies, and an archive of the entries wholly before the cut.
python3 - "$intact" "$work" <<'PY'
import os, struct, sys, zipfile
intact, work = sys.argv[1], sys.argv[2]
data = open(intact, "rb").read()
half = len(data) // 2
open(os.path.join(work, "cut.zip"), "wb").write(data[:half])
with zipfile.ZipFile(intact) as z:
    infos = sorted(z.infolist(), key=lambda i: i.header_offset)
    central = data.rfind(b"PK\x05\x06")
    # The first central record: where the last entry's data ends.
    first = data.find(b"PK\x01\x02", infos[-1].header_offset + 30 + infos[-1].compress_size)
zeroed = bytearray(data)
zeroed[first:central] = bytes(central - first)
open(os.path.join(work, "zeroed.zip"), "wb").write(zeroed)
ends = [i.header_offset for i in infos[1:]] + [first]
whole = [i.filename for i, end in zip(infos, ends) if end <= half]
with open(os.path.join(work, "whole-names.txt"), "w") as f:
    f.write("\n".join(whole) + "\n")
PY
# The same tree written to a pipe: every entry's sizes in a data descriptor.
if [ ! -f "$work/streamed.zip" ]; then
  (cd / && zip -6 -qr - usr/include usr/share/doc 2>/dev/null) > "$work/streamed.zip.part"
  mv "$work/streamed.zip.part" "$work/streamed.zip"
fi
size=$(stat -c %s "$work/streamed.zip")
head -c $((size / 2)) "$work/streamed.zip" > "$work/streamed-cut.zip"
if [ ! -f "$work/half.zip" ]; then
  (cd / && zip -6 -q "$work/half.zip.part" -@ < "$work/whole-names.txt" 2>/dev/null)
  mv "$work/half.zip.part" "$work/half.zip"
fi

median() {  # command...: the median wall time in seconds, each run into a fresh out/
  local times=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    mkdir -p "$work/out"
    local t0 t1
    t0=$(date +%s.%N)
    (cd "$work/out" && "$@" >/dev/null 2>&1)
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]}'
}

# Files under out/, and how many of them match the reference byte for byte.
counts() {
  python3 - "$work/out" "$work/reference" <<'PY'
import filecmp, os, sys
out, ref = sys.argv[1], sys.argv[2]
files = exact = 0
for root, dirs, names in os.walk(out):
    for n in names:
        p = os.path.join(root, n)
        if os.path.islink(p):
            continue
        files += 1
        r = os.path.join(ref, os.path.relpath(p, out))
        if os.path.isfile(r) and filecmp.cmp(p, r, shallow=False):
            exact += 1
print(files, exact)
PY
}

total=$(unzip -Z1 "$intact" | grep -vc '/$')
before=$(grep -vc '/$' "$work/whole-names.txt")
echo "recovery: $(du -m "$intact" | cut -f1) MiB archive of $total files; cut in half ($before files wholly before the cut), with its central directory zeroed, and written to a pipe and cut in half"
printf '  %-12s %-24s %8s %11s %9s\n' damage tool files byte-exact seconds
for damage in cut zeroed streamed-cut; do
  archive=$work/$damage.zip
  for tool in ombrex 7z; do
    if [ "$tool" = ombrex ]; then
      t=$(median "$ombrex" extract --recover -q --overwrite always "$archive")
      name="ombrex extract --recover"
    else
      t=$(median 7z x -y "$archive")
      name="7z x"
    fi
    read -r files exact < <(counts)
    printf '  %-12s %-24s %8s %11s %9s\n' "$damage" "$name" "$files" "$exact" "$t"
  done
done
t=$(median "$ombrex" extract -q --overwrite always "$work/half.zip")
read -r files exact < <(counts)
printf '  %-12s %-24s %8s %11s %9s\n' whole "ombrex extract" "$files" "$exact" "$t"
t=$(median "$ombrex" extract -q --overwrite always "$intact")
read -r files exact < <(counts)
printf '  %-12s %-24s %8s %11s %9s\n' intact "ombrex extract" "$files" "$exact" "$t"
rm -rf "$work/out"
