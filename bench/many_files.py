#!/usr/bin/env python3
"""Trees and inputs of the many-file benchmark (bench/many_files.sh).

  many_files.py tree OUT [--files N] [--seed S]
      a generated tree of the shape of /usr/include and /usr/share/doc
      (N files, default 16800; the same seed gives the same bytes)
  many_files.py small OUT [--files N] [--folders F] [--seed S]
      N small files (default 2000) in F folders (default 20)
  many_files.py floor-input ARCHIVE LIST BLOB
      what the floor program writes: the archive's folders and files in
      archive order (parents first) in LIST, their contents one after
      another in BLOB
  many_files.py strace-summary FILE [FILES] [BASE-FILE]
      the calls in `strace -c` output, in all and of the kinds that most, a
      file when FILES is given, less the calls of BASE-FILE when given (a run
      with fewer files)
  many_files.py relay-summary LOG [FILES] [BASE-LOG]
      the same for the file-system calls in a WINEDEBUG=+relay log
"""
import calendar
import os
import re
import sys
import zipfile

MASK = (1 << 64) - 1


class Random:
    """splitmix64: fixed here, so that a seed gives the same tree everywhere."""

    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def unit(self):
        return (self.next() >> 11) / float(1 << 53)


# File sizes of /usr/include and /usr/share/doc on a Debian 12 machine
# (13,372 files): the size at each share of the files, smallest first.
SIZE_QUANTILES = [
    (0.00, 0), (0.05, 314), (0.10, 681), (0.20, 1273), (0.30, 1880), (0.40, 2724),
    (0.50, 3873), (0.60, 6041), (0.70, 9764), (0.80, 18216), (0.90, 36020),
    (0.95, 64138), (0.98, 109792), (0.99, 190713), (0.995, 352460), (0.999, 986224),
    (1.00, 8417971),
]
# Files at each depth below the tree's top (same machine), and folders per file.
DEPTH_WEIGHTS = [165, 1722, 4785, 2895, 950, 573, 342, 1539, 1, 399, 1]
FOLDERS_PER_FILE = 1986 / 13372


def file_size(rng):
    u = rng.unit()
    for (q0, s0), (q1, s1) in zip(SIZE_QUANTILES, SIZE_QUANTILES[1:]):
        if u <= q1:
            t = (u - q0) / (q1 - q0)
            # Geometric between the quantiles (sizes spread over decades).
            lo = max(s0, 1)
            return int(lo * (s1 / lo) ** t) if s0 else int(s1 * t)
    return SIZE_QUANTILES[-1][1]


def word_list(rng, count=3000):
    letters = "etaoinshrdlucmfwypvbgkjqxz_"
    words = []
    for _ in range(count):
        n = 2 + rng.below(9)
        words.append("".join(letters[min(rng.below(27), rng.below(27))] for _ in range(n)))
    return words


def text_pool(rng, words, size=1 << 20):
    """Text of C headers' and documents' grain: lines of words and punctuation."""
    out, length = [], 0
    marks = [" ", " ", " ", ", ", "; ", "(", ") ", " = ", " */", "\n", "\n", "\n    ", "#define ", "-"]
    while length < size:
        piece = words[min(rng.below(len(words)), rng.below(len(words)))] + marks[rng.below(len(marks))]
        out.append(piece)
        length += len(piece)
    return "".join(out).encode()[:size]


def contents(rng, pool, name, size):
    head = ("/* %s */\n" % name).encode()
    parts, length = [head], len(head)
    while length < size:
        n = min(size - length, 256 + rng.below(3840))
        at = rng.below(len(pool) - n) if len(pool) > n else 0
        parts.append(pool[at:at + n])
        length += n
    return b"".join(parts)[:size]


def write_file(path, data, stamp):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (stamp, stamp))


