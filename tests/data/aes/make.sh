#!/usr/bin/env bash
# Makes the WinZip AES archives of this folder from content/ with 7-Zip and
# bsdtar (installed from Debian's packages when missing). The password of
# every archive is "ombrex-aes". Run from anywhere; the archives are committed,
# so the tests need neither tool.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
need() {  # command package
  command -v "$1" >/dev/null || { apt-get install -y -qq "$2" >/dev/null; }
}
need 7z p7zip-full
need bsdtar libarchive-tools

content=$here/content
if [ ! -f "$content/bin/noise.bin" ]; then
  mkdir -p "$content/bin"
  python3 -c "import random,sys; r=random.Random(13); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(5000)))" \
    >"$content/bin/noise.bin"
fi
# One fixed time for every file and folder, so that a remade archive differs
# only in its random salts.
find "$content" -exec touch -h -d '2026-01-02 03:04:06' {} +

cd "$content"
rm -f "$here"/*.zip
7z a -tzip -mem=AES128 -mm=Deflate -pombrex-aes "$here/7z-aes128-deflate.zip" docs bin empty.txt hi.txt >/dev/null
7z a -tzip -mem=AES256 -mm=Copy -pombrex-aes "$here/7z-aes256-store.zip" docs bin empty.txt hi.txt >/dev/null
7z a -tzip -mem=AES256 -mm=BZip2 -pombrex-aes "$here/7z-aes256-bzip2.zip" docs bin empty.txt hi.txt >/dev/null
7z a -tzip -mem=AES192 -mm=LZMA -pombrex-aes "$here/7z-aes192-lzma.zip" docs bin empty.txt hi.txt >/dev/null
# bsdtar writes its sizes in data descriptors after the data.
bsdtar --format zip --options zip:encryption=aes256 --passphrase ombrex-aes \
  -cf "$here/bsdtar-aes256-deflate.zip" docs bin empty.txt hi.txt
bsdtar --format zip --options zip:encryption=aes128,zip:compression=store --passphrase ombrex-aes \
  -cf "$here/bsdtar-aes128-store.zip" docs bin empty.txt hi.txt
