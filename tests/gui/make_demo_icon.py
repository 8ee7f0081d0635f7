#!/usr/bin/env python3
"""Writes the icon of ./dev demo's own installer: a blue disc with a white
arrow pointing down, at 16, 32 and 48 pixels (32-bit images with masks).

    python3 tests/gui/make_demo_icon.py OUT.ico
"""
import struct
import sys

SAMPLES = 4
DISC = (32, 96, 200)
ARROW = (255, 255, 255)


def colour_at(u, v):
    """The colour of one sample (u, v from 0 to 1), or None outside."""
    du, dv = u - 0.5, v - 0.5
    if du * du + dv * dv > 0.22:
        return None
    shaft = 0.42 <= u <= 0.58 and 0.20 <= v <= 0.55
    head = 0.55 <= v <= 0.80 and abs(u - 0.5) <= (0.80 - v) * 1.1
    return ARROW if shaft or head else DISC


def image(size):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((x + (sx + 0.5) / SAMPLES) / size, (y + (sy + 0.5) / SAMPLES) / size)
                    if c:
                        r, g, b, hits = r + c[0], g + c[1], b + c[2], hits + 1
            row.append((b // hits, g // hits, r // hits, 255 * hits // SAMPLES ** 2) if hits else (0, 0, 0, 0))
        rows.append(row)
    pixels = b"".join(bytes(p) for row in reversed(rows) for p in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + bytes(mask)


def main():
    sizes = (16, 32, 48)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