def make_tree(out, files, seed):
    rng = Random(seed)
    words = word_list(rng)
    pool = text_pool(rng, words)
    # Folders: two tops as on a Debian machine, then each new folder below a
    # folder made before it, so depths spread as they do there.
    folders = [("usr/include", 0), ("usr/share/doc", 0)]
    for i in range(max(2, int(files * FOLDERS_PER_FILE))):
        parent, depth = folders[rng.below(len(folders))]
        if depth >= len(DEPTH_WEIGHTS) - 2:
            parent, depth = folders[rng.below(2)]
        folders.append(("%s/%s%d" % (parent, words[rng.below(len(words))], i), depth + 1))
    by_depth = {}
    for name, depth in folders:
        by_depth.setdefault(depth, []).append(name)
    total = sum(DEPTH_WEIGHTS)
    stamp = 1700000000
    for i in range(files):
        # A depth as the machine's files have them, then a folder of that depth
        # (or the deepest there is), a few folders holding most of the files.
        u, depth = rng.below(total), 0
        while u >= DEPTH_WEIGHTS[depth]:
            u -= DEPTH_WEIGHTS[depth]
            depth += 1
        while depth not in by_depth:
            depth -= 1
        choices = by_depth[depth]
        folder = choices[min(rng.below(len(choices)), rng.below(len(choices)), rng.below(len(choices)))]
        name = "%s/%s-%d.%s" % (folder, words[rng.below(len(words))], i, ("h", "txt", "gz", "html")[rng.below(4)])
        write_file(os.path.join(out, name), contents(rng, pool, name, file_size(rng)), stamp + 2 * rng.below(1 << 24))
    for name, _ in folders:
        os.makedirs(os.path.join(out, name), exist_ok=True)


def make_small(out, files, folders, seed):
    rng = Random(seed)
    pool = text_pool(rng, word_list(rng), 1 << 18)
    for i in range(files):
        name = "f%02d/file%04d.txt" % (i % folders, i)
        write_file(os.path.join(out, name), contents(rng, pool, name, 200 + rng.below(3800)), 1700000000 + 2 * i)


def floor_input(archive, list_path, blob_path):
    """Names that differ only in case are one name on Windows: the first of
    them is written, as the Windows program writes it and keeps it."""
    made, written = set(), set()
    with zipfile.ZipFile(archive) as z, open(list_path, "w", encoding="utf-8", newline="\n") as lines, \
            open(blob_path, "wb") as blob:
        def folder(name):
            if not name or name.lower() in made:
                return
            folder(name.rpartition("/")[0])
            made.add(name.lower())
            lines.write("D\t%s\n" % name)
        for info in sorted(z.infolist(), key=lambda i: i.header_offset):
            if info.is_dir():
                folder(info.filename.rstrip("/"))
                continue
            if info.filename.lower() in written:
                continue
            written.add(info.filename.lower())
            folder(info.filename.rpartition("/")[0])
            y, mo, d, h, mi, s = info.date_time
            stamp = (calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)) + 11644473600) * 10000000
            lines.write("F\t%d\t%d\t%s\n" % (info.file_size, stamp, info.filename))
            blob.write(z.read(info))


def per_file(counts, files, base):
    """One line: the calls a file in all, and the kinds that most."""
    if base:
        counts = {k: counts.get(k, 0) - base.get(k, 0) for k in set(counts) | set(base)}
    each = {k: n / files for k, n in counts.items()}
    kinds = sorted(((n, k) for k, n in each.items() if k not in SUMS and n >= 0.05), key=lambda nk: (-nk[0], nk[1]))
    line = "%.1f" % each.get("total", 0)
    if "output" in each:
        line = "NT %s, %.1f less reading the archive; Win32 %.1f" % (line, each["output"], each["win32"])
    print("%s (%s)" % (line, ", ".join("%s %.1f" % (k, n) for n, k in kinds[:8])))


SUMS = ("total", "output", "win32")


def strace_counts(path):
    counts = {}
    for line in open(path, errors="replace"):
        fields = line.split()
        # % time, seconds, usecs/call, calls, [errors], syscall
        if len(fields) >= 5 and re.match(r"^[\d.]+$", fields[0]) and fields[-1] != "total":
            counts[fields[-1]] = counts.get(fields[-1], 0) + int(fields[3])
        elif fields and fields[-1] == "total" and len(fields) >= 4:
            counts["total"] = int(fields[3])
    return counts


