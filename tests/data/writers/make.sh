#!/usr/bin/env bash
# Makes the archives of tests/data/writers/ from the tree in tests/data/writers/tree
# with every writer that the engine must read. Run from anywhere; the writers are
# installed from Debian's packages and npm when missing (as root for apt-get).
# The archives are committed, so that the tests need none of these writers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$here/tree
out=$here
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

need_deb() {  # command package
  command -v "$1" >/dev/null 2>&1 && return 0
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
}
need_deb zip zip
need_deb 7z p7zip-full
need_deb bsdtar libarchive-tools
need_deb go golang-go
need_deb javac default-jdk
need_deb node nodejs
need_deb npm npm
(cd "$work" && npm init -y >/dev/null && npm install --silent archiver yazl jszip adm-zip >/dev/null)

# Git keeps no empty folder: the tree's one is made here.
mkdir -p "$tree/empty folder"

# The folder entries and files in a fixed order, for the writers that are given a list.
rm -f "$out"/*.zip "$out"/*.jar

# Info-ZIP zip 3.0: plain, with a key, with data descriptors forced, with ZIP64
# forced, and written to a pipe.
(cd "$tree" && zip -qr -X "$out/infozip.zip" .)
(cd "$tree" && zip -qr -X -P Key42 "$out/infozip-key.zip" .)
(cd "$tree" && zip -qr -X -fd "$out/infozip-descriptors.zip" .)
(cd "$tree" && zip -qr -X -fz "$out/infozip-zip64.zip" .)
(cd "$tree" && zip -qr -X - . | cat > "$out/infozip-streamed.zip")

# 7-Zip, deflate and store.
(cd "$tree" && 7z a -tzip -bd -bso0 "$out/7zip.zip" . >/dev/null)
(cd "$tree" && 7z a -tzip -mx=0 -bd -bso0 "$out/7zip-store.zip" . >/dev/null)

# bsdtar.
(cd "$tree" && bsdtar --format zip -cf "$out/bsdtar.zip" .)

# Python's zipfile, to a file and to a pipe.
cat > "$work/py.py" <<'PY'
import os, sys, zipfile
tree, target = sys.argv[1], sys.argv[2]
sink = sys.stdout.buffer if target == "-" else open(target, "wb")
with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
    for root, dirs, names in os.walk(tree):
        dirs.sort()
        for d in dirs:
            z.write(os.path.join(root, d), os.path.relpath(os.path.join(root, d), tree))
        for n in sorted(names):
            z.write(os.path.join(root, n), os.path.relpath(os.path.join(root, n), tree))
PY
python3 "$work/py.py" "$tree" "$out/python.zip"
python3 "$work/py.py" "$tree" - | cat > "$out/python-streamed.zip"

# Python's zipfile to a pipe with ZIP64 forced for every file: ZIP64 fields in
# the local headers and data descriptors with 64-bit sizes.
cat > "$work/py64.py" <<'PY'
import os, sys, zipfile
tree = sys.argv[1]
with zipfile.ZipFile(sys.stdout.buffer, "w", zipfile.ZIP_DEFLATED) as z:
    for root, dirs, names in os.walk(tree):
        dirs.sort()
        for d in dirs:
            z.write(os.path.join(root, d), os.path.relpath(os.path.join(root, d), tree))
        for n in sorted(names):
            path = os.path.join(root, n)
            info = zipfile.ZipInfo.from_file(path, os.path.relpath(path, tree))
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as src, z.open(info, "w", force_zip64=True) as dst:
                dst.write(src.read())
PY
python3 "$work/py64.py" "$tree" | cat > "$out/python-streamed-zip64.zip"

# Go's archive/zip.
mkdir -p "$work/gozip"
cat > "$work/gozip/main.go" <<'GO'
package main

import (
	"archive/zip"
	"io"
	"os"
	"path/filepath"
)

func main() {
	tree, target := os.Args[1], os.Args[2]
	f, err := os.Create(target)
	if err != nil {
		panic(err)
	}
	w := zip.NewWriter(f)
	filepath.Walk(tree, func(p string, info os.FileInfo, err error) error {
		rel, _ := filepath.Rel(tree, p)
		if rel == "." {
			return nil
		}
		if info.IsDir() {
			_, err := w.Create(filepath.ToSlash(rel) + "/")
			return err
		}
		h, _ := zip.FileInfoHeader(info)
		h.Name = filepath.ToSlash(rel)
		h.Method = zip.Deflate
		dst, err := w.CreateHeader(h)
		if err != nil {
			return err
		}
		src, _ := os.Open(p)
		defer src.Close()
		_, err = io.Copy(dst, src)
		return err
	})
	w.Close()
	f.Close()
}
GO
(cd "$work/gozip" && GO111MODULE=off GOCACHE="$work/gocache" go run main.go "$tree" "$out/go.zip")

# Java: jar and ZipOutputStream.
(cd "$tree" && jar --create --no-manifest --file "$out/java.jar" .)
cat > "$work/Zipper.java" <<'JAVA'
import java.io.*;
import java.nio.file.*;
import java.util.*;
import java.util.zip.*;

public class Zipper {
    public static void main(String[] args) throws IOException {
        Path tree = Paths.get(args[0]);
        List<Path> paths = new ArrayList<>();
        Files.walk(tree).forEach(paths::add);
        Collections.sort(paths);
        try (ZipOutputStream z = new ZipOutputStream(new FileOutputStream(args[1]))) {
            for (Path p : paths) {
                if (p.equals(tree)) continue;
                String name = tree.relativize(p).toString().replace(File.separatorChar, '/');
                if (Files.isDirectory(p)) {
                    z.putNextEntry(new ZipEntry(name + "/"));
                } else {
                    z.putNextEntry(new ZipEntry(name));
                    Files.copy(p, z);
                }
                z.closeEntry();
            }
        }
    }
}
JAVA
(cd "$work" && javac Zipper.java && java -cp "$work" Zipper "$tree" "$out/java-zipoutputstream.zip")

# Node: archiver, yazl, jszip, adm-zip.
cat > "$work/node.js" <<'JS'
const fs = require("fs"), path = require("path");
const [tree, outDir] = process.argv.slice(2);
const list = [];
(function walk(dir) {
  for (const n of fs.readdirSync(dir).sort()) {
    const p = path.join(dir, n);
    const rel = path.relative(tree, p).split(path.sep).join("/");
    if (fs.statSync(p).isDirectory()) { list.push([rel + "/", null]); walk(p); }
    else list.push([rel, p]);
  }
})(tree);

async function main() {
  const archiver = require("archiver");
  await new Promise((done, fail) => {
    // archiver 8 exports its kinds as classes; earlier ones a factory.
    const a = archiver.ZipArchive ? new archiver.ZipArchive() : archiver("zip");
    const o = fs.createWriteStream(path.join(outDir, "node-archiver.zip"));
    o.on("close", done);
    a.on("error", fail);
    a.pipe(o);
    a.directory(tree, false);
    a.finalize();
  });
  const yazl = require("yazl");
  await new Promise((done) => {
    const z = new yazl.ZipFile();
    for (const [name, p] of list) p ? z.addFile(p, name) : z.addEmptyDirectory(name);
    z.outputStream.pipe(fs.createWriteStream(path.join(outDir, "node-yazl.zip"))).on("close", done);
    z.end();
  });
  const JSZip = require("jszip");
  const j = new JSZip();
  for (const [name, p] of list) p ? j.file(name, fs.readFileSync(p)) : j.folder(name);
  fs.writeFileSync(path.join(outDir, "node-jszip.zip"),
                   await j.generateAsync({type: "nodebuffer", compression: "DEFLATE"}));
  const AdmZip = require("adm-zip");
  const a = new AdmZip();
  for (const [name, p] of list) a.addFile(name, p ? fs.readFileSync(p) : Buffer.alloc(0));
  a.writeZip(path.join(outDir, "node-adm-zip.zip"));
}
main();
JS
NODE_PATH="$work/node_modules" node "$work/node.js" "$tree" "$out"

ls -l "$out"/*.zip "$out"/*.jar
