#!/usr/bin/env bash
# Packing a 5 GiB file: the time and the peak resident size of `ombrex pack`
# for every method and with AES, which read, compress, encrypt and write it
# in blocks. The file is sparse (zeros but for a few marks), so that it costs
# no disk; the stored archive takes 5 GiB while it is measured. A benchmark:
# it never fails.
#   bench/pack_memory.sh BUILD-DIR
set -uo pipefail
build=$(cd "${1:?usage: bench/pack_memory.sh BUILD-DIR}" && pwd)
ombrex=$build/native/cli/ombrex
work=$build/bench-pack
note() { echo "pack_memory: $*" >&2; }
[ -x "$ombrex" ] || { note "$ombrex is not built; nothing measured"; exit 0; }
[ -x /usr/bin/time ] || { note "/usr/bin/time is missing (./dev deps installs it); nothing measured"; exit 0; }
mkdir -p "$work"
free=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
[ "$free" -gt $((7 * 1024 * 1024)) ] || { note "under 7 GiB free in $work; nothing measured"; exit 0; }

big=$work/five.bin
rm -f "$big"
truncate -s 5G "$big"
for at in 0 4294967290 5368709000; do printf 'mark %d' "$at" | dd of="$big" bs=1 seek="$at" conv=notrunc status=none; done

echo "ombrex pack of a 5 GiB file (sparse): seconds and peak resident size"
for args in "--method store" "--method deflate" "--method deflate64" "--method bzip2" "--method lzma" \
            "--method deflate -p bench-key" "--method store -p bench-key --encryption zipcrypto"; do
    rm -f "$work/five.zip"
    line=$( { /usr/bin/time -f '%e %M' "$ombrex" pack -q --stub none $args -o "$work/five.zip" "$big" 2>&1 >/dev/null; } |
            grep -v '^ombrex: ' | tail -1)
    read -r seconds peak <<< "$line"
    printf '  %-52s %7s s %8s KiB  %12s bytes\n' "$args" "${seconds:-failed}" "${peak:-?}" \
        "$(stat -c %s "$work/five.zip" 2>/dev/null || echo -)"
done
rm -f "$big" "$work/five.zip"