# The file-system calls that a relay log counts: the Win32 ones that the
# program calls (kernel32's exports, whatever implements them), and the NT ones
# that every Win32 file call comes down to (ntdll's).
WIN32_CALLS = {
    "CreateFileW", "CreateFileA", "CreateDirectoryW", "CreateDirectoryA", "FindFirstFileW", "FindFirstFileA",
    "FindFirstFileExW", "FindNextFileW", "FindClose", "GetFileAttributesW", "GetFileAttributesA",
    "GetFileAttributesExW", "SetFileAttributesW", "SetFileAttributesA", "SetFileTime", "GetFileTime",
    "SetFileInformationByHandle", "GetFileInformationByHandle", "GetFileInformationByHandleEx", "GetFileType",
    "GetFileSize", "GetFileSizeEx", "SetFilePointer", "SetFilePointerEx", "SetEndOfFile", "ReadFile", "WriteFile",
    "CloseHandle", "MoveFileExW", "MoveFileW", "MoveFileExA", "DeleteFileW", "DeleteFileA", "RemoveDirectoryW",
    "CreateHardLinkW", "CreateSymbolicLinkW", "FlushFileBuffers", "GetFullPathNameW", "GetFullPathNameA",
}
NT_CALLS = {
    "NtCreateFile", "NtOpenFile", "NtClose", "NtSetInformationFile", "NtQueryInformationFile",
    "NtQueryAttributesFile", "NtQueryFullAttributesFile", "NtQueryDirectoryFile", "NtQueryVolumeInformationFile",
    "NtReadFile", "NtWriteFile", "NtFlushBuffersFile", "NtDeleteFile", "NtFsControlFile", "NtDeviceIoControlFile",
}
RELAY_LINE = re.compile(rb"Call (KERNEL32|KERNELBASE|ntdll)\.(\w+)\(([^)]*)\)")
FILE_POSITION_INFORMATION = 14


def reads_archive(name, arguments):
    """Reads and seeks: the extractor's of its archive (the floor has none)."""
    if name == "NtReadFile":
        return True
    if name == "NtSetInformationFile":
        fields = arguments.split(b",")
        return len(fields) == 5 and int(fields[4], 16) == FILE_POSITION_INFORMATION
    return False


def relay_counts(path):
    """Counts by name; "total" is the NT file calls, "output" those of them
    that do not read the archive (its reads and seeks), "win32" the Win32 calls."""
    counts = {"total": 0, "output": 0, "win32": 0}
    with open(path, "rb") as log:
        for raw in log:
            m = RELAY_LINE.search(raw)
            if not m:
                continue
            name = m.group(2).decode()
            nt = m.group(1) == b"ntdll"
            if name not in (NT_CALLS if nt else WIN32_CALLS):
                continue
            counts[name] = counts.get(name, 0) + 1
            counts["total" if nt else "win32"] += 1
            if nt and not reads_archive(name, m.group(3)):
                counts["output"] += 1
    return counts


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    command, rest = args[0], args[1:]
    options, words = {}, []
    while rest:
        if rest[0].startswith("--") and len(rest) >= 2:
            options[rest[0][2:]] = int(rest[1])
            rest = rest[2:]
        else:
            words.append(rest.pop(0))
    rest = words
    if command == "tree":
        make_tree(rest[0], options.get("files", 16800), options.get("seed", 22))
    elif command == "small":
        make_small(rest[0], options.get("files", 2000), options.get("folders", 20), options.get("seed", 22))
    elif command == "floor-input":
        floor_input(*rest)
    elif command in ("strace-summary", "relay-summary"):
        read = strace_counts if command == "strace-summary" else relay_counts
        files = int(rest[1]) if len(rest) > 1 else 1
        base = read(rest[2]) if len(rest) > 2 else None
        per_file(read(rest[0]), files, base)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
