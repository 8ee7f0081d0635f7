#!/usr/bin/env python3
"""Builds the benchmark corpus once, the same on every machine of this kind:
system headers and libraries in sorted order, cut to fixed sizes, and
generated data (random bytes, long runs, records). About 200 MiB."""
import os
import random
import sys

MiB = 1 << 20


def sorted_files(root, accept):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not os.path.islink(path) and os.path.isfile(path) and accept(name):
                found.append(path)
    return sorted(found)


def concatenated(paths, size):
    """The files one after another, cut to size bytes (repeated if short)."""
    out = bytearray()
    while len(out) < size and paths:
        for path in paths:
            with open(path, "rb") as f:
                out += f.read(size - len(out))
            if len(out) >= size:
                break
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(dest):
    headers = sorted_files("/usr/include", lambda n: n.endswith(".h"))
    libraries = sorted_files("/usr/lib/x86_64-linux-gnu", lambda n: ".so" in n)

    # Many small entries: the first headers, as they are, up to 32 MiB.
    total, used = 0, 0
    for path in headers:
        size = os.path.getsize(path)
        if size > MiB:
            continue
        if total + size > 32 * MiB:
            break
        with open(path, "rb") as f:
            write(os.path.join(dest, "headers", os.path.relpath(path, "/usr/include")), f.read())
        total += size
        used += 1
    # One large text entry from the headers after them.
    write(os.path.join(dest, "text.bin"), concatenated(headers[used:], 48 * MiB))
    # Machine code and data: the libraries, cut into eight entries of 8 MiB.
    code = concatenated(libraries, 64 * MiB)
    for i in range(8):
        write(os.path.join(dest, "lib-%d.bin" % i), code[i * 8 * MiB:(i + 1) * 8 * MiB])

    rng = random.Random(1)
    write(os.path.join(dest, "random.bin"), rng.randbytes(16 * MiB))

    runs = bytearray()
    while len(runs) < 24 * MiB:
        runs += bytes([rng.randrange(256)]) * rng.randrange(1, 4000)
    write(os.path.join(dest, "runs.bin"), bytes(runs[:24 * MiB]))

    names = ["archive", "entry", "window", "folder", "stream", "block", "symbol", "length"]
    lines = []
    size = 0
    i = 0
    while size < 16 * MiB:
        line = "%d,%s,%d,%.3f,%s\n" % (i, names[rng.randrange(8)], rng.randrange(100000),
                                       rng.random() * 1000, "x" * rng.randrange(0, 20))
        lines.append(line)
        size += len(line)
        i += 1
    write(os.path.join(dest, "records.csv"), "".join(lines).encode()[:16 * MiB])


if __name__ == "__main__":
    main(sys.argv[1])
