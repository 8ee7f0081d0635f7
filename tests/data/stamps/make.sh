#!/usr/bin/env bash
# Makes the archives of tests/data/stamps/ with peer writers, from a tree made
# here with known times and modes: Info-ZIP zip (extended timestamp and Unix
# modes), 7-Zip (NTFS times to 100 ns) and Python's zipfile (Unix modes, the
# MS-DOS time alone). The archives are committed; the tests need none of
# these writers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC

tree=$work/tree
mkdir -p "$tree/dir"
printf '#!/bin/sh\necho run\n' > "$tree/run.sh"
printf 'read only\n' > "$tree/ro.txt"
printf 'from 1975\n' > "$tree/old.txt"
printf 'an odd second\n' > "$tree/odd.txt"
printf 'in a folder\n' > "$tree/dir/f.txt"
chmod 755 "$tree/run.sh"
chmod 444 "$tree/ro.txt"
chmod 644 "$tree/old.txt" "$tree/odd.txt" "$tree/dir/f.txt"
chmod 750 "$tree/dir"
touch -d '1975-06-14 10:00:01' "$tree/old.txt"
touch -d '2020-01-01 00:00:01.1234567' "$tree/odd.txt"
touch -d '2021-02-03 04:05:06' "$tree/run.sh" "$tree/ro.txt" "$tree/dir/f.txt"
touch -d '2020-01-01 00:00:03' "$tree/dir"

rm -f "$here"/*.zip
names="dir dir/f.txt odd.txt old.txt ro.txt run.sh"
(cd "$tree" && zip -q "$here/infozip.zip" $names)
(cd "$tree" && 7z a -tzip -mtc=on -bd -bso0 "$here/7zip.zip" $names >/dev/null)
python3 - "$tree" "$here/python.zip" $names <<'PY'
import os, sys, zipfile
tree, target, names = sys.argv[1], sys.argv[2], sys.argv[3:]
# Times before 1980 are stored as 1980-01-01.
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, strict_timestamps=False) as z:
    for n in names:
        z.write(os.path.join(tree, n), n)
PY
